#include "media_engine2/webrtc/audio/audio_receive_stream_impl.h"

#include <cstring>
#include <utility>

#include "media_engine2/webrtc/audio/audio_send_stream_impl.h"
#include "media_engine2/webrtc/audio/audio_state_impl.h"
#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace internal {
namespace {

constexpr float kQ14 = 16384.0f;

AudioDeviceModule* DeviceOf(const rtc::scoped_refptr<webrtc::AudioState>& audio_state) {
  if (audio_state == nullptr) return nullptr;
  return static_cast<internal::AudioState*>(audio_state.get())->audio_device_module();
}

bool SameDecoders(const std::map<int, AudioCodecFormat>& a,
                  const std::map<int, AudioCodecFormat>& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !ia->second.Matches(ib->second)) return false;
  }
  return true;
}

}  // namespace

AudioReceiveStream::AudioReceiveStream(PacketRouter* packet_router,
                                       ProcessThread* module_process_thread,
                                       const webrtc::AudioReceiveStream::Config& config,
                                       const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                       RtcEventLog* event_log)
    : audio_state_(audio_state),
      channel_proxy_(std::make_unique<VoiceChannelProxy>(std::make_unique<VoiceChannel>(
          module_process_thread, DeviceOf(audio_state), nullptr, event_log, config.rtp.remote_ssrc,
          static_cast<size_t>(std::max(config.jitter_buffer_max_packets, 0)),
          config.jitter_buffer_fast_accelerate, config.jitter_buffer_arrival_table_mode,
          config.decoder_factory, config.codec_pair_id, true))) {
  RTC_LOG(LS_INFO) << "AudioReceiveStream: " << config.rtp.remote_ssrc;
  channel_proxy_->RegisterTransport(config.rtcp_send_transport);
  channel_proxy_->RegisterReceiverCongestionControl(packet_router);
  ConfigureStream(config, true);
}

AudioReceiveStream::~AudioReceiveStream() {
  RTC_LOG(LS_INFO) << "~AudioReceiveStream: " << config_.rtp.remote_ssrc;
  Stop();
  channel_proxy_->DisassociateSendChannel();
  channel_proxy_->RegisterTransport(nullptr);
  channel_proxy_->ResetReceiverCongestionControl();
}

internal::AudioState* AudioReceiveStream::audio_state() const {
  return static_cast<internal::AudioState*>(audio_state_.get());
}

void AudioReceiveStream::Reconfigure(const Config& config) { ConfigureStream(config, false); }

void AudioReceiveStream::ConfigureStream(const Config& new_config, bool first_time) {
  RTC_LOG(LS_INFO) << "AudioReceiveStream::ConfigureStream: " << new_config.ToString();
  if (first_time || config_.rtp.local_ssrc != new_config.rtp.local_ssrc) {
    channel_proxy_->SetLocalSsrc(new_config.rtp.local_ssrc);
  }
  if (first_time || config_.rtp.nack.rtp_history_ms != new_config.rtp.nack.rtp_history_ms) {
    channel_proxy_->SetNackStatus(new_config.rtp.nack.rtp_history_ms != 0,
                                  new_config.rtp.nack.rtp_history_ms / 20);
  }
  if (first_time || !SameDecoders(config_.decoder_map, new_config.decoder_map)) {
    channel_proxy_->SetReceiveCodecs(new_config.decoder_map);
  }
  config_ = new_config;
}

void AudioReceiveStream::Start() {
  if (playing_) return;
  channel_proxy_->StartPlaying();
  playing_ = true;
  if (audio_state() != nullptr) audio_state()->AddReceivingStream(this);
}

void AudioReceiveStream::Stop() {
  if (!playing_) return;
  channel_proxy_->StopPlaying();
  playing_ = false;
  if (audio_state() != nullptr) audio_state()->RemoveReceivingStream(this);
}

