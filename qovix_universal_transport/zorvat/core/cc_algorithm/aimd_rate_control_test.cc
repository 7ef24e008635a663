#include "qovix_universal_transport/zorvat/core/cc_algorithm/aimd_rate_control.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

RateControlInput In(BandwidthUsage state, uint32_t throughput) {
  return RateControlInput{state, throughput};
}

TEST(AimdRateControlTest, OnlyOveruseInitializesTheEstimate) {
  AimdRateControl aimd;
  EXPECT_FALSE(aimd.ValidEstimate());
  EXPECT_EQ(aimd.Update(In(kBwNormal, 100000), 1000), 30000000u);
  EXPECT_EQ(aimd.Update(In(kBwUnderusing, 100000), 1100), 30000000u);
  EXPECT_FALSE(aimd.ValidEstimate());
  // 0.9 x the throughput seen at the decrease.
  EXPECT_EQ(aimd.Update(In(kBwOverusing, 100000), 1200), 90000u);
  EXPECT_TRUE(aimd.ValidEstimate());
  EXPECT_EQ(aimd.region(), AimdRateControl::kNearMax);
  EXPECT_FLOAT_EQ(aimd.backoff_factor(), 0.9f);

  // Throughput samples for more than 5 s initialize it as well.
  AimdRateControl later;
  later.Update(In(kBwNormal, 400000), 0);
  later.Update(In(kBwNormal, 400000), 5000);
  EXPECT_FALSE(later.ValidEstimate());
  later.Update(In(kBwNormal, 400000), 5001);
  EXPECT_TRUE(later.ValidEstimate());
}

TEST(AimdRateControlTest, BackOffTable) {
  struct Case {
    BandwidthUsage usage;
    uint32_t start;
    uint32_t throughput;
    uint32_t expected;
    float beta;
  };
  const std::vector<Case> cases = {
      // Strong overuse: 0.8 x throughput, average reset to it.
      {kBwStrongOverusing, 2000000, 1000000, 800000, 0.8f},
      // ... or the current rate when that is lower.
      {kBwStrongOverusing, 500000, 1000000, 500000, 0.8f},
      // Overuse: 0.9 x the average maximum throughput.
      {kBwOverusing, 1000000, 800000, 720000, 0.9f},
  };
  for (const Case& c : cases) {
    AimdRateControl aimd;
    aimd.SetStartBitrate(c.start);
    EXPECT_EQ(aimd.Update(In(c.usage, c.throughput), 1000), c.expected) << c.start;
    EXPECT_FLOAT_EQ(aimd.backoff_factor(), c.beta);
    EXPECT_FLOAT_EQ(aimd.avg_max_bitrate_kbps(), static_cast<float>(c.throughput) / 1000);
    EXPECT_EQ(aimd.state(), AimdRateControl::kHold);
  }
  // Loss lifts the corrected average: 800 kbit/s / (1 - 0.2) x 0.9.
  AimdRateControl lossy;
  lossy.SetStartBitrate(1000000);
  for (int i = 0; i < 300; ++i) lossy.SetLossRatio(0.2f);
  const float corrected = 800.0f / (1.0f - lossy.smoothed_loss_ratio());
  EXPECT_NEAR(lossy.Update(In(kBwOverusing, 800000), 1000), 0.9 * corrected * 1000, 2);
}

TEST(AimdRateControlTest, IncreaseStepsAndTheThroughputLimit) {
  // Multiplicative increase is at least 5000 bit/s even with no time gone.
  AimdRateControl small;
  small.SetStartBitrate(50000);
  EXPECT_EQ(small.Update(In(kBwNormal, 50000), 1000), 55000u);
  // Above 1.5 x throughput + 10000 the rate stays where it is...
  AimdRateControl limited;
  limited.SetStartBitrate(1000000);
  EXPECT_EQ(limited.Update(In(kBwNormal, 100000), 1000), 1000000u);
  // ... unless loss says the current rate is below what is sent.
  AimdRateControl lossy;
  lossy.SetStartBitrate(1000000);
  lossy.SetLossRatio(0.5f);
  EXPECT_EQ(lossy.Update(In(kBwNormal, 100000), 1000), 1005000u);
  // Near max the increase is additive, per elapsed time.
  AimdRateControl near;
  near.SetStartBitrate(1000000);
  near.Update(In(kBwOverusing, 1000000), 1000);  // 900000, near max
  near.Update(In(kBwNormal, 1000000), 1100);     // hold -> increase
  const uint32_t before = near.LatestEstimate();
  const auto rate = static_cast<uint32_t>(near.GetNearMaxIncreaseRateBps());
  const uint32_t after = near.Update(In(kBwNormal, 1000000), 2100);
  EXPECT_EQ(after - before, rate);
}

TEST(AimdRateControlTest, MaxBitrateRegionLossSmoothingAndPeriod) {
  AimdRateControl aimd;
  aimd.SetMaxBitrate(500000);
  aimd.SetStartBitrate(400000);
  EXPECT_EQ(aimd.GetExpectedBandwidthPeriodMs(), 3000);
  aimd.Update(In(kBwOverusing, 300000), 1000);
  EXPECT_EQ(aimd.region(), AimdRateControl::kNearMax);
  const int32_t period = aimd.GetExpectedBandwidthPeriodMs();
  EXPECT_GE(period, 2000);
  EXPECT_LE(period, 50000);
  aimd.SetMaxBitrate(1000000);  // not above 2 x 500000 + 100000
  EXPECT_EQ(aimd.region(), AimdRateControl::kNearMax);
  aimd.SetMaxBitrate(2000000);  // above 2 x 1000000 + 100000? no
  EXPECT_EQ(aimd.region(), AimdRateControl::kNearMax);
  aimd.SetMaxBitrate(500000);
  aimd.SetMaxBitrate(2000000);  // above 1100000
  EXPECT_EQ(aimd.region(), AimdRateControl::kMaxUnknown);

  AimdRateControl loss;
  for (int i = 0; i < 400; ++i) loss.SetLossRatio(0.2f);
  EXPECT_NEAR(loss.smoothed_loss_ratio(), 0.2f, 1e-4);
  loss.SetLossRatio(0.15f);
  EXPECT_NEAR(loss.smoothed_loss_ratio(), 0.195f, 1e-4);
  loss.SetLossRatio(0.02f);  // more than 0.1 below: taken at once
  EXPECT_FLOAT_EQ(loss.smoothed_loss_ratio(), 0.02f);
}

TEST(AimdRateControlTest, TimeToReduceFurther) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(1000000);
  aimd.SetRtt(100);
  aimd.Update(In(kBwOverusing, 1000000), 1000);  // 900000 at 1000
  EXPECT_FALSE(aimd.TimeToReduceFurther(1099, 900000));
  EXPECT_TRUE(aimd.TimeToReduceFurther(1099, 809999));  // below 0.9 x 900000
  EXPECT_TRUE(aimd.TimeToReduceFurther(1100, 900000));
  aimd.SetRtt(1);  // interval at least 10 ms
  EXPECT_FALSE(aimd.TimeToReduceFurther(1009, 900000));
  EXPECT_TRUE(aimd.InitialTimeToReduceFurther(1010));
  // A zero rate and a nonsense RTT still give a finite increase rate.
  AimdRateControl zero;
  zero.SetStartBitrate(0);
  zero.SetRtt(-100);
  EXPECT_EQ(zero.GetNearMaxIncreaseRateBps(), 4000);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
