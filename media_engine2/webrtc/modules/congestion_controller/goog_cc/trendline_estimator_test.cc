#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/trendline_estimator.h"

#include <algorithm>

#include "gtest/gtest.h"
#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedFieldTrials;

constexpr double kGain = 4.0;
constexpr double kSendDeltaMs = 5.0;

// Packet groups sent every 5 ms; each arrives `growth_ms` later than the
// one before it would have (positive: the queue grows, negative: it drains).
class TrendlineFeed {
 public:
  explicit TrendlineFeed(TrendlineEstimator* estimator) : estimator_(estimator) {}

  // One group; answers whether the scaled slope was past the threshold the
  // verdict was made against (positive side for growth, negative for drain).
  bool Step(double growth_ms) {
    const double threshold = estimator_->threshold();
    arrival_ms_ += kSendDeltaMs + growth_ms;
    estimator_->Update(kSendDeltaMs + growth_ms, kSendDeltaMs, static_cast<int64_t>(arrival_ms_));
    ++count_;
    const double scaled = std::min(count_, 60) * estimator_->trendline_slope() * kGain;
    return growth_ms >= 0 ? scaled > threshold : scaled < -threshold;
  }

 private:
  TrendlineEstimator* estimator_;
  double arrival_ms_ = 1000;
  int count_ = 0;
};

TEST(TrendlineEstimatorTest, AGrowingQueueIsOveruseOnlyAfterMoreThanTenMilliseconds) {
  TrendlineEstimator estimator(20, 0.9, kGain);
  TrendlineFeed feed(&estimator);
  for (int i = 0; i < 40; ++i) {
    feed.Step(0);
    ASSERT_EQ(estimator.State(), BandwidthUsage::kBwNormal) << i;
  }
  // Over the threshold at 2.5 ms (half a group), 7.5 ms, then 12.5 ms: the
  // third group past it is the first over-use.
  int past = 0;
  for (int i = 0; i < 40 && estimator.State() != BandwidthUsage::kBwOverusing; ++i) {
    if (feed.Step(3.0)) {
      ++past;
    } else {
      past = 0;
    }
  }
  EXPECT_EQ(estimator.State(), BandwidthUsage::kBwOverusing);
  EXPECT_EQ(past, 3);
}

TEST(TrendlineEstimatorTest, ADrainingQueueIsUnderuseAtOnce) {
  TrendlineEstimator estimator(20, 0.9, kGain);
  TrendlineFeed feed(&estimator);
  for (int i = 0; i < 40; ++i) feed.Step(0);
  bool past = false;
  for (int i = 0; i < 40 && !past; ++i) past = feed.Step(-3.0);
  ASSERT_TRUE(past);
  EXPECT_EQ(estimator.State(), BandwidthUsage::kBwUnderusing);
}

// The threshold follows the slopes seen, whatever the over-use detector's
// field trial says (it is read by the receive-side estimators only).
TEST(TrendlineEstimatorTest, TheThresholdAdaptsWithFixedConstants) {
  const char* trials[] = {nullptr, "WebRTC-AdaptiveBweThreshold/Disabled/",
                          "WebRTC-AdaptiveBweThreshold/Enabled-0.5,0.5/"};
  for (const char* trial : trials) {
    SCOPED_TRACE(trial != nullptr ? trial : "no trial");
    ScopedFieldTrials scoped(trial);
    TrendlineEstimator estimator(20, 0.9, kGain);
    TrendlineFeed feed(&estimator);
    EXPECT_EQ(estimator.threshold(), 12.5);
    // The first group is no verdict, the second starts the clock.
    feed.Step(0);
    feed.Step(0);
    EXPECT_EQ(estimator.threshold(), 12.5);
    feed.Step(0);
    // A flat trend for 5 ms pulls the threshold down by k_down (0.039) per
    // ms of its distance to 0: 12.5 * (1 - 0.039 * 5).
    EXPECT_NEAR(estimator.threshold(), 12.5 * (1 - 0.039 * kSendDeltaMs), 1e-9);
    for (int i = 0; i < 200; ++i) feed.Step(0);
    EXPECT_EQ(estimator.threshold(), 6.0);  // its floor
  }
}

}  // namespace
}  // namespace webrtc
