#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_FIXED_GAIN_CONTROLLER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_FIXED_GAIN_CONTROLLER_H_

// A fixed gain in dB followed by the limiter and a clamp to 16-bit range:
//
//   FixedGainController controller(&dumper, "AudioMixer");
//   controller.SetSampleRate(48000);
//   controller.SetGain(6.0f);
//   controller.Process(frame);  // in place
//
// Thread: one at a time (see limiter.h).

#include <memory>
#include <string>

#include "media_engine2/qovix/modules/audio_processing/agc2/limiter.h"

namespace webrtc {

class FixedGainController {
 public:
  // Starts at 0 dB and 48000 Hz. `dumper` may be null.
  FixedGainController(ApmDataDumper* dumper, const std::string& prefix);
  FixedGainController(const FixedGainController&) = delete;
  FixedGainController& operator=(const FixedGainController&) = delete;

  // A gain that differs from the last one also clears the limiter's peak
  // memory, so it reacts to the new level at once.
  void SetGain(float gain_db);
  // kLimiterBadSampleRate, keeping the previous rate, for a rate whose
  // 10 ms frame is not a multiple of 20 samples up to 480.
  int SetSampleRate(int sample_rate_hz);
  // kLimiterBadDataLength, leaving the frame alone, for a frame whose
  // length is not the configured one.
  int Process(const FloatFrameView& frame);

  float linearGain() const { return gain_; }
  const GainCurveLimiter& limiter() const { return limiter_; }

 private:
  float gain_ = 1.0f;
  GainCurveLimiter limiter_;
};

// The instance gain controller 2 owns.
std::unique_ptr<FixedGainController> fixedGainControllerForAgc2(ApmDataDumper* dumper);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_FIXED_GAIN_CONTROLLER_H_
