// An SDK call's send side runs the media engine's congestion controller.
// Two calls made by the media engine manager: an encoder node on call A
// sends a moving picture over an in-process wire to a decoder node on call
// B, whose transport-wide feedback travels back over the other wire. Nothing
// here announces a rate: the target A's controller draws from that feedback
// reaches the call, its bitrate allocator and the encoder.

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "sek_sdk/src/engine_adapter/engine/call_loop_test_support.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/engine_adapter/engine/transport_controller_send_wrapper.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 15;
constexpr int32_t kStartBps = 150000;
constexpr int32_t kMaxBps = 1500000;
// The built-in controller, which reads the per-packet feedback.
constexpr int32_t kBuiltInController = 1;
constexpr int32_t kTransportWideCc = 2;
// Frames pushed at most before giving up: a minute and a half.
constexpr int kFrameLimit = 90 * kFps;
// Frames pushed while the feedback is held back: three seconds.
constexpr int kWithheldFrames = 3 * kFps;

// Decoded frames are not looked at here.
class DiscardingSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame&) override {}
};

struct LoopOutcome {
  int encoderTargetBps = 0;
  int sendBandwidthBps = 0;
  int rtcpBack = 0;
};

// Pushes frames through A to B until the encoder is asked for more than
// the start rate or `frames` have gone; B's RTCP reaches A only when
// `feedback` is set.
LoopOutcome runLoop(bool feedback, int frames) {
  LoopOutcome outcome;
  MediaEngineManagerImpl manager;
  ::qovix::testing::LoopCall a(&manager, kStartBps, kMaxBps, kBuiltInController);
  ::qovix::testing::LoopCall b(&manager, kStartBps, kMaxBps, kBuiltInController);
  EXPECT_NE(a.builder, nullptr);
  EXPECT_NE(b.builder, nullptr);
  if (a.builder == nullptr || b.builder == nullptr) return outcome;
  // The manager's calls run the real controller, made with the call's rates.
  auto* controller =
      dynamic_cast<TransportControllerSendWrapper*>(a.call->GetSendTransportController());
  EXPECT_NE(controller, nullptr);
  if (controller == nullptr) return outcome;
  EXPECT_NE(controller->packet_sender(), nullptr);
  EXPECT_EQ(controller->startBitrateBps(), kStartBps);

  ::qovix::testing::LoopWire forward(&b, true);
  ::qovix::testing::LoopWire back(&a, feedback);
  DiscardingSink renderer;
  auto decoder = std::make_shared<VideoDecoderNode>(nullptr, false, 107);
  decoder->setRenderer(&renderer);
  decoder->setRtcpOutput(&back);
  decoder->start();  // a receiver node sends RTCP only while started
  ReceivePipelineParams receive;
  receive.remoteSsrc = 0x1001;
  receive.localSsrc = 0x2002;
  receive.builder = b.builder;
  receive.ccType = kTransportWideCc;
  EXPECT_EQ(decoder->createReceivePipeline(receive), 0);

  auto source = std::make_shared<::qovix::testing::CountingNode>(nullptr, nullptr);
  source->start();
  auto encoder = std::make_shared<VideoEncoderNode>(nullptr, 0);
  encoder->setSources({source});
  encoder->setTransport(&forward);
  EncoderNodeConfiguration config;
  config.width = kWidth;
  config.height = kHeight;
  config.frameRate = kFps;
  config.bitrate = kMaxBps;
  EXPECT_EQ(encoder->feedEncoderConfig(config), 0);
  SendPipelineParams send;
  send.builder = a.builder;
  send.ccType = kTransportWideCc;
  EXPECT_EQ(encoder->createSendPipeline(send), 0);
  if (encoder->sendStream(0) != nullptr) {
    // The node picks the SSRC; the receive side is told it.
    if (encoder->ssrc(0) != receive.remoteSsrc) {
      receive.remoteSsrc = encoder->ssrc(0);
      EXPECT_EQ(decoder->createReceivePipeline(receive), 0);
    }
    // The source's own clock: one frame every 1/15 s.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames && outcome.encoderTargetBps <= kStartBps; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kFps));
      source->OnFrame(::qovix::testing::movingPicture(i, kWidth, kHeight, kFps));
      outcome.encoderTargetBps = encoder->sendStream(0)->getStats().target_media_bitrate_bps;
    }
  } else {
    ADD_FAILURE() << "no send stream";
  }
  outcome.sendBandwidthBps = a.call->CollectStats().send_bandwidth_bps;
  EXPECT_TRUE(forward.drain());
  EXPECT_TRUE(back.drain());
  outcome.rtcpBack = back.rtcp();
  encoder->destroySendPipeline();
  decoder->destroyReceivePipeline();
  decoder->stop();
  return outcome;
}

class CallRateLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() { VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr); }
};

TEST_F(CallRateLoopTest, FeedbackFromThePeerRaisesTheTargetTheEncoderSees) {
  const LoopOutcome outcome = runLoop(true, kFrameLimit);
  EXPECT_GT(outcome.encoderTargetBps, kStartBps);
  EXPECT_LE(outcome.encoderTargetBps, kMaxBps);
  // The call holds the controller's estimate (it may have moved on since).
  EXPECT_GT(outcome.sendBandwidthBps, 0);
  EXPECT_GT(outcome.rtcpBack, 0);
}

// The same loop with B's feedback held back: the controller has nothing
// to raise the rate on, so the encoder stays at the start rate.
TEST_F(CallRateLoopTest, WithoutFeedbackTheTargetStaysAtTheStartRate) {
  const LoopOutcome outcome = runLoop(false, kWithheldFrames);
  EXPECT_GT(outcome.encoderTargetBps, 0);
  EXPECT_LE(outcome.encoderTargetBps, kStartBps);
  EXPECT_GT(outcome.rtcpBack, 0);  // it was sent, not carried
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
