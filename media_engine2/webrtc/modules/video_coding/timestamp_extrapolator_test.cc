#include "media_engine2/webrtc/modules/video_coding/timestamp_extrapolator.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(RtpTimestampExtrapolatorTest, EmptyUntilTheFirstUpdate) {
  RtpTimestampExtrapolator extrapolator(1000);
  for (uint32_t ts : {0u, 90000u, 0xFFFFFFFFu}) EXPECT_EQ(extrapolator.EstimateLocalTimeMs(ts), -1);
  extrapolator.Update(1000, 90000);
  extrapolator.Reset(2000);
  EXPECT_EQ(extrapolator.EstimateLocalTimeMs(90000), -1);
}

TEST(RtpTimestampExtrapolatorTest, WarmUpCountsNinetyTicksPerMillisecond) {
  RtpTimestampExtrapolator extrapolator(0);
  extrapolator.Reset(5000);
  extrapolator.Update(5000, 90000);
  const struct {
    uint32_t ts;
    int64_t expected_ms;
  } cases[] = {{90900, 5010}, {90000, 5000}, {90000 - 135, 4999}, {90000 - 45, 5000}};
  for (const auto& c : cases)
    EXPECT_EQ(extrapolator.EstimateLocalTimeMs(c.ts), c.expected_ms) << c.ts;
}

TEST(RtpTimestampExtrapolatorTest, FittedLineGivesTheFrameTimes) {
  RtpTimestampExtrapolator extrapolator(0);
  for (int64_t t = 100; t <= 1000; t += 33) {
    extrapolator.Update(t, static_cast<uint32_t>(12345 + 90 * t));
  }
  EXPECT_EQ(extrapolator.GetStateForTest().update_count, 2u);
  EXPECT_EQ(extrapolator.EstimateLocalTimeMs(12345 + 90 * 1500), 1500);
  EXPECT_EQ(extrapolator.EstimateLocalTimeMs(12345 + 90 * 400), 400);
}

TEST(RtpTimestampExtrapolatorTest, GapOfMoreThanTenSecondsStartsOver) {
  RtpTimestampExtrapolator extrapolator(0);
  extrapolator.Update(1000, 90000);
  extrapolator.Update(11000, 990000);  // exactly 10 s: kept
  auto state = extrapolator.GetStateForTest();
  EXPECT_EQ(state.update_count, 2u);
  EXPECT_EQ(state.start_ms, 0);
  extrapolator.Update(21001, 1890090);
  state = extrapolator.GetStateForTest();
  EXPECT_EQ(state.start_ms, 21001);
  EXPECT_EQ(state.update_count, 1u);
  EXPECT_EQ(extrapolator.EstimateLocalTimeMs(1890090 + 900), 21011);
}

TEST(RtpTimestampExtrapolatorTest, WrapTracking) {
  RtpTimestampExtrapolator forward(0);
  forward.Update(1000, 4294967280u);
  // 900 ticks later across the boundary; one wrap adds 2^32 - 1.
  EXPECT_EQ(forward.EstimateLocalTimeMs(884), 1000 + 10);
  EXPECT_EQ(forward.GetStateForTest().wrap_count, 1);

  RtpTimestampExtrapolator backward(0);
  backward.Update(1000, 16);
  backward.EstimateLocalTimeMs(4294967280u);
  EXPECT_EQ(backward.GetStateForTest().wrap_count, -1);

  // An estimate moves the tracking for later updates too.
  RtpTimestampExtrapolator estimated(0);
  estimated.Update(1000, 4294967200u);
  estimated.EstimateLocalTimeMs(100);
  EXPECT_EQ(estimated.GetStateForTest().wrap_count, 1);
  estimated.Update(1010, 4294967290u);  // older than 100: back across the boundary
  EXPECT_EQ(estimated.GetStateForTest().wrap_count, 0);
}

TEST(RtpTimestampExtrapolatorTest, TinySlopeAnswersTheStartTime) {
  RtpTimestampExtrapolator extrapolator(777);
  extrapolator.Update(777, 0);
  extrapolator.Update(1777, 0);
  ASSERT_LT(extrapolator.GetStateForTest().slope, 0.001);
  EXPECT_EQ(extrapolator.EstimateLocalTimeMs(50000), 777);
}

class FittedExtrapolatorTest : public ::testing::Test {
 protected:
  // Slope 90 and offset 0 exactly, fitted.
  FittedExtrapolatorTest() : extrapolator_(0) {
    extrapolator_.Update(0, kFirst);
    extrapolator_.Update(1000, kFirst + 90000);
  }
  // A frame at time 0 whose residual is `residual`; it is older than the
  // last one, so it stays out of the fit.
  void OutOfOrder(int residual) {
    extrapolator_.Update(0, static_cast<uint32_t>(kFirst + residual));
  }
  static constexpr uint32_t kFirst = 1000000;
  RtpTimestampExtrapolator extrapolator_;
};

TEST_F(FittedExtrapolatorTest, OutOfOrderFrameMovesOnlyTimeWrapAndDetector) {
  const auto before = extrapolator_.GetStateForTest();
  ASSERT_DOUBLE_EQ(before.slope, 90.0);
  OutOfOrder(10000);
  const auto after = extrapolator_.GetStateForTest();
  EXPECT_EQ(after.last_update_ms, 0);
  EXPECT_EQ(after.update_count, before.update_count);
  EXPECT_EQ(after.slope, before.slope);
  EXPECT_EQ(after.offset, before.offset);
  EXPECT_EQ(after.p[1][1], before.p[1][1]);
  EXPECT_EQ(after.p[0][0], before.p[0][0]);
  EXPECT_EQ(after.upper_detector_sum, 400.0);  // clamped to 7000, less 6600
  EXPECT_EQ(after.lower_detector_sum, 0.0);
}

TEST_F(FittedExtrapolatorTest, DetectorSums) {
  // Residuals within the drift allowance leave sums of 0 alone.
  OutOfOrder(6600);
  OutOfOrder(-6600);
  EXPECT_EQ(extrapolator_.GetStateForTest().upper_detector_sum, 0.0);
  EXPECT_EQ(extrapolator_.GetStateForTest().lower_detector_sum, 0.0);
  OutOfOrder(-10000);
  EXPECT_EQ(extrapolator_.GetStateForTest().lower_detector_sum, -400.0);
  EXPECT_EQ(extrapolator_.GetStateForTest().upper_detector_sum, 0.0);
}

TEST_F(FittedExtrapolatorTest, AlarmOnThe151stLargeResidual) {
  ASSERT_LT(extrapolator_.GetStateForTest().p[1][1], 10.0);
  for (int i = 0; i < 150; ++i) OutOfOrder(10000);
  auto state = extrapolator_.GetStateForTest();
  EXPECT_EQ(state.upper_detector_sum, 60000.0);  // not above the alarm level
  EXPECT_LT(state.p[1][1], 10.0);
  OutOfOrder(10000);
  state = extrapolator_.GetStateForTest();
  EXPECT_EQ(state.upper_detector_sum, 0.0);
  EXPECT_EQ(state.p[1][1], 1e10);
}

}  // namespace
}  // namespace webrtc
