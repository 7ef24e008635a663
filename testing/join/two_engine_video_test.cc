// Two SDK connections join one channel through the access-point, gateway and
// relay stand-ins with the real media makers installed and video on; each
// pushes its own moving pattern through a custom-frame track and renders the
// other's. Kept out of the ThreadSanitizer set: there, H.264 encoding and
// decoding run too slowly to render the frames this case asks for.

#include <chrono>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/engine/connection_media.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

// Both sides push their pattern (6 s at 15 fps) through a custom-frame
// track: encoder node, the call's send stream, the connection's video
// records, the relay, the other connection's video stream manager, its
// call, the decoder node and the remote track's renderer. Each sees the
// other's pattern at its size and quality, and hears of its first decoded
// frame with the sender's uid and size.
class TwoEngineVideoTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 6 * kVideoFps;

  // The encoder's set-up does not hang on how this machine reports its
  // processor clock.
  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }

  void SetUp() override {
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path(), "m2-video-app", true);
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    video_.reset();
    tones_.reset();
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_m2_video"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ToneExchange> tones_;
  std::unique_ptr<VideoExchange> video_;
};

TEST_F(TwoEngineVideoTest, EachSideSeesTheOthersPatternThroughTheRelay) {
  tones_ = std::make_unique<ToneExchange>(service_->service());
  video_ = std::make_unique<VideoExchange>(service_->service());
  ASSERT_EQ(tones_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(video_->prepare(tones_.get(), folder_.path(), kFrames), "");
  ASSERT_EQ(tones_->joinAndPublish(kChannel), "");
  ASSERT_EQ(video_->publish(), "");
  video_->run(nullptr, std::chrono::seconds(10));

  // The relay carried both directions as video records, each as its table
  // has it.
  EXPECT_GT(servers_.relay().count(rtc::kKemVideoHeaderPacketUri), kFrames);
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
  for (int k = 0; k < 2; ++k) {
    const VideoReceipt r = video_->receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    ASSERT_GT(r.rendered, 0u);
    EXPECT_TRUE(r.sizesRight) << "first frame " << r.width << "x" << r.height;
    // Every frame after the first key frame, bar a few.
    EXPECT_GE(r.paired * 100, r.expected * 90)
        << r.paired << " of " << r.expected << " paired, " << r.rendered << " rendered";
    EXPECT_GE(r.averagePsnr, 32.0) << "worst " << r.worstPsnr;
    EXPECT_EQ(r.firstDecodedUid, r.fromUid);
    EXPECT_EQ(r.firstDecodedWidth, kVideoWidth);
    EXPECT_EQ(r.firstDecodedHeight, kVideoHeight);
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
