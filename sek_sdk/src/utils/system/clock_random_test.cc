#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/random.h"

namespace qovix {
namespace commons {
namespace {

TEST(ClockTest, WallClockIsEpochMillisecondsAndTickIsMonotonic) {
  // 2020-01-01 in ms: a wall clock in seconds or microseconds would miss this range.
  EXPECT_GT(nowMs(), 1577836800000ull);
  EXPECT_LT(nowMs(), 4102444800000ull);
  // No correction is known: the corrected time is the wall clock's.
  uint64_t before = nowMs();
  uint64_t corrected = correctedNowMs();
  uint64_t after = nowMs();
  EXPECT_LE(before, corrected);
  EXPECT_LE(corrected, after);
  uint64_t a = tickMs();
  uint64_t b = tickMs();
  EXPECT_LE(a, b);
}

TEST(RandomTest, UniformDrawsStayInRangeAndCoverIt) {
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    int64_t v = uniformIntFromEngine(3, 7);
    ASSERT_GE(v, 3);
    ASSERT_LE(v, 7);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(uniformIntFromEngine(5, 5), 5);
  EXPECT_EQ(uniformIntFromEngine(9, 2), 9);
}

TEST(RandomTest, ProcessEngineIsSharedAndSafeAcrossThreads) {
  EXPECT_EQ(&getRandomEngine(), &getRandomEngine());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 5000; ++i) {
        int64_t v = uniformIntFromEngine(1, INT64_MAX);
        ASSERT_GE(v, 1);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace commons
}  // namespace qovix
