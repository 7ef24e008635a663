#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_HISTOGRAM_PERCENTILE_COUNTER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_HISTOGRAM_PERCENTILE_COUNTER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "absl/types/optional.h"

namespace rtc {

// Percentiles of unsigned values: values below the long-tail boundary are
// counted in an array, the rest in an ordered map.
class HistogramPercentileCounter {
 public:
  explicit HistogramPercentileCounter(uint32_t long_tail_boundary);
  ~HistogramPercentileCounter();

  void Add(uint32_t value);
  void Add(uint32_t value, size_t count);
  void Add(const HistogramPercentileCounter& other);
  // The value at `fraction` (0 to 1, inclusive) of the sorted values; nothing
  // when no value was added.
  absl::optional<uint32_t> Percentile(float fraction) const;

 private:
  std::vector<size_t> histogram_low_;
  std::map<uint32_t, size_t> histogram_high_;
  const uint32_t long_tail_boundary_;
  size_t total_elements_ = 0;
  size_t total_elements_low_ = 0;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_HISTOGRAM_PERCENTILE_COUNTER_H_
