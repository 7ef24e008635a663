#include "common/clock/cached_clock.h"

#include <time.h>

#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace clocks {
namespace {

int64_t preciseNowMs() {
  timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Scripted clocks: the precise reading is taken only when the coarse value
// moved, and kept against the coarse value read before it, even when the
// precise reading came much later (a preempted thread).
TEST(CachedClockTest, RefreshesOnlyWhenTheCoarseValueMoves) {
  CachedClock clock;
  int precise_reads = 0;
  int64_t precise = 0;
  auto reader = [&] {
    ++precise_reads;
    return precise;
  };
  struct Step {
    int64_t coarse;
    int64_t precise;
    int64_t expected;
    int reads;
  };
  const std::vector<Step> steps = {
      {10, 25, 25, 1},  // first reading; the thread ran late after the coarse read
      {10, 26, 25, 1},  // coarse unchanged: the kept reading
      {12, 27, 27, 2},  // coarse moved: afresh
      {12, 40, 27, 2}, {13, 41, 41, 3},
  };
  for (const Step& step : steps) {
    precise = step.precise;
    EXPECT_EQ(clock.read(step.coarse, reader), step.expected) << step.coarse;
    EXPECT_EQ(precise_reads, step.reads) << step.coarse;
  }
  precise = 50;
  EXPECT_EQ(clock.refresh(13, reader), 50);
  EXPECT_EQ(clock.read(13, reader), 50);
}

// Against the system's clocks: never older than the coarse clock read before
// it, never ahead of the precise clock, never going back.
TEST(CachedClockTest, FollowsTheSystemClocks) {
  CachedClock clock;
  int64_t last = clock.read(coarseMonotonicMs(), preciseNowMs);
  const int64_t start = preciseNowMs();
  // Long enough for the coarse clock to move several times.
  while (preciseNowMs() - start < 30) {
    const int64_t coarse = coarseMonotonicMs();
    const int64_t reading = clock.read(coarse, preciseNowMs);
    EXPECT_GE(reading, last);
    EXPECT_GE(reading, coarse);
    EXPECT_LE(reading, preciseNowMs());
    last = reading;
  }
  EXPECT_GE(coarseStepLagMs(), 2);
}

}  // namespace
}  // namespace clocks
}  // namespace qovix
