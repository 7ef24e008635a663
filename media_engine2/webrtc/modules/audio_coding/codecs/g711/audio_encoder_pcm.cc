#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"

#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/g711.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

// Packets above this would not fit one RTP packet of any codec here.
constexpr int kMaxFrameSizeMs = 120;

}  // namespace

bool AudioEncoderPcm::IsValid(const Config& config, int sample_rate_hz) {
  const bool valid = sample_rate_hz > 0 && config.frame_size_ms > 0 &&
                     config.frame_size_ms % 10 == 0 && config.frame_size_ms <= kMaxFrameSizeMs &&
                     config.num_channels > 0;
  if (!valid) {
    RTC_LOG(LS_WARNING) << "PCM encoder refused: " << sample_rate_hz << " Hz, "
                        << config.frame_size_ms << " ms, " << config.num_channels << " channels";
  }
  return valid;
}

AudioEncoderPcm::Config AudioEncoderPcm::G711Config(int payload_type, int packet_size,
                                                    size_t num_channels) {
  Config config;
  // 8 samples per millisecond; a packet of no whole milliseconds is refused.
  config.frame_size_ms = packet_size % 8 == 0 ? packet_size / 8 : -1;
  config.num_channels = static_cast<int>(num_channels);
  config.payload_type = payload_type;
  return config;
}

AudioEncoderPcm::AudioEncoderPcm(const Config& config, int sample_rate_hz)
    : sample_rate_hz_(sample_rate_hz),
      num_channels_(static_cast<size_t>(config.num_channels)),
      payload_type_(config.payload_type),
      num_10ms_frames_per_packet_(static_cast<size_t>(config.frame_size_ms / 10)),
      full_frame_samples_(static_cast<size_t>(config.num_channels) * config.frame_size_ms *
                          sample_rate_hz / 1000) {
  if (full_frame_samples_ != 0) speech_buffer_.reserve(full_frame_samples_);
}

AudioEncoderPcm::~AudioEncoderPcm() = default;

int AudioEncoderPcm::SampleRateHz() const { return sample_rate_hz_; }

size_t AudioEncoderPcm::NumChannels() const { return num_channels_; }

size_t AudioEncoderPcm::BlocksInNextPacket() const { return num_10ms_frames_per_packet_; }

size_t AudioEncoderPcm::MaxBlocksPerPacket() const { return num_10ms_frames_per_packet_; }

int AudioEncoderPcm::TargetBitrate() const {
  return static_cast<int>(8 * BytesPerSample() * SampleRateHz() * NumChannels());
}

void AudioEncoderPcm::ResetEncoder() { speech_buffer_.clear(); }

AudioEncodeResult AudioEncoderPcm::EncodeBody(uint32_t rtp_timestamp,
                                              rtc::ArrayView<const int16_t> audio,
                                              rtc::Buffer* encoded) {
  if (speech_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  speech_buffer_.insert(speech_buffer_.end(), audio.begin(), audio.end());
  if (speech_buffer_.size() < full_frame_samples_) return AudioEncodeResult();
  RTC_CHECK_EQ(speech_buffer_.size(), full_frame_samples_);

  const size_t max_bytes = full_frame_samples_ * BytesPerSample();
  const size_t old_size = encoded->size();
  encoded->SetSize(old_size + max_bytes);
  const size_t written =
      EncodeCall(speech_buffer_.data(), full_frame_samples_, encoded->data() + old_size);
  RTC_CHECK_LE(written, max_bytes);
  encoded->SetSize(old_size + written);
  speech_buffer_.clear();

  AudioEncodeResult info;
  info.encoded_bytes = written;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  info.encoder_type = CodecType();
  return info;
}

std::unique_ptr<AudioEncoderPcmA> AudioEncoderPcmA::Make(const Config& config) {
  if (!IsValid(config, kSampleRateHz)) return nullptr;
  return std::unique_ptr<AudioEncoderPcmA>(new AudioEncoderPcmA(config));
}

std::unique_ptr<AudioEncoderPcmA> AudioEncoderPcmA::MakeFromDescription(int payload_type,
                                                                        int packet_size,
                                                                        size_t num_channels) {
  return Make(G711Config(payload_type, packet_size, num_channels));
}

size_t AudioEncoderPcmA::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  return EncodeALaw(audio, input_len, encoded);
}

std::unique_ptr<AudioEncoderPcmU> AudioEncoderPcmU::Make(const Config& config) {
  if (!IsValid(config, kSampleRateHz)) return nullptr;
  return std::unique_ptr<AudioEncoderPcmU>(new AudioEncoderPcmU(config));
}

std::unique_ptr<AudioEncoderPcmU> AudioEncoderPcmU::MakeFromDescription(int payload_type,
                                                                        int packet_size,
                                                                        size_t num_channels) {
  return Make(G711Config(payload_type, packet_size, num_channels));
}

size_t AudioEncoderPcmU::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  return EncodeULaw(audio, input_len, encoded);
}

std::unique_ptr<AudioEncoderPcm16B> AudioEncoderPcm16B::Make(const Config& config) {
  if (config.sample_rate_hz % 1000 != 0 || !IsValid(config, config.sample_rate_hz)) {
    return nullptr;
  }
  return std::unique_ptr<AudioEncoderPcm16B>(new AudioEncoderPcm16B(config));
}

std::unique_ptr<AudioEncoderPcm16B> AudioEncoderPcm16B::MakeFromDescription(int payload_type,
                                                                            int clockrate_hz,
                                                                            int packet_size,
                                                                            size_t num_channels) {
  Config config;
  config.sample_rate_hz = clockrate_hz;
  const int samples_per_ms = clockrate_hz / 1000;
  config.frame_size_ms =
      samples_per_ms > 0 && packet_size % samples_per_ms == 0 ? packet_size / samples_per_ms : -1;
  config.num_channels = static_cast<int>(num_channels);
  config.payload_type = payload_type;
  return Make(config);
}

size_t AudioEncoderPcm16B::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  return EncodeL16(audio, input_len, encoded);
}

}  // namespace webrtc
