// The jitter buffer tests' network script and their segmental SNR: each
// impairment does what it says, repeatably, and the SNR follows delay changes.
#include "testing/neteq/packet_schedule.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/segmental_snr.h"

namespace qovix {
namespace testing {
namespace {

TEST(PacketScheduleTest, CleanNetworkDeliversEveryPacketInOrderOnTime) {
  PacketScheduleOptions options;
  options.base_delay_ms = 35;
  const PacketSchedule schedule = makePacketSchedule(100, options);
  ASSERT_EQ(schedule.arrivals.size(), 100u);
  EXPECT_EQ(schedule.lost_count, 0u);
  EXPECT_EQ(schedule.reordered_count, 0u);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(schedule.arrivals[i].index, i);
    EXPECT_EQ(schedule.arrivals[i].arrival_ms, static_cast<int64_t>(20 * i + 35));
  }
}

TEST(PacketScheduleTest, ImpairmentsHappenAtTheirRatesAndRepeatForASeed) {
  struct Case {
    const char* name;
    PacketScheduleOptions options;
    double lost_low, lost_high;  // share of packets
    double reordered_low, reordered_high;
  };
  PacketScheduleOptions random_loss;
  random_loss.loss_rate = 0.1;
  PacketScheduleOptions bursts;
  bursts.burst_rate = 0.02;
  PacketScheduleOptions reordering;
  reordering.reorder_rate = 0.05;
  const Case cases[] = {
      {"random", random_loss, 0.08, 0.12, 0, 0},
      {"bursts", bursts, 0.04, 0.08, 0, 0},
      {"reorder", reordering, 0, 0, 0.035, 0.065},
  };
  constexpr size_t kPackets = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketSchedule schedule = makePacketSchedule(kPackets, c.options);
    EXPECT_GE(schedule.lost_count, c.lost_low * kPackets);
    EXPECT_LE(schedule.lost_count, c.lost_high * kPackets);
    EXPECT_GE(schedule.reordered_count, c.reordered_low * kPackets);
    EXPECT_LE(schedule.reordered_count, c.reordered_high * kPackets);
    EXPECT_EQ(schedule.arrivals.size() + schedule.lost_count, kPackets);
    const PacketSchedule again = makePacketSchedule(kPackets, c.options);
    EXPECT_EQ(again.lost, schedule.lost);
    ASSERT_EQ(again.arrivals.size(), schedule.arrivals.size());
    for (size_t i = 0; i < again.arrivals.size(); ++i) {
      ASSERT_EQ(again.arrivals[i].index, schedule.arrivals[i].index);
    }
    PacketScheduleOptions other = c.options;
    other.seed = 2;
    const PacketSchedule different = makePacketSchedule(kPackets, other);
    EXPECT_TRUE(different.lost != schedule.lost ||
                different.reordered_count != schedule.reordered_count);
  }
}

TEST(PacketScheduleTest, BurstsLoseRunsOfTheirLength) {
  PacketScheduleOptions options;
  options.burst_rate = 0.01;
  options.burst_length = 3;
  const PacketSchedule schedule = makePacketSchedule(3000, options);
  ASSERT_GT(schedule.lost_count, 0u);
  size_t run = 0;
  for (size_t i = 0; i <= schedule.lost.size(); ++i) {
    if (i < schedule.lost.size() && schedule.lost[i]) {
      ++run;
      continue;
    }
    if (run > 0) {
      EXPECT_GE(run, 3u) << "a run ending at " << i;
    }
    run = 0;
  }
  EXPECT_EQ(schedule.isolated_loss_count, 0u);
}

TEST(PacketScheduleTest, JitterStepsStallThenBunchAndDriftStretchesTheStream) {
  PacketScheduleOptions options;
  options.jitter_step_ms = 60;
  options.jitter_step_period_ms = 1000;
  const PacketSchedule schedule = makePacketSchedule(150, options);
  ASSERT_EQ(schedule.arrivals.size(), 150u);
  EXPECT_EQ(schedule.reordered_count, 0u);
  // The step up at 1 s: an 80 ms gap; the step down at 2 s: the packets sent
  // from then on catch up with the last delayed one and arrive with it.
  EXPECT_EQ(schedule.arrivals[50].arrival_ms - schedule.arrivals[49].arrival_ms, 80);
  for (size_t i = 100; i <= 102; ++i) {
    EXPECT_EQ(schedule.arrivals[i].arrival_ms, schedule.arrivals[99].arrival_ms) << i;
  }
  EXPECT_EQ(schedule.arrivals[103].arrival_ms - schedule.arrivals[99].arrival_ms, 20);

  for (double drift : {0.01, -0.01}) {
    PacketScheduleOptions drifting;
    drifting.clock_drift = drift;
    const PacketSchedule drifted = makePacketSchedule(1001, drifting);
    // 1000 packet times of the sender's clock, seen on ours.
    const double span = static_cast<double>(drifted.arrivals.back().arrival_ms -
                                            drifted.arrivals.front().arrival_ms);
    EXPECT_NEAR(span, 20000.0 / (1.0 + drift), 1.0) << drift;
  }
}

std::vector<int16_t> speechlike(size_t count, uint32_t seed) {
  // A gliding harmonic tone with a slow envelope: no period repeats exactly.
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 300);
  std::vector<int16_t> out(count);
  double phase = 0;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 48000;
    phase += 2 * M_PI * (140 + 60 * std::sin(2 * M_PI * 0.7 * t)) / 48000;
    const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t);
    const double value = envelope * (5000 * std::sin(phase) + 3000 * std::sin(2 * phase + 1) +
                                     2000 * std::sin(3.1 * phase)) +
                         noise(random);
    out[i] = static_cast<int16_t>(value);
  }
  return out;
}

