#include "media_engine2/webrtc/audio/audio_send_stream_impl.h"

#include <algorithm>
#include <string>
#include <utility>

#include "media_engine2/webrtc/audio/audio_state_impl.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/audio_encoder_cng.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace internal {
namespace {

constexpr char kAudioLevelUri[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
constexpr char kTransportSequenceNumberUri[] =
    "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr char kMidUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr int kOpusFullbandMaxBitrateBps = 192000;
constexpr int kFecMaxBitrateCapFullbandBps = 203200;
constexpr int kFecMaxBitrateCapBps = 150000;

// The id of `uri` in `extensions`, 0 when absent; a later entry wins.
int FindExtensionId(const std::vector<RtpHeaderExtensionEntry>& extensions,
                    const std::string& uri) {
  int id = 0;
  for (const RtpHeaderExtensionEntry& extension : extensions) {
    if (extension.uri == uri) id = extension.id;
  }
  return id;
}

bool TrialEnabled(const char* name) { return field_trial::IsEnabled(name); }

// The encoder gets the target rate only when the send-side estimate can
// follow audio: with transport-wide feedback, or when the trials say so.
bool TargetRateApplies(const AudioSendStream::Config& config) {
  return TrialEnabled("WebRTC-Audio-ABWENoTWCC") ||
         !TrialEnabled("WebRTC-Audio-SendSideBwe-For-Video") ||
         FindExtensionId(config.rtp.extensions, kTransportSequenceNumberUri) != 0;
}

}  // namespace

AudioSendStream::AudioSendStream(const webrtc::AudioSendStream::Config& config,
                                 const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                                 ProcessThread* module_process_thread,
                                 RtpTransportControllerSendInterface* transport,
                                 BitrateAllocatorInterface* bitrate_allocator,
                                 RtcEventLog* event_log, RtcpRttStats* rtcp_rtt_stats,
                                 const absl::optional<RtpState>& suspended_rtp_state,
                                 TimeInterval* call_lifetime)
    : worker_queue_(transport != nullptr ? transport->GetWorkerQueue() : nullptr),
      config_(nullptr),
      audio_state_(audio_state),
      channel_proxy_(std::make_unique<VoiceChannelProxy>(
          std::make_unique<VoiceChannel>(worker_queue_, module_process_thread, nullptr,
                                         rtcp_rtt_stats, event_log, config.use_pacer))),
      event_log_(event_log),
      bitrate_allocator_(bitrate_allocator),
      transport_(transport),
      suspended_rtp_state_(suspended_rtp_state),
      loss_tracker_(kLossWindowMs, kLossMinAckedPackets, kLossMinAckedPairs),
      call_lifetime_(call_lifetime) {
  RTC_LOG(LS_INFO) << "AudioSendStream: " << config.rtp.ssrc;
  channel_proxy_->SetRtcpEnabled(true);
  ConfigureStream(config, true);
  if (transport_ != nullptr) transport_->RegisterPacketFeedbackObserver(this);
  if (config.enable_audio_fec) {
    fec_controller_ = std::make_unique<AudioFecControllerImpl>(RealTimeClock());
    if (fec_controller_->Init(static_cast<uint32_t>(std::max(config.min_bitrate_bps, 0)),
                              static_cast<uint32_t>(std::max(config.max_bitrate_bps, 0))) != 0) {
      RTC_LOG(LS_ERROR) << "AudioSendStream: FEC controller refused the bitrate limits";
      fec_controller_.reset();
    }
  }
}

AudioSendStream::~AudioSendStream() {
  RTC_LOG(LS_INFO) << "~AudioSendStream: " << config_.rtp.ssrc;
  Stop();
  if (transport_ != nullptr) transport_->DeRegisterPacketFeedbackObserver(this);
  channel_proxy_->RegisterTransport(nullptr);
  channel_proxy_->ResetSenderCongestionControl();
  if (call_lifetime_ != nullptr) call_lifetime_->Extend(active_lifetime());
}

internal::AudioState* AudioSendStream::audio_state() {
  return static_cast<internal::AudioState*>(audio_state_.get());
}

const internal::AudioState* AudioSendStream::audio_state() const {
  return static_cast<const internal::AudioState*>(audio_state_.get());
}

void AudioSendStream::Reconfigure(const Config& config) { ConfigureStream(config, false); }

void AudioSendStream::ConfigureStream(const Config& new_config, bool first_time) {
  RTC_LOG(LS_INFO) << "AudioSendStream::ConfigureStream: " << new_config.ToString();
  const Config& old_config = config_;
  if (first_time || old_config.rtp.ssrc != new_config.rtp.ssrc) {
    {
      rtc::ScopedMutexLock lock(&loss_tracker_lock_);
      feedback_ssrc_ = new_config.rtp.ssrc;
    }
    channel_proxy_->SetLocalSsrc(new_config.rtp.ssrc);
    if (suspended_rtp_state_) channel_proxy_->channel()->SetRtpState(*suspended_rtp_state_);
  }
  if (first_time || old_config.rtp.c_name != new_config.rtp.c_name) {
    channel_proxy_->SetRtcpCname(new_config.rtp.c_name);
  }
  if (first_time || old_config.rtp.nack.rtp_history_ms != new_config.rtp.nack.rtp_history_ms) {
    channel_proxy_->SetNackStatus(new_config.rtp.nack.rtp_history_ms != 0,
                                  new_config.rtp.nack.rtp_history_ms / 20);
  }
  if (first_time || old_config.send_transport != new_config.send_transport) {
    if (old_config.send_transport != nullptr) channel_proxy_->RegisterTransport(nullptr);
    if (new_config.send_transport != nullptr) {
      timed_transport_ = std::make_unique<TimedTransport>(
          new_config.send_transport, &active_lifetime_, &lifetime_lock_, RealTimeClock());
    } else {
      timed_transport_.reset();
    }
    channel_proxy_->RegisterTransport(timed_transport_.get());
  }

  const int old_level_id = FindExtensionId(old_config.rtp.extensions, kAudioLevelUri);
  const int new_level_id = FindExtensionId(new_config.rtp.extensions, kAudioLevelUri);
  if (first_time || old_level_id != new_level_id) {
    channel_proxy_->SetSendAudioLevelExtension(new_level_id != 0, new_level_id);
  }

  const bool force_no_twcc = TrialEnabled("WebRTC-Audio-ForceNoTWCC");
  const int old_tsn_id = FindExtensionId(old_config.rtp.extensions, kTransportSequenceNumberUri);
  const int new_tsn_id = FindExtensionId(new_config.rtp.extensions, kTransportSequenceNumberUri);
  if (first_time || (old_tsn_id != new_tsn_id && !force_no_twcc)) {
    if (!first_time) channel_proxy_->ResetSenderCongestionControl();
    RtcpBandwidthObserver* bandwidth_observer = nullptr;
    if (new_tsn_id != 0 && !force_no_twcc) {
      channel_proxy_->EnableTransportSequenceNumbers(new_tsn_id);
      if (transport_ != nullptr) {
        transport_->EnablePeriodicAlrProbing(true);
        bandwidth_observer = transport_->GetBandwidthObserver();
      }
    }
    if (transport_ != nullptr) {
      channel_proxy_->RegisterSenderCongestionControl(
          transport_->packet_sender(), transport_->transport_feedback_observer(),
          transport_->packet_router(), bandwidth_observer);
    }
  }

  const int old_mid_id = FindExtensionId(old_config.rtp.extensions, kMidUri);
  const int new_mid_id = FindExtensionId(new_config.rtp.extensions, kMidUri);
  if ((first_time || old_mid_id != new_mid_id || old_config.rtp.mid != new_config.rtp.mid) &&
      new_mid_id != 0 && !new_config.rtp.mid.empty()) {
    channel_proxy_->SetMidExtension(new_config.rtp.mid, new_mid_id);
  }

  if (!ReconfigureSendCodec(new_config)) {
    RTC_LOG(LS_ERROR) << "Failed to set up send codec state.";
  }
  if (sending_) ReconfigureBitrateObserver(new_config);
  config_ = new_config;
}

bool AudioSendStream::ReconfigureSendCodec(const Config& new_config) {
  const Config& old_config = config_;
  if (!new_config.send_codec_spec) return true;
  const auto& new_spec = *new_config.send_codec_spec;
  if (old_config.send_codec_spec &&
      old_config.audio_network_adaptor_config == new_config.audio_network_adaptor_config &&
      *old_config.send_codec_spec == new_spec) {
    return true;
  }
  if (!old_config.send_codec_spec ||
      old_config.send_codec_spec->payload_type != new_spec.payload_type ||
      !old_config.send_codec_spec->format.Matches(new_spec.format) ||
      old_config.send_codec_spec->cng_payload_type != new_spec.cng_payload_type) {
    // A new codec, or comfort noise switched: the encoder stack is rebuilt.
    return SetupSendCodec(new_config);
  }
  const auto& old_spec = *old_config.send_codec_spec;
  if (TargetRateApplies(new_config) && new_spec.target_bitrate_bps &&
      new_spec.target_bitrate_bps != old_spec.target_bitrate_bps) {
    const int target = *new_spec.target_bitrate_bps;
    channel_proxy_->ModifySendEncoder([target](std::unique_ptr<AudioEncoder>* encoder) {
      if (*encoder) (*encoder)->OnTargetAudioBitrate(target);
    });
  }
  if (new_config.audio_network_adaptor_config != old_config.audio_network_adaptor_config) {
    const absl::optional<std::string> adaptor = new_config.audio_network_adaptor_config;
    RtcEventLog* event_log = event_log_;
    channel_proxy_->ModifySendEncoder([adaptor, event_log](std::unique_ptr<AudioEncoder>* encoder) {
      if (!*encoder) return;
      if (adaptor) {
        (*encoder)->EnableNetworkAdaptor(*adaptor, event_log);
      } else {
        (*encoder)->DisableNetworkAdaptor();
      }
    });
  }
  return true;
}

bool AudioSendStream::SetupSendCodec(const Config& new_config) {
  const auto& spec = *new_config.send_codec_spec;
  if (!new_config.encoder_factory) return false;
  std::unique_ptr<AudioEncoder> encoder = new_config.encoder_factory->MakeAudioEncoder(
      spec.payload_type, spec.format, new_config.codec_pair_id);
  if (!encoder) {
    RTC_LOG(LS_ERROR) << "Unable to create encoder for " << spec.format.name;
    return false;
  }
  if (TargetRateApplies(new_config) && spec.target_bitrate_bps) {
    encoder->OnTargetAudioBitrate(*spec.target_bitrate_bps);
  }
  if (new_config.audio_network_adaptor_config) {
    encoder->EnableNetworkAdaptor(*new_config.audio_network_adaptor_config, event_log_);
  }
  if (spec.cng_payload_type) {
    AudioEncoderCng::Config cng_config;
    cng_config.num_channels = encoder->NumChannels();
    cng_config.payload_type = *spec.cng_payload_type;
    cng_config.speech_encoder = std::move(encoder);
    cng_config.vad_mode = Vad::kVadNormal;
    const int clock_rate = spec.format.clockrate_hz;
    std::unique_ptr<AudioEncoder> cng = AudioEncoderCng::Make(std::move(cng_config));
    if (!cng) {
      RTC_LOG(LS_ERROR) << "Comfort noise does not fit the encoder " << spec.format.name;
      return false;
    }
    encoder = std::move(cng);
    if (!channel_proxy_->channel()->RegisterCngPayload(*spec.cng_payload_type, clock_rate)) {
      RTC_LOG(LS_ERROR) << "Failed to register CN payload type " << *spec.cng_payload_type;
      return false;
    }
  }
  const int sample_rate_hz = encoder->SampleRateHz();
  const size_t num_channels = encoder->NumChannels();
  if (!channel_proxy_->SetSendEncoder(spec.payload_type, std::move(encoder))) return false;
  encoder_sample_rate_hz_ = sample_rate_hz;
  encoder_num_channels_ = num_channels;
  if (sending_ && audio_state() != nullptr) {
    audio_state()->AddSendingStream(this, encoder_sample_rate_hz_, encoder_num_channels_);
  }
  return true;
}

void AudioSendStream::Start() {
  if (sending_) return;
  const int tsn_id = FindExtensionId(config_.rtp.extensions, kTransportSequenceNumberUri);
  const bool has_tsn = tsn_id != 0 && !TrialEnabled("WebRTC-Audio-ForceNoTWCC");
  if (config_.min_bitrate_bps != -1 && config_.max_bitrate_bps != -1 &&
      (has_tsn || !TrialEnabled("WebRTC-Audio-SendSideBwe") ||
       TrialEnabled("WebRTC-Audio-ABWENoTWCC"))) {
    if (transport_ != nullptr && transport_->packet_sender() != nullptr) {
      transport_->packet_sender()->SetAccountForAudioPackets(true);
    }
    ConfigureBitrateObserver(config_.min_bitrate_bps, config_.max_bitrate_bps,
                             config_.bitrate_priority, has_tsn);
  }
  channel_proxy_->StartSend();
  sending_ = true;
  if (audio_state() != nullptr) {
    audio_state()->AddSendingStream(this, encoder_sample_rate_hz_, encoder_num_channels_);
  }
}

void AudioSendStream::Stop() {
  if (!sending_) return;
  RemoveBitrateObserver();
  channel_proxy_->StopSend();
  sending_ = false;
  if (audio_state() != nullptr) audio_state()->RemoveSendingStream(this);
}

void AudioSendStream::RunOnWorkerQueue(std::function<void()> task) {
  if (worker_queue_ == nullptr || worker_queue_->IsCurrentThread()) {
    task();
    return;
  }
  rtc::Event done(false, false);
  worker_queue_->Post([&task, &done]() {
    task();
    done.Set();
  });
  done.Wait(rtc::Event::kForever);
}

void AudioSendStream::ConfigureBitrateObserver(int min_bitrate_bps, int max_bitrate_bps,
                                               double bitrate_priority, bool has_packet_feedback) {
  RunOnWorkerQueue([=]() {
    config_.min_bitrate_bps = min_bitrate_bps;
    config_.max_bitrate_bps = max_bitrate_bps;
    config_.bitrate_priority = bitrate_priority;
    if (bitrate_allocator_ == nullptr) return;
    StreamAllocationConfig allocation;
    allocation.min_bitrate_bps = static_cast<uint32_t>(std::max(min_bitrate_bps, 0));
    allocation.max_bitrate_bps = static_cast<uint32_t>(std::max(max_bitrate_bps, 0));
    allocation.enforce_min_bitrate = true;
    allocation.track_id = config_.track_id;
    allocation.bitrate_priority = bitrate_priority;
    allocation.has_packet_feedback = has_packet_feedback;
    bitrate_allocator_->AddObserver(this, allocation);
    registered_with_allocator_ = true;
  });
}

void AudioSendStream::RemoveBitrateObserver() {
  RunOnWorkerQueue([this]() {
    if (bitrate_allocator_ != nullptr && registered_with_allocator_) {
      bitrate_allocator_->RemoveObserver(this);
    }
    registered_with_allocator_ = false;
  });
}

void AudioSendStream::ReconfigureBitrateObserver(const Config& new_config) {
  const int old_tsn = FindExtensionId(config_.rtp.extensions, kTransportSequenceNumberUri);
  const int new_tsn = FindExtensionId(new_config.rtp.extensions, kTransportSequenceNumberUri);
  const bool send_side_bwe = TrialEnabled("WebRTC-Audio-SendSideBwe");
  if (config_.min_bitrate_bps == new_config.min_bitrate_bps &&
      config_.max_bitrate_bps == new_config.max_bitrate_bps &&
      config_.bitrate_priority == new_config.bitrate_priority &&
      (old_tsn == new_tsn || !send_side_bwe)) {
    return;
  }
  if (new_config.min_bitrate_bps != -1 && new_config.max_bitrate_bps != -1 &&
      (new_tsn != 0 || !send_side_bwe)) {
    ConfigureBitrateObserver(new_config.min_bitrate_bps, new_config.max_bitrate_bps,
                             new_config.bitrate_priority, new_tsn != 0);
  } else {
    RemoveBitrateObserver();
  }
}

uint32_t AudioSendStream::OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss,
                                           int64_t /*rtt_ms*/, int64_t bwe_period_ms) {
  if (TrialEnabled("WebRTC-Audio-ABWENoTWCC") && transport_ != nullptr) {
    transport_->SetAllocatedBitrateWithoutFeedback(bitrate_bps);
  }
  uint32_t encoder_bitrate = bitrate_bps;
  if (!fec_controller_) {
    if (encoder_bitrate == 0) encoder_bitrate = static_cast<uint32_t>(config_.min_bitrate_bps);
    encoder_bitrate =
        std::min(encoder_bitrate, static_cast<uint32_t>(std::max(config_.max_bitrate_bps, 0)));
    const uint8_t repeats = FrameRepeatsForLoss(fraction_loss, frame_repeats_);
    if (repeats != frame_repeats_) {
      RTC_LOG(LS_INFO) << "Audio frames repeated in " << static_cast<int>(repeats)
                       << " later packets at fraction lost " << static_cast<int>(fraction_loss);
      frame_repeats_ = repeats;
      channel_proxy_->channel()->SetAudioFecSetting(FrameRepeatSetting(repeats));
    }
    // The copies share the allocation with the frames they repeat.
    encoder_bitrate = std::max(encoder_bitrate / (repeats + 1u),
                               static_cast<uint32_t>(std::max(config_.min_bitrate_bps, 0)));
  } else {
    const uint8_t before = fec_controller_->GetFecSetting();
    encoder_bitrate = fec_controller_->Update(bitrate_bps, fraction_loss);
    const uint8_t after = fec_controller_->GetFecSetting();
    if (after != before) {
      channel_proxy_->channel()->SetAudioFecSetting(after);
      RegisterForFecSetting(after);
    }
  }
  channel_proxy_->SetBitrate(static_cast<int>(encoder_bitrate), bwe_period_ms);
  return 0;
}

