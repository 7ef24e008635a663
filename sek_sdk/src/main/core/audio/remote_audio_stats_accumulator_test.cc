#include "sek_sdk/src/main/core/audio/remote_audio_stats_accumulator.h"

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

RemoteAudioTrackStats counters(uint32_t a, uint32_t b, uint32_t c) {
  RemoteAudioTrackStats record;
  record.counterA = a;
  record.counterB = b;
  record.counterC = c;
  return record;
}

// Grade, ratio and impaired time of one 2000 ms period after a first report.
TEST(RemoteAudioStatsAccumulatorTest, GradeRatioAndImpairedTime) {
  struct Case {
    uint32_t a, b, c;
    int32_t grade;
    int32_t percentage;
    int32_t impaired;
  } cases[] = {
      {0, 0, 0, 1, 0, 0},          // no counts: ratio 0
      {3, 2, 100, 1, 5, 100},      // 0.05 over 2000 ms
      {2, 1, 100, 1, 3, 0},        // 0.03: below the impaired ratio
      {4, 0, 1, 1, 400, 8000},     // q 4
      {5, 0, 1, 2, 500, 10000},    // q 5
      {8, 0, 1, 2, 800, 16000},    // q 8
      {9, 0, 1, 3, 900, 18000},    // q 9
      {10, 1, 1, 4, 1100, 22000},  // q 11
      {20, 0, 1, 4, 2000, 40000},  // q 20
      {20, 1, 1, 5, 2100, 42000},  // q 21
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a * 1000 + c.b);
    RemoteAudioStatsAccumulator stats(7, 1000);
    RemoteAudioTrackStats first;
    stats.report(first, 1000, 0);
    stats.update(counters(c.a, c.b, c.c));
    RemoteAudioTrackStats record;
    stats.report(record, 3000, 9);
    EXPECT_EQ(record.uid, 7u);
    EXPECT_EQ(record.grade, c.grade);
    EXPECT_EQ(record.ratioPercentage, c.percentage);
    EXPECT_EQ(record.impairedTime, c.impaired);
    EXPECT_EQ(record.peerDelay, 9);
  }
}

// Sums, extremes and the bitrate cover one period; the next starts afresh.
TEST(RemoteAudioStatsAccumulatorTest, PeriodsStartAfresh) {
  RemoteAudioStatsAccumulator stats(7, 1000);
  RemoteAudioTrackStats in = counters(1, 0, 10);
  in.trackDelay = 80;
  in.networkMinimum = 30;
  in.networkMaximum = 90;
  stats.update(in);
  in.trackDelay = 60;
  in.networkMinimum = 20;
  in.networkMaximum = 70;
  stats.update(in);
  RemoteAudioTrackStats record;
  record.receivedBytes = 1000;
  stats.report(record, 1000, 0);
  EXPECT_EQ(record.trackDelay, 80);
  EXPECT_EQ(record.networkMinimum, 20);
  EXPECT_EQ(record.networkMaximum, 90);
  EXPECT_EQ(record.ratioPercentage, 10);
  EXPECT_EQ(record.receivedBitrate, 0);  // no earlier byte count

  RemoteAudioTrackStats next;
  next.receivedBytes = 1000 + 50000;
  stats.report(next, 3000, 0);
  EXPECT_EQ(next.trackDelay, 0);
  EXPECT_EQ(next.networkMinimum, 0xFFFF);
  EXPECT_EQ(next.networkMaximum, 0);
  EXPECT_EQ(next.ratioPercentage, 0);
  EXPECT_EQ(next.receivedBitrate, 200);

  // A counter that went back gives no bitrate.
  RemoteAudioTrackStats back;
  back.receivedBytes = 10;
  stats.report(back, 5000, 0);
  EXPECT_EQ(back.receivedBitrate, 0);
}

// The impaired percentage counts only the unmuted time since creation.
TEST(RemoteAudioStatsAccumulatorTest, MutedTimeLeavesThePercentage) {
  RemoteAudioStatsAccumulator stats(7, 1000);
  RemoteAudioTrackStats record;
  stats.report(record, 1000, 0);
  stats.mute(2000);
  stats.mute(2100);  // already muted: the first start holds
  stats.unmute(2500);
  stats.unmute(2600);
  stats.update(counters(3, 2, 100));
  stats.report(record, 3000, 0);
  EXPECT_EQ(record.impairedTime, 100);
  // 100 ms impaired over 2000 - 500 ms unmuted.
  EXPECT_EQ(record.impairedTimePercentage, 6);
  // While muted the time stops at the mute's start.
  stats.mute(3000);
  stats.report(record, 9000, 0);
  EXPECT_EQ(record.impairedTimePercentage, 6);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
