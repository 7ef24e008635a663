#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace rtc {
namespace {

using qovix::testing::RtcLogLines;

TEST(LogRateLimitTest, TenLinesPerWindowThenACount) {
  LogRateLimit limit;
  int suppressed = -1;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(limit.AdmitAt(100 + i, &suppressed));
    EXPECT_EQ(suppressed, 0);
  }
  EXPECT_FALSE(limit.AdmitAt(110, &suppressed));
  EXPECT_FALSE(limit.AdmitAt(1099, &suppressed));
  EXPECT_EQ(suppressed, 0);
  // A new window one second after the first line reports the two held back.
  EXPECT_TRUE(limit.AdmitAt(1100, &suppressed));
  EXPECT_EQ(suppressed, 2);
  EXPECT_TRUE(limit.AdmitAt(1101, &suppressed));
  EXPECT_EQ(suppressed, 0);
  // A quiet period: the next line opens a window at once.
  EXPECT_TRUE(limit.AdmitAt(50000, &suppressed));
  EXPECT_EQ(suppressed, 0);
}

void Refuse(int n) {
  for (int i = 0; i < n; ++i) RTC_LOG_RATE_LIMITED(LS_WARNING) << "refused packet " << i;
}

TEST(LogRateLimitTest, EachStatementHasItsOwnBudget) {
  ScopedFakeClock clock;
  RtcLogLines log(LS_WARNING);
  Refuse(25);
  EXPECT_EQ(log.count("refused packet"), 10);
  for (int i = 0; i < 3; ++i) RTC_LOG_RATE_LIMITED(LS_WARNING) << "other statement";
  EXPECT_EQ(log.count("other statement"), 3);

  clock.AdvanceMs(1000);
  Refuse(1);
  EXPECT_EQ(log.count("15 similar lines suppressed", LS_WARNING), 1);
  EXPECT_EQ(log.count("refused packet"), 11);
  EXPECT_EQ(log.count("similar lines suppressed"), 1);
}

}  // namespace
}  // namespace rtc
