#include "media_engine2/webrtc/rtc_base/time_utils.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"

namespace rtc {
namespace {

TEST(ClockTest, UnitsAgreeAndNeverGoBack) {
  const int64_t ns = ClockNowNanos();
  const int64_t us = ClockNowMicros();
  const int64_t ms = ClockNowMillis();
  EXPECT_LE(ns / 1000, us);
  EXPECT_LE(us / 1000, ms);
  EXPECT_GE(ClockNowMillis(), ms);
  EXPECT_GE(ClockMillisAfter(50), ms + 50);
  EXPECT_EQ(ClockDiff(10, 25), -15);
  const int64_t wall_us = WallClockMicros();
  EXPECT_GT(wall_us, int64_t{1600000000} * 1000000);
  EXPECT_NEAR(static_cast<double>(WallClockMillis()), static_cast<double>(wall_us) / 1000, 1000.0);
}

// The cached reading follows a test's clock exactly, and the system's never
// older than the coarse clock read before it (one coarse step at most behind
// the precise clock, however long the thread was preempted), never going back.
TEST(ClockTest, CachedReadingFollowsTheClock) {
  {
    ScopedFakeClock clock;
    for (int step_ms : {0, 1, 3, 49}) {
      clock.AdvanceMs(step_ms);
      EXPECT_EQ(CachedClockNowMillis(), ClockNowMillis()) << step_ms;
    }
  }
  int64_t last = CachedClockNowMillis();
  const int64_t start = ClockNowMillis();
  // Long enough for the cached clock to move several times.
  while (ClockNowMillis() - start < 30) {
    const int64_t coarse = CoarseClockNowMillis();
    const int64_t cached = CachedClockNowMillis();
    EXPECT_GE(cached, last);
    EXPECT_GE(cached, coarse);
    EXPECT_LE(cached, ClockNowMillis());
    last = cached;
  }
}

}  // namespace
}  // namespace rtc
