#include "media_engine2/qovix/modules/audio_coding/acm2/acm_receiver.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace acm2 {

namespace {

bool NameIs(const CodecInst& codec, const char* name) {
  return strcasecmp(codec.plname, name) == 0;
}

}  // namespace

AcmReceiver::AcmReceiver(std::unique_ptr<NetEq> neteq, Clock* clock)
    : last_audio_buffer_(new int16_t[AudioFrame::kMaxDataSizeSamples]),
      neteq_(std::move(neteq)),
      clock_(clock) {
  std::memset(last_audio_buffer_.get(), 0, AudioFrame::kMaxDataSizeBytes);
}

AcmReceiver::AcmReceiver(const AudioCodingModule::Config& config)
    : AcmReceiver(NetEq::Create(config.neteq_config, config.decoder_factory), config.clock) {}

AcmReceiver::~AcmReceiver() = default;

int AcmReceiver::SetMinimumDelay(int delay_ms) {
  if (neteq_->SetMinimumDelay(delay_ms)) return 0;
  RTC_LOG(LS_ERROR) << "AcmReceiver::SetExtraDelay " << delay_ms;
  return -1;
}

int AcmReceiver::SetMaximumDelay(int delay_ms) {
  if (neteq_->SetMaximumDelay(delay_ms)) return 0;
  RTC_LOG(LS_ERROR) << "AcmReceiver::SetExtraDelay " << delay_ms;
  return -1;
}

int AcmReceiver::ResetInitialDelay() {
  neteq_->SetMinimumDelay(0);
  return 0;
}

absl::optional<int> AcmReceiver::last_packet_sample_rate_hz() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return last_packet_sample_rate_hz_;
}

int AcmReceiver::last_output_sample_rate_hz() const { return neteq_->last_output_sample_rate_hz(); }

absl::optional<CodecInst> AcmReceiver::RtpHeaderToDecoder(const ReceivedPacketHeader& rtp_header,
                                                          uint8_t first_payload_byte) const {
  absl::optional<CodecInst> codec = neteq_->GetDecoder(rtp_header.payload_type);
  if (codec && NameIs(*codec, "red")) {
    // A RED packet counts as the codec of its first block.
    codec = neteq_->GetDecoder(first_payload_byte & 0x7F);
  }
  return codec;
}

int AcmReceiver::InsertPacket(const ReceivedPacketHeader& rtp_header,
                              rtc::ArrayView<const uint8_t> incoming_payload) {
  if (incoming_payload.empty()) {
    neteq_->InsertEmptyPacket(rtp_header);
    return 0;
  }

  uint32_t receive_timestamp = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const absl::optional<CodecInst> codec = RtpHeaderToDecoder(rtp_header, incoming_payload[0]);
    if (!codec) {
      RTC_LOG_RATE_LIMITED(LS_ERROR)
          << "InsertPacket"
          << ": "
          << "Payload-type " << static_cast<int>(rtp_header.payload_type) << " is not registered.";
      return -1;
    }
    // The clock's milliseconds wrap at 2^26 so the product stays in 32 bits.
    const uint32_t now_ms = static_cast<uint32_t>(clock_->TimeInMilliseconds()) & 0x03FFFFFF;
    receive_timestamp = static_cast<uint32_t>(codec->plfreq / 1000) * now_ms;

    if (NameIs(*codec, "cn")) {
      if (last_audio_decoder_ && last_audio_decoder_->channels > 1) {
        // Comfort noise goes with mono codecs only.
        return 0;
      }
    } else {
      last_audio_decoder_ = codec;
      last_audio_format_ = neteq_->GetDecoderFormat(codec->pltype);
      last_packet_sample_rate_hz_ = codec->plfreq;
    }
  }

  if (neteq_->InsertPacket(rtp_header, incoming_payload.data(), incoming_payload.size(),
                           receive_timestamp) < 0) {
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "AcmReceiver::InsertPacket " << static_cast<int>(rtp_header.payload_type)
        << " Failed to insert packet";
    return -1;
  }
  return 0;
}

