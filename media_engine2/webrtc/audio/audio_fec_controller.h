#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_FEC_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_FEC_CONTROLLER_H_

// Splits an audio send stream's allocated bitrate between the speech encoder
// and redundancy packets, from the smoothed RTCP loss. The one-byte setting
// it produces holds N (packets per protection group, low 4 bits) and M
// (redundancy packets in the group, bits 4..6); the encoder gets roughly
// (N - M) / N of the bitrate left after the packet overheads.
//
//   AudioFecControllerImpl fec(clock);
//   fec.Init(10000, 64000);
//   uint32_t encoder_bps = fec.Update(allocated_bps, fraction_lost_q8);
//   rtp_sender->SetAudioFecSetting(fec.GetFecSetting());
//
// Owned by its send stream and called on the stream's encoder queue.

#include <cstdint>

namespace webrtc {

class Clock;

class AudioFecController {
 public:
  virtual ~AudioFecController() = default;
  // 0, or -1 (logged, limits unchanged) when max is below min.
  virtual int Init(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) = 0;
  // `fraction_loss` is the RTCP fraction lost in 1/256. Returns the encoder
  // bitrate.
  virtual uint32_t Update(uint32_t bitrate_bps, uint8_t fraction_loss) = 0;
  virtual uint8_t GetFecSetting() const = 0;
};

class AudioFecControllerImpl final : public AudioFecController {
 public:
  explicit AudioFecControllerImpl(Clock* clock);

  int Init(uint32_t min_bitrate_bps, uint32_t max_bitrate_bps) override;
  uint32_t Update(uint32_t bitrate_bps, uint8_t fraction_loss) override;
  uint8_t GetFecSetting() const override { return fec_setting_; }

  uint8_t smoothed_loss() const { return smoothed_loss_; }

 private:
  void SmoothLoss(uint8_t fraction_loss);

  Clock* const clock_;
  uint32_t min_bitrate_bps_ = 0;
  uint32_t max_bitrate_bps_ = 0;
  uint8_t fec_setting_ = 1;  // N = 1, M = 0: no redundancy
  uint8_t smoothed_loss_ = 0;
  int64_t last_update_ms_ = -1;
};

// The protection of a stream without the controller above (the relay road
// over UDP): each frame goes again in the next `repeats` packets, so that a
// frame is lost only with all its copies. The repeats for a loss (in 1/256)
// keep that under kRepeatResidualLoss, at most kMaxFrameRepeats; from
// `current` repeats the loss must fall a fifth under a threshold before one
// is dropped, so that a loss near it does not flip the stream to and fro.
// As a protection setting: a group of repeats + 1 packets, repeats of them
// redundant (0 for none).
constexpr double kRepeatResidualLoss = 0.01;
constexpr uint8_t kMaxFrameRepeats = 3;
uint8_t FrameRepeatsForLoss(uint8_t fraction_loss, uint8_t current);
inline uint8_t FrameRepeatSetting(uint8_t repeats) {
  return repeats == 0 ? 0 : static_cast<uint8_t>((repeats + 1) | (repeats << 4));
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_FEC_CONTROLLER_H_
