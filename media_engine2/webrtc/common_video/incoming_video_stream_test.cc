#include "media_engine2/webrtc/common_video/incoming_video_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {
namespace {

class RecordingSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    timestamps_.push_back(frame.timestamp());
    changed_.notify_all();
  }
  // Waits until `count` frames arrived; the list then.
  std::vector<uint32_t> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return timestamps_.size() >= count; });
    return timestamps_;
  }
  std::vector<uint32_t> timestamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timestamps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> timestamps_;
};

VideoFrame FrameAt(int64_t render_time_ms, uint32_t rtp_timestamp) {
  return VideoFrame(I420Buffer::Create(16, 16), rtp_timestamp, render_time_ms, kVideoRotation_0);
}

TEST(IncomingVideoStreamTest, FramesReachTheSinkInOrderWhenDue) {
  RecordingSink sink;
  IncomingVideoStream stream(10, &sink);
  const int64_t now = rtc::ClockNowMillis();
  stream.OnFrame(FrameAt(now, 1));       // due at once
  stream.OnFrame(FrameAt(now + 60, 2));  // released by the delayed pass
  stream.OnFrame(FrameAt(now + 90, 3));
  EXPECT_EQ(sink.WaitFor(3), (std::vector<uint32_t>{1, 2, 3}));
  // Released no earlier than its render time less the render delay.
  EXPECT_GE(rtc::ClockNowMillis(), now + 80);
  // An empty buffer restarts the chain with the next frame (not before the
  // last render time: that would be out of order).
  stream.OnFrame(FrameAt(std::max(rtc::ClockNowMillis(), now + 90), 4));
  EXPECT_EQ(sink.WaitFor(4).back(), 4u);
}

TEST(IncomingVideoStreamTest, FramesStillStoredAtDestructionAreNotRendered) {
  RecordingSink sink;
  {
    IncomingVideoStream stream(10, &sink);
    const int64_t now = rtc::ClockNowMillis();
    stream.OnFrame(FrameAt(now, 1));
    sink.WaitFor(1);
    stream.OnFrame(FrameAt(now + 5000, 2));
  }
  EXPECT_EQ(sink.timestamps(), std::vector<uint32_t>{1});
}

}  // namespace
}  // namespace webrtc
