#include "media_engine2/webrtc/modules/rtp_rtcp/source/rate_limiter.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

constexpr int64_t kWindowMs = 500;

class RateLimiterTest : public ::testing::Test {
 protected:
  RateLimiterTest() : clock_(1000000), limiter_(&clock_, kWindowMs) {}
  SimulatedClock clock_;
  RateLimiter limiter_;
};

TEST_F(RateLimiterTest, NoLimitByDefault) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(limiter_.TryUseRate(100000));
    clock_.AdvanceTimeMilliseconds(1);
  }
}

TEST_F(RateLimiterTest, ZeroRateGrantsOnlyWithoutAMeasuredRate) {
  limiter_.SetMaxRate(0);
  EXPECT_TRUE(limiter_.TryUseRate(100));  // one sample: no rate yet
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_TRUE(limiter_.TryUseRate(100));
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_FALSE(limiter_.TryUseRate(1));
  clock_.AdvanceTimeMilliseconds(kWindowMs - 3);
  EXPECT_FALSE(limiter_.TryUseRate(1));
  // Once the window has emptied there is no rate again.
  clock_.AdvanceTimeMilliseconds(kWindowMs);
  EXPECT_TRUE(limiter_.TryUseRate(1));
}

TEST_F(RateLimiterTest, PacketCountsAtTheWindowRateAndRefusalsDoNot) {
  EXPECT_TRUE(limiter_.TryUseRate(1000));
  clock_.AdvanceTimeMilliseconds(kWindowMs - 1);
  // Measured: 1000 bytes over 500 ms = 16000 bps; the next 1000 bytes add 16000.
  limiter_.SetMaxRate(31999);
  EXPECT_FALSE(limiter_.TryUseRate(1000));
  limiter_.SetMaxRate(32000);
  EXPECT_TRUE(limiter_.TryUseRate(1000));
  EXPECT_FALSE(limiter_.TryUseRate(1));
}

TEST_F(RateLimiterTest, WindowChanges) {
  EXPECT_FALSE(limiter_.SetWindowSize(0));
  EXPECT_FALSE(limiter_.SetWindowSize(kWindowMs + 1));
  // A refused window keeps the previous one: the division still works.
  EXPECT_TRUE(limiter_.TryUseRate(1000));
  clock_.AdvanceTimeMilliseconds(kWindowMs - 1);
  limiter_.SetMaxRate(32000);
  EXPECT_TRUE(limiter_.TryUseRate(1000));

  RateLimiter shorter(&clock_, kWindowMs);
  ASSERT_TRUE(shorter.SetWindowSize(250));
  EXPECT_TRUE(shorter.TryUseRate(1000));
  clock_.AdvanceTimeMilliseconds(249);
  // 1000 bytes over 250 ms = 32000 bps, plus 32000 for the next packet.
  shorter.SetMaxRate(63999);
  EXPECT_FALSE(shorter.TryUseRate(1000));
  shorter.SetMaxRate(64000);
  EXPECT_TRUE(shorter.TryUseRate(1000));
}

}  // namespace
}  // namespace webrtc
