#include "media_engine2/webrtc/video/interval_stats_counter.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

class RecordingObserver : public IntervalMetricObserver {
 public:
  explicit RecordingObserver(std::vector<int>* metrics) : metrics_(metrics) {}
  void OnMetricUpdated(int metric) override { metrics_->push_back(metric); }

 private:
  std::vector<int>* metrics_;
};

void ExpectStats(const AggregatedIntervalStats& stats, int64_t count, int min, int avg, int max) {
  EXPECT_EQ(stats.num_samples, count);
  EXPECT_EQ(stats.min, min);
  EXPECT_EQ(stats.average, avg);
  EXPECT_EQ(stats.max, max);
}

TEST(IntervalStatsCounterTest, LongGapClosesSeveralIntervalsAtOnce) {
  SimulatedClock clock(1000000);
  std::vector<int> metrics;
  AverageIntervalCounter counter(&clock, new RecordingObserver(&metrics), true);
  counter.AddSample(10);
  counter.AddSample(21);
  clock.AdvanceTimeMilliseconds(7000);
  counter.AddSample(40);
  // One interval with samples, then two empty ones repeating its metric; the
  // process time moved by 6000 ms, so the next interval closes at 8000.
  EXPECT_EQ(metrics, (std::vector<int>{16, 16, 16}));
  clock.AdvanceTimeMilliseconds(999);
  counter.ProcessedStats();
  EXPECT_EQ(metrics.size(), 3u);
  clock.AdvanceTimeMilliseconds(1);
  ExpectStats(counter.ProcessedStats(), 4, 16, 22, 40);
}

TEST(IntervalStatsCounterTest, KindsAndEmptyIntervals) {
  SimulatedClock clock(1000000);
  {
    // Nothing is added for empty intervals before the first metric.
    RateIntervalCounter rate(&clock, nullptr, true);
    rate.ProcessedStats();
    clock.AdvanceTimeMilliseconds(1);
    rate.AddSample(1);  // starts processing
    ExpectStats(rate.ProcessedStats(), 0, -1, -1, -1);
  }
  {
    RateIntervalCounter rate(&clock, nullptr, true);
    for (int i = 0; i < 30; ++i) rate.AddSample(1);
    clock.AdvanceTimeMilliseconds(6000);
    // 30 events in the first interval: 15 per second, then two empty ones.
    ExpectStats(rate.ProcessedStats(), 3, 0, 5, 15);
  }
  {
    MaxIntervalCounter max(&clock, nullptr, 1000);
    max.AddSample(-5);
    max.AddSample(7);
    max.AddSample(3);
    clock.AdvanceTimeMilliseconds(5000);
    ExpectStats(max.ProcessedStats(), 1, 7, 7, 7);  // no empty intervals
  }
  {
    AverageIntervalCounter never(&clock, nullptr, true);
    ExpectStats(never.ProcessedStats(), 0, -1, -1, -1);
  }
}

TEST(IntervalStatsCounterTest, AccumulatedRateMeasuresGrowthPerStream) {
  struct Case {
    const char* name;
    bool include_empty;
    int64_t seed;
    std::vector<int64_t> totals;  // stream 1, one per interval
    std::vector<int> metrics;
  };
  const Case cases[] = {
      {"growth per second", false, -1, {1000, 5000}, {500, 2000}},
      {"seeded start", false, 600, {1000}, {200}},
      {"a total that went down gives nothing", true, -1, {5000, 1000}, {2500}},
      {"an unchanged total: 0 with empty intervals", true, -1, {1000, 1000}, {500, 0}},
      {"an unchanged total: nothing without them", false, -1, {1000, 1000}, {500}},
  };
  for (const Case& c : cases) {
    SimulatedClock clock(1000000);
    std::vector<int> metrics;
    AccumulatedRateIntervalCounter counter(&clock, new RecordingObserver(&metrics),
                                           c.include_empty);
    if (c.seed >= 0) counter.SeedStreamTotal(c.seed, 1);
    for (int64_t total : c.totals) {
      counter.SetStreamTotal(total, 1);
      clock.AdvanceTimeMilliseconds(2000);
      counter.ProcessedStats();
    }
    EXPECT_EQ(metrics, c.metrics) << c.name;
  }
}

TEST(IntervalStatsCounterTest, PausedCountersAddNoEmptyIntervals) {
  SimulatedClock clock(1000000);
  std::vector<int> metrics;
  AccumulatedRateIntervalCounter bytes(&clock, new RecordingObserver(&metrics), true);
  bytes.SetStreamTotal(2000, 1);
  clock.AdvanceTimeMilliseconds(2000);
  bytes.PauseAfterProcessingFor(500);
  EXPECT_EQ(metrics, (std::vector<int>{1000}));
  // The same total while paused neither resumes nor processes.
  clock.AdvanceTimeMilliseconds(10000);
  bytes.SetStreamTotal(2000, 1);
  EXPECT_EQ(metrics.size(), 1u);
  // A new total after the minimum pause resumes; the gap added no zeros.
  bytes.SetStreamTotal(4000, 1);
  EXPECT_EQ(metrics.size(), 1u);
  clock.AdvanceTimeMilliseconds(2000);
  bytes.ProcessedStats();
  EXPECT_EQ(metrics, (std::vector<int>{1000, 1000}));
}

TEST(IntervalStatsCounterTest, HugeGapWithoutObserverIsOneStep) {
  SimulatedClock clock(1000000);
  AverageIntervalCounter counter(&clock, nullptr, true);
  counter.AddSample(8);
  // Years of empty intervals are added arithmetically.
  clock.AdvanceTimeMilliseconds(int64_t{2000} * 1000000000);
  const AggregatedIntervalStats stats = counter.ProcessedStats();
  EXPECT_EQ(stats.num_samples, 1000000000);
  EXPECT_EQ(stats.average, 8);
  EXPECT_EQ(stats.min, 8);
  EXPECT_EQ(stats.max, 8);
}

TEST(IntervalStatsCounterTest, TextForm) {
  AggregatedIntervalStats stats;
  stats.num_samples = 12;
  stats.min = 3;
  stats.average = 5;
  stats.max = 9;
  EXPECT_EQ(stats.DescribeScaled(8), "periodic_samples:12, {min:24, avg:40, max:72}");
  EXPECT_EQ(stats.Describe(), "periodic_samples:12, {min:3, avg:5, max:9}");
}

}  // namespace
}  // namespace webrtc
