#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SAMPLE_COUNTER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SAMPLE_COUNTER_H_

#include <cstdint>

#include "absl/types/optional.h"

namespace rtc {

// Sum, sum of squares, count and maximum of integer samples.
class SampleCounter {
 public:
  SampleCounter() = default;
  void Reset();
  void AddSample(int sample);
  // Adds the other counter's samples.
  void AddCounter(const SampleCounter& other);
  // Mean truncated toward zero; nothing below `min_required_samples` (>= 1).
  absl::optional<int> Average(int64_t min_required_samples) const;
  absl::optional<int> Maximum() const { return max_; }
  int64_t NumSamples() const { return num_samples_; }
  int64_t SumOfSquares() const { return sum_squared_; }

 private:
  int64_t sum_ = 0;
  int64_t sum_squared_ = 0;
  int64_t num_samples_ = 0;
  absl::optional<int> max_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SAMPLE_COUNTER_H_
