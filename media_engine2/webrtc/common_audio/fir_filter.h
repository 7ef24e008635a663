#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_FIR_FILTER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_FIR_FILTER_H_

#include <cstddef>
#include <memory>

namespace webrtc {

// A dense float FIR filter that keeps its history between calls. Used by one
// thread at a time; no allocation after creation.
class FirFilter {
 public:
  virtual ~FirFilter() = default;
  // Filters `length` samples into `out`. A length above the filter's
  // max_input_length is refused: nothing is filtered and `out` is untouched.
  virtual void Filter(const float* in, size_t length, float* out) = 0;
};

// Null when an argument is null or zero.
std::unique_ptr<FirFilter> CreateFirFilter(const float* coefficients, size_t coefficients_length,
                                           size_t max_input_length);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_FIR_FILTER_H_