TEST(SegmentalSnrTest, ScoresFollowDelaysCutsAndDamage) {
  const std::vector<int16_t> clean = speechlike(48000 * 2, 3);
  SegmentalSnrOptions options;

  // Identical and delayed copies score the ceiling at their delay (but for
  // the segment where the delayed copy starts).
  for (size_t delay : {0u, 1234u}) {
    std::vector<int16_t> played(delay, 0);
    played.insert(played.end(), clean.begin(), clean.end());
    const SegmentalSnr snr = alignedSegmentalSnr(clean, played, options);
    ASSERT_GT(snr.segment_db.size(), 190u);
    EXPECT_LE(snr.countBelow(35.0), delay == 0 ? 0u : 1u) << delay;
    EXPECT_EQ(snr.delay.back(), static_cast<long>(delay));
  }

  // 300 samples cut out (as a shortening would): the delay follows, only
  // the segment holding the cut scores below the ceiling.
  std::vector<int16_t> shortened(clean.begin(), clean.begin() + 24000);
  shortened.insert(shortened.end(), clean.begin() + 24300, clean.end());
  std::vector<int16_t> played(960, 0);
  played.insert(played.end(), shortened.begin(), shortened.end());
  SegmentalSnr snr = alignedSegmentalSnr(clean, played, options);
  EXPECT_LE(snr.countBelow(35.0), 1u);
  EXPECT_EQ(snr.delay.back(), 660);

  // 2000 samples cut out after a 960-sample start: the output runs ahead.
  played.assign(960, 0);
  played.insert(played.end(), clean.begin(), clean.begin() + 24000);
  played.insert(played.end(), clean.begin() + 26000, clean.end());
  snr = alignedSegmentalSnr(clean, played, options);
  EXPECT_LE(snr.countBelow(35.0), 1u);
  EXPECT_EQ(snr.delay.back(), -1040);

  // A zeroed segment scores 0 dB; noise at 20 dB scores about 20 dB.
  std::vector<int16_t> holed = clean;
  std::fill(holed.begin() + 48000, holed.begin() + 48480, 0);
  snr = alignedSegmentalSnr(clean, holed, options);
  EXPECT_EQ(snr.countBelow(1.0), 1u);
  std::mt19937 random(9);
  std::vector<int16_t> noisy = clean;
  for (size_t start = 0; start + 480 <= noisy.size(); start += 480) {
    double energy = 0;
    for (size_t i = start; i < start + 480; ++i) energy += double(clean[i]) * clean[i];
    std::normal_distribution<double> noise(0, std::sqrt(energy / 480 / 100));
    for (size_t i = start; i < start + 480; ++i) {
      noisy[i] = static_cast<int16_t>(clean[i] + noise(random));
    }
  }
  snr = alignedSegmentalSnr(clean, noisy, options);
  EXPECT_NEAR(snr.mean_db, 20.0, 1.0);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
