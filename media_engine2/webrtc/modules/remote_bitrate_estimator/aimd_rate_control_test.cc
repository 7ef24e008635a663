#include "media_engine2/webrtc/modules/remote_bitrate_estimator/aimd_rate_control.h"

#include "gtest/gtest.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

RateControlInput Input(BandwidthUsage state, absl::optional<uint32_t> throughput_bps) {
  return RateControlInput(state, throughput_bps);
}

TEST(AimdRateControlTest, UninitialisedHoldsUntilTheFirstOveruse) {
  AimdRateControl aimd;
  EXPECT_FALSE(aimd.ValidEstimate());
  const RateControlInput normal = Input(BandwidthUsage::kBwNormal, 500000);
  EXPECT_EQ(aimd.Update(&normal, 0), 30000000u);
  EXPECT_EQ(aimd.Update(&normal, 1000), 30000000u);
  const RateControlInput overuse = Input(BandwidthUsage::kBwOverusing, 500000);
  EXPECT_EQ(aimd.Update(&overuse, 1100), 425000u);  // 0.85 x throughput
  EXPECT_TRUE(aimd.ValidEstimate());
}

TEST(AimdRateControlTest, InitialisedFromThroughputAfterFiveSeconds) {
  AimdRateControl aimd;
  const RateControlInput normal = Input(BandwidthUsage::kBwNormal, 400000);
  aimd.Update(&normal, 1000);
  aimd.Update(&normal, 6000);
  EXPECT_FALSE(aimd.ValidEstimate());
  aimd.Update(&normal, 6001);
  EXPECT_TRUE(aimd.ValidEstimate());
  EXPECT_EQ(aimd.LatestEstimate(), 401000u);  // the throughput plus the first increase
}

TEST(AimdRateControlTest, MultiplicativeIncreaseFollowsElapsedTime) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(1000000);
  const RateControlInput normal = Input(BandwidthUsage::kBwNormal, 1000000);
  EXPECT_EQ(aimd.Update(&normal, 0), 1001000u);     // at least 1000 bps
  EXPECT_EQ(aimd.Update(&normal, 10), 1002000u);    // 1.08^0.01: about 770 bps -> 1000
  EXPECT_EQ(aimd.Update(&normal, 1010), 1082160u);  // 8 % after a second
  EXPECT_EQ(aimd.Update(&normal, 3010), 1168732u);  // at most one second counts
}

TEST(AimdRateControlTest, IncreaseIsClampedToOneAndAHalfTimesTheThroughput) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(1400000);
  const RateControlInput normal = Input(BandwidthUsage::kBwNormal, 1000000);
  EXPECT_EQ(aimd.Update(&normal, 0), 1401000u);
  EXPECT_EQ(aimd.Update(&normal, 1000), 1510000u);  // not 1,513,080
}

TEST(AimdRateControlTest, NearMaxIncreaseRateAndPeriod) {
  const struct {
    const char* trials;
    int rate_bps;
  } cases[] = {
      {nullptr, 8333},                                   // response time 600 ms
      {"WebRTC-AdaptiveBweThreshold/Disabled/", 16666},  // 300 ms
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    AimdRateControl aimd;
    aimd.SetStartBitrate(300000);
    EXPECT_EQ(aimd.GetNearMaxIncreaseRateBps(), c.rate_bps) << c.trials;
    EXPECT_EQ(aimd.GetExpectedBandwidthPeriodMs(), 3000);  // no back-off yet
  }

  AimdRateControl aimd;
  aimd.SetStartBitrate(1000000);
  const RateControlInput overuse = Input(BandwidthUsage::kBwOverusing, 900000);
  EXPECT_EQ(aimd.Update(&overuse, 0), 765000u);
  // 235,000 bps lost, regained at 14,166 bps per second.
  EXPECT_EQ(aimd.GetNearMaxIncreaseRateBps(), 14166);
  EXPECT_EQ(aimd.GetExpectedBandwidthPeriodMs(), 16589);

  // Near the maximum the increase is additive.
  const RateControlInput normal = Input(BandwidthUsage::kBwNormal, 765000);
  EXPECT_EQ(aimd.Update(&normal, 100), 765000u);  // hold -> increase, no time yet
  EXPECT_EQ(aimd.Update(&normal, 1100), 779166u);
}

