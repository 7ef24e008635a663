#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <strings.h>

#include <algorithm>

#include "media_engine2/qovix/modules/audio_coding/codecs/opus/qovix_rtc_opus.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr int kPacketMs = 20;
constexpr int kEncoderTypeOpus = 1;
// A DTX run this long ends with a packet that carries a background-noise
// update; it is not speech either.
constexpr int kDtxUpdateInterval = 20;
constexpr char kTag[] = "[AEO]";

const OpusCodecDescription kDescriptions[] = {
    {"OPUS", 16000, 1, 16000},
    {"OPUSSWB", 32000, 1, 25000},
    {"OPUSFB", 48000, 1, 128000},
};

bool NameIs(const AudioCodecFormat& format, const char* name) {
  return strcasecmp(format.name.c_str(), name) == 0;
}

// Clamped as an unsigned value: a negative bitrate reads as a very large one.
int ClampBitrate(int64_t bitrate_bps) {
  const uint64_t value = static_cast<uint64_t>(static_cast<uint32_t>(bitrate_bps));
  return static_cast<int>(
      std::min<uint64_t>(std::max<uint64_t>(value, AudioEncoderOpusConfig::kMinBitrateBps),
                         AudioEncoderOpusConfig::kMaxBitrateBps));
}

}  // namespace

bool AudioEncoderOpusConfig::IsOk() const {
  if (sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) return false;
  if (num_channels != 1 && num_channels != 2) return false;
  return bitrate_bps >= kMinBitrateBps && bitrate_bps <= kMaxBitrateBps;
}

absl::optional<AudioEncoderOpusConfig> AudioEncoderOpusImpl::SdpToConfig(
    const AudioCodecFormat& format) {
  int default_bitrate = 0;
  if (NameIs(format, "opusfb") && format.clockrate_hz == 48000 &&
      (format.num_channels == 1 || format.num_channels == 2)) {
    default_bitrate = kDescriptions[2].bitrate_bps;
  } else if (NameIs(format, "opusswb") && format.clockrate_hz == 32000 &&
             format.num_channels == 1) {
    default_bitrate = kDescriptions[1].bitrate_bps;
  } else if (NameIs(format, "opus") && format.clockrate_hz == 16000 && format.num_channels == 1) {
    default_bitrate = kDescriptions[0].bitrate_bps;
  } else {
    RTC_LOG(LS_WARNING) << "Invalid format name:" << format.name
                        << " clockrate_hz:" << format.clockrate_hz
                        << " num_channels:" << format.num_channels;
    return absl::nullopt;
  }
  AudioEncoderOpusConfig config;
  // "opusswb" is coded at 16 kHz; its RTP clock follows the coded rate.
  config.sample_rate = format.clockrate_hz == 32000 ? 16000 : format.clockrate_hz;
  config.num_channels = static_cast<int>(format.num_channels);
  // A format without a bitrate gets its description's default.
  config.bitrate_bps = ClampBitrate(format.bitrate.value_or(default_bitrate));
  return config;
}

std::vector<OpusCodecDescription> AudioEncoderOpusImpl::SupportedDescriptions() {
  return std::vector<OpusCodecDescription>(std::begin(kDescriptions), std::end(kDescriptions));
}

void AudioEncoderOpusImpl::AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs) {
  for (const OpusCodecDescription& description : kDescriptions) {
    AudioCodecInfoRecord info(description.clockrate_hz, description.num_channels,
                              description.bitrate_bps);
    specs->push_back(
        {AudioCodecFormat(description.name, description.clockrate_hz, description.num_channels),
         info});
  }
}

AudioCodecInfoRecord AudioEncoderOpusImpl::QueryAudioEncoder(const AudioEncoderOpusConfig& config) {
  AudioCodecInfoRecord info(48000, static_cast<size_t>(config.num_channels), config.bitrate_bps,
                            AudioEncoderOpusConfig::kMinBitrateBps,
                            AudioEncoderOpusConfig::kMaxBitrateBps);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = false;
  return info;
}

std::unique_ptr<AudioEncoderOpusImpl> AudioEncoderOpusImpl::MakeAudioEncoder(
    const AudioEncoderOpusConfig& config, int payload_type, absl::optional<uint32_t> cpu_max_mhz) {
  std::unique_ptr<AudioEncoderOpusImpl> encoder(
      new AudioEncoderOpusImpl(payload_type, cpu_max_mhz));
  if (!encoder->RecreateEncoderInstance(config)) {
    RTC_LOG(LS_ERROR) << kTag << " cannot create an Opus encoder at " << config.sample_rate
                      << " Hz, " << config.num_channels << " channels, " << config.bitrate_bps
                      << " bps";
    return nullptr;
  }
  return encoder;
}

