#include "media_engine2/webrtc/rtc_base/rate_tracker.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

class RateTrackerDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

class FakeTimeRateTracker : public RateTracker {
 public:
  FakeTimeRateTracker() : RateTracker(100, 10) {}
  int64_t now_ms = 5000;

 protected:
  int64_t Time() const override { return now_ms; }
};

TEST(RateTrackerTest, RatesOverIntervals) {
  FakeTimeRateTracker tracker;
  EXPECT_EQ(tracker.RateOverInterval(1000), 0.0);
  EXPECT_EQ(tracker.TotalRate(), 0.0);
  tracker.AddSamples(10);
  tracker.now_ms += 50;
  EXPECT_EQ(tracker.RateOverInterval(1000), 0.0);  // less than one bucket so far
  tracker.now_ms += 50;
  tracker.AddSamples(10);
  // 20 samples over the 100 ms since the first.
  EXPECT_DOUBLE_EQ(tracker.RateOverInterval(1000), 200.0);
  EXPECT_DOUBLE_EQ(tracker.TotalRate(), 200.0);
  for (int i = 0; i < 20; ++i) {
    tracker.now_ms += 100;
    tracker.AddSamples(10);
  }
  // Steady 10 samples per 100 ms; the interval's first bucket and the one
  // just begun both count, so 11 and 6 buckets come in.
  EXPECT_DOUBLE_EQ(tracker.RateOverInterval(1000), 110.0);
  EXPECT_DOUBLE_EQ(tracker.RateOverInterval(500), 120.0);
  EXPECT_EQ(tracker.TotalSampleCount(), 220u);
  // Nothing added for longer than the buckets reach.
  tracker.now_ms += 5000;
  EXPECT_EQ(tracker.RateOverInterval(1000), 0.0);
}

TEST_F(RateTrackerDeathTest, NeedsBuckets) {
  EXPECT_DEATH(RateTracker(0, 10), "bucket_ms > 0");
  EXPECT_DEATH(RateTracker(100, 0), "bucket_count > 0");
}

}  // namespace
}  // namespace rtc
