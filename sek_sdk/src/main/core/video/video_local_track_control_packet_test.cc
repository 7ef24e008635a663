#include "sek_sdk/src/main/core/video/video_local_track_control_packet.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/utils/utilities_context.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

// The stream manager's sender: hands each packet to the nodes registered.
class ManagerSender : public IMediaControlPacketSender {
 public:
  void addReceiver(IMediaControlPacketNodeReceiver* r) override {
    std::lock_guard<std::mutex> lock(mutex);
    receivers.push_back(r);
  }
  void removeReceiver(IMediaControlPacketNodeReceiver* r) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = receivers.begin(); it != receivers.end(); ++it) {
      if (*it == r) {
        receivers.erase(it);
        return;
      }
    }
  }
  void broadcast(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto* r : receivers) {
      r->onBroadcastMediaControlPacket(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
    }
  }
  size_t registered() {
    std::lock_guard<std::mutex> lock(mutex);
    return receivers.size();
  }
  std::mutex mutex;
  std::vector<IMediaControlPacketNodeReceiver*> receivers;
};

class LocalVideoTrackControlPacketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }

  std::vector<std::string> broadcasts() {
    std::lock_guard<std::mutex> lock(connection_.mutex);
    std::vector<std::string> out;
    for (const MediaControlRecord& r : connection_.broadcasts) out.push_back(r.payload);
    return out;
  }

  testing::FakeVideoConnection connection_;
  VideoNodeNetworkSink network_{&connection_};
  std::shared_ptr<ManagerSender> sender_ = std::make_shared<ManagerSender>();
};

// Publishing makes the node and sends; a repeated attach keeps it and only
// changes the network; unpublishing drops it; the next publish makes a new
// one; destruction while published unregisters it.
TEST_F(LocalVideoTrackControlPacketTest, NodeLivesFromAttachToDetach) {
  auto track = LocalVideoTrackControlPacketImpl::create(sender_, 3);
  EXPECT_FALSE(track->hasNode());
  EXPECT_EQ(0u, sender_->registered());
  ASSERT_TRUE(track->attach(&network_));
  EXPECT_EQ(1u, sender_->registered());
  sender_->broadcast("one");
  ASSERT_TRUE(track->attach(nullptr)) << "no network: nothing goes out";
  EXPECT_EQ(1u, sender_->registered()) << "the same node";
  sender_->broadcast("lost");
  ASSERT_TRUE(track->attach(&network_));
  sender_->broadcast("two");
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), broadcasts());

  ASSERT_TRUE(track->detach());
  EXPECT_FALSE(track->hasNode());
  EXPECT_EQ(0u, sender_->registered());
  sender_->broadcast("after detach");
  EXPECT_TRUE(track->detach()) << "twice";
  ASSERT_TRUE(track->attach(&network_));
  EXPECT_EQ(1u, sender_->registered());
  sender_->broadcast("three");
  track = nullptr;
  EXPECT_EQ(0u, sender_->registered());
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), broadcasts());
  EXPECT_EQ(0, LocalVideoTrackControlPacketImpl::create(sender_)->getState());
}

// The track does not keep the manager's sender alive; while published the
// node does, and an attach after the sender is gone sends nothing.
TEST_F(LocalVideoTrackControlPacketTest, SenderHeldWeaklyByTheTrack) {
  auto track = LocalVideoTrackControlPacketImpl::create(sender_, 4);
  std::weak_ptr<ManagerSender> watch = sender_;
  ASSERT_TRUE(track->attach(&network_));
  std::shared_ptr<ManagerSender> manager = std::move(sender_);
  manager->broadcast("kept");
  std::weak_ptr<ManagerSender> held = manager;
  manager.reset();
  EXPECT_FALSE(held.expired()) << "the published node holds it";
  ASSERT_TRUE(track->detach());
  EXPECT_TRUE(watch.expired()) << "the track alone does not";
  EXPECT_TRUE(track->attach(&network_));
  EXPECT_FALSE(track->hasNode());
  EXPECT_TRUE(track->detach());
  EXPECT_EQ((std::vector<std::string>{"kept"}), broadcasts());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