int AcmReceiver::GetAudio(int desired_freq_hz, AudioFrame* audio_frame, bool* muted) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (neteq_->GetAudio(audio_frame, muted) != 0) {
    RTC_LOG_RATE_LIMITED(LS_ERROR) << "AcmReceiver::GetAudio - NetEq Failed.";
    return -1;
  }

  const int current_sample_rate_hz = neteq_->last_output_sample_rate_hz();
  const bool need_resampling = desired_freq_hz != -1 && current_sample_rate_hz != desired_freq_hz;

  if (need_resampling && !resampled_last_output_frame_) {
    // Run the previous block through the resampler first so its history
    // continues the signal instead of starting from silence.
    int16_t temp_output[AudioFrame::kMaxDataSizeSamples];
    if (resampler_.Resample10Msec(last_audio_buffer_.get(), current_sample_rate_hz, desired_freq_hz,
                                  audio_frame->num_channels_, AudioFrame::kMaxDataSizeSamples,
                                  temp_output) < 0) {
      RTC_LOG_RATE_LIMITED(LS_ERROR)
          << "AcmReceiver::GetAudio - Resampling last_audio_buffer_ failed.";
      return -1;
    }
  }

  if (need_resampling) {
    // The output is written in place: resample from a copy.
    int16_t input[AudioFrame::kMaxDataSizeSamples];
    const size_t input_samples =
        std::min(audio_frame->samples_per_channel_ * audio_frame->num_channels_,
                 AudioFrame::kMaxDataSizeSamples);
    std::memcpy(input, audio_frame->ReadSamples(), input_samples * sizeof(int16_t));
    const int samples_per_channel = resampler_.Resample10Msec(
        input, current_sample_rate_hz, desired_freq_hz, audio_frame->num_channels_,
        AudioFrame::kMaxDataSizeSamples, audio_frame->WritableSamples());
    if (samples_per_channel < 0) {
      RTC_LOG_RATE_LIMITED(LS_ERROR) << "AcmReceiver::GetAudio - Resampling audio_buffer_ failed.";
      return -1;
    }
    audio_frame->samples_per_channel_ = static_cast<size_t>(samples_per_channel);
    audio_frame->sample_rate_hz_ = desired_freq_hz;
    resampled_last_output_frame_ = true;
  } else {
    resampled_last_output_frame_ = false;
  }

  const size_t samples = std::min(audio_frame->samples_per_channel_ * audio_frame->num_channels_,
                                  AudioFrame::kMaxDataSizeSamples);
  std::memcpy(last_audio_buffer_.get(), audio_frame->ReadSamples(), samples * sizeof(int16_t));
  UpdateCallStats(*audio_frame, *muted);
  return 0;
}

void AcmReceiver::UpdateCallStats(const AudioFrame& frame, bool muted) {
  ++call_stats_.calls_to_neteq;
  if (muted) ++call_stats_.decoded_muted_output;
  switch (frame.speech_type_) {
    case AudioFrame::kNormalSpeech:
      ++call_stats_.decoded_normal;
      break;
    case AudioFrame::kPLC:
      ++call_stats_.decoded_plc;
      break;
    case AudioFrame::kCNG:
      ++call_stats_.decoded_cng;
      break;
    case AudioFrame::kPLCCNG:
      ++call_stats_.decoded_plc_cng;
      break;
    default:
      break;
  }
}

void AcmReceiver::SetCodecs(const std::map<int, AudioCodecFormat>& codecs) {
  neteq_->SetCodecs(codecs);
}

int AcmReceiver::AddCodec(int acm_codec_id, uint8_t payload_type, size_t channels,
                          int /*sample_rate_hz*/, AudioDecoder* audio_decoder,
                          const std::string& name) {
  absl::optional<int> neteq_decoder;
  if (acm_codec_id == -1) {
    neteq_decoder = 27;  // an external decoder of any kind
  } else {
    neteq_decoder = ACMCodecDB::NetEqDecoderFromCodecId(acm_codec_id, channels);
  }
  if (!neteq_decoder) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::AddCodec " << acm_codec_id << " "
                      << static_cast<int>(payload_type) << " channels: " << channels;
    return -1;
  }
  const absl::optional<AudioCodecFormat> new_format =
      ACMCodecDB::NetEqDecoderToAudioCodecFormat(*neteq_decoder);

  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const absl::optional<AudioCodecFormat> old_format = neteq_->GetDecoderFormat(payload_type);
  if (old_format && new_format && old_format->Matches(*new_format)) {
    return 0;  // the same codec again
  }
  if (neteq_->RemovePayloadType(payload_type) != 0) {
    RTC_LOG(LS_ERROR) << "Cannot remove payload " << static_cast<int>(payload_type);
    return -1;
  }
  const int result =
      audio_decoder == nullptr
          ? neteq_->RegisterPayloadType(*neteq_decoder, name, payload_type)
          : neteq_->RegisterExternalDecoder(audio_decoder, *neteq_decoder, name, payload_type);
  if (result != 0) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::AddCodec " << acm_codec_id << " "
                      << static_cast<int>(payload_type) << " channels: " << channels;
    return -1;
  }
  return 0;
}

