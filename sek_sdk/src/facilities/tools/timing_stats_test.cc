#include "sek_sdk/src/facilities/tools/timing_stats.h"

#include <limits>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace util {
namespace {

TEST(AtomicStatsTest, RecordsCopiesAndTakes) {
  AtomicStats stats;
  EXPECT_EQ(stats.average(), 0);
  EXPECT_EQ(stats.minimum(), AtomicStats::kEmptyMinimum);
  EXPECT_EQ(stats.maximum(), 0);
  EXPECT_EQ(stats.add(5), 0);
  EXPECT_EQ(stats.addInterval({10, 7}), 1);
  EXPECT_EQ(stats.count(), 2);
  EXPECT_EQ(stats.minimum(), -3);
  EXPECT_EQ(stats.maximum(), 5);
  EXPECT_EQ(stats.sum(), 2);
  EXPECT_EQ(stats.average(), 1);

  AtomicStats copy(stats);
  EXPECT_EQ(copy.count(), 2);
  EXPECT_EQ(copy.minimum(), -3);
  AtomicStats taken;
  taken.add(100);
  taken.take(stats);
  EXPECT_EQ(taken.count(), 2);
  EXPECT_EQ(taken.sum(), 2);
  EXPECT_EQ(taken.maximum(), 5);
  EXPECT_EQ(stats.count(), 0);
  EXPECT_EQ(stats.minimum(), AtomicStats::kEmptyMinimum);
  EXPECT_EQ(stats.maximum(), 0);
  EXPECT_EQ(stats.sum(), 0);
  taken.take(taken);
  EXPECT_EQ(taken.count(), 0);
  EXPECT_EQ(taken.minimum(), AtomicStats::kEmptyMinimum);
  AtomicStats assigned;
  assigned = copy;
  EXPECT_EQ(assigned.sum(), 2);
  EXPECT_EQ(assigned.maximum(), 5);
}

// The locked form keeps the same record as the lock-free one, also where
// the sum wraps.
TEST(AtomicStatsTest, LockedAddsKeepTheSameRecord) {
  AtomicStats lock_free, locked;
  const int64_t samples[] = {7, -3, 12, 0, std::numeric_limits<int64_t>::max(), 5};
  for (int64_t sample : samples) {
    lock_free.add(sample);
    locked.addLocked(sample);
    EXPECT_EQ(locked.count(), lock_free.count());
    EXPECT_EQ(locked.minimum(), lock_free.minimum());
    EXPECT_EQ(locked.maximum(), lock_free.maximum());
    EXPECT_EQ(locked.sum(), lock_free.sum());
  }
  EXPECT_EQ(locked.count(), 6);
  EXPECT_EQ(locked.minimum(), -3);
  locked.reset();
  locked.addLocked(4);
  EXPECT_EQ(locked.count(), 1);
  EXPECT_EQ(locked.minimum(), 4);
  EXPECT_EQ(locked.maximum(), 4);
}

// Run under ThreadSanitizer: counts and sums are exact and no extreme is
// lost to a concurrent adder.
TEST(AtomicStatsTest, EightThreadsAddExactly) {
  AtomicStats stats;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < kPerThread; ++i) stats.add(t * kPerThread + i);
    });
  }
  for (auto& thread : threads) thread.join();
  const int64_t n = int64_t{kThreads} * kPerThread;
  EXPECT_EQ(stats.count(), n);
  EXPECT_EQ(stats.sum(), n * (n - 1) / 2);
  EXPECT_EQ(stats.minimum(), 0);
  EXPECT_EQ(stats.maximum(), n - 1);
}

TEST(TimingStatsTest, CollectCopiesAndEmptiesTheSlotsInUse) {
  TimingStatsEntry decode;
  decode.name = "decode";
  decode.first.add(3);
  decode.second.add(4);
  TimingStatsEntry render;
  render.name = "render";
  render.first.add(7);
  TimingStatsEntry beyond;
  beyond.first.add(1);
  TimingStatsTable table;
  table.slots[0] = &decode;
  table.slots[2] = &render;
  table.slots[3] = &beyond;
  table.last = 2;
  std::vector<TimingStatsEntry> collected = collectStreamStats(table);
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0].name, "decode");
  EXPECT_EQ(collected[0].second.sum(), 4);
  EXPECT_EQ(collected[1].name, "render");
  EXPECT_EQ(collected[1].first.sum(), 7);
  EXPECT_EQ(decode.first.count(), 0);
  EXPECT_EQ(decode.second.count(), 0);
  EXPECT_EQ(decode.name, "decode");
  EXPECT_EQ(render.first.count(), 0);
  EXPECT_EQ(beyond.first.count(), 1);

  // A last index past the table is held to its last slot.
  TimingStatsEntry at_end;
  at_end.first.add(9);
  table.slots[TimingStatsTable::kSlots - 1] = &at_end;
  table.last = 100000;
  collected = collectStreamStats(table);
  ASSERT_EQ(collected.size(), 4u);
  EXPECT_EQ(collected[3].first.sum(), 9);
  table.last = -5;
  EXPECT_TRUE(collectStreamStats(table).empty());
}

class FrameTimestampPacerTest : public ::testing::Test {
 protected:
  uint64_t now_ = 50000;
  FrameTimestampPacer pacer_{[this] { return now_; }};
};

TEST_F(FrameTimestampPacerTest, SpacesFramesAndRealignsEverySecond) {
  const struct {
    int rate;
    uint64_t interval;
  } cases[] = {{30, 33}, {7, 143}, {150, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    now_ += 100000;  // a new rate restarts at the current time
    const uint64_t start = now_;
    const uint64_t frames = c.rate > 100 ? 100 : static_cast<uint64_t>(c.rate);
    for (uint64_t second = 0; second < 3; ++second) {
      for (uint64_t i = 0; i < frames; ++i) {
        ASSERT_EQ(pacer_.next(c.rate), start + 1000 * second + i * c.interval) << i;
        now_ += 7;  // the clock only matters at a restart
      }
    }
  }
}

TEST_F(FrameTimestampPacerTest, RateChangesAndZeroRatesRestartAtTheCurrentTime) {
  EXPECT_EQ(pacer_.next(30), 50000u);
  EXPECT_EQ(pacer_.next(30), 50033u);
  now_ = 50100;
  EXPECT_EQ(pacer_.next(15), 50100u);
  EXPECT_EQ(pacer_.next(15), 50167u);
  now_ = 50200;
  EXPECT_EQ(pacer_.next(0), 50200u);
  now_ = 50201;
  EXPECT_EQ(pacer_.next(-4), 50201u);
  EXPECT_EQ(pacer_.next(-4), 50201u);
  now_ = 50300;
  EXPECT_EQ(pacer_.next(15), 50300u);
  EXPECT_EQ(pacer_.next(15), 50367u);
}

}  // namespace
}  // namespace util
}  // namespace qovix
