#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LOW_CUT_FILTER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LOW_CUT_FILTER_H_

// Capture-path stages without a core of their own: the low-cut (high-pass)
// filter on the lowest band of every channel, run before echo control, and
// the capture gain with its soft limiting curve, run near the end. Both run
// on the recording thread under the module's capture lock.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

class AudioBuffer;

// One second-order section in fixed point. The output history keeps each
// of the last two outputs as a high part and the low 13 bits shifted up by
// 2, so the recursion runs at 27-bit precision in 32-bit products.
class LowCutBiquad {
 public:
  struct Coefficients {
    int16_t b[3];
    int16_t a[2];  // a1 and a2 with the sign folded in, Q12 like b
  };
  static const Coefficients k8kHz;
  static const Coefficients kOtherRates;

  explicit LowCutBiquad(const Coefficients* coefficients) : c_(coefficients) {}
  void Process(int16_t* samples, size_t count);

 private:
  const Coefficients* c_;
  int16_t x_[2] = {0, 0};
  int16_t y_[4] = {0, 0, 0, 0};
};

class LowCutFilter {
 public:
  // One zeroed section per channel, with the coefficients of the rate.
  LowCutFilter(size_t num_channels, int sample_rate_hz);
  virtual ~LowCutFilter() = default;
  // Filters the lowest band of each channel in place; channels beyond those
  // given at construction are left as they are.
  virtual void Process(AudioBuffer* capture);

 protected:
  // For recording fakes: no sections.
  LowCutFilter() = default;

 private:
  std::vector<LowCutBiquad> sections_;
};

// Applies `gain` to every full-band sample with a curve that eases samples
// into full scale instead of clipping them; nothing within 2 % of unity.
void ApplyCaptureGain(float gain, AudioBuffer* capture);
// The same on one 16-bit sample (exposed for tests).
int16_t CaptureGainSample(float gain, int16_t sample);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LOW_CUT_FILTER_H_
