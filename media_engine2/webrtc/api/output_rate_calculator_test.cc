#include "media_engine2/webrtc/api/output_rate_calculator.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(DefaultOutputRateCalculatorTest, HighestPreferredRateRoundedUpToANativeRate) {
  const struct {
    std::vector<int> preferred;
    int expected;
  } cases[] = {
      {{}, 48000},      {{8000}, 8000},   {{8000, 11025}, 16000}, {{16000, 44100, 8000}, 48000},
      {{32000}, 32000}, {{96000}, 48000},  // above every native rate
      {{0}, 8000},
  };
  DefaultOutputRateCalculator calculator;
  for (const auto& c : cases) {
    EXPECT_EQ(calculator.CalculateOutputRate(c.preferred), c.expected)
        << "first rate " << (c.preferred.empty() ? -1 : c.preferred[0]);
  }
}

}  // namespace
}  // namespace webrtc
