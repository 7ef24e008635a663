#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPARSE_FIR_FILTER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPARSE_FIR_FILTER_H_

#include <cstddef>
#include <vector>

namespace webrtc {

// A float FIR filter whose only non-zero taps are every `sparsity`-th tap
// after `offset`: y[i] = sum over j of c[j] * x[i - j * sparsity - offset].
// The history between calls is kept, so consecutive blocks filter as one
// signal. Used by one thread at a time; no allocation after construction.
class SparseFirFilter {
 public:
  // Fatal without coefficients or with sparsity 0.
  SparseFirFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs, size_t sparsity,
                  size_t offset);
  SparseFirFilter(const SparseFirFilter&) = delete;
  SparseFirFilter& operator=(const SparseFirFilter&) = delete;

  // Filters `length` samples; `in` and `out` must not overlap.
  void Filter(const float* in, size_t length, float* out);

 private:
  const size_t sparsity_;
  const size_t offset_;
  const std::vector<float> nonzero_coeffs_;
  // The last sparsity * (taps - 1) + offset input samples.
  std::vector<float> state_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPARSE_FIR_FILTER_H_
