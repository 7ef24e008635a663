#include "media_engine2/webrtc/modules/remote_bitrate_estimator/overuse_detector.h"

#include <cmath>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/overuse_estimator.h"
#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedFieldTrials;

TEST(OveruseDetectorTest, TrialConstants) {
  const struct {
    const char* trials;
    double k_up, k_down;
    bool disabled;
  } cases[] = {
      {nullptr, 0.0087, 0.039, false},
      {"WebRTC-AdaptiveBweThreshold/Enabled-0.5,0.002/", 0.5, 0.002, false},
      {"WebRTC-AdaptiveBweThreshold/Enabled-0.5/", 0.0087, 0.039, false},  // one number
      {"WebRTC-AdaptiveBweThreshold/Enabled/", 0.0087, 0.039, false},      // too short
      {"WebRTC-AdaptiveBweThreshold/Disabled/", 0.0087, 0.039, true},
      {"WebRTC-AdaptiveBweThreshold/Disable/", 0.0087, 0.039, false},  // too short
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    OveruseDetector detector;
    EXPECT_EQ(detector.k_up(), c.k_up) << c.trials;
    EXPECT_EQ(detector.k_down(), c.k_down) << c.trials;
    EXPECT_EQ(AdaptiveThresholdExperimentIsDisabled(), c.disabled) << c.trials;
  }
}

// Calls Detect with a steady over-use every 5 ms until it is declared.
int CallsUntilOveruse(OveruseDetector* detector) {
  for (int i = 1; i <= 100; ++i) {
    if (detector->Detect(1.0, 5, 60, 5 * i) == BandwidthUsage::kBwOverusing) return i;
  }
  return -1;
}

TEST(OveruseDetectorTest, OveruseNeedsTimeAndTheThresholdAdapts) {
  {
    OveruseDetector detector;  // 10 ms: 2.5, 7.5, 12.5
    EXPECT_EQ(CallsUntilOveruse(&detector), 3);
  }
  {
    ScopedFieldTrials trials("WebRTC-AdaptiveBweThreshold/Disabled/");
    OveruseDetector detector;  // 100 ms: 2.5 + 5 x 20
    EXPECT_EQ(CallsUntilOveruse(&detector), 21);
    EXPECT_EQ(detector.threshold(), 12.5);  // never adapts
  }

  OveruseDetector detector;
  EXPECT_EQ(detector.Detect(1.0, 5, 1, 0), BandwidthUsage::kBwNormal);  // too few deltas
  EXPECT_EQ(detector.Detect(-1.0, 5, 60, 0), BandwidthUsage::kBwUnderusing);
  EXPECT_EQ(detector.State(), BandwidthUsage::kBwUnderusing);
  EXPECT_EQ(detector.threshold(), 12.5);  // the first update only starts the clock
  // |T| = 0 pulls the threshold down: 0.039 x (0 - 12.5) x 10 ms.
  EXPECT_EQ(detector.Detect(0.0, 5, 60, 10), BandwidthUsage::kBwNormal);
  EXPECT_DOUBLE_EQ(detector.threshold(), 12.5 - 0.039 * 12.5 * 10);
  detector.Detect(0.0, 5, 60, 1000);  // at most 100 ms count; floored at 6
  EXPECT_EQ(detector.threshold(), 6.0);
  // A spike beyond threshold + 15 leaves it alone.
  detector.Detect(1.0, 5, 60, 1010);  // T = 60
  EXPECT_EQ(detector.threshold(), 6.0);
  // T = 12 is above the threshold: k_up raises it.
  detector.Detect(0.2, 5, 60, 1020);
  EXPECT_DOUBLE_EQ(detector.threshold(), 6.0 + 0.0087 * (12.0 - 6.0) * 10);
}

TEST(OveruseEstimatorTest, LargeResidualsMoveTheNoiseByTheLimitOnly) {
  OveruseEstimator estimator{OveruseEstimatorOptions()};
  // Send delta 5 ms, arrival delta 105 ms, equal sizes: residual 100 ms.
  estimator.Update(105, 5, 0, BandwidthUsage::kBwNormal, 0);
  const double beta = std::pow(0.99, 5 * 30.0 / 1000.0);
  const double limited = 3 * std::sqrt(50.0);
  EXPECT_NEAR(estimator.avg_noise(), (1 - beta) * limited, 1e-9);
  const double var_noise = beta * 50 + (1 - beta) * std::pow(estimator.avg_noise() - limited, 2);
  EXPECT_NEAR(estimator.var_noise(), var_noise, 1e-9);
  // The offset takes the whole residual times the gain.
  const double gain = (0.1 + 1e-3) / (var_noise + 0.1 + 1e-3);
  EXPECT_NEAR(estimator.offset(), gain * 100, 1e-9);
  EXPECT_EQ(estimator.num_of_deltas(), 1);
}

TEST(OveruseEstimatorTest, NoiseIsFrozenOutsideTheNormalState) {
  for (BandwidthUsage state : {BandwidthUsage::kBwOverusing, BandwidthUsage::kBwUnderusing}) {
    OveruseEstimator estimator{OveruseEstimatorOptions()};
    estimator.Update(40, 33, 100, state, 0);
    EXPECT_EQ(estimator.avg_noise(), 0.0);
    EXPECT_EQ(estimator.var_noise(), 50.0);
    EXPECT_NE(estimator.offset(), 0.0);
  }
}

TEST(OveruseEstimatorTest, NoiseFilterSlowsAfterThreeHundredDeltas) {
  const struct {
    int quiet_updates;
    double alpha;
  } cases[] = {{299, 0.01}, {300, 0.002}};
  for (const auto& c : cases) {
    OveruseEstimator estimator{OveruseEstimatorOptions()};
    for (int i = 0; i < c.quiet_updates; ++i) {
      estimator.Update(33, 33, 0, BandwidthUsage::kBwNormal, i * 33);
    }
    ASSERT_EQ(estimator.avg_noise(), 0.0);
    estimator.Update(34, 33, 0, BandwidthUsage::kBwNormal, 10000);  // residual 1 ms
    const double beta = std::pow(1 - c.alpha, 33 * 30.0 / 1000.0);
    EXPECT_NEAR(estimator.avg_noise(), 1 - beta, 1e-12) << c.quiet_updates;
  }
  OveruseEstimator capped{OveruseEstimatorOptions()};
  for (int i = 0; i < 1200; ++i) capped.Update(33, 33, 0, BandwidthUsage::kBwNormal, i);
  EXPECT_EQ(capped.num_of_deltas(), 1000);
}

}  // namespace
}  // namespace webrtc
