#include "media_engine2/webrtc/common_audio/sparse_fir_filter.h"

#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

SparseFirFilter::SparseFirFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs,
                                 size_t sparsity, size_t offset)
    : sparsity_(sparsity),
      offset_(offset),
      nonzero_coeffs_(nonzero_coeffs, nonzero_coeffs + num_nonzero_coeffs),
      state_(num_nonzero_coeffs == 0 ? 0 : sparsity_ * (num_nonzero_coeffs - 1) + offset_, 0.f) {
  RTC_CHECK_GE(num_nonzero_coeffs, 1);
  RTC_CHECK_GE(sparsity, 1);
}

void SparseFirFilter::Filter(const float* in, size_t length, float* out) {
  const size_t count = nonzero_coeffs_.size();
  const float* c = nonzero_coeffs_.data();
  // Outputs before `state_size` reach back into the history; from there on
  // every tap reads the input. Both loops add the taps in the same order, so
  // the split changes no result.
  const size_t state_size = state_.size();
  const size_t mixed = length < state_size ? length : state_size;
  for (size_t i = 0; i < mixed; ++i) {
    float sum = 0.f;
    size_t j = 0;
    for (; j < count && i >= j * sparsity_ + offset_; ++j) {
      sum += in[i - j * sparsity_ - offset_] * c[j];
    }
    for (; j < count; ++j) sum += state_[i + (count - j - 1) * sparsity_] * c[j];
    out[i] = sum;
  }
  for (size_t i = mixed; i < length; ++i) {
    float sum = 0.f;
    const float* x = in + i - offset_;
    for (size_t j = 0; j < count; ++j) sum += x[-static_cast<ptrdiff_t>(j * sparsity_)] * c[j];
    out[i] = sum;
  }
  if (state_size == 0) return;
  if (length >= state_size) {
    std::memcpy(state_.data(), in + (length - state_size), state_size * sizeof(float));
  } else {
    std::memmove(state_.data(), state_.data() + length, (state_size - length) * sizeof(float));
    std::memcpy(state_.data() + (state_size - length), in, length * sizeof(float));
  }
}

}  // namespace webrtc
