#include <android/log.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/exp_filter.h"
#include "media_engine2/webrtc/rtc_base/histogram_percentile_counter.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/random_generator.h"
#include "media_engine2/webrtc/rtc_base/rate_tracker.h"
#include "media_engine2/webrtc/rtc_base/sample_counter.h"
#include "media_engine2/webrtc/rtc_base/timestamp_aligner.h"
#include "media_engine2/webrtc/rtc_base/windowed_rate.h"
#include "media_engine2/webrtc/rtc_base/wrap_around_unwrapper.h"

namespace rtc {
namespace {

class DeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
using StatisticsDeathTest = DeathTest;

TEST(SampleCounterTest, AverageTruncatesAndMaximumMerges) {
  SampleCounter counter;
  EXPECT_FALSE(counter.Average(1));
  EXPECT_FALSE(counter.Maximum());
  counter.AddSample(1);
  counter.AddSample(2);
  EXPECT_EQ(counter.Average(1), 1);
  EXPECT_FALSE(counter.Average(3));
  EXPECT_EQ(counter.Maximum(), 2);
  EXPECT_EQ(counter.SumOfSquares(), 5);

  SampleCounter negative;
  negative.AddSample(-3);
  EXPECT_EQ(negative.Average(1), -3);
  negative.AddCounter(counter);
  EXPECT_EQ(negative.NumSamples(), 3);
  EXPECT_EQ(negative.Average(3), 0);
  EXPECT_EQ(negative.Maximum(), 2);
  negative.Reset();
  EXPECT_EQ(negative.NumSamples(), 0);
  EXPECT_FALSE(negative.Maximum());
}

TEST(WindowedRateTest, NeedsTwoSamplesOrAWholeWindow) {
  webrtc::WindowedRate rate(1000, 8000);
  EXPECT_FALSE(rate.Rate(0));
  rate.Update(100, 0);
  EXPECT_FALSE(rate.Rate(0));
  EXPECT_FALSE(rate.Rate(998));
  // One sample over a full 1000 ms window: 100 bytes/s -> 800 bps.
  EXPECT_EQ(rate.Rate(999), 800u);
  rate.Update(100, 1);
  // Two samples 1 ms apart: 200 bytes over the 1000 ms window.
  EXPECT_EQ(rate.Rate(999), 1600u);
  // The samples fall out of the window.
  EXPECT_FALSE(rate.Rate(2500));
}

TEST(WindowedRateTest, TwoSamplesOneMillisecondApart) {
  webrtc::WindowedRate rate(1000, 1000);
  rate.Update(1, 10);
  rate.Update(1, 11);
  // 2 events over an active window of 2 ms.
  EXPECT_EQ(rate.Rate(11), 1000u);
}

TEST(WindowedRateTest, WindowSizeAndOldSamples) {
  webrtc::WindowedRate rate(1000, 1000);
  EXPECT_FALSE(rate.SetWindowSize(0, 0));
  EXPECT_FALSE(rate.SetWindowSize(1001, 0));
  for (int64_t t = 0; t < 1000; t += 10) rate.Update(1, t);
  EXPECT_EQ(rate.Rate(999), 100u);
  ASSERT_TRUE(rate.SetWindowSize(500, 999));
  EXPECT_EQ(rate.Rate(999), 100u);  // 50 samples over 500 ms
  rate.Update(5, 400);              // before the window: ignored
  EXPECT_EQ(rate.Rate(999), 100u);
  rate.Reset();
  EXPECT_FALSE(rate.Rate(999));
}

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

TEST_F(StatisticsDeathTest, RateTrackerNeedsBuckets) {
  EXPECT_DEATH(RateTracker(0, 10), "bucket_ms > 0");
  EXPECT_DEATH(RateTracker(100, 0), "bucket_count > 0");
}

TEST(HistogramPercentileCounterTest, PercentilesOverLowAndHighValues) {
  HistogramPercentileCounter counter(10);
  EXPECT_FALSE(counter.Percentile(0.5f));
  for (uint32_t v : {3u, 1u, 7u, 100u, 40u}) counter.Add(v);
  EXPECT_EQ(counter.Percentile(0.0f), 1u);
  EXPECT_EQ(counter.Percentile(1.0f), 100u);
  EXPECT_EQ(counter.Percentile(0.5f), 7u);   // third of five
  EXPECT_EQ(counter.Percentile(0.7f), 40u);  // fourth of five
  HistogramPercentileCounter other(50);
  other.Add(2, 5);
  other.Add(60);
  counter.Add(other);
  // 1 2 2 2 2 2 3 7 40 60 100
  EXPECT_EQ(counter.Percentile(0.5f), 2u);
  EXPECT_EQ(counter.Percentile(1.0f), 100u);
  EXPECT_EQ(counter.Percentile(0.9f), 60u);
}

TEST_F(StatisticsDeathTest, PercentileFractionMustBeWithinZeroAndOne) {
  HistogramPercentileCounter counter(10);
  counter.Add(1);
  EXPECT_DEATH(counter.Percentile(1.5f), "fraction <= 1\\.0 \\(1\\.5 vs\\. 1\\)");
  EXPECT_DEATH(counter.Percentile(-0.5f), "fraction >= 0\\.0");
}

TEST(ExpFilterTest, SmoothsAndCaps) {
  ExpFilter filter(0.9f, 100.0f);
  EXPECT_EQ(filter.filtered(), ExpFilter::kValueUndefined);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 50.0f), 50.0f);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 500.0f), 95.0f);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 500.0f), 100.0f);  // capped
  filter.Reset(0.5f);
  EXPECT_FLOAT_EQ(filter.Apply(2.0f, 10.0f), 10.0f);
  // alpha ^ 2 = 0.25: 0.25 * 10 + 0.75 * 20.
  EXPECT_FLOAT_EQ(filter.Apply(2.0f, 20.0f), 17.5f);
  // A new alpha keeps the filtered value (and the maximum).
  filter.SetAlpha(0.0f);
  EXPECT_FLOAT_EQ(filter.filtered(), 17.5f);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 500.0f), 100.0f);
}

