#include "media_engine2/webrtc/api/output_rate_calculator.h"

#include <algorithm>

namespace webrtc {

constexpr int DefaultOutputRateCalculator::kDefaultFrequency;

int DefaultOutputRateCalculator::CalculateOutputRate(
    const std::vector<int>& preferred_sample_rates) {
  if (preferred_sample_rates.empty()) return kDefaultFrequency;
  const int highest =
      *std::max_element(preferred_sample_rates.begin(), preferred_sample_rates.end());
  for (int native_rate : {8000, 16000, 32000, 48000}) {
    if (native_rate >= highest) return native_rate;
  }
  return kDefaultFrequency;
}

}  // namespace webrtc
