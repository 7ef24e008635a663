// The small building blocks of the video statistics: quality threshold,
// windowed maximum, render freezes and report-block loss.
#include <cstdint>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video/video_timing.h"
#include "media_engine2/webrtc/video/quality_threshold.h"
#include "media_engine2/webrtc/video/render_freeze_counter.h"
#include "media_engine2/webrtc/video/report_block_loss_stats.h"
#include "media_engine2/webrtc/video/windowed_max_counter.h"

namespace webrtc {
namespace {

TEST(QualityThresholdTest, ValuesBetweenThresholdsDecideNothing) {
  QualityThreshold threshold(12, 14, 0.8f, 10);
  for (int i = 0; i < 10; ++i) threshold.AddMeasurement(13);
  EXPECT_FALSE(threshold.IsHigh());
  EXPECT_FALSE(threshold.FractionHigh(1));
}

TEST(QualityThresholdTest, MajorityTurnsHighThenLow) {
  QualityThreshold threshold(12, 14, 0.8f, 10);
  for (int i = 0; i < 7; ++i) threshold.AddMeasurement(15);
  EXPECT_FALSE(threshold.IsHigh());
  threshold.AddMeasurement(15);
  ASSERT_TRUE(threshold.IsHigh());
  EXPECT_TRUE(*threshold.IsHigh());
  // The 15s leave the ring from the eleventh measurement on; at the eighth
  // 10 the low count reaches 8.
  for (int i = 0; i < 7; ++i) {
    threshold.AddMeasurement(10);
    EXPECT_TRUE(*threshold.IsHigh()) << i;
  }
  threshold.AddMeasurement(10);
  EXPECT_FALSE(*threshold.IsHigh());
  // Judged from the eighth 15 on: eight times high, then once low.
  EXPECT_DOUBLE_EQ(*threshold.FractionHigh(1), 8.0 / 9.0);
  EXPECT_FALSE(threshold.FractionHigh(10));
}

TEST(QualityThresholdTest, VarianceOfAFullRing) {
  QualityThreshold threshold(1, 100, 0.6f, 10);
  for (int i = 0; i < 9; ++i) threshold.AddMeasurement(i % 2 ? 30 : 20);
  EXPECT_FALSE(threshold.CalculateVariance());
  threshold.AddMeasurement(30);
  EXPECT_NEAR(*threshold.CalculateVariance(), 250.0 / 9, 1e-9);
}

TEST(QualityThresholdDeathTest, ProgrammingErrorsStop) {
  EXPECT_DEATH(QualityThreshold(1, 2, 0.5f, 10), "fraction > 0.5f");
  EXPECT_DEATH(QualityThreshold(1, 2, 0.8f, 1), "max_measurements > 1");
  EXPECT_DEATH(QualityThreshold(2, 2, 0.8f, 10), "low_threshold < high_threshold");
}

TEST(WindowedMaxCounterTest, MaximumOfTheWindow) {
  WindowedMaxCounter<int> counter(1000);
  counter.Add(50, 0);
  counter.Add(30, 500);
  EXPECT_EQ(*counter.Max(1000), 50);  // exactly one window old stays
  EXPECT_EQ(*counter.Max(1001), 30);
  EXPECT_FALSE(counter.Max(1501));

  counter.Add(10, 2000);
  counter.Add(5, 2000);  // smaller, same moment: dropped
  EXPECT_EQ(counter.size(), 1u);
  counter.Add(20, 2000);  // larger: replaces what it exceeds
  EXPECT_EQ(counter.size(), 1u);
  EXPECT_EQ(*counter.Max(2000), 20);

  // A million rising samples keep one entry; falling ones keep the window.
  WindowedMaxCounter<int> bounded(1000);
  for (int64_t t = 0; t < 1000000; ++t) bounded.Add(static_cast<int>(t), t);
  EXPECT_EQ(bounded.size(), 1u);
  for (int64_t t = 1000000; t < 2000000; ++t) bounded.Add(static_cast<int>(-t), t);
  EXPECT_LE(bounded.size(), 1001u);
}

TEST(WindowedMaxCounterTest, TimingFramesByEndToEndDelay) {
  auto frame = [](int64_t capture, int64_t decoded) {
    TimingFrameInfo info;
    info.capture_time_ms = capture;
    info.decode_finish_ms = decoded;
    return info;
  };
  WindowedMaxCounter<TimingFrameInfo> counter(10000);
  counter.Add(frame(0, 100), 0);
  counter.Add(frame(10, 300), 10);
  counter.Add(frame(20, 120), 20);
  EXPECT_EQ(counter.Max(20)->EndToEndDelay(), 290);
}

TEST(RenderFreezeCounterTest, GapsCountPerThreshold) {
  struct Case {
    int64_t gap;
    int64_t counts[4];
  };
  for (const Case& c : {Case{700, {1, 1, 1, 1}}, Case{250, {1, 0, 0, 0}}, Case{199, {0, 0, 0, 0}},
                        Case{500, {1, 1, 1, 0}}}) {
    RenderFreezeCounter counter(0);
    counter.AddRenderedFrame(0);
    counter.AddRenderedFrame(c.gap);
    VideoReceiveStream::Stats totals;
    counter.CollectInto(2000, &totals);
    const int64_t counts[4] = {totals.sum_freeze_200_count, totals.sum_freeze_300_count,
                               totals.sum_freeze_500_count, totals.sum_freeze_600_count};
    const int64_t times[4] = {totals.sum_freeze_200_time_ms, totals.sum_freeze_300_time_ms,
                              totals.sum_freeze_500_time_ms, totals.sum_freeze_600_time_ms};
    for (int i = 0; i < 4; ++i) {
      // The collection at 2000 ms also counts the gap since the last frame.
      const int64_t tail = 2000 - c.gap;
      const int64_t tail_counts = tail >= (i == 0 ? 200 : i == 1 ? 300 : i == 2 ? 500 : 600);
      EXPECT_EQ(counts[i], c.counts[i] + tail_counts) << c.gap << " " << i;
      EXPECT_EQ(times[i], c.counts[i] * c.gap + tail_counts * tail) << c.gap << " " << i;
    }
  }
}

TEST(RenderFreezeCounterTest, PauseSplitsAtCollections) {
  RenderFreezeCounter counter(-5000);
  VideoReceiveStream::Stats totals;
  counter.AddRenderedFrame(0);
  counter.CollectInto(0, &totals);  // accepted: takes the start-up wait
  const int64_t start_up = totals.sum_freeze_200_count;
  counter.CollectInto(1999, &totals);  // too early: nothing
  counter.CollectInto(2000, &totals);
  counter.CollectInto(4000, &totals);
  // Smooth rendering from 5000 on; the collection at 6000 adds no freeze.
  for (int64_t t = 5000; t <= 6000; t += 100) counter.AddRenderedFrame(t);
  counter.CollectInto(6000, &totals);
  EXPECT_EQ(totals.sum_freeze_600_count - start_up, 3);
  EXPECT_EQ(totals.sum_freeze_600_time_ms - 5000, 2000 + 2000 + 1000);
}

TEST(ReportBlockLossStatsTest, LossOverTheStream) {
  ReportBlockLossStats stats;
  EXPECT_EQ(stats.FractionLostInPercent(), -1);
  RtcpStatistics first;
  first.extended_highest_sequence_number = 1000;
  first.packets_lost = 10;
  stats.Store(first, 1, 2);
  EXPECT_EQ(stats.FractionLostInPercent(), -1);  // the first report only sets the base

  RtcpStatistics next = first;
  next.extended_highest_sequence_number = 2000;
  next.packets_lost = 60;
  stats.Store(next, 1, 2);
  EXPECT_EQ(stats.FractionLostInPercent(), 5);  // (50 x 255 + 500) / 1000 = 13 -> 5 %

  // Backwards: nothing added, but the block is replaced.
  RtcpStatistics back = next;
  back.extended_highest_sequence_number = 1500;
  stats.Store(back, 1, 2);
  EXPECT_EQ(stats.num_sequence_numbers(), 1000u);
  RtcpStatistics after = back;
  after.extended_highest_sequence_number = 2500;
  after.packets_lost = 60;
  stats.Store(after, 1, 2);
  EXPECT_EQ(stats.num_sequence_numbers(), 2000u);
}

TEST(ReportBlockLossStatsTest, LongCallsDoNotWrap) {
  ReportBlockLossStats stats;
  RtcpStatistics report;
  stats.Store(report, 1, 2);
  report.extended_highest_sequence_number = 40000000;
  report.packets_lost = 20000000;  // 20 M lost: x 255 passes 32 bits
  stats.Store(report, 1, 2);
  EXPECT_EQ(stats.FractionLostInPercent(), 50);
}

}  // namespace
}  // namespace webrtc
