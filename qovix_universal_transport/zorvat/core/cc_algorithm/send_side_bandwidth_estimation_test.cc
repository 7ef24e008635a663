#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_side_bandwidth_estimation.h"

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kSecond = 1000000;

int64_t Rate(const SendSideBandwidthEstimation& bwe) { return bwe.current_bitrate(); }

TEST(SendSideBandwidthEstimationTest, SteadyLossStillIncreases) {
  SendSideBandwidthEstimation bwe;
  bwe.SetBitrates(300000, 10000, kPlusInfinity, 0);
  bwe.UpdatePacketsLost(10, 100, kSecond);
  int32_t bitrate = 0;
  uint8_t fraction = 0;
  int64_t rtt = 0;
  bwe.CurrentEstimate(&bitrate, &fraction, &rtt);
  EXPECT_EQ(fraction, 25);
  EXPECT_EQ(bitrate, 325000);  // 300000 x 1.08 + 1000
  int64_t previous = Rate(bwe);
  for (int i = 2; i < 10; ++i) {
    bwe.UpdatePacketsLost(10, 100, i * kSecond);
    EXPECT_GT(Rate(bwe), previous) << i;
    previous = Rate(bwe);
  }
}

TEST(SendSideBandwidthEstimationTest, LossJumpDecreasesOncePerFractionAndGuardTime) {
  SendSideBandwidthEstimation bwe;
  bwe.SetBitrates(300000, 10000, kPlusInfinity, 0);
  int64_t t = kSecond;
  for (int i = 0; i < 16; ++i, t += kSecond) bwe.UpdatePacketsLost(0, 100, t);
  const int64_t before = Rate(bwe);
  bwe.UpdatePacketsLost(30, 100, t);  // fraction 76, excess about 0.28
  EXPECT_EQ(Rate(bwe), static_cast<int64_t>(static_cast<double>(before) * (512 - 76) / 512));
  EXPECT_EQ(bwe.loss_history_size(), 4u);
  const int64_t after = Rate(bwe);
  bwe.UpdateEstimate(t + 100000);  // same fraction: no second decrease
  EXPECT_EQ(Rate(bwe), after);
  bwe.UpdatePacketsLost(50, 100, t + 200000);  // new fraction, within RTT + 300 ms
  EXPECT_EQ(Rate(bwe), after);
  bwe.UpdatePacketsLost(90, 100, t + 350000);  // new fraction, after the guard
  EXPECT_EQ(Rate(bwe), static_cast<int64_t>(static_cast<double>(after) * (512 - 230) / 512));
  // Six seconds without a loss report freeze the estimate.
  const int64_t frozen = Rate(bwe);
  bwe.UpdateEstimate(t + 350000 + 6 * kSecond);
  EXPECT_EQ(Rate(bwe), frozen);
}

TEST(SendSideBandwidthEstimationTest, StartPhaseFollowsTheDelayBasedEstimate) {
  SendSideBandwidthEstimation bwe;
  bwe.SetBitrates(300000, 10000, 2000000, 0);
  bwe.UpdatePacketsLost(0, 100, kSecond);
  bwe.UpdateDelayBasedEstimate(kSecond + 100000, 5000000);
  bwe.UpdateEstimate(kSecond + 200000);
  EXPECT_EQ(Rate(bwe), 2000000);  // taken at once, capped by the maximum
  // After 4 s the start phase is over: the delay-based estimate only caps.
  SendSideBandwidthEstimation late;
  late.SetBitrates(300000, 10000, kPlusInfinity, 0);
  late.UpdatePacketsLost(0, 100, kSecond);
  late.UpdateDelayBasedEstimate(6 * kSecond, 5000000);
  late.UpdateEstimate(6 * kSecond);
  EXPECT_LT(Rate(late), 400000);
  late.RestartStartPhase();
  late.UpdateEstimate(6 * kSecond + 1);
  EXPECT_EQ(Rate(late), 5000000);
}

TEST(SendSideBandwidthEstimationTest, LimitsAndTheLowRateWarning) {
  SendSideBandwidthEstimation bwe;
  bwe.SetBitrates(std::nullopt, 5000, 0, 0);
  EXPECT_EQ(bwe.GetMinBitrate(), 10000u);
  EXPECT_EQ(bwe.max_bitrate_configured(), 1000000000);
  bwe.SetBitrates(std::nullopt, 5000, kPlusInfinity, 0);
  EXPECT_EQ(bwe.max_bitrate_configured(), 1000000000);
  bwe.SetBitrates(std::nullopt, 50000, 20000, 0);  // maximum below minimum
  EXPECT_EQ(bwe.max_bitrate_configured(), 50000);

  SendSideBandwidthEstimation low;
  low.SetBitrates(std::nullopt, 50000, kPlusInfinity, 0);
  low.UpdateDelayBasedEstimate(kSecond, 20000);
  EXPECT_EQ(Rate(low), 50000);
  EXPECT_EQ(low.low_bitrate_warnings(), 1);
  low.UpdateDelayBasedEstimate(6 * kSecond, 20000);
  EXPECT_EQ(low.low_bitrate_warnings(), 1);
  low.UpdateDelayBasedEstimate(11 * kSecond + 1, 20000);
  EXPECT_EQ(low.low_bitrate_warnings(), 2);
  EXPECT_EQ(Rate(low), 50000);
  // Fewer than 20 packets accumulate; negative RTTs are ignored.
  SendSideBandwidthEstimation few;
  few.SetBitrates(300000, 10000, kPlusInfinity, 0);
  few.UpdateRtt(-5);
  few.UpdatePacketsLost(5, 10, kSecond);
  int32_t bitrate = 0;
  uint8_t fraction = 0;
  int64_t rtt = -1;
  few.CurrentEstimate(&bitrate, &fraction, &rtt);
  EXPECT_EQ(fraction, 0);
  EXPECT_EQ(rtt, 0);
  few.UpdatePacketsLost(5, 10, 2 * kSecond);
  few.CurrentEstimate(&bitrate, &fraction, &rtt);
  EXPECT_EQ(fraction, 128);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