bool AcmReceiver::AddCodec(int rtp_payload_type, const AudioCodecFormat& audio_format) {
  const absl::optional<AudioCodecFormat> old_format = neteq_->GetDecoderFormat(rtp_payload_type);
  if (old_format && old_format->Matches(audio_format)) {
    return true;
  }
  if (neteq_->RemovePayloadType(static_cast<uint8_t>(rtp_payload_type)) != 0) {
    RTC_LOG(LS_ERROR)
        << "AcmReceiver::AddCodec: Could not remove existing decoder for payload type "
        << rtp_payload_type;
    return false;
  }
  if (!neteq_->RegisterPayloadType(rtp_payload_type, audio_format)) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::AddCodec failed for payload type " << rtp_payload_type
                      << ", decoder format " << audio_format.ToString();
    return false;
  }
  return true;
}

void AcmReceiver::FlushBuffers() { neteq_->FlushBuffers(); }

void AcmReceiver::RemoveAllCodecs() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  neteq_->RemoveAllPayloadTypes();
  last_audio_decoder_.reset();
  last_audio_format_.reset();
  last_packet_sample_rate_hz_.reset();
}

int AcmReceiver::RemoveCodec(uint8_t payload_type) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (neteq_->RemovePayloadType(payload_type) != 0) {
    RTC_LOG(LS_ERROR) << "AcmReceiver::RemoveCodec " << static_cast<int>(payload_type);
    return -1;
  }
  if (last_audio_decoder_ && payload_type == last_audio_decoder_->pltype) {
    last_audio_decoder_.reset();
    last_audio_format_.reset();
    last_packet_sample_rate_hz_.reset();
  }
  return 0;
}

int AcmReceiver::LastAudioCodec(CodecInst* codec) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!last_audio_decoder_) return -1;
  *codec = *last_audio_decoder_;
  return 0;
}

absl::optional<AudioCodecFormat> AcmReceiver::LastAudioFormat() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return last_audio_format_;
}

void AcmReceiver::GetNetworkStatistics(NetworkStatistics* statistics) const {
  NetEqNetworkStatistics neteq_stat;
  neteq_->NetworkStatistics(&neteq_stat);
  static_cast<NetEqNetworkStatistics&>(*statistics) = neteq_stat;
  statistics->jitter_peaks_found = neteq_stat.jitter_peaks_found != 0 ? 1 : 0;

  const NetEqLifetimeStatistics lifetime = neteq_->GetLifetimeStatistics();
  statistics->total_samples_received = lifetime.total_samples_received;
  statistics->concealed_samples = lifetime.concealed_samples;
  statistics->concealment_events = lifetime.concealment_events;
  statistics->jitter_buffer_delay_ms = lifetime.jitter_buffer_delay_ms;
}

int AcmReceiver::EnableNack(size_t max_nack_list_size) {
  neteq_->EnableNack(max_nack_list_size);
  return 0;
}

void AcmReceiver::DisableNack() { neteq_->DisableNack(); }

std::vector<uint16_t> AcmReceiver::GetNackList(int64_t round_trip_time_ms) const {
  return neteq_->GetNackList(round_trip_time_ms);
}

absl::optional<uint32_t> AcmReceiver::GetPlayoutTimestamp() {
  return neteq_->GetPlayoutTimestamp();
}

int AcmReceiver::TargetDelayMs() const { return neteq_->TargetDelayMs(); }

int AcmReceiver::FilteredCurrentDelayMs() const { return neteq_->FilteredCurrentDelayMs(); }

void AcmReceiver::GetDecodingCallStatistics(AudioDecodingCallStats* stats) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *stats = call_stats_;
}

}  // namespace acm2
}  // namespace webrtc
