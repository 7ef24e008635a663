// The frame buffer's insertion, decoding and stop from three threads; built
// into the ThreadSanitizer run as well.
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/frame_buffer2.h"
#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video/fake_encoded_frame.h"

namespace webrtc {
namespace {

TEST(FrameBufferThreadTest, InsertNextAndStopRace) {
  SimulatedClock clock(1000000000);
  VCMJitterEstimator jitter(&clock);
  VCMTiming timing(&clock);
  FrameBuffer buffer(&clock, &jitter, &timing, nullptr, true);
  constexpr int kFrames = 400;
  std::thread inserter([&] {
    for (int id = 0; id < kFrames; ++id) {
      // A key frame every fourth picture, deltas in between.
      auto frame = qovix::testing::makeFakeFrame(id, 0, {}, 3000u * id, 0);
      if (id % 4 != 0) frame->references[frame->num_references++] = id - 1;
      buffer.InsertFrame(std::move(frame));
    }
  });
  int handed_out = 0;
  int64_t last_id = -1;
  bool in_order = true;
  std::thread decoder([&] {
    while (true) {
      std::unique_ptr<EncodedFrame> frame;
      std::vector<FrameArrivalReport> reports;
      if (buffer.NextFrame(1000, &frame, &reports) == FrameBuffer::kStopped) break;
      if (!frame) continue;
      ++handed_out;
      in_order = in_order && frame->id.picture_id > last_id;
      last_id = frame->id.picture_id;
    }
  });
  inserter.join();
  std::thread stopper([&] { buffer.Stop(); });
  stopper.join();
  decoder.join();
  EXPECT_TRUE(in_order);
  EXPECT_LE(handed_out, kFrames);
  // Whatever was left is still handed out, in order, after a restart.
  buffer.Start();
  std::unique_ptr<EncodedFrame> frame;
  std::vector<FrameArrivalReport> reports;
  while (buffer.NextFrame(0, &frame, &reports) == FrameBuffer::kFrameFound) {
    if (frame) {
      EXPECT_GT(frame->id.picture_id, last_id);
      last_id = frame->id.picture_id;
      frame.reset();
    }
    reports.clear();
  }
  EXPECT_EQ(last_id, kFrames - 1);
}

}  // namespace
}  // namespace webrtc
