// The media optimisation on a simulated clock: the bitrate clamp, the
// incoming frame rate, and the frame dropper it drives.
#include "media_engine2/webrtc/modules/video_coding/media_optimization.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

struct ClampCase {
  int32_t max_bps;
  uint32_t target_bps;
  uint32_t expected;
};

TEST(MediaOptimizationTest, TargetIsClampedToTheMaximum) {
  const std::vector<ClampCase> cases = {
      {0, 5000000, 5000000},
      {500000, 600000, 500000},
      {500000, 400000, 400000},
      {500000, 500000, 500000},
  };
  SimulatedClock clock(1000000);
  MediaOptimization media_opt(&clock);
  for (const ClampCase& c : cases) {
    media_opt.SetEncodingData(c.max_bps, 300000, 30);
    EXPECT_EQ(media_opt.SetTargetRates(c.target_bps), c.expected)
        << c.max_bps << " " << c.target_bps;
  }
}

TEST(MediaOptimizationTest, IncomingFrameRate) {
  SimulatedClock clock(1000000);
  MediaOptimization media_opt(&clock);
  media_opt.SetEncodingData(0, 300000, 30);
  EXPECT_EQ(media_opt.InputFrameRate(), 0u);
  for (int i = 0; i < 30; ++i) {
    media_opt.DropFrame();
    if (i < 29) clock.AdvanceTimeMilliseconds(33);
  }
  // 29 intervals over 957 ms: 30.3 fps.
  EXPECT_EQ(media_opt.InputFrameRate(), 30u);

  // 60 fps for a while takes over the history window.
  for (int i = 0; i < 100; ++i) {
    clock.AdvanceTimeMilliseconds(16);
    media_opt.DropFrame();
  }
  EXPECT_GE(media_opt.InputFrameRate(), 60u);
  EXPECT_LE(media_opt.InputFrameRate(), 63u);

  // After a gap of over 2 s no frame counts and the old estimate stays.
  clock.AdvanceTimeMilliseconds(2500);
  const uint32_t before = media_opt.InputFrameRate();
  media_opt.DropFrame();
  EXPECT_EQ(media_opt.InputFrameRate(), before);

  media_opt.Reset();
  EXPECT_EQ(media_opt.InputFrameRate(), 0u);
}

// Frames three times the per-frame budget: about two in three are dropped;
// disabling the dropper lets every frame through; empty frames pour nothing.
TEST(MediaOptimizationTest, DropsFramesOfAnOversizedEncoder) {
  SimulatedClock clock(1000000);
  MediaOptimization media_opt(&clock);
  media_opt.SetEncodingData(0, 300000, 30);
  EXPECT_EQ(media_opt.SetTargetRates(300000), 300000u);
  int dropped = 0;
  for (int i = 0; i < 300; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    if (media_opt.DropFrame()) {
      ++dropped;
      continue;
    }
    media_opt.UpdateWithEncodedData(3750, kVideoFrameDelta);  // 30 kbit
  }
  EXPECT_GT(dropped, 150);
  EXPECT_LT(dropped, 250);

  media_opt.EnableFrameDropper(false);
  for (int i = 0; i < 60; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    EXPECT_FALSE(media_opt.DropFrame());
    media_opt.UpdateWithEncodedData(3750, kVideoFrameDelta);
  }

  MediaOptimization quiet(&clock);
  quiet.SetEncodingData(0, 300000, 30);
  for (int i = 0; i < 60; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    EXPECT_FALSE(quiet.DropFrame());
    quiet.UpdateWithEncodedData(0, kVideoFrameKey);
  }
}

}  // namespace
}  // namespace webrtc
