#ifndef MEDIA_ENGINE2_WEBRTC_API_OUTPUT_RATE_CALCULATOR_H_
#define MEDIA_ENGINE2_WEBRTC_API_OUTPUT_RATE_CALCULATOR_H_

// How an audio mixer picks the sample rate it mixes at from the rates its
// sources prefer. Called on the mixing thread.

#include <vector>

namespace webrtc {

class OutputRateCalculator {
 public:
  virtual int CalculateOutputRate(const std::vector<int>& preferred_sample_rates) = 0;
  virtual ~OutputRateCalculator() = default;
};

// The mixer's default rule: the smallest native rate (8000, 16000, 32000,
// 48000) that is at least the highest preferred rate; 48000 when there are no
// sources or a source prefers more than 48000.
class DefaultOutputRateCalculator : public OutputRateCalculator {
 public:
  static constexpr int kDefaultFrequency = 48000;
  int CalculateOutputRate(const std::vector<int>& preferred_sample_rates) override;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_OUTPUT_RATE_CALCULATOR_H_
