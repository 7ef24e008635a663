#include "sek_sdk/src/main/core/video/video_local_track_control_packet.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/main/core/video/video_control_packet_sender.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/log_capture.h"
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

const uint8_t* bytesOf(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class RecordingNode : public IMediaControlPacketNodeReceiver {
 public:
  void onPeerMediaControlPacket(const std::string& user_id, const uint8_t* packet,
                                size_t length) override {
    calls.push_back("peer " + user_id + " " +
                    std::string(reinterpret_cast<const char*>(packet), length));
  }
  void onBroadcastMediaControlPacket(const uint8_t* packet, size_t length) override {
    calls.push_back("broadcast " + std::string(reinterpret_cast<const char*>(packet), length));
  }
  std::vector<std::string> calls;
};

TEST(VideoControlPacketSenderTest, PacketArgumentsAreCheckedAndEachNodeGetsThemOnce) {
  VideoControlPacketSender sender;
  RecordingNode node;
  EXPECT_EQ(0, sender.sendPeerMediaControlPacket("7", bytesOf("p"), 1));  // no node
  sender.addReceiver(&node);
  sender.addReceiver(&node);
  sender.addReceiver(nullptr);
  EXPECT_EQ(sender.receiverCount(), 1u);
  struct Case {
    const char* user;
    const uint8_t* packet;
    size_t length;
    int result;
  } cases[] = {
      {nullptr, bytesOf("p"), 1, -2}, {"", bytesOf("p"), 1, -2},  {"7", nullptr, 1, -2},
      {"7", bytesOf("p"), 0, -2},     {"7", bytesOf("pq"), 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, sender.sendPeerMediaControlPacket(c.user, c.packet, c.length));
  }
  EXPECT_EQ(-2, sender.sendBroadcastMediaControlPacket(nullptr, 1));
  EXPECT_EQ(0, sender.sendBroadcastMediaControlPacket(bytesOf("b"), 1));
  EXPECT_EQ((std::vector<std::string>{"peer 7 pq", "broadcast b"}), node.calls);
  sender.removeReceiver(&node);
  EXPECT_EQ(0, sender.sendBroadcastMediaControlPacket(bytesOf("c"), 1));
  EXPECT_EQ(node.calls.size(), 2u);
}

TEST(VideoControlPacketSenderTest, RefusedPacketsAreNotTracedAndOnlyThreeAre) {
  testing::LogCapture capture(0xFFFF);
  VideoControlPacketSender::peer_trace_calls_.store(0);
  VideoControlPacketSender sender;
  sender.sendPeerMediaControlPacket("7", bytesOf("p"), 0);
  for (int i = 0; i < 5; ++i) sender.sendPeerMediaControlPacket("7", bytesOf("p"), 1);
  const std::string& api = capture.apiText();
  EXPECT_EQ(3, occurrences(api, "sendPeerMediaControlPacket(this:")) << api;
  EXPECT_EQ(1, occurrences(api, "... (ignore to avoid too many logs)")) << api;
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