void AudioSendStream::RegisterForFecSetting(uint8_t fec_setting) {
  if (!sending_) return;
  const int n = fec_setting & 0x0F;
  const int m = (fec_setting >> 4) & 0x07;
  if (n <= m) return;  // not a redundancy group
  const int min_bitrate = config_.min_bitrate_bps + kFecMinBitrateExtraBps;
  int max_bitrate =
      ((config_.max_bitrate_bps + kFecMaxBitrateExtraBps) * n + kFecMaxBitrateConstantBps) /
      (n - m);
  max_bitrate = std::min(max_bitrate, config_.max_bitrate_bps == kOpusFullbandMaxBitrateBps
                                          ? kFecMaxBitrateCapFullbandBps
                                          : kFecMaxBitrateCapBps);
  if (bitrate_allocator_ == nullptr) return;
  // Called from inside the allocator's own callback: the allocator queues
  // the registration and runs it after the current update.
  StreamAllocationConfig allocation;
  allocation.min_bitrate_bps = static_cast<uint32_t>(std::max(min_bitrate, 0));
  allocation.max_bitrate_bps = static_cast<uint32_t>(std::max(max_bitrate, 0));
  allocation.enforce_min_bitrate = true;
  allocation.track_id = config_.track_id;
  allocation.bitrate_priority = config_.bitrate_priority;
  allocation.has_packet_feedback =
      FindExtensionId(config_.rtp.extensions, kTransportSequenceNumberUri) != 0;
  RunOnWorkerQueue([this, allocation]() {
    bitrate_allocator_->AddObserver(this, allocation);
    registered_with_allocator_ = true;
  });
}

