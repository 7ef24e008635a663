#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/audio_encoder.h"

namespace webrtc {

struct QovixRtcOpusEncInst;

struct AudioEncoderOpusConfig {
  static constexpr int kMinBitrateBps = 6000;
  static constexpr int kMaxBitrateBps = 510000;

  // 16000, 32000 or 48000 Hz, 1 or 2 channels, 6000..510000 bps.
  bool IsOk() const;

  int sample_rate = 0;
  int num_channels = 0;
  int bitrate_bps = 0;
  int max_playback_rate_hz = 48000;
  bool fec_enabled = false;
  bool dtx_enabled = false;
  int application = 0;  // 0 VoIP, 1 general audio
};

// A codec description of the coding module's codec table.
struct OpusCodecDescription {
  const char* name;
  int clockrate_hz;
  size_t num_channels;
  int bitrate_bps;
};

// Opus on the send side: gathers 10 ms blocks into 20 ms packets encoded
// through the QovixRtcOpus handle. A library failure never stops the
// process: a failed setter answers false and logs, a failed encode drops the
// packet.
// Thread: the coding module's encoder thread, under its lock.
class AudioEncoderOpusImpl final : public AudioEncoder {
 public:
  static constexpr int kDefaultComplexity = 10;
  static constexpr int kOpusSignalMusic = 3002;
  static constexpr size_t kMaxEncodedBytes = 7680;
  // CPUs up to this maximum frequency get the music signal type.
  static constexpr uint32_t kMusicSignalMaxCpuMhz = 2999;

  // "opusfb" at 48000 Hz with 1 or 2 channels, "opusswb" at 32000 Hz mono
  // (encoded at 16000 Hz) and "opus" at 16000 Hz mono; none otherwise.
  static absl::optional<AudioEncoderOpusConfig> SdpToConfig(const AudioCodecFormat& format);
  // "OPUS", "OPUSSWB" and "OPUSFB", in that order.
  static void AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs);
  static std::vector<OpusCodecDescription> SupportedDescriptions();
  static AudioCodecInfoRecord QueryAudioEncoder(const AudioEncoderOpusConfig& config);
  // `cpu_max_mhz` is the device's highest CPU frequency, none when unknown.
  // Null when the configuration is invalid or libopus refuses it.
  static std::unique_ptr<AudioEncoderOpusImpl> MakeAudioEncoder(
      const AudioEncoderOpusConfig& config, int payload_type, absl::optional<uint32_t> cpu_max_mhz);
  // From a codec description: the packet size is ignored.
  static std::unique_ptr<AudioEncoderOpusImpl> MakeFromDescription(
      int payload_type, int clockrate_hz, size_t num_channels, int rate_bps,
      absl::optional<uint32_t> cpu_max_mhz);

  ~AudioEncoderOpusImpl() override;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t BlocksInNextPacket() const override;
  size_t MaxBlocksPerPacket() const override;
  int TargetBitrate() const override;
  // Recreates the codec; on a library failure the encoder sends nothing
  // until a later reset succeeds.
  void ResetEncoder() override;
  bool SetFec(bool enable) override;
  bool SetDtx(bool enable) override;
  bool DtxEnabled() const override;
  // 16000, 32000 or 48000 Hz; other rates are refused and logged.
  // Rebuilds the encoder for the mode, keeping FEC and DTX as they were.
  bool SetApplicationMode(Application application) override;
  void SetMaxPlaybackRate(int frequency_hz) override;
  void SetTargetBitrate(int target_bps) override;
  void OnUplinkPacketLoss(float fraction) override;
  void OnUplinkBandwidth(int target_bps, absl::optional<int64_t> bwe_period_ms) override;

  const AudioEncoderOpusConfig& config() const { return config_; }
  float packet_loss_rate() const { return packet_loss_rate_; }

 protected:
  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                               rtc::Buffer* encoded) override;

 private:
  AudioEncoderOpusImpl(int payload_type, absl::optional<uint32_t> cpu_max_mhz);

  size_t SamplesPerPacket() const;
  bool RecreateEncoderInstance(const AudioEncoderOpusConfig& config);

  QovixRtcOpusEncInst* inst_ = nullptr;
  AudioEncoderOpusConfig config_;
  const int payload_type_;
  const absl::optional<uint32_t> cpu_max_mhz_;
  int consecutive_dtx_frames_ = 0;
  float packet_loss_rate_ = 0;
  uint32_t first_timestamp_in_buffer_ = 0;
  std::vector<int16_t> input_buffer_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_ENCODER_OPUS_H_
