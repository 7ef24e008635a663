#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_RED_AUDIO_ENCODER_COPY_RED_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_RED_AUDIO_ENCODER_COPY_RED_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/audio_encoder.h"

namespace webrtc {

// One level of audio redundancy (RFC 2198): every packet carries the current
// encoded frame followed by a copy of the previous one, both listed in the
// result's `redundant` parts (current first). The packetizer writes the RED
// headers from that list.
// Thread: the coding module's encoder thread.
class AudioEncoderCopyRed final : public AudioEncoder {
 public:
  struct Config {
    Config();
    Config(Config&&) noexcept;
    ~Config();
    int payload_type = 0;
    std::unique_ptr<AudioEncoder> speech_encoder;
  };

  // A missing speech encoder is fatal.
  explicit AudioEncoderCopyRed(Config&& config);
  ~AudioEncoderCopyRed() override;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  int TimestampRateHz() const override;
  size_t BlocksInNextPacket() const override;
  size_t MaxBlocksPerPacket() const override;
  int TargetBitrate() const override;
  void ResetEncoder() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool SetApplicationMode(Application application) override;
  void SetMaxPlaybackRate(int frequency_hz) override;
  rtc::ArrayView<std::unique_ptr<AudioEncoder>> ContainedEncoders() override;
  void OnUplinkPacketLoss(float fraction) override;
  void OnUplinkRecoverablePacketLoss(float fraction) override;
  void OnUplinkBandwidth(int target_bps, absl::optional<int64_t> bwe_period_ms) override;

 protected:
  // Nesting a redundant encoder inside is fatal.
  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                               rtc::Buffer* encoded) override;

 private:
  std::unique_ptr<AudioEncoder> speech_encoder_;
  const int red_payload_type_;
  rtc::Buffer secondary_encoded_;
  AudioEncodeResultLeaf secondary_info_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_RED_AUDIO_ENCODER_COPY_RED_H_
