#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_POLE_ZERO_FILTER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_POLE_ZERO_FILTER_H_

// Direct-form pole-zero filter of order up to 24, 16-bit samples in, floats
// out (single precision); its memory carries across calls, so a block may be
// filtered in pieces of any size:
//
//   const float num[] = {0.974827f, -1.94965f, 0.974827f};
//   const float den[] = {1.0f, -1.971999f, 0.972457f};
//   std::unique_ptr<PoleZeroFilter> hp = PoleZeroFilter::Create(num, 2, den, 2);
//   hp->Filter(samples, 160, out);
//
// Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

class PoleZeroFilter {
 public:
  static constexpr size_t kMaxOrder = 24;

  // Null for an order above 24, absent coefficients or den[0] = 0; the
  // coefficients are normalised so that den[0] is 1.
  static std::unique_ptr<PoleZeroFilter> Create(const float* numerator, size_t numerator_order,
                                                const float* denominator, size_t denominator_order);

  // 0, or -1 when `input` or `output` is absent.
  int Filter(const int16_t* input, size_t count, float* output);

  const float* numerator() const { return numerator_; }
  const float* denominator() const { return denominator_; }

 private:
  PoleZeroFilter() = default;

  // The last `highest_order_` inputs and outputs, oldest first.
  int16_t past_input_[kMaxOrder * 2] = {};
  float past_output_[kMaxOrder * 2] = {};
  float numerator_[kMaxOrder + 1] = {};
  float denominator_[kMaxOrder + 1] = {};
  size_t numerator_order_ = 0;
  size_t denominator_order_ = 0;
  size_t highest_order_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_POLE_ZERO_FILTER_H_