void AudioSendStream::OnPacketAdded(uint32_t ssrc, uint16_t sequence_number) {
  rtc::ScopedMutexLock lock(&loss_tracker_lock_);
  if (ssrc != feedback_ssrc_) return;
  loss_tracker_.OnPacketAdded(sequence_number, RealTimeClock()->TimeInMilliseconds());
}

void AudioSendStream::OnPacketFeedbackVector(
    const std::vector<PacketFeedback>& packet_feedback_vector) {
  absl::optional<float> loss_rate;
  absl::optional<float> recoverable_loss_rate;
  {
    rtc::ScopedMutexLock lock(&loss_tracker_lock_);
    loss_tracker_.OnPacketFeedbackVector(packet_feedback_vector);
    loss_rate = loss_tracker_.GetPacketLossRate();
    recoverable_loss_rate = loss_tracker_.GetRecoverablePacketLossRate();
  }
  // The encoder is told outside the lock: it takes the channel's own locks.
  if (loss_rate) channel_proxy_->OnTwccUplinkPacketLossRate(*loss_rate);
  if (recoverable_loss_rate) {
    channel_proxy_->OnRecoverableUplinkPacketLossRate(*recoverable_loss_rate);
  }
}

TimeInterval AudioSendStream::active_lifetime() const {
  rtc::ScopedMutexLock lock(&lifetime_lock_);
  return active_lifetime_;
}

