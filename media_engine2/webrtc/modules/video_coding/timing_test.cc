#include "media_engine2/webrtc/modules/video_coding/timing.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

struct Timings {
  int decode_ms, max_decode_ms, current_delay_ms, target_delay_ms, jitter_buffer_ms,
      min_playout_delay_ms, max_playout_delay_ms, render_delay_ms;
  bool valid;
};

Timings Get(const VCMTiming& timing) {
  Timings t{};
  t.valid = timing.GetTimings(&t.decode_ms, &t.max_decode_ms, &t.current_delay_ms,
                              &t.target_delay_ms, &t.jitter_buffer_ms, &t.min_playout_delay_ms,
                              &t.max_playout_delay_ms, &t.render_delay_ms);
  return t;
}

class TimingTest : public ::testing::Test {
 protected:
  SimulatedClock clock_{10000000};
};

TEST_F(TimingTest, RenderTimeFollowsThePlayoutLimits) {
  struct {
    int jitter_ms;
    int min_ms;
    int max_ms;
    int64_t added_ms;  // -1: render at once (0)
  } const cases[] = {
      {40, 0, 0, -1}, {40, 100, 80, 80}, {40, 0, 10000, 40}, {40, 60, 10000, 60}, {0, 0, 20, 0},
  };
  for (const auto& c : cases) {
    VCMTiming timing(&clock_);
    timing.SetJitterDelay(c.jitter_ms);
    timing.set_min_playout_delay(c.min_ms);
    timing.set_max_playout_delay(c.max_ms);
    const int64_t now_ms = clock_.TimeInMilliseconds();
    // No timestamp seen yet: the extrapolator has no estimate, now is used.
    EXPECT_EQ(timing.RenderTimeMs(90000, now_ms), c.added_ms < 0 ? 0 : now_ms + c.added_ms)
        << c.min_ms << "/" << c.max_ms;
  }
}

TEST_F(TimingTest, JitterDelayStartsTheCurrentDelayOnce) {
  VCMTiming timing(&clock_);
  timing.SetJitterDelay(50);
  Timings t = Get(timing);
  EXPECT_EQ(t.jitter_buffer_ms, 50);
  EXPECT_EQ(t.current_delay_ms, 50);
  timing.SetJitterDelay(70);
  t = Get(timing);
  EXPECT_EQ(t.jitter_buffer_ms, 70);
  EXPECT_EQ(t.current_delay_ms, 50);
  EXPECT_EQ(t.target_delay_ms, 80);  // 70 + render delay 10
  EXPECT_EQ(timing.TargetVideoDelay(), 80);
}

TEST_F(TimingTest, CurrentDelayGrowsByLatenessUpToTheTarget) {
  VCMTiming timing(&clock_);
  timing.SetJitterDelay(50);
  timing.SetJitterDelay(100);  // target 110, current 50
  const int64_t render_ms = 1000;
  // Allowed to start decoding until 990; done earlier: nothing changes.
  timing.UpdateCurrentDelay(render_ms, 980);
  EXPECT_EQ(Get(timing).current_delay_ms, 50);
  timing.UpdateCurrentDelay(render_ms, 1010);  // 20 late
  EXPECT_EQ(Get(timing).current_delay_ms, 70);
  timing.UpdateCurrentDelay(render_ms, 1100);  // 110 late: capped
  EXPECT_EQ(Get(timing).current_delay_ms, 110);
}

TEST_F(TimingTest, DecodeTimesEnterWaitingTimeAndTimings) {
  VCMTiming timing(&clock_);
  EXPECT_FALSE(Get(timing).valid);
  EXPECT_EQ(timing.MaxWaitingTime(1000, 900), 90);
  timing.StopDecodeTimer(0, 7, clock_.TimeInMilliseconds(), 0);
  const Timings t = Get(timing);
  EXPECT_TRUE(t.valid);
  EXPECT_EQ(t.decode_ms, 7);
  EXPECT_EQ(t.render_delay_ms, 10);
  EXPECT_EQ(t.max_playout_delay_ms, 10000);
  EXPECT_EQ(timing.MaxWaitingTime(1000, 900), 100 - t.max_decode_ms - 10);
}

TEST_F(TimingTest, ResetKeepsTheConfiguredMaximum) {
  VCMTiming timing(&clock_);
  timing.set_render_delay(30);
  timing.set_min_playout_delay(20);
  timing.set_max_playout_delay(500);
  timing.SetJitterDelay(60);
  timing.StopDecodeTimer(0, 5, clock_.TimeInMilliseconds(), 0);
  TimingFrameInfo info;
  timing.SetTimingFrameInfo(info);
  timing.Reset();
  const Timings t = Get(timing);
  EXPECT_TRUE(t.valid);
  EXPECT_EQ(t.render_delay_ms, 10);
  EXPECT_EQ(t.min_playout_delay_ms, 0);
  EXPECT_EQ(t.max_playout_delay_ms, 500);
  EXPECT_EQ(t.jitter_buffer_ms, 0);
  EXPECT_EQ(t.current_delay_ms, 0);
  EXPECT_EQ(t.decode_ms, 5);
  EXPECT_TRUE(timing.GetTimingFrameInfo().has_value());
}

TEST_F(TimingTest, RenderTimeFollowsTheSharedExtrapolator) {
  VCMTiming master(&clock_);
  VCMTiming follower(&clock_, &master);
  // 30 fps arriving on time.
  for (int i = 0; i < 30; ++i) {
    master.IncomingTimestamp(3000 * i, clock_.TimeInMilliseconds());
    clock_.AdvanceTimeMilliseconds(33);
  }
  follower.SetJitterDelay(20);
  const int64_t expected = master.RenderTimeMs(3000 * 30, 0) - 0;  // master current delay 0
  EXPECT_EQ(follower.RenderTimeMs(3000 * 30, 0), expected + 20);
  EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(clock_.TimeInMilliseconds()), 40);
}

}  // namespace
}  // namespace webrtc
