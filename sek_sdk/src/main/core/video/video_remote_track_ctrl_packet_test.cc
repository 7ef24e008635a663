#include "sek_sdk/src/main/core/video/video_remote_track_ctrl_packet.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {
namespace {

class Receiver : public IMediaControlPacketReceiver {
 public:
  bool onMediaControlPacketReceived(const uint8_t* packet, size_t length) override {
    packets.emplace_back(reinterpret_cast<const char*>(packet), length);
    return true;
  }
  std::vector<std::string> packets;
};

class CtrlPacketTrackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void SetUp() override {
    track_ = ::rtc::scoped_refptr<RemoteVideoTrackCtrlPacketImpl>(
        new ::rtc::RefCountedObject<RemoteVideoTrackCtrlPacketImpl>());
  }
  RemoteVideoTrackAttachInfo attachInfo() {
    RemoteVideoTrackAttachInfo info;
    info.source = source_;
    return info;
  }
  // The packet, then whatever the track's worker has to deliver.
  void deliver(const std::string& bytes) {
    source_->deliverRtcpPacket(bytes, true);
    commons::utilitiesContext()
        ->threadPool->getOrCreateWorker(RemoteVideoTrackCtrlPacketImpl::kWorkerName, 0)
        ->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  }

  std::shared_ptr<VideoNodeNetworkSource> source_ =
      std::make_shared<VideoNodeNetworkSource>(nullptr, nullptr);
  ::rtc::scoped_refptr<RemoteVideoTrackCtrlPacketImpl> track_;
};

TEST_F(CtrlPacketTrackTest, ReceiversHearPacketsOnlyWhileAttached) {
  Receiver early;
  Receiver late;
  EXPECT_EQ(0, track_->registerControlPacketReceiver(nullptr));
  EXPECT_EQ(0, track_->registerControlPacketReceiver(&early));
  deliver("before");
  ASSERT_TRUE(track_->attach(attachInfo(), 4));
  deliver("one");
  EXPECT_EQ(0, track_->registerControlPacketReceiver(&late));
  deliver("two");
  EXPECT_EQ(0, track_->registerControlPacketReceiver(&late));
  deliver("three");
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), early.packets)
      << "the node is in the source's set once";
  EXPECT_EQ((std::vector<std::string>{"two", "three"}), late.packets);
  // Registered twice, heard until unregistered twice; the last receiver
  // gone, nothing is heard.
  EXPECT_EQ(0, track_->unregisterControlPacketReceiver(nullptr));
  EXPECT_EQ(0, track_->unregisterControlPacketReceiver(&late));
  deliver("four");
  EXPECT_EQ(0, track_->unregisterControlPacketReceiver(&late));
  deliver("five");
  EXPECT_EQ((std::vector<std::string>{"two", "three", "four"}), late.packets);
  EXPECT_EQ(0, track_->unregisterControlPacketReceiver(&early));
  deliver("six");
  EXPECT_EQ(5u, early.packets.size());
  EXPECT_EQ(0, track_->registerControlPacketReceiver(&early));
  deliver("seven");
  EXPECT_EQ(6u, early.packets.size());
  ASSERT_TRUE(track_->detach({}, 3));
  ASSERT_TRUE(track_->detach({}, 3));
  deliver("after");
  EXPECT_EQ(6u, early.packets.size());
}

TEST_F(CtrlPacketTrackTest, NullSourceAndChainOperations) {
  Receiver receiver;
  track_->registerControlPacketReceiver(&receiver);
  RemoteVideoTrackAttachInfo none;
  EXPECT_TRUE(track_->attach(none, 4));
  deliver("x");
  EXPECT_TRUE(receiver.packets.empty());
  RemoteVideoTrackStats stats;
  VideoTrackInfo info;
  EXPECT_FALSE(track_->getStatistics(stats));
  EXPECT_FALSE(track_->getTrackInfo(info));
  EXPECT_FALSE(track_->addRenderer(nullptr, POSITION_POST_CAPTURER));
  EXPECT_FALSE(track_->addVideoFilter(nullptr, POSITION_POST_CAPTURER));
  EXPECT_EQ(0, track_->getState());
  EXPECT_EQ(-4, track_->registerMediaPacketReceiver(nullptr));
  EXPECT_EQ(-4, track_->registerVideoEncodedImageReceiver(nullptr));
}

// Destroyed while attached: the source no longer reaches the freed node.
TEST_F(CtrlPacketTrackTest, DestructionLetsGoOfTheSource) {
  Receiver receiver;
  track_->registerControlPacketReceiver(&receiver);
  ASSERT_TRUE(track_->attach(attachInfo(), 4));
  deliver("one");
  track_ = nullptr;
  deliver("two");
  EXPECT_EQ((std::vector<std::string>{"one"}), receiver.packets);
}

TEST_F(CtrlPacketTrackTest, NetworkRequestDetaches) {
  Receiver receiver;
  track_->registerControlPacketReceiver(&receiver);
  ASSERT_TRUE(track_->attach(attachInfo(), 4));
  track_->requestDetach();
  deliver("gone");
  EXPECT_TRUE(receiver.packets.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
