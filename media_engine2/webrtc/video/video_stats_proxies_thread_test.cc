#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/receive_statistics_proxy.h"
#include "media_engine2/webrtc/video/send_statistics_proxy.h"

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

// The encoder's queue, the pacer, the module process thread and a reader.
TEST(SendStatisticsProxyThreadTest, CalledFromFourThreads) {
  constexpr int kFrames = 2000;
  constexpr uint32_t kSsrc = 17;
  SimulatedClock clock(kStartMs * 1000);
  VideoSendStream::Config config(nullptr);
  config.rtp.payload_name = "VP8";
  config.rtp.ssrcs = {kSsrc};
  SendStatisticsProxy proxy(&clock, config, VideoEncoderConfig::ContentType::kRealtimeVideo);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      proxy.OnFrameCaptured(640, 360);
      EncodedImage image;
      image.rtp_timestamp = static_cast<uint32_t>(i * 3000);
      image.qp_ = 10;
      CodecSpecificInfo info;
      info.codecType = kVideoCodecVP8;
      proxy.OnEncodedFrameSent(image, &info);
      proxy.OnEncodeTimeMeasured(5, 40);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      StreamDataCounters counters;
      counters.transmitted.AddPacket(1000 + i, 12, 0);
      proxy.DataCountersUpdated(counters, kSsrc);
      proxy.Notify(1000, 0, kSsrc);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      proxy.RtcpPacketTypesCounterUpdated(kSsrc, RtcpPacketTypeCounter());
      proxy.SendSideDelayUpdated(i, i, kSsrc);
      proxy.OnEncoderTargetRate(i % 2 == 0 ? 100000 : 0);
      clock.AdvanceTimeMilliseconds(1);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      proxy.GetStats();
      proxy.UpdateFrameIntervalVariation();
    }
  });
  for (std::thread& thread : threads) thread.join();
  const VideoSendStream::Stats stats = proxy.GetStats();
  EXPECT_EQ(stats.frames_encoded, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(stats.qp_sum, absl::optional<uint64_t>(10 * kFrames));
  EXPECT_EQ(stats.substreams.at(kSsrc).max_delay_ms, kFrames - 1);
}

}  // namespace
}  // namespace webrtc
