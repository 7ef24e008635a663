#include "media_engine2/webrtc/common_audio/fir_filter.h"

#include <cstring>

#include "media_engine2/webrtc/system_wrappers/source/aligned_malloc.h"

namespace webrtc {

namespace {

// The filter's inner product runs four lanes wide over 16-byte aligned
// coefficients, in the summation order of a four-float SIMD register: lane l
// adds taps l, l + 4, ... in increasing order and the lanes are combined as
// (lane0 + lane2) + (lane1 + lane3). The loop is plain C++ in that shape, so
// vectorised and scalar builds give the same floats.
class FirFilterSse : public FirFilter {
 public:
  FirFilterSse(const float* coefficients, size_t coefficients_length, size_t max_input_length)
      : coefficients_length_((coefficients_length + 3) & ~size_t{3}),
        state_length_(coefficients_length_ - 1),
        max_input_length_(max_input_length),
        coefficients_(
            static_cast<float*>(AlignedMalloc(sizeof(float) * coefficients_length_, kAlignment))),
        state_(static_cast<float*>(
            AlignedMalloc(sizeof(float) * (max_input_length + state_length_), kAlignment))) {
    // Leading zeros pad the kernel to a multiple of four; the taps are stored
    // reversed so that output i is the plain inner product at state + i.
    const size_t padding = coefficients_length_ - coefficients_length;
    std::memset(coefficients_.get(), 0, padding * sizeof(float));
    for (size_t i = 0; i < coefficients_length; ++i) {
      coefficients_.get()[i + padding] = coefficients[coefficients_length - i - 1];
    }
    std::memset(state_.get(), 0, (max_input_length + state_length_) * sizeof(float));
  }

  void Filter(const float* in, size_t length, float* out) override {
    if (length > max_input_length_) return;
    float* state = state_.get();
    const float* coefficients = coefficients_.get();
    std::memcpy(state + state_length_, in, length * sizeof(float));
    for (size_t i = 0; i < length; ++i) {
      const float* x = state + i;
      float lane[4] = {0.f, 0.f, 0.f, 0.f};
      for (size_t j = 0; j < coefficients_length_; j += 4) {
        for (size_t l = 0; l < 4; ++l) lane[l] += x[j + l] * coefficients[j + l];
      }
      out[i] = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    }
    std::memmove(state, state + length, state_length_ * sizeof(float));
  }

 private:
  static constexpr size_t kAlignment = 16;

  const size_t coefficients_length_;
  const size_t state_length_;
  const size_t max_input_length_;
  const std::unique_ptr<float, AlignedFreeDeleter> coefficients_;
  const std::unique_ptr<float, AlignedFreeDeleter> state_;
};

}  // namespace

std::unique_ptr<FirFilter> CreateFirFilter(const float* coefficients, size_t coefficients_length,
                                           size_t max_input_length) {
  if (coefficients == nullptr || coefficients_length == 0 || max_input_length == 0) {
    return nullptr;
  }
  return std::make_unique<FirFilterSse>(coefficients, coefficients_length, max_input_length);
}

}  // namespace webrtc
