// Two engines of one process, each made by createQovixRtcEngine() and driven
// through its own operations and media interface, push their tones and
// moving patterns through pushAudioFrame() and pushVideoFrame() and render
// each other's through their video frame observers (see
// engine_media_exchange.h). Kept out of the ThreadSanitizer set, as the
// other video cases: there, H.264 runs too slowly.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/video_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kFrames = 6 * kVideoFps;

class TwoEngineFacadeVideoTest : public ::testing::Test {
 protected:
  // The encoder's set-up does not hang on how this machine reports its
  // processor clock.
  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }

  void SetUp() override {
    ASSERT_TRUE(servers_.start());
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
  }
  void TearDown() override {
    exchange_.stop();
    platform::setContextProvider(nullptr);
    spdlog::shutdown();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_facade_video"};
  JoinStandIns servers_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  EngineMediaExchange exchange_;
};

// Each engine pushes 6 s of its pattern and 8 s of its tone; each renders
// the other's pattern at its size and quality through the application's
// frame observer and hears of the other's audio and first decoded frame.
// Frames the pushing thread comes to only when the next is due are let go
// (as a camera would) and not expected.
TEST_F(TwoEngineFacadeVideoTest, EnginesRenderEachOthersPushedPattern) {
  ASSERT_EQ(exchange_.start(folder_.path(), kFrames), "");
  exchange_.run(nullptr);

  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
  EXPECT_GT(servers_.relay().count(rtc::kKemVideoHeaderPacketUri), kFrames / 2);
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    std::printf(
        "uid %u video: %zu of %zu paired (%zu let go), %zu rendered, PSNR %.1f dB "
        "(worst %.1f)\n",
        r.uid, r.paired, r.expected, r.late, r.rendered, r.averagePsnr, r.worstPsnr);
    EXPECT_EQ(r.pushAudioFailures, 0);
    EXPECT_EQ(r.pushVideoFailures, 0);
    EXPECT_TRUE(r.audioDecoding) << ::testing::PrintToString(r.events);
    EXPECT_TRUE(r.firstDecodedRight) << ::testing::PrintToString(r.events);
    ASSERT_GT(r.rendered, 0u);
    EXPECT_EQ(r.strangers, 0u);
    EXPECT_EQ(r.wrongSize, 0u);
    // Every frame pushed after the first rendered one, bar a few.
    EXPECT_GE(r.paired * 100, r.expected * 90)
        << r.paired << " of " << r.expected << " paired, " << r.rendered << " rendered";
    EXPECT_GE(r.averagePsnr, 32.0) << "worst " << r.worstPsnr;
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
