#include "sek_sdk/src/main/core/peer_manager.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/peer_test_support.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

class PeerManagerTest : public PeerTestBase {
 protected:
  PeerManagerTest() { context_.setPeerManager(peers_); }

  std::shared_ptr<PeerManager> peers_ =
      std::make_shared<PeerManager>(&context_, true, true, nullptr, clock_.source());
};

TEST_F(PeerManagerTest, RoutesPacketsOnlyToKnownSenders) {
  RemoteAudioPacket from_nobody = audioPacket(0, 1);
  EXPECT_EQ(peers_->onAudioPacket(from_nobody), 1);
  RemoteAudioPacket unknown = audioPacket(4242, 1);
  EXPECT_EQ(peers_->onAudioPacket(unknown), 1);
  EXPECT_EQ(peers_->peerCount(), 0u);

  RemoteAudioPacket known = audioPacket(kAlice, 1);
  EXPECT_EQ(peers_->onAudioPacket(known), 0);
  ASSERT_NE(peers_->findPeer("alice"), nullptr);
  EXPECT_TRUE(peers_->isPeerOnline(kAlice));
  EXPECT_EQ(peers_->onlineCount(), 1);

  struct Case {
    uint16_t stream;
    std::string payload;
    int32_t verdict;
  };
  for (const Case& c : {Case{7, "x", 1}, Case{0x2007, "x", 0}, Case{1, "x", 0}, Case{6, "x", 0},
                        Case{0, "x", 1}, Case{0x2008, "", 1}}) {
    EXPECT_EQ(peers_->onDataStreamPacket(dataPacket(kBob, c.stream, 1, c.payload)), c.verdict)
        << c.stream;
  }
  EXPECT_EQ(peers_->findPeer("bob")->dataStreamCount(), 3u);

  RemoteSequencedPacket sequenced;
  sequenced.uid = kAlice;
  sequenced.check1 = 1;
  EXPECT_EQ(peers_->onSequencedPacket(sequenced), 1);
  sequenced.check1 = 0;
  sequenced.check2 = 1;
  sequenced.uid = 4242;  // not delivered, so no account is needed
  EXPECT_EQ(peers_->onSequencedPacket(sequenced), 0);
  sequenced.check2 = 0;
  sequenced.uid = kAlice;
  EXPECT_EQ(peers_->onSequencedPacket(sequenced), 0);
  EXPECT_EQ(peers_->onSequencedPacket(sequenced), 1);  // the same number again
}

