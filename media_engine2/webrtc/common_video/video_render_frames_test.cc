#include "media_engine2/webrtc/common_video/video_render_frames.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;

VideoFrame FrameAt(int64_t render_time_ms, uint32_t rtp_timestamp = 0) {
  return VideoFrame(I420Buffer::Create(16, 16), rtp_timestamp, render_time_ms, kVideoRotation_0);
}

TEST(VideoRenderFramesTest, RenderDelayOutsideTheRangeFallsBackToTen) {
  const struct {
    uint32_t requested;
    uint32_t used;
  } cases[] = {{5, 10}, {600, 10}, {10, 10}, {500, 500}, {0, 10}};
  for (const auto& c : cases) EXPECT_EQ(VideoRenderFrames(c.requested).render_delay_ms(), c.used);
}

TEST(VideoRenderFramesTest, Refusals) {
  rtc::ScopedFakeClock clock;
  const int64_t now = rtc::ClockNowMillis();
  RtcLogLines log;
  VideoRenderFrames frames(10);
  // Into an empty list a late frame is fine.
  EXPECT_EQ(frames.AddFrame(FrameAt(now - 2000, 1)), 1);
  EXPECT_EQ(frames.AddFrame(FrameAt(now - 501, 2)), -1);
  EXPECT_TRUE(log.contains("Too old frame, timestamp=2"));
  EXPECT_EQ(frames.AddFrame(FrameAt(now + 10001, 3)), -1);
  EXPECT_TRUE(log.contains("Frame too long into the future, timestamp=3"));
  EXPECT_EQ(frames.AddFrame(FrameAt(now + 10000)), 2);
  EXPECT_EQ(frames.AddFrame(FrameAt(now + 10000)), 3);
  EXPECT_EQ(frames.AddFrame(FrameAt(now + 9999)), -1);
  EXPECT_TRUE(log.contains("Frame scheduled out of order, render_time=" +
                           std::to_string(now + 9999) + ", latest=" + std::to_string(now + 10000)));
}

TEST(VideoRenderFramesTest, StoredFramesWarnAbove100AndStopAt300) {
  rtc::ScopedFakeClock clock;
  const int64_t now = rtc::ClockNowMillis();
  VideoRenderFrames frames(10);
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(frames.AddFrame(FrameAt(now + i)), i);
  RtcLogLines log;
  EXPECT_EQ(frames.AddFrame(FrameAt(now + 101)), 101);
  EXPECT_EQ(log.count("Stored incoming frames: "), 1);
  EXPECT_TRUE(log.contains("Stored incoming frames: 101"));
  for (int i = 102; i <= 300; ++i) ASSERT_EQ(frames.AddFrame(FrameAt(now + i)), i);
  EXPECT_EQ(frames.AddFrame(FrameAt(now + 301)), -1);
  // Releasing frames makes room again.
  clock.AdvanceMs(200);
  ASSERT_TRUE(frames.FrameToRender().has_value());
  EXPECT_GT(frames.AddFrame(FrameAt(now + 301)), 0);
}

TEST(VideoRenderFramesTest, ReleaseTimesAndTheNewestDueFrame) {
  rtc::ScopedFakeClock clock;
  const int64_t now = rtc::ClockNowMillis();
  VideoRenderFrames frames(10);
  EXPECT_EQ(frames.TimeToNextFrameRelease(), 200u);
  EXPECT_FALSE(frames.FrameToRender().has_value());
  ASSERT_EQ(frames.AddFrame(FrameAt(now + 40, 1)), 1);
  EXPECT_EQ(frames.TimeToNextFrameRelease(), 30u);  // render delay included
  EXPECT_FALSE(frames.FrameToRender().has_value());
  ASSERT_EQ(frames.AddFrame(FrameAt(now + 50, 2)), 2);
  ASSERT_EQ(frames.AddFrame(FrameAt(now + 60, 3)), 3);
  ASSERT_EQ(frames.AddFrame(FrameAt(now + 500, 4)), 4);
  clock.AdvanceMs(100);
  // Three frames past due: only the newest comes out.
  const absl::optional<VideoFrame> frame = frames.FrameToRender();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->timestamp(), 3u);
  EXPECT_TRUE(frames.HasPendingFrames());
  EXPECT_EQ(frames.TimeToNextFrameRelease(), 390u);
}

}  // namespace
}  // namespace webrtc