void AudioSendStream::SendAudioData(std::unique_ptr<AudioFrame> audio_frame) {
  channel_proxy_->EncodeAudioFrame(std::move(audio_frame));
}

std::unique_ptr<AudioFrame> AudioSendStream::NewAudioFrame() {
  return channel_proxy_->NewAudioFrame();
}

bool AudioSendStream::SendTelephoneEvent(int payload_type, int payload_frequency, int event,
                                         int duration_ms) {
  return channel_proxy_->SetTelephoneEventPayloadType(payload_type, payload_frequency) &&
         channel_proxy_->SendTelephoneEvent(event, duration_ms);
}

void AudioSendStream::SetMuted(bool muted) { channel_proxy_->SetInputMute(muted); }

webrtc::AudioSendStream::Stats AudioSendStream::GetStats(bool has_remote_tracks) const {
  Stats stats;
  stats.local_ssrc = config_.rtp.ssrc;
  const ChannelRtcpStatistics rtcp = channel_proxy_->GetRtcpStatistics();
  stats.bytes_sent = rtcp.bytes_sent;
  stats.packets_sent = rtcp.packets_sent;
  if (rtcp.rtt_ms > 0) stats.rtt_ms = rtcp.rtt_ms;
  if (config_.send_codec_spec) {
    const auto& spec = *config_.send_codec_spec;
    stats.codec_name = spec.format.name;
    stats.codec_payload_type = spec.payload_type;
    for (const RtcpReportBlock& block : channel_proxy_->GetRemoteReportBlocks()) {
      if (block.source_ssrc != stats.local_ssrc) continue;
      stats.packets_lost = block.packets_lost;
      stats.fraction_lost = static_cast<float>(block.fraction_lost) / 256.0f;
      stats.ext_seqnum = static_cast<int32_t>(block.extended_highest_sequence_number);
      if (spec.format.clockrate_hz >= 1000) {
        stats.jitter_ms = static_cast<int32_t>(
            block.jitter / static_cast<uint32_t>(spec.format.clockrate_hz / 1000));
      }
      break;
    }
  }
  if (audio_state() != nullptr) {
    const webrtc::AudioState::InputStats input = audio_state_->GetAudioInputStats();
    stats.audio_level = input.audio_level;
    stats.total_input_energy = input.total_energy;
    stats.total_input_duration = input.total_duration;
    stats.typing_noise_detected = audio_state()->typing_noise_detected();
  }
  stats.ana_statistics = channel_proxy_->GetAnaStatistics();
  if (audio_state_ != nullptr && audio_state_->audio_processing() != nullptr) {
    stats.apm_statistics = audio_state_->audio_processing()->GetStatistics(has_remote_tracks);
  }
  return stats;
}

bool AudioSendStream::DeliverRtcp(const uint8_t* packet, size_t length) {
  return channel_proxy_->DeliverRtcpPacket(packet, length);
}

void AudioSendStream::SetTransportOverhead(int transport_overhead_per_packet) {
  channel_proxy_->SetTransportOverhead(
      static_cast<size_t>(std::max(transport_overhead_per_packet, 0)));
}

RtpState AudioSendStream::GetRtpState() const { return channel_proxy_->channel()->GetRtpState(); }

}  // namespace internal
}  // namespace webrtc