std::unique_ptr<AudioEncoderOpusImpl> AudioEncoderOpusImpl::MakeFromDescription(
    int payload_type, int clockrate_hz, size_t num_channels, int rate_bps,
    absl::optional<uint32_t> cpu_max_mhz) {
  AudioEncoderOpusConfig config;
  config.sample_rate = clockrate_hz;
  config.num_channels = static_cast<int>(num_channels);
  config.bitrate_bps = rate_bps;
  return MakeAudioEncoder(config, payload_type, cpu_max_mhz);
}

AudioEncoderOpusImpl::AudioEncoderOpusImpl(int payload_type, absl::optional<uint32_t> cpu_max_mhz)
    : payload_type_(payload_type), cpu_max_mhz_(cpu_max_mhz) {}

AudioEncoderOpusImpl::~AudioEncoderOpusImpl() {
  if (inst_ != nullptr) QovixRtcOpus_EncoderFree(inst_);
}

int AudioEncoderOpusImpl::SampleRateHz() const { return config_.sample_rate; }

size_t AudioEncoderOpusImpl::NumChannels() const {
  return static_cast<size_t>(config_.num_channels);
}

size_t AudioEncoderOpusImpl::BlocksInNextPacket() const { return kPacketMs / 10; }

size_t AudioEncoderOpusImpl::MaxBlocksPerPacket() const { return kPacketMs / 10; }

int AudioEncoderOpusImpl::TargetBitrate() const { return config_.bitrate_bps; }

void AudioEncoderOpusImpl::ResetEncoder() {
  if (!RecreateEncoderInstance(config_)) {
    RTC_LOG(LS_ERROR) << kTag << " cannot recreate the Opus encoder; nothing is sent";
  }
}

bool AudioEncoderOpusImpl::SetFec(bool enable) {
  const int16_t result = enable ? QovixRtcOpus_EnableFec(inst_) : QovixRtcOpus_DisableFec(inst_);
  if (result != 0) {
    RTC_LOG(LS_ERROR) << kTag << " cannot " << (enable ? "enable" : "disable")
                      << " Opus FEC: " << result;
    return false;
  }
  config_.fec_enabled = enable;
  return true;
}

bool AudioEncoderOpusImpl::SetApplicationMode(Application application) {
  AudioEncoderOpusConfig config = config_;
  config.application = application == Application::kSpeech ? 0 : 1;
  if (config.application == config_.application) return true;
  if (!RecreateEncoderInstance(config)) return false;
  SetMaxPlaybackRate(config.max_playback_rate_hz);
  if (packet_loss_rate_ > 0) OnUplinkPacketLoss(packet_loss_rate_);
  return SetFec(config.fec_enabled) && SetDtx(config.dtx_enabled);
}

bool AudioEncoderOpusImpl::SetDtx(bool enable) {
  const int16_t result = enable ? QovixRtcOpus_EnableDtx(inst_) : QovixRtcOpus_DisableDtx(inst_);
  if (result != 0) {
    RTC_LOG(LS_ERROR) << kTag << " cannot " << (enable ? "enable" : "disable")
                      << " Opus DTX: " << result;
    return false;
  }
  config_.dtx_enabled = enable;
  return true;
}

bool AudioEncoderOpusImpl::DtxEnabled() const { return config_.dtx_enabled; }

void AudioEncoderOpusImpl::SetMaxPlaybackRate(int frequency_hz) {
  if (frequency_hz != 16000 && frequency_hz != 32000 && frequency_hz != 48000) {
    RTC_LOG(LS_WARNING) << kTag << " maximum playback rate " << frequency_hz
                        << " Hz refused (16000, 32000 or 48000)";
    return;
  }
  const int16_t result = QovixRtcOpus_SetMaxPlaybackRate(inst_, frequency_hz);
  if (result != 0) {
    RTC_LOG(LS_ERROR) << kTag << " cannot set the maximum playback rate: " << result;
    return;
  }
  config_.max_playback_rate_hz = frequency_hz;
}