// Collects the warnings that the aligner logs.
class WarningSink : public LogLineSink {
 public:
  using LogLineSink::OnLogLine;
  void OnLogLine(const std::string& text, LogSeverity) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

TEST(TimestampAlignerTest, KeepsOutputsIncreasingAndNotAfterSystemTime) {
  TimestampAligner aligner;
  // The first call takes the offset as it is.
  EXPECT_EQ(aligner.AlignTimestamp(1000, 501000), 501000);
  // A camera clock running in step with the system clock.
  EXPECT_EQ(aligner.AlignTimestamp(34000, 534000), 534000);
  // Same system time again: the output cannot go up by 1 ms without passing it.
  WarningSink sink;
  AddLogSink(&sink, LS_WARNING);
  EXPECT_EQ(aligner.AlignTimestamp(33500, 534000), 534000);
  RemoveLogSink(&sink);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_NE(sink.lines[0].find("too short translated timestamp interval: system time (us) = "
                               "534000, interval (us) = 0"),
            std::string::npos);
}

TEST(TimestampAlignerTest, OutputsAreAtLeastOneMillisecondApart) {
  TimestampAligner aligner;
  EXPECT_EQ(aligner.AlignTimestamp(0, 100000), 100000);
  // Camera time says 0.2 ms later, system time 1.5 ms later.
  EXPECT_EQ(aligner.AlignTimestamp(200, 101500), 101000);
}

TEST(TimestampAlignerTest, LargeJumpRestartsAveraging) {
  TimestampAligner aligner;
  for (int i = 0; i < 5; ++i) aligner.AlignTimestamp(i * 33000, 1000000 + i * 33000);
  // The camera clock jumps by a second: the new offset (5 ms) is taken at once
  // instead of being averaged in, which would push outputs up to the system time.
  EXPECT_EQ(aligner.AlignTimestamp(1165000, 1170000), 1170000);
  EXPECT_EQ(aligner.AlignTimestamp(1198000, 1210000), 1206500);
}

TEST(WrapAroundUnwrapperTest, WrapsForwardAndPlacesLateValues) {
  WrapAroundUnwrapper unwrapper;
  EXPECT_EQ(unwrapper.Unwrap(4294967280u), 4294967280);
  EXPECT_EQ(unwrapper.Unwrap(5), 4294967301);
  EXPECT_EQ(unwrapper.Unwrap(4294967288u), 4294967288);  // late, from before the wrap
  EXPECT_EQ(unwrapper.Unwrap(10), 4294967306);
  EXPECT_EQ(unwrapper.Unwrap(8), 4294967304);  // small reordering within one wrap
}

TEST(RandomGeneratorTest, StaysInRangeAndIsDeterministic) {
  webrtc::RandomGenerator a(12345);
  webrtc::RandomGenerator b(12345);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t value = a.NextInRange(1, 65535);
    EXPECT_GE(value, 1u);
    EXPECT_LE(value, 65535u);
    EXPECT_EQ(value, b.NextInRange(1, 65535));
  }
  webrtc::RandomGenerator full(7);
  bool high_half = false;
  for (int i = 0; i < 100; ++i) high_half |= full.NextInRange(0, 0xFFFFFFFFu) > 0x80000000u;
  EXPECT_TRUE(high_half);
  webrtc::RandomGenerator zero_seed(0);
  EXPECT_NE(zero_seed.NextInRange(0, 0xFFFFFFFFu), zero_seed.NextInRange(0, 0xFFFFFFFFu));
  EXPECT_EQ(zero_seed.NextInRange(9, 9), 9u);
}

}  // namespace
}  // namespace rtc
