#include "sek_sdk/src/main/core/remote_peer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/peer_test_support.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/receive_stats/peer_receive_window.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/fake_clock.h"

namespace qovix {
namespace rtc {
namespace {

class RemotePeerTest : public PeerTestBase {
 protected:
  std::unique_ptr<RemotePeer> makePeer(const std::string& account = "alice") {
    return std::make_unique<RemotePeer>(context_, account, nullptr, clock_.source());
  }
};

TEST_F(RemotePeerTest, AudioNotWantedIsDroppedYetCountsAsActivityAndOnline) {
  auto peer = makePeer();
  peer->setAudioSubscribed(false, RemotePeer::kScope);
  EXPECT_EQ(peer->audioState(), 3);
  RemoteAudioPacket packet = audioPacket(kAlice, 1);
  packet.receiveMs = 777;
  EXPECT_EQ(peer->onAudioPacket(packet), 1);
  EXPECT_TRUE(peer->isOnline());
  EXPECT_EQ(peer->lastActivityMs(), 777);
  EXPECT_EQ(events_.count("online"), 1);
  EXPECT_EQ(packet.flags & kPacketAccepted, 0);
  // A second packet does not come online again.
  EXPECT_EQ(peer->onAudioPacket(packet), 1);
  EXPECT_EQ(events_.count("online"), 1);
}

TEST_F(RemotePeerTest, DuplicateFilterIsSkippedOnlyForCodecs98To100) {
  // Channel profile 0 lets packets through the receive window, so the
  // duplicate filter alone decides.
  setInt("rtc.channel_profile", 0);
  struct Case {
    uint8_t codec;
    int32_t second;
  };
  for (const Case& c : {Case{97, 1}, Case{98, 0}, Case{99, 0}, Case{100, 0}, Case{101, 1}}) {
    auto peer = makePeer();
    peer->setAudioSubscribed(true, RemotePeer::kScope);
    RemoteAudioPacket first = audioPacket(kAlice, 10, c.codec);
    RemoteAudioPacket again = first;
    EXPECT_EQ(peer->onAudioPacket(first), 0) << int(c.codec);
    EXPECT_NE(first.flags & kPacketAccepted, 0);
    EXPECT_EQ(peer->onAudioPacket(again), c.second) << int(c.codec);
  }
}

TEST_F(RemotePeerTest, UnpublishingWhileNotWantedKeepsStateThree) {
  auto peer = makePeer();
  peer->setAudioSubscribed(false, RemotePeer::kScope);
  EXPECT_TRUE(peer->setAudioPublished(false));
  EXPECT_EQ(peer->audioState(), 3);
  EXPECT_EQ(peer->audioStopReason(), 1);
  EXPECT_EQ(events_.last("audioMuted"), "1001,1");
  EXPECT_FALSE(peer->setAudioPublished(false));
  // Wanted again, then unpublished: stopped by the user.
  peer->setAudioSubscribed(true, RemotePeer::kScope);
  EXPECT_TRUE(peer->setAudioPublished(true));
  EXPECT_EQ(peer->audioState(), 2);
  EXPECT_TRUE(peer->setAudioPublished(false));
  EXPECT_EQ(peer->audioState(), 4);
  EXPECT_EQ(peer->audioStopReason(), 2);
  EXPECT_EQ(events_.last("audioStopped"), "1001,1");
}

TEST_F(RemotePeerTest, SubscriptionEventsOnUnchangedAndChangedValues) {
  auto peer = makePeer();
  // Construction announced the initial code (audio 1 + video of type 0: 4)
  // with the user's uid.
  ASSERT_EQ(events_.all("subscriptionChanged").size(), 1u);
  EXPECT_EQ(events_.last("subscriptionChanged"), "1001,0,5,4");
  events_.clear();

  peer->setAudioSubscribed(true, RemotePeer::kScope);  // stored value: "again"
  EXPECT_EQ(events_.all("audioSubscription"), std::vector<std::string>{"1001,0"});
  EXPECT_TRUE(events_.all("subscriptionChanged").empty());
  peer->setAudioSubscribed(false, RemotePeer::kScope);  // a change: no repeat event
  EXPECT_EQ(events_.all("audioSubscription").size(), 1u);
  EXPECT_EQ(events_.last("subscriptionChanged"), "1001,5,4,4");

  peer->setVideoStreamType(1, RemotePeer::kScope);
  peer->setVideoStreamType(1, RemotePeer::kScope);
  EXPECT_EQ(events_.all("streamType"), std::vector<std::string>{"1001,1"});
  EXPECT_EQ(events_.last("subscriptionChanged"), "1001,4,2,4");
  uint8_t type = 0;
  EXPECT_TRUE(peer->videoStreamTypeWanted(type));
  EXPECT_EQ(type, 1);
}

TEST_F(RemotePeerTest, FirstAudioIsLoggedAgainAfterAStop) {
  auto peer = makePeer();
  peer->setAudioSubscribed(true, RemotePeer::kScope);
  RemoteAudioPacket a = audioPacket(kAlice, 1);
  RemoteAudioPacket b = audioPacket(kAlice, 2);
  RemoteAudioPacket c = audioPacket(kAlice, 3);
  EXPECT_EQ(peer->onAudioPacket(a), 0);
  EXPECT_EQ(peer->onAudioPacket(b), 0);
  EXPECT_EQ(events_.all("firstAudio").size(), 1u);
  peer->setAudioPublished(false);
  EXPECT_FALSE(peer->flag(kFlagFirstAudio));
  peer->setAudioPublished(true);
  EXPECT_EQ(peer->onAudioPacket(c), 0);
  EXPECT_EQ(events_.all("firstAudio").size(), 2u);
}

TEST_F(RemotePeerTest, EmptyDataStreamPayloadRemovesTheReceiver) {
  auto peer = makePeer();
  DataStreamPacket empty = dataPacket(kAlice, 5, 1, "");
  EXPECT_EQ(peer->onDataStreamPacket(empty), 1);
  EXPECT_TRUE(events_.all("firstData").empty());  // only a payload counts
  EXPECT_EQ(peer->onDataStreamPacket(dataPacket(kAlice, 5, 1, "x")), 0);
  EXPECT_TRUE(peer->hasDataStream(5));
  EXPECT_EQ(events_.all("firstData"), std::vector<std::string>{"1001,5"});
  EXPECT_EQ(peer->onDataStreamPacket(dataPacket(kAlice, 5, 2, "")), 1);
  EXPECT_FALSE(peer->hasDataStream(5));
  EXPECT_EQ(peer->onDataStreamPacket(dataPacket(kAlice, 6, 1, "y")), 0);
  EXPECT_EQ(events_.all("firstData").size(), 1u);
}

TEST_F(RemotePeerTest, DataStreamsPerPeerAreCapped) {
  auto peer = makePeer();
  for (uint16_t id = 1; id <= RemotePeer::kMaxDataStreams; ++id) {
    EXPECT_EQ(peer->onDataStreamPacket(dataPacket(kAlice, id, 1, "x")), 0);
  }
  EXPECT_EQ(peer->onDataStreamPacket(dataPacket(kAlice, 100, 1, "x")), 1);
  EXPECT_EQ(peer->dataStreamCount(), RemotePeer::kMaxDataStreams);
  // Known streams still flow.
  EXPECT_EQ(peer->onDataStreamPacket(dataPacket(kAlice, 3, 2, "x")), 0);
}

// The numbers of every uri-120 message, decoded field by field.
struct RexferMessage {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peer = 0;
  uint16_t stream = 0;
  std::vector<uint32_t> missing;
  uint32_t time = 0;
};

RexferMessage decodeRexfer(const std::string& bytes) {
  commons::Unpacker in(bytes);
  RexferMessage m;
  EXPECT_EQ(in.getUint16(), bytes.size());
  EXPECT_EQ(in.getUint16(), 1);
  EXPECT_EQ(in.getUint16(), 120);
  m.cid = in.getUint32();
  m.uid = in.getUint32();
  m.peer = in.getUint32();
  m.stream = in.getUint16();
  uint16_t count = in.getUint16();
  for (uint16_t i = 0; i < count; ++i) m.missing.push_back(in.getUint32());
  m.time = in.getUint32();
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.remaining(), 0u);
  return m;
}

TEST_F(RemotePeerTest, RetransmissionRequestsAreSplitAt256Numbers) {
  std::vector<uint32_t> missing;
  for (uint32_t seq = 1; seq <= 300; ++seq) missing.push_back(seq * 3);
  std::vector<std::string> messages =
      RemotePeer::buildRexferRequests(77, 5, kAlice, 0x4001, missing, 1234);
  ASSERT_EQ(messages.size(), 2u);
  RexferMessage first = decodeRexfer(messages[0]);
  RexferMessage second = decodeRexfer(messages[1]);
  EXPECT_EQ(first.missing.size(), 256u);
  EXPECT_EQ(second.missing.size(), 44u);
  EXPECT_EQ(first.cid, 77u);
  EXPECT_EQ(first.uid, 5u);
  EXPECT_EQ(first.peer, kAlice);
  EXPECT_EQ(first.stream, 0x4001);
  EXPECT_EQ(second.time, 1234u);
  first.missing.insert(first.missing.end(), second.missing.begin(), second.missing.end());
  EXPECT_EQ(first.missing, missing);
  EXPECT_TRUE(RemotePeer::buildRexferRequests(77, 5, kAlice, 1, {}, 0).empty());
}

TEST_F(RemotePeerTest, RetransmitWaitFollowsThePeerRoundTrip) {
  context_.setChannelId(77);
  context_.setLocalUid(5);
  struct Case {
    uint16_t rtt;
    uint64_t wait;
  };
  for (const Case& c : {Case{33, 100}, Case{34, 102}}) {
    auto peer = makePeer();
    peer->setPeerRtt(c.rtt);
    manager_.serverMessages.clear();
    EXPECT_EQ(peer->onDataStreamPacket(dataPacket(kAlice, 0x4001, 1, "a")), 0);
    EXPECT_EQ(peer->onDataStreamPacket(dataPacket(kAlice, 0x4001, 4, "d")), 1);  // 2, 3 missing
    peer->sendDataStreamRetransmitRequests(clock_.now);
    ASSERT_EQ(manager_.serverMessages.size(), 1u) << c.rtt;
    RexferMessage m = decodeRexfer(manager_.serverMessages[0]);
    EXPECT_EQ(m.missing, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(m.cid, 77u);
    EXPECT_EQ(m.uid, 5u);
    EXPECT_EQ(m.time, static_cast<uint32_t>(clock_.now));
    uint64_t start = clock_.now;
    clock_.now = start + c.wait - 1;
    peer->sendDataStreamRetransmitRequests(clock_.now);
    EXPECT_EQ(manager_.serverMessages.size(), 1u) << c.rtt;
    clock_.now = start + c.wait;
    peer->sendDataStreamRetransmitRequests(clock_.now);
    EXPECT_EQ(manager_.serverMessages.size(), 2u) << c.rtt;
  }
}

TEST_F(RemotePeerTest, OfflineReasonsAreNamed) {
  auto peer = makePeer();
  struct Case {
    int32_t reason;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "quit"}, Case{1, "dropped"}, Case{2, "become audience"}, Case{7, "unknown"}}) {
    peer->setOffline(c.reason);
    EXPECT_EQ(events_.last("offline"),
              "1001," + std::string(c.text) + "," + std::to_string(c.reason));
  }
  EXPECT_FALSE(peer->isOnline());
}

TEST_F(RemotePeerTest, IdleComparesWholeTimes) {
  auto peer = makePeer();
  EXPECT_FALSE(peer->isIdle(clock_.now + 100000, 10));  // no activity yet
  RemoteSequencedPacket packet;
  packet.uid = kAlice;
  packet.receiveMs = 5000;
  peer->onSequencedPacket(packet);
  EXPECT_FALSE(peer->isIdle(5100, 100));
  EXPECT_TRUE(peer->isIdle(5101, 100));
  // 2^32 + 5 ms later: the low words alone would say 5.
  EXPECT_TRUE(peer->isIdle(5000 + (uint64_t{1} << 32) + 5, 100));
}

TEST_F(RemotePeerTest, VideoOfAnotherStreamKindIsRefusedWhenFlagged) {
  auto peer = makePeer();
  peer->setVideoSubscribed(true, RemotePeer::kScope);
  RemoteVideoPacket packet = videoPacket(kAlice, 1, /*kind=*/1);
  packet.flags = kPacketNoStreamFlag;
  EXPECT_EQ(peer->onVideoPacket(packet), 1);  // wanted kind is 0
  packet.flags = 0;
  EXPECT_EQ(peer->onVideoPacket(packet), 0);
  EXPECT_EQ(peer->videoStreamKind(), 1);
  EXPECT_EQ(peer->videoState(), 2);
  EXPECT_EQ(events_.all("firstVideo").size(), 1u);
  EXPECT_NE(peer->onVideoPacket(packet), 0);  // a duplicate
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