void AudioEncoderOpusImpl::SetTargetBitrate(int target_bps) {
  if (target_bps == config_.bitrate_bps) return;
  // libopus clamps the value itself; the encoder reports the clamped one.
  const int16_t result = QovixRtcOpus_SetBitRate(inst_, target_bps);
  if (result != 0) {
    RTC_LOG(LS_ERROR) << kTag << " cannot set the bitrate to " << target_bps << ": " << result;
    return;
  }
  config_.bitrate_bps = ClampBitrate(target_bps);
}

void AudioEncoderOpusImpl::OnUplinkBandwidth(int target_bps, absl::optional<int64_t>) {
  SetTargetBitrate(target_bps);
}

void AudioEncoderOpusImpl::OnUplinkPacketLoss(float fraction) {
  const float percent_float = fraction * 100;
  const int32_t percent = static_cast<int32_t>(percent_float + .5f);
  const int16_t result = QovixRtcOpus_SetPacketLossRate(inst_, percent);
  if (result != 0) {
    RTC_LOG(LS_ERROR) << kTag << " cannot set the packet loss rate to " << percent << ": "
                      << result;
    return;
  }
  packet_loss_rate_ = fraction;
}

size_t AudioEncoderOpusImpl::SamplesPerPacket() const {
  const int samples_times_1000 = config_.sample_rate * config_.num_channels * kPacketMs;
  RTC_CHECK_EQ(samples_times_1000 % 1000, 0);
  return static_cast<size_t>(samples_times_1000 / 1000);
}

bool AudioEncoderOpusImpl::RecreateEncoderInstance(const AudioEncoderOpusConfig& config) {
  if (!config.IsOk()) return false;
  config_ = config;
  input_buffer_.clear();
  input_buffer_.reserve(SamplesPerPacket());
  if (inst_ != nullptr) {
    QovixRtcOpus_EncoderFree(inst_);
    inst_ = nullptr;
  }
  if (QovixRtcOpus_EncoderCreate(&inst_, config.sample_rate,
                                 static_cast<size_t>(config.num_channels),
                                 config.application) != 0) {
    inst_ = nullptr;
    return false;
  }
  if (QovixRtcOpus_SetBitRate(inst_, config.bitrate_bps) != 0 ||
      QovixRtcOpus_SetComplexity(inst_, kDefaultComplexity) != 0) {
    QovixRtcOpus_EncoderFree(inst_);
    inst_ = nullptr;
    return false;
  }
  // Slower CPUs code as music, which libopus serves at a lower cost.
  if (cpu_max_mhz_ && *cpu_max_mhz_ <= kMusicSignalMaxCpuMhz) {
    RTC_LOG(LS_INFO) << kTag << ": Opus set signal inst type: " << kOpusSignalMusic;
    if (QovixRtcOpus_SetSignalType(inst_, kOpusSignalMusic) != 0) {
      QovixRtcOpus_EncoderFree(inst_);
      inst_ = nullptr;
      return false;
    }
  }
  return true;
}

AudioEncodeResult AudioEncoderOpusImpl::EncodeBody(uint32_t rtp_timestamp,
                                                   rtc::ArrayView<const int16_t> audio,
                                                   rtc::Buffer* encoded) {
  if (input_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  input_buffer_.insert(input_buffer_.end(), audio.begin(), audio.end());
  if (input_buffer_.size() < SamplesPerPacket()) return AudioEncodeResult();
  RTC_CHECK_EQ(input_buffer_.size(), SamplesPerPacket());

  const size_t samples_per_channel = input_buffer_.size() / NumChannels();
  const size_t old_size = encoded->size();
  encoded->SetSize(old_size + kMaxEncodedBytes);
  const int status = QovixRtcOpus_Encode(inst_, input_buffer_.data(), samples_per_channel,
                                         kMaxEncodedBytes, encoded->data() + old_size);
  input_buffer_.clear();
  if (status < 0) {
    // A library error costs this packet only.
    encoded->SetSize(old_size);
    RTC_LOG(LS_ERROR) << kTag << " Opus encode failed: " << status;
    return AudioEncodeResult();
  }
  const size_t written = static_cast<size_t>(status);
  encoded->SetSize(old_size + written);

  AudioEncodeResult info;
  info.encoded_bytes = written;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  info.send_even_if_empty = true;
  info.speech = written > 2 && consecutive_dtx_frames_ != kDtxUpdateInterval;
  info.encoder_type = kEncoderTypeOpus;
  consecutive_dtx_frames_ = written <= 2 ? consecutive_dtx_frames_ + 1 : 0;
  return info;
}

}  // namespace webrtc
