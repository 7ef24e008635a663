#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/receive_statistics_proxy.h"

namespace webrtc {
namespace {

constexpr uint32_t kRemoteSsrc = 456;
constexpr int64_t kStartMs = 1234567;

class ReceiveStatisticsProxyThreadTest : public ::testing::Test {
 protected:
  ReceiveStatisticsProxyThreadTest() : clock_(kStartMs * 1000), config_(nullptr) {
    config_.rtp.remote_ssrc = kRemoteSsrc;
    proxy_.reset(new ReceiveStatisticsProxy(config_, &clock_));
  }

  VideoFrame Frame(int width, int height, int64_t render_time_ms) {
    return VideoFrame(I420Buffer::Create(width, height), 0, render_time_ms, kVideoRotation_0);
  }

  SimulatedClock clock_;
  VideoReceiveStream::Config config_;
  std::unique_ptr<ReceiveStatisticsProxy> proxy_;
};

// Network, decoding, render and owner threads at once.
TEST_F(ReceiveStatisticsProxyThreadTest, CalledFromFourThreads) {
  constexpr int kFrames = 2000;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      proxy_->OnFrameComplete(i % 10 == 0, 1000, VideoContentType::UNSPECIFIED);
      StreamDataCounters counters;
      counters.first_packet_time_ms = kStartMs;
      counters.transmitted.AddPacket(1000 + i, 12, 0);
      proxy_->DataCountersUpdated(counters, kRemoteSsrc);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      proxy_->OnFrameToDecode();
      proxy_->OnFrameBufferTimings(5, 10, 50, 60, 40, 0, 0, 10);
      proxy_->OnFrameDecoded(20, 320, 180, VideoContentType::UNSPECIFIED);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      proxy_->OnFrameRendered(Frame(32, 32, kStartMs));
      proxy_->OnSyncOffset(10, 90.0);
      clock_.AdvanceTimeMilliseconds(1);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      proxy_->OnReceiveRates(0, 0);
      proxy_->OnRoundTripTimes(i, i);
      proxy_->GetStats();
    }
  });
  for (std::thread& thread : threads) thread.join();
  const VideoReceiveStream::Stats stats = proxy_->GetStats();
  EXPECT_EQ(stats.frames_decoded, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(stats.frames_rendered, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(stats.frame_counts.key_frames + stats.frame_counts.delta_frames, kFrames);
  EXPECT_EQ(stats.qp_sum, absl::optional<uint64_t>(20 * kFrames));
}

}  // namespace
}  // namespace webrtc
