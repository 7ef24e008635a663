#include "media_engine2/webrtc/rtc_base/time_utils.h"

#include "gtest/gtest.h"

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

}  // namespace
}  // namespace rtc
