#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_AUDIO_ENCODER_CNG_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_AUDIO_ENCODER_CNG_H_

// Wraps a mono speech encoder with voice activity detection: packets of
// speech go to the speech encoder; during silence the packet carries at most
// one RFC 3389 SID frame under the comfort-noise payload type (the first
// silent packet always does, then one per SID interval) and is otherwise
// empty but still handed on. Runs on the coding module's encoding thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_encoder.h"
#include "media_engine2/webrtc/common_audio/vad/vad.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/webrtc_cng.h"

namespace webrtc {

class AudioEncoderCng final : public AudioEncoder {
 public:
  static constexpr int kMaxFrameSizeMs = 60;

  struct Config {
    Config();
    Config(Config&&) noexcept;
    ~Config();
    // Mono, a mono speech encoder of at most 60 ms packets, a SID interval
    // at least as long as the longest packet and 1..12 coefficients.
    bool IsOk() const;

    size_t num_channels = 1;
    int payload_type = 13;
    std::unique_ptr<AudioEncoder> speech_encoder;
    Vad::Aggressiveness vad_mode = Vad::kVadNormal;
    int sid_frame_interval_ms = 100;
    int num_cng_coefficients = 8;
    // A detector to use in place of a new one of `vad_mode` (tests).
    std::unique_ptr<Vad> vad;
  };

  // Null (and a log line) for a configuration that is not IsOk().
  static std::unique_ptr<AudioEncoderCng> Make(Config&& config);
  ~AudioEncoderCng() override;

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
  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                               rtc::Buffer* encoded) override;

 private:
  explicit AudioEncoderCng(Config&& config);
  AudioEncodeResult EncodePassive(size_t frames_to_encode, rtc::Buffer* encoded);
  AudioEncodeResult EncodeActive(size_t frames_to_encode, rtc::Buffer* encoded);
  size_t SamplesPer10msFrame() const;

  std::unique_ptr<AudioEncoder> speech_encoder_;
  const int cng_payload_type_;
  const int num_cng_coefficients_;
  const int sid_frame_interval_ms_;
  std::vector<int16_t> speech_buffer_;
  std::vector<uint32_t> rtp_timestamps_;
  bool last_frame_active_ = true;
  std::unique_ptr<Vad> vad_;
  std::unique_ptr<ComfortNoiseEncoder> cng_encoder_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_AUDIO_ENCODER_CNG_H_