TEST_F(PeerManagerTest, PerUserChoicesKeepOfflinePeersUntilTheyMatchTheDefaults) {
  // Subscribing to the default choice keeps nothing.
  EXPECT_EQ(peers_->subscribeAudio("alice"), 0);
  EXPECT_EQ(peers_->findPeer("alice"), nullptr);
  // A different choice is kept while the user is away.
  EXPECT_EQ(peers_->unsubscribeAudio("bob"), 0);
  std::shared_ptr<RemotePeer> bob = peers_->findPeer("bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_FALSE(bob->isOnline());
  EXPECT_EQ(bob->audioState(), 3);
  peers_->sweep();
  EXPECT_NE(peers_->findPeer("bob"), nullptr);
  // The default becomes bob's choice: the sweep drops him.
  EXPECT_EQ(peers_->unsubscribeAllAudio(), 0);
  EXPECT_FALSE(peers_->autoSubscribeAudio());
  EXPECT_EQ(peers_->findPeer("bob"), nullptr);
  EXPECT_TRUE(context_.parameters().audio.mutePeers.value());
  // New peers take the defaults.
  RemoteAudioPacket packet = audioPacket(kBob, 1);
  EXPECT_EQ(peers_->onAudioPacket(packet), 1);  // not wanted
  bool wanted = true;
  ASSERT_TRUE(peers_->findPeer("bob")->audioSubscription(wanted));
  EXPECT_FALSE(wanted);
  EXPECT_EQ(peers_->subscribeAudio(""), -1);
  peers_->clear();
  EXPECT_EQ(peers_->peerCount(), 0u);
  EXPECT_TRUE(peers_->autoSubscribeAudio());
}

TEST_F(PeerManagerTest, SubscriptionsWriteTheirParameters) {
  EXPECT_EQ(peers_->unsubscribeAudio("alice"), 0);
  EXPECT_EQ(context_.parameters().audio.mutePeer.value().uid, kAlice);
  EXPECT_TRUE(context_.parameters().audio.mutePeer.value().value);
  VideoSubscriptionOptions options;
  options.type = 1;
  options.encodedFrameOnly = true;
  EXPECT_EQ(peers_->unsubscribeVideo("bob", options), 0);
  EXPECT_EQ(context_.parameters().video.mutePeer.value().uid, kBob);
  EXPECT_TRUE(context_.parameters().video.mutePeer.value().value);
  EXPECT_EQ(context_.parameters().video.setRemoteVideoStream.value().uid, kBob);
  EXPECT_EQ(context_.parameters().video.setRemoteVideoStream.value().value, 1);
  bool encoded = false;
  EXPECT_EQ(peers_->encodedOnly("bob", encoded), 0);
  EXPECT_TRUE(encoded);
  EXPECT_EQ(peers_->encodedOnly("carol", encoded), -2);
  EXPECT_EQ(peers_->setEncodedOnly("carol", true), -2);
  // No peer, no parameter.
  peers_->setRemoteVideoStreamType("carol", 0);
  EXPECT_EQ(context_.parameters().video.setRemoteVideoStream.value().uid, kBob);
  EXPECT_EQ(peers_->findPeer("carol"), nullptr);
  EXPECT_EQ(peers_->unsubscribeAllVideo(options), 0);
  EXPECT_TRUE(context_.parameters().video.mutePeers.value());
  EXPECT_TRUE(peers_->encodedOnlyAll());
}

TEST_F(PeerManagerTest, CollectsEachUsersStreamMask) {
  std::unordered_map<uint32_t, uint32_t> masks;
  EXPECT_FALSE(peers_->collectStreamTypes(masks));  // no users
  setBool("rtc.video.enabled", true);
  context_.localStreamState().refresh();
  ASSERT_EQ(context_.localStreamState().defaultFlags(), kReceiveAudio | kReceiveVideoOtherType);
  EXPECT_EQ(peers_->unsubscribeAudio("alice"), 0);
  RemoteAudioPacket from_bob = audioPacket(kBob, 1);
  ASSERT_EQ(peers_->onAudioPacket(from_bob), 0);
  peers_->setRemoteVideoStreamType("bob", 1);
  ASSERT_TRUE(peers_->collectStreamTypes(masks));
  EXPECT_EQ(masks[kAlice], kReceiveVideoOtherType);
  EXPECT_EQ(masks[kBob], kReceiveAudio | kReceiveVideoType1);
}

TEST_F(PeerManagerTest, SilentPeersGoOfflineOnlyWhileTheLinkIsUp) {
  setInt("rtc.peer.offline_period", 3000);
  RemoteAudioPacket packet = audioPacket(kAlice, 1);
  ASSERT_EQ(peers_->onAudioPacket(packet), 0);
  clock_.advance(5000);
  context_.setLinkUp(false);
  peers_->runStatsPass();
  EXPECT_TRUE(peers_->isPeerOnline(kAlice));
  context_.setLinkUp(true);
  peers_->runStatsPass();
  EXPECT_EQ(events_.all("offline"), std::vector<std::string>{"1001,dropped,1"});
  EXPECT_EQ(peers_->findPeer("alice"), nullptr);  // default choices: dropped
  // The next packet makes a fresh peer.
  RemoteAudioPacket later = audioPacket(kAlice, 2);
  EXPECT_EQ(peers_->onAudioPacket(later), 0);
  EXPECT_EQ(events_.count("online"), 2u);
}

// A user already in the channel is known by its first audio or video, not
// only by its state broadcasts; media still on its way after a quit brings
// nobody back.
TEST_F(PeerManagerTest, MediaBringsItsSenderOnlineUnlessTheSenderLeft) {
  setInt("rtc.peer.offline_period", 3000);
  context_.setLinkUp(true);
  peers_->onMediaFrom(0);
  peers_->onMediaFrom(4242);  // no account known
  EXPECT_EQ(peers_->peerCount(), 0u);
  peers_->onMediaFrom(kAlice);
  peers_->onMediaFrom(kAlice);
  EXPECT_EQ(events_.all("online"), std::vector<std::string>{"1001"});
  // Each packet counts as the user's activity: 5 s of media every 2.5 s
  // is no silence of 3 s.
  clock_.advance(2500);
  peers_->onMediaFrom(kAlice);
  clock_.advance(2500);
  peers_->runStatsPass();
  EXPECT_TRUE(peers_->isPeerOnline(kAlice));

  struct Case {
    int32_t reason;
    bool backByMedia;
  };
  uint16_t seq = 0;
  for (const Case& c :
       {Case{RemotePeer::kOfflineQuit, false}, Case{RemotePeer::kOfflineBecameAudience, false},
        Case{RemotePeer::kOfflineDropped, true}}) {
    SCOPED_TRACE(c.reason);
    peers_->setPeerOffline(kAlice, c.reason);
    ASSERT_FALSE(peers_->isPeerOnline(kAlice));
    peers_->onMediaFrom(kAlice);
    EXPECT_EQ(peers_->isPeerOnline(kAlice), c.backByMedia);
    // The user's next peer packet brings it back, and its media counts
    // again from then on.
    RemoteSequencedPacket state;
    state.uid = kAlice;
    state.seq = ++seq;
    peers_->onSequencedPacket(state);
    EXPECT_TRUE(peers_->isPeerOnline(kAlice));
    peers_->setPeerOffline(kAlice, RemotePeer::kOfflineDropped);
    peers_->onMediaFrom(kAlice);
    EXPECT_TRUE(peers_->isPeerOnline(kAlice));
  }
  // A new call knows nobody as departed.
  peers_->setPeerOffline(kBob, RemotePeer::kOfflineQuit);
  peers_->clear();
  peers_->onMediaFrom(kBob);
  EXPECT_TRUE(peers_->isPeerOnline(kBob));
}

TEST_F(PeerManagerTest, OfflinePeriodZeroNeverDropsButStatisticsRun) {
  setInt("rtc.peer.offline_period", 0);
  // 3 s of audio every 20 ms: enough for a statistics window 5 s later.
  for (uint16_t seq = 1; seq <= 150; ++seq) {
    RemoteAudioPacket packet = audioPacket(kAlice, seq);
    packet.sendTs = static_cast<uint32_t>(clock_.now);
    ASSERT_EQ(peers_->onAudioPacket(packet), 0);
    clock_.advance(20);
  }
  clock_.advance(8000);
  context_.setLinkUp(false);
  peers_->runStatsPass();
  EXPECT_EQ(events_.count("audioStats"), 0u);
  context_.setLinkUp(true);
  peers_->runStatsPass();
  EXPECT_TRUE(peers_->isPeerOnline(kAlice));
  EXPECT_EQ(events_.count("offline"), 0u);
  EXPECT_EQ(events_.count("audioStats"), 1u);
  ASSERT_EQ(events_.count("jitter"), 1u);
  EXPECT_EQ(events_.last("jitter").substr(events_.last("jitter").size() - 6), ",-1,-1");
}

TEST_F(PeerManagerTest, AppliesUserStateBits) {
  setInt("rtc.client_type", 3);
  setInt("rtc.channel_profile", 0);
  setBool("rtc.video.enabled", true);
  RemoteAudioPacket packet = audioPacket(kAlice, 1);
  peers_->onAudioPacket(packet);
  std::shared_ptr<RemotePeer> alice = peers_->findPeer("alice");
  peers_->applyPeerState(kAlice, 0x220 | 0x010);
  EXPECT_TRUE(alice->isAudioPublished());
  EXPECT_TRUE(alice->isVideoPublished());
  EXPECT_TRUE(alice->flag(kFlagVideoEnabled));
  EXPECT_FALSE(alice->flag(kFlagLocalVideoEnabled));
  EXPECT_TRUE(alice->unifiedModePeer());
  EXPECT_TRUE(peers_->hasUnifiedModePeer());
  EXPECT_EQ(manager_.count("enterUnifiedMode"), 1);
  peers_->applyPeerState(kAlice, 0x001 | 0x002 | 0x100);
  EXPECT_FALSE(alice->isAudioPublished());
  EXPECT_FALSE(alice->isVideoPublished());
  EXPECT_TRUE(alice->flag(kFlagLocalVideoEnabled));
  EXPECT_FALSE(alice->unifiedModePeer());
  EXPECT_EQ(manager_.count("leaveUnifiedMode"), 1);
  peers_->applyPeerState(4242, 0x220);  // unknown: nothing
  EXPECT_EQ(manager_.count("enterUnifiedMode"), 1);
  // Other client types leave the unified flag alone.
  setInt("rtc.client_type", 1);
  peers_->applyPeerState(kAlice, 0);
  EXPECT_EQ(manager_.count("leaveUnifiedMode"), 1);
}

TEST_F(PeerManagerTest, PeerEventTypes) {
  RemoteAudioPacket packet = audioPacket(kAlice, 1);
  peers_->onAudioPacket(packet);
  std::shared_ptr<RemotePeer> alice = peers_->findPeer("alice");
  struct Case {
    int32_t type;
    bool answer;
    bool audio;
    bool video;
  };
  for (const Case& c :
       {Case{6, false, true, false}, Case{7, false, true, true}, Case{1, false, false, true},
        Case{4, false, false, false}, Case{2, false, false, false}, Case{3, false, false, false}}) {
    EXPECT_EQ(peers_->onPeerEvent(kAlice, c.type), c.answer) << c.type;
    EXPECT_EQ(alice->isAudioPublished(), c.audio) << c.type;
    EXPECT_EQ(alice->isVideoPublished(), c.video) << c.type;
  }
  EXPECT_TRUE(peers_->onPeerEvent(kAlice, 5));
  EXPECT_EQ(events_.last("offline"), "1001,quit,0");
  EXPECT_EQ(peers_->findPeer("alice"), nullptr);
}

TEST_F(PeerManagerTest, UsersStreamInfoIsLoggedAndStored) {
  context_.setLocalUid(7);
  RemoteAudioPacket packet = audioPacket(kAlice, 1);
  peers_->onAudioPacket(packet);
  testing::LogCapture log;
  peers_->updateUsersStreamInfo({});
  peers_->updateUsersStreamInfo({{kAlice, 0}, {7, 1}, {kBob, 1}});
  int32_t type = -1;
  EXPECT_TRUE(peers_->streamType(kAlice, type));
  EXPECT_EQ(type, 0);
  EXPECT_FALSE(peers_->streamType(kBob, type));
  EXPECT_EQ(log.count("updateUsersStreamInfo"), 1);
  EXPECT_EQ(
      log.count("[PM] updateUsersStreamInfo, {uid:1001,type:0}{uid:7,type:1}{uid:1002,type:1}"), 1);
}

TEST_F(PeerManagerTest, PresenceStateBits) {
  VideoSubscriptionOptions options;
  peers_->unsubscribeAudio("alice");
  peers_->unsubscribeVideo("bob", options);
  RemoteVideoPacket video = videoPacket(kBob, 1, 2);
  video.flags = kPacketStreamFlag;
  peers_->onVideoPacket(video);
  peers_->updateVideoInfo(kBob, 10, 640, 360, 15);
  std::vector<PeerStateRecord> states;
  EXPECT_TRUE(peers_->getPeerStates(states));
  std::map<uint32_t, PeerStateRecord> by_uid;
  for (const PeerStateRecord& s : states) by_uid[s.uid] = s;
  ASSERT_EQ(by_uid.size(), 2u);
  EXPECT_EQ(by_uid[kAlice].pstate, 1u | 64u);
  EXPECT_EQ(by_uid[kBob].pstate, 2u | 8u);  // the stream flag is set
  EXPECT_EQ(by_uid[kBob].width, 640);
  EXPECT_EQ(peers_->quality(kBob), 10u);
  peers_->updateVideoInfo(kBob, 1, 640, 360, 15);
  EXPECT_EQ(peers_->quality(kBob), 71u);
}

TEST_F(PeerManagerTest, SubscriptionCodesAreDeclinedAboveFiftyPeers) {
  setBool("rtc.video.enabled", true);
  context_.localStreamState().update();
  std::map<uint32_t, int32_t> codes;
  EXPECT_FALSE(peers_->getSubscriptionCodes(codes));
  for (uint32_t uid = 2000; uid < 2051; ++uid) {
    context_.registerUserAccount(uid, "user" + std::to_string(uid));
    RemoteAudioPacket packet = audioPacket(uid, 1);
    peers_->onAudioPacket(packet);
    if (uid == 2049) {
      EXPECT_TRUE(peers_->getSubscriptionCodes(codes));
      EXPECT_EQ(codes.size(), 50u);
      EXPECT_EQ(codes[2000], 1 | 4);
    }
  }
  codes.clear();
  EXPECT_EQ(peers_->peerCount(), 51u);
  EXPECT_FALSE(peers_->getSubscriptionCodes(codes));
  EXPECT_TRUE(codes.empty());
  uint16_t delay = 0;
  context_.setLinkValue(40);
  EXPECT_TRUE(peers_->setPeerRtt(2050, 15));
  EXPECT_TRUE(peers_->delayEstimate(2050, delay));
  EXPECT_EQ(delay, 35);
  EXPECT_FALSE(peers_->delayEstimate(99, delay));
}

TEST_F(PeerManagerTest, RetransmitPassAsksForMissingDataStreamPackets) {
  EXPECT_EQ(peers_->onDataStreamPacket(dataPacket(kAlice, 0x6001, 1, "a")), 0);
  EXPECT_EQ(peers_->onDataStreamPacket(dataPacket(kAlice, 0x6001, 5, "e")), 1);
  peers_->runRetransmitPass();
  ASSERT_EQ(manager_.serverMessages.size(), 1u);
  EXPECT_EQ(peers_->findPeer("alice")->dataStreamCount(), 1u);
}

TEST_F(PeerManagerTest, RelayedDataStreamsAndAudioPassThePeersState) {
  // The call's data-stream hook: the sender's stream state decides.
  IDataStreamHook* hook = peers_->dataStreamHook();
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(peers_->dataStreamHook(), hook);
  auto message = [](uint32_t uid, int32_t stream, uint32_t seq, const std::string& payload) {
    DataStreamMessage m;
    m.uid = uid;
    m.streamWord = stream;
    m.sequence = seq;
    m.payload = payload;
    return m;
  };
  struct Case {
    const char* name;
    DataStreamMessage message;
    int verdict;
  } cases[] = {
      {"no sender", message(0, 1, 1, "x"), 1},     {"unknown sender", message(4242, 1, 1, "x"), 1},
      {"stream 7", message(kBob, 7, 1, "x"), 1},   {"empty", message(kBob, 1, 2, ""), 1},
      {"first copy", message(kBob, 1, 3, "x"), 0}, {"resent copy", message(kBob, 1, 3, "x"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(hook->onStreamMessage(c.message), c.verdict) << c.name;
  EXPECT_EQ(hook->onStreamSync(message(kBob, 0x8001, 4, "")), 1);
  EXPECT_EQ(hook->onStreamSync(message(kBob, 0x8001, 4, "x")), 0);

  // A data-stream state names the sender's latest sequence: the numbers
  // after the last received one are asked for again.
  EXPECT_EQ(hook->onStreamMessage(message(kAlice, 0x6001, 1, "a")), 0);
  peers_->runRetransmitPass();
  EXPECT_TRUE(manager_.serverMessages.empty());
  peers_->onDataStreamState(message(kAlice, 0x6001, 3, ""));
  peers_->runRetransmitPass();
  EXPECT_EQ(manager_.serverMessages.size(), 1u);

  // Relayed audio: each packet of a list follows the sender's audio window.
  AudioPacketList list;
  list.uid = kAlice;
  for (uint16_t seq : {2, 5, 6}) {
    list.packets.emplace_back();
    list.packets.back().sequence = seq;
  }
  std::set<uint16_t> missing;
  EXPECT_TRUE(peers_->missingAudio(list, missing));
  EXPECT_EQ(missing, (std::set<uint16_t>{3, 4}));
  list.uid = 4242;  // no peer
  missing.clear();
  EXPECT_FALSE(peers_->missingAudio(list, missing));
  setBool("rtc.audio_resend", false);
  list.uid = kAlice;
  list.packets = {list.packets[0]};
  list.packets[0].sequence = 9;
  EXPECT_FALSE(peers_->missingAudio(list, missing));
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
