#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_encoder.h"

namespace webrtc {

// The sample-based encoders: G.711 A-law and µ-law at 8000 Hz and L16 at
// any rate that is a multiple of 1000 Hz. 10 ms blocks are gathered into
// packets of a multiple of 10 ms. Invalid configurations give no encoder.
// Thread: the coding module's encoder thread.
class AudioEncoderPcm : public AudioEncoder {
 public:
  struct Config {
    int frame_size_ms = 20;
    int num_channels = 1;
    int payload_type = 0;
  };

  ~AudioEncoderPcm() override;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t BlocksInNextPacket() const override;
  size_t MaxBlocksPerPacket() const override;
  int TargetBitrate() const override;
  void ResetEncoder() override;

 protected:
  // Whether an encoder of `config` at `sample_rate_hz` can be made.
  static bool IsValid(const Config& config, int sample_rate_hz);
  // A G.711 codec description's configuration: `packet_size` samples per
  // channel at 8000 Hz.
  static Config G711Config(int payload_type, int packet_size, size_t num_channels);
  AudioEncoderPcm(const Config& config, int sample_rate_hz);

  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                               rtc::Buffer* encoded) override;

  virtual size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) = 0;
  virtual size_t BytesPerSample() const = 0;
  // The coding module's codec type of the packets.
  virtual int CodecType() const = 0;

 private:
  const int sample_rate_hz_;
  const size_t num_channels_;
  const int payload_type_;
  const size_t num_10ms_frames_per_packet_;
  const size_t full_frame_samples_;
  std::vector<int16_t> speech_buffer_;
  uint32_t first_timestamp_in_buffer_ = 0;
};

class AudioEncoderPcmA final : public AudioEncoderPcm {
 public:
  static constexpr int kSampleRateHz = 8000;
  // Null unless the frame size is a positive multiple of 10 ms and the
  // channel count is positive.
  static std::unique_ptr<AudioEncoderPcmA> Make(const Config& config);
  // From a codec description: `packet_size` samples per channel at 8000 Hz.
  static std::unique_ptr<AudioEncoderPcmA> MakeFromDescription(int payload_type, int packet_size,
                                                               size_t num_channels);

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 1; }
  int CodecType() const override { return 3; }

 private:
  explicit AudioEncoderPcmA(const Config& config) : AudioEncoderPcm(config, kSampleRateHz) {}
};

class AudioEncoderPcmU final : public AudioEncoderPcm {
 public:
  static constexpr int kSampleRateHz = 8000;
  static std::unique_ptr<AudioEncoderPcmU> Make(const Config& config);
  static std::unique_ptr<AudioEncoderPcmU> MakeFromDescription(int payload_type, int packet_size,
                                                               size_t num_channels);

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 1; }
  int CodecType() const override { return 4; }

 private:
  explicit AudioEncoderPcmU(const Config& config) : AudioEncoderPcm(config, kSampleRateHz) {}
};

// Linear 16-bit PCM, high byte first.
class AudioEncoderPcm16B final : public AudioEncoderPcm {
 public:
  struct Config : public AudioEncoderPcm::Config {
    Config() { payload_type = 107; }
    int sample_rate_hz = 8000;
  };
  // Null unless the rate is a positive multiple of 1000 Hz, the frame size a
  // positive multiple of 10 ms and the channel count positive.
  static std::unique_ptr<AudioEncoderPcm16B> Make(const Config& config);
  // From a codec description: `packet_size` samples per channel at
  // `clockrate_hz`, which must make whole milliseconds.
  static std::unique_ptr<AudioEncoderPcm16B> MakeFromDescription(int payload_type, int clockrate_hz,
                                                                 int packet_size,
                                                                 size_t num_channels);

 protected:
  size_t EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) override;
  size_t BytesPerSample() const override { return 2; }
  int CodecType() const override { return 0; }

 private:
  explicit AudioEncoderPcm16B(const Config& config)
      : AudioEncoderPcm(config, config.sample_rate_hz) {}
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_G711_AUDIO_ENCODER_PCM_H_