webrtc::AudioReceiveStream::Stats AudioReceiveStream::GetStats() const {
  Stats stats;
  stats.remote_ssrc = config_.rtp.remote_ssrc;
  const ChannelRtcpStatistics rtcp = channel_proxy_->GetRtcpStatistics();
  CodecInst codec;
  std::memset(&codec, 0, sizeof(codec));
  if (!channel_proxy_->GetReceiveCodecInst(&codec)) return stats;

  stats.codec_channels = static_cast<int32_t>(codec.channels);
  stats.codec_sample_rate_hz = codec.plfreq;
  stats.bytes_rcvd = rtcp.bytes_received;
  stats.packets_rcvd = static_cast<uint32_t>(rtcp.packets_received);
  stats.packets_lost = rtcp.cumulative_lost;
  stats.fraction_lost = static_cast<float>(rtcp.fraction_lost) / 256.0f;
  stats.capture_start_ntp_time_ms = rtcp.capture_start_ntp_time_ms;
  if (codec.pltype != -1) {
    stats.codec_name = std::string(codec.plname, strnlen(codec.plname, sizeof(codec.plname)));
    stats.codec_payload_type = codec.pltype;
  }
  stats.ext_seqnum = rtcp.extended_max_sequence;
  if (codec.plfreq >= 1000) {
    stats.jitter_ms = rtcp.jitter_samples / static_cast<uint32_t>(codec.plfreq / 1000);
  }
  stats.delay_estimate_ms = channel_proxy_->GetDelayEstimate();
  stats.audio_level = channel_proxy_->GetSpeechOutputLevel();
  stats.total_output_energy = channel_proxy_->GetTotalOutputEnergy();
  stats.total_output_duration = channel_proxy_->GetTotalOutputDuration();

  const NetworkStatistics network = channel_proxy_->GetNetworkStatistics();
  stats.jitter_buffer_ms = network.current_buffer_size_ms;
  stats.jitter_buffer_preferred_ms = network.preferred_buffer_size_ms;
  stats.total_samples_received = network.total_samples_received;
  stats.concealed_samples = network.concealed_samples;
  stats.concealment_events = network.concealment_events;
  stats.jitter_buffer_delay_seconds = static_cast<double>(network.jitter_buffer_delay_ms) / 1000.0;
  stats.expanded_speech_samples = network.expanded_speech_samples;
  stats.expanded_noise_samples = network.expanded_noise_samples;
  stats.total_output_samples = network.samples_since_report;
  stats.expand_rate = network.expand_rate / kQ14;
  stats.speech_expand_rate = network.speech_expand_rate / kQ14;
  stats.secondary_decoded_rate = network.secondary_decoded_rate / kQ14;
  stats.secondary_discarded_rate = network.secondary_discarded_rate / kQ14;
  stats.accelerate_rate = network.accelerate_rate / kQ14;
  stats.preemptive_expand_rate = network.preemptive_rate / kQ14;
  stats.first_decoded_sequence_number = network.first_decoded_sequence_number;
  stats.last_decoded_sequence_number = network.last_decoded_sequence_number;
  stats.mean_waiting_time_ms = network.mean_waiting_time_ms;

  const AudioDecodingCallStats decoding = channel_proxy_->GetDecodingStatistics();
  stats.decoding_calls_to_silence_generator = decoding.calls_to_silence_generator;
  stats.decoding_calls_to_neteq = decoding.calls_to_neteq;
  stats.decoding_normal = decoding.decoded_normal;
  stats.decoding_plc = decoding.decoded_plc;
  stats.decoding_cng = decoding.decoded_cng;
  stats.decoding_plc_cng = decoding.decoded_plc_cng;
  stats.decoding_muted_output = decoding.decoded_muted_output;
  return stats;
}

void AudioReceiveStream::SetGain(float gain) { channel_proxy_->SetOutputVolumeScaling(gain); }

void AudioReceiveStream::SetSink(AudioSinkInterface* sink) { channel_proxy_->SetAudioSink(sink); }

std::vector<RtpSource> AudioReceiveStream::GetSources() const {
  return channel_proxy_->GetSources();
}

void AudioReceiveStream::SetRtpPacketInterceptor(RtpPacketInterceptor* interceptor) {
  channel_proxy_->SetRtpPacketInterceptor(interceptor);
}

AudioMixer::Source::AudioFrameInfo AudioReceiveStream::GetAudioFrameWithInfo(
    int sample_rate_hz, AudioFrame* audio_frame) {
  return static_cast<AudioFrameInfo>(
      channel_proxy_->GetAudioFrameWithInfo(sample_rate_hz, audio_frame));
}

int AudioReceiveStream::PreferredSampleRate() const {
  return channel_proxy_->GetPreferredSampleRate();
}

absl::optional<AudioReceiveStream::SyncInfo> AudioReceiveStream::GetInfo() const {
  const absl::optional<AudioSyncInfo> info = channel_proxy_->GetSyncInfo();
  if (!info) return absl::nullopt;
  SyncInfo sync;
  sync.info = *info;
  sync.current_delay_ms = static_cast<int>(channel_proxy_->GetDelayEstimate());
  return sync;
}

uint32_t AudioReceiveStream::GetPlayoutTimestamp() const {
  return channel_proxy_->GetPlayoutTimestamp();
}

void AudioReceiveStream::SetMinimumPlayoutDelay(int delay_ms) {
  channel_proxy_->SetMinimumPlayoutDelay(delay_ms);
}

void AudioReceiveStream::DeliverRtp(const RtpPacketReceived& packet) {
  channel_proxy_->DeliverRtpPacket(packet);
}

bool AudioReceiveStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  return channel_proxy_->DeliverRtcpPacket(packet, length);
}

void AudioReceiveStream::AssociateSendStream(const AudioSendStream* send_stream) {
  if (send_stream != nullptr) {
    channel_proxy_->AssociateSendChannel(send_stream->GetChannelProxy());
  } else {
    channel_proxy_->DisassociateSendChannel();
  }
  associated_send_stream_ = send_stream;
}

}  // namespace internal
}  // namespace webrtc
