// Twelve SDK connections (four under AddressSanitizer) join one channel
// through the access-point, gateway and relay stand-ins with the real media
// makers installed; each publishes a tone of its own and a 640x360 pattern
// whose corner names it, and each renders every other's video and hears
// every other's audio. Kept out of the ThreadSanitizer set: there, twelve
// encoders and 132 decoders run far too slowly.

#include <chrono>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "testing/join/channel_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOVIX_CHANNEL_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QOVIX_CHANNEL_UNDER_ASAN 1
#endif

namespace qovix {
namespace testing {
namespace {

// Under AddressSanitizer every packet's road costs several times over, and
// the twelve users' received packets (11,000 a second) outrun the one major
// worker of a shared machine; four users take the same road there.
#ifdef QOVIX_CHANNEL_UNDER_ASAN
constexpr size_t kUsers = 4;
#else
constexpr size_t kUsers = 12;
#endif
// A lower frame rate and link rate than a call's keep the 132 decoders and
// the major worker (every received packet of the twelve) within two cores
// of a debug build; the road is the same.
constexpr int kFps = 5;
constexpr int64_t kLinkBps = 200000;

class FullChannelTest : public ::testing::Test {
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
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path(), "m2-channel-app", true);
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    channel_.reset();
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_channel"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ChannelExchange> channel_;
};

// Every one of twelve users gets every other's video, decoded whole enough
// that its corner names the right sender, at the sent size, and plays every
// other's tone at about the level sent.
TEST_F(FullChannelTest, EachUserGetsEveryOthersAudioAndVideo) {
  channel_ = std::make_unique<ChannelExchange>(service_->service());
  ASSERT_EQ(channel_->prepare(channelUsers(kUsers, 2001), folder_.path(), kFps), "");
  channel_->setLinkRate(kLinkBps);
  ASSERT_EQ(channel_->joinAndPublish(kChannel), "");
  const bool got =
      channel_->run(std::chrono::seconds(90), std::chrono::seconds(2), /*min_frames=*/5,
                    /*min_windows=*/5);
  size_t pairs = 0;
  for (const ChannelPair& p : channel_->pairs()) {
    SCOPED_TRACE(std::to_string(p.uid) + " from " + std::to_string(p.fromUid));
    ++pairs;
    EXPECT_GE(p.markedFrames, 5u) << p.frames << " rendered";
    EXPECT_TRUE(p.sizesRight);
    EXPECT_GE(p.toneWindows, 5u) << p.audioFrames << " audio frames played";
    // Against the level sent.
    EXPECT_GT(p.toneLevel, 0.5);
    EXPECT_LT(p.toneLevel, 1.5);
  }
  EXPECT_EQ(pairs, kUsers * (kUsers - 1));
  EXPECT_TRUE(got);
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
