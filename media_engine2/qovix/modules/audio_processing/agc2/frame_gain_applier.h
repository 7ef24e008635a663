#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_FRAME_GAIN_APPLIER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_FRAME_GAIN_APPLIER_H_

// Multiplies frames by a linear gain; a new target is reached by a linear
// ramp over the next frame, so gain changes never click:
//
//   FrameGainApplier applier(/*clip_to_16_bit=*/true, 2.0f);
//   applier.setTarget(4.0f);
//   applier.apply(frame);  // ramps 2 -> 4 over this frame
//
// Gain controller 2's adaptive stage and the module's pre-amplifier own
// one each.
// Thread: the capture thread only.

#include "media_engine2/qovix/modules/audio_processing/agc2/limiter.h"

namespace webrtc {

class FrameGainApplier {
 public:
  FrameGainApplier(bool clip_to_16_bit, float initial_factor);

  void setTarget(float factor) { target_factor_ = factor; }
  void apply(const FloatFrameView& frame);

  float targetFactor() const { return target_factor_; }
  float previousFactor() const { return previous_factor_; }

 private:
  const bool clip_to_16_bit_;
  float previous_factor_;
  float target_factor_;
  int frame_length_ = -1;
  float inverse_frame_length_ = -1.0f;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_FRAME_GAIN_APPLIER_H_
