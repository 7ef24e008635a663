#include "media_engine2/webrtc/system_wrappers/source/clock.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {
namespace {

TEST(NtpTimeTest, FromWallClock) {
  struct Case {
    int64_t seconds;
    int64_t micros;
    uint32_t ntp_seconds;
    uint32_t fractions;
    int64_t ms;
  };
  const Case cases[] = {
      {0, 0, 2208988800u, 0, 2208988800000},
      {0, 500000, 2208988800u, 2147483648u, 2208988800500},
      {1, 1000000, 2208988802u, 0, 2208988802000},  // a whole second carries over
      {10, 250, 2208988810u, 1073742u, 2208988810000},
  };
  for (const Case& c : cases) {
    const NtpTime ntp = NtpFromWallClock(c.seconds, c.micros);
    EXPECT_EQ(ntp.seconds, c.ntp_seconds);
    EXPECT_EQ(ntp.fractions, c.fractions);
    EXPECT_EQ(ntp.ToMs(), c.ms);
  }
}

TEST(RealTimeClockTest, IsOneProcessWideClockOfMonotonicAndNtpTime) {
  Clock* clock = RealTimeClock();
  EXPECT_EQ(clock, RealTimeClock());
  const int64_t before = rtc::ClockNowMillis();
  const int64_t ms = clock->TimeInMilliseconds();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, rtc::ClockNowMillis());
  const int64_t wall_ntp_ms = rtc::WallClockMillis() + int64_t{kNtpJan1970} * 1000;
  EXPECT_NEAR(static_cast<double>(clock->CurrentNtpInMilliseconds()),
              static_cast<double>(wall_ntp_ms), 1000.0);
  const NtpTime ntp = clock->CurrentNtpTime();
  EXPECT_NEAR(static_cast<double>(ntp.ToMs()), static_cast<double>(wall_ntp_ms), 1000.0);
}

}  // namespace
}  // namespace webrtc