TEST(AimdRateControlTest, FeedbackIntervalAndZeroRateStaySane) {
  const struct {
    int bitrate_bps;
    int64_t interval_ms;
  } cases[] = {{1000000, 200}, {64000, 200}, {32000, 400}, {12800, 1000}, {5000, 1000}, {0, 1000}};
  for (const auto& c : cases) {
    AimdRateControl aimd;
    aimd.SetStartBitrate(c.bitrate_bps);
    EXPECT_EQ(aimd.GetFeedbackInterval(), c.interval_ms) << c.bitrate_bps;
  }
  AimdRateControl zero;
  zero.SetStartBitrate(0);
  EXPECT_EQ(zero.GetNearMaxIncreaseRateBps(), 4000);  // no division by zero packets
}

TEST(AimdRateControlTest, BackOffFactorTrial) {
  const struct {
    const char* trials;
    uint32_t expected_bps;
    int warnings;
  } cases[] = {
      {"WebRTC-BweBackOffFactor/Enabled-0.5/", 500000, 0},
      {"WebRTC-BweBackOffFactor/Enabled-1.5/", 850000, 2},
      {"WebRTC-BweBackOffFactor/Enabled-x/", 850000, 1},
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    RtcLogLines lines(rtc::LS_WARNING);
    AimdRateControl aimd;
    EXPECT_EQ(static_cast<int>(lines.size()), c.warnings) << c.trials;
    aimd.SetStartBitrate(2000000);
    const RateControlInput overuse = Input(BandwidthUsage::kBwOverusing, 1000000);
    EXPECT_EQ(aimd.Update(&overuse, 0), c.expected_bps) << c.trials;
  }
}

TEST(AimdRateControlTest, ReduceFurtherTimingAndInitialBackOffInterval) {
  AimdRateControl aimd;
  aimd.SetStartBitrate(1000000);
  aimd.SetRtt(50);
  const RateControlInput overuse = Input(BandwidthUsage::kBwOverusing, 1000000);
  aimd.Update(&overuse, 1000);  // 850,000
  EXPECT_FALSE(aimd.TimeToReduceFurther(1049, 800000));
  EXPECT_TRUE(aimd.TimeToReduceFurther(1049, 424999));  // below half the estimate
  EXPECT_TRUE(aimd.TimeToReduceFurther(1050, 800000));
  // Without the trial: whenever the estimate is valid (half the estimate
  // minus one is always below half of it).
  EXPECT_TRUE(aimd.InitialTimeToReduceFurther(1001));
  EXPECT_FALSE(AimdRateControl().InitialTimeToReduceFurther(1001));

  ScopedFieldTrials trials("WebRTC-BweInitialBackOffInterval/Enabled-100/");
  AimdRateControl initial;
  EXPECT_TRUE(initial.InitialTimeToReduceFurther(0));  // no decrease yet
  initial.SetStartBitrate(1000000);
  initial.Update(&overuse, 1000);
  EXPECT_FALSE(initial.InitialTimeToReduceFurther(1099));
  EXPECT_TRUE(initial.InitialTimeToReduceFurther(1100));
}

TEST(AimdRateControlTest, SetEstimateAndMinimum) {
  AimdRateControl aimd;
  aimd.SetEstimate(200000, 0);
  EXPECT_TRUE(aimd.ValidEstimate());
  EXPECT_EQ(aimd.LatestEstimate(), 200000u);
  aimd.SetEstimate(1000, 10);
  EXPECT_EQ(aimd.LatestEstimate(), 10000u);  // the floor
  aimd.SetMinBitrate(50000);
  EXPECT_EQ(aimd.LatestEstimate(), 50000u);
}

TEST(AimdRateControlTest, MinBitrateFromTheAudioTrials) {
  const struct {
    const char* trials;
    int expected;
  } cases[] = {
      {nullptr, 10000},
      {"WebRTC-Audio-SendSideBwe/Enabled/", 5000},
      {"WebRTC-Audio-SendSideBwe/Enabled/WebRTC-Audio-SendSideBwe-For-Video/Enabled/", 10000},
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    EXPECT_EQ(GetMinBitrateBps(), c.expected) << c.trials;
  }
}

}  // namespace
}  // namespace webrtc
