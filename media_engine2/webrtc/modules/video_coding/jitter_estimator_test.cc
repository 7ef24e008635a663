#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"

#include <cmath>
#include <cstdint>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/rtt_filter.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedFieldTrials;

class JitterEstimatorTest : public ::testing::Test {
 protected:
  // Equal frames on time, `interval_us` apart.
  void FeedSteadyFrames(VCMJitterEstimator* estimator, int count, int64_t interval_us) {
    for (int i = 0; i < count; ++i) {
      clock_.AdvanceTimeMicroseconds(interval_us);
      estimator->UpdateEstimate(0, 500);
    }
  }

  SimulatedClock clock_{1000000};
};

TEST_F(JitterEstimatorTest, StartValueIsTheFloorPlusOsJitter) {
  for (const char* trials :
       {static_cast<const char*>(nullptr), "WebRTC-ReducedJitterDelay/Disabled/"}) {
    ScopedFieldTrials field_trials(trials);
    VCMJitterEstimator estimator(&clock_);
    EXPECT_EQ(estimator.GetJitterEstimate(1.0), 11);
    EXPECT_EQ(estimator.LowRateExperimentEnabled(), trials == nullptr);
  }
}

TEST_F(JitterEstimatorTest, FirstFrameUpdatesOnlyTheSizeFilters) {
  VCMJitterEstimator estimator(&clock_);
  estimator.UpdateEstimate(250, 1000);
  // Key-frame sized (above 500 + 2 * 10): the average stays, the variance and
  // maximum follow.
  EXPECT_DOUBLE_EQ(estimator.avg_frame_size(), 500);
  EXPECT_NEAR(estimator.var_frame_size(), 0.97 * 100 + 0.03 * 485.0 * 485.0, 1e-9);
  EXPECT_DOUBLE_EQ(estimator.max_frame_size(), 1000);
  EXPECT_DOUBLE_EQ(estimator.var_noise(), 4.0);
  EXPECT_DOUBLE_EQ(estimator.theta_slope(), 1 / (512e3 / 8));
  EXPECT_EQ(estimator.GetJitterEstimate(1.0), 11);
}

TEST_F(JitterEstimatorTest, SixthFrameStartsFromTheMeanOfTheFirstFive) {
  VCMJitterEstimator estimator(&clock_);
  for (uint32_t size : {100u, 200u, 300u, 400u, 500u}) estimator.UpdateEstimate(0, size);
  EXPECT_NE(estimator.avg_frame_size(), 300);
  estimator.UpdateEstimate(0, 300);
  EXPECT_DOUBLE_EQ(estimator.avg_frame_size(), 300);
}

TEST_F(JitterEstimatorTest, NackedFramesAddTheFilteredRtt) {
  VCMJitterEstimator estimator(&clock_);
  estimator.UpdateRtt(100);
  struct {
    int nacks;
    double multiplier;
    int expected;
  } const cases[] = {{2, 1.0, 11}, {3, 1.0, 111}, {3, 0.5, 61}, {5, 0.0, 11}};
  for (const auto& c : cases) {
    estimator.ResetNackCount();
    for (int i = 0; i < c.nacks; ++i) estimator.FrameNacked();
    EXPECT_EQ(estimator.GetJitterEstimate(c.multiplier), c.expected)
        << c.nacks << " nacks, x" << c.multiplier;
  }
}

TEST_F(JitterEstimatorTest, LowFrameRatesScaleTheEstimate) {
  struct {
    const char* trials;
    int64_t interval_us;
    int expected;
  } const cases[] = {
      {nullptr, 33333, 11},  // 30 fps: unchanged
      {nullptr, 142857, 4},  // 7 fps: 11 * 0.4
      {nullptr, 250000, 0},  // 4 fps: render at once
      {"WebRTC-ReducedJitterDelay/Disabled/", 250000, 11},
  };
  for (const auto& c : cases) {
    ScopedFieldTrials field_trials(c.trials);
    VCMJitterEstimator estimator(&clock_);
    FeedSteadyFrames(&estimator, 40, c.interval_us);
    EXPECT_EQ(estimator.GetJitterEstimate(1.0), c.expected) << c.interval_us;
  }
}

TEST_F(JitterEstimatorTest, DelayingChannelRaisesTheEstimateAndResetRestoresIt) {
  ScopedFieldTrials field_trials("WebRTC-ReducedJitterDelay/Disabled/");
  VCMJitterEstimator estimator(&clock_);
  // Every other frame arrives 80 ms late: heavy random jitter.
  for (int i = 0; i < 200; ++i) {
    clock_.AdvanceTimeMicroseconds(33333);
    estimator.UpdateEstimate(i % 2 == 0 ? 80 : -80, 1000 + (i % 3) * 100);
  }
  EXPECT_GT(estimator.GetJitterEstimate(1.0), 100);
  estimator.Reset();
  EXPECT_EQ(estimator.GetJitterEstimate(1.0), 11);
}

TEST(RttFilterTest, SamplesAreCappedAndZerosIgnoredUntilTheFirstRealOne) {
  VCMRttFilter filter;
  for (int i = 0; i < 3; ++i) filter.Update(0);
  EXPECT_EQ(filter.RttMs(), 0);
  filter.Update(100);
  EXPECT_EQ(filter.RttMs(), 100);

  VCMRttFilter capped;
  capped.Update(5000);
  EXPECT_EQ(capped.RttMs(), 3000);
}

TEST(RttFilterTest, FiveSamplesPastTheJumpThresholdReseedTheFilter) {
  VCMRttFilter filter;
  for (int i = 0; i < 30; ++i) filter.Update(i % 2 == 0 ? 290 : 310);
  EXPECT_EQ(filter.RttMs(), 310);
  // A drop to 100: four samples are held back as a jump being confirmed...
  for (int i = 0; i < 4; ++i) {
    filter.Update(100);
    EXPECT_EQ(filter.RttMs(), 310);
  }
  // ...the fifth re-seeds from them.
  filter.Update(100);
  EXPECT_EQ(filter.RttMs(), 100);

  // A single outlier is undone by the next normal sample.
  filter.Update(400);
  filter.Update(100);
  filter.Update(100);
  EXPECT_EQ(filter.RttMs(), 400);
  filter.Reset();
  EXPECT_EQ(filter.RttMs(), 0);
}

}  // namespace
}  // namespace webrtc
