#include "sek_sdk_private/src/call_engine/call_manager.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/call_types/media_send_objects.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/log_canary/log_canary.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeApClient;
using testing::FakeEngineNotification;
using testing::FakeKemLinkManager;
using testing::FakePeerManager;

// A call context whose call manager gets a recording link manager, a fake
// clock and an in-memory cache; no timers (the timer tests use a worker).
// Takes frames and never has a packet due.
class HoldingAssembler : public IAudioFrameAssembler {
 public:
  bool setFecParameters(uint8_t, uint8_t) override { return true; }
  void onFrame(const AudioFrameRecord&) override {}
  bool assemble(AudioPacketList&) override { return false; }
  void dropStale(uint64_t) override {}
  void reset() override {}
  void lookupSentAudio(const std::set<uint16_t>&, std::vector<SentAudioGroup>&) override {}
};

class CallFixture {
 public:
  explicit CallFixture(bool with_assembler = false, bool with_ap_client = false) {
    CallServices services;
    if (with_ap_client) {
      services.makeApClient = [this]() -> std::unique_ptr<IApClient> {
        auto client = std::make_unique<FakeApClient>();
        ap = client.get();
        return client;
      };
    }
    if (with_assembler) {
      services.media.makeAssembler = [](size_t) -> std::unique_ptr<IAudioFrameAssembler> {
        return std::make_unique<HoldingAssembler>();
      };
    }
    services.makeLinkManager = [this](CallContext&, ICallManager&) { return links; };
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    services.tickMs = [this] { return tick; };
    services.nowMs = [this] { return wall; };
    services.readCache = [this](const std::string& key) { return cache[key]; };
    services.writeCache = [this](const std::string& key, const std::string& value) {
      if (value.empty()) {
        cache.erase(key);
      } else {
        cache[key] = value;
      }
    };
    services.quitChannel = [this](uint32_t cid, uint32_t uid, uint16_t, const auto&) {
      quits.push_back({cid, uid});
    };
    context = std::make_unique<CallContext>(&engine, &notification, services);
    context->setPeerManager(peers);
  }
  ~CallFixture() { context.reset(); }

  CallManager& join() {
    JoinParams params;
    params.key = "appid-123";
    params.channelName = "room";
    params.uid = 7;
    EXPECT_EQ(context->joinChannel(params), 0);
    return *static_cast<CallManager*>(context->getCallManager());
  }

  base::ParameterEngine engine;
  FakeEngineNotification notification;
  std::shared_ptr<FakeKemLinkManager> links = std::make_shared<FakeKemLinkManager>();
  std::shared_ptr<FakePeerManager> peers = std::make_shared<FakePeerManager>();
  // The call's access-point client, when the fixture makes one.
  FakeApClient* ap = nullptr;
  std::map<std::string, std::string> cache;
  std::vector<std::pair<uint32_t, uint32_t>> quits;
  int64_t tick = 1000;
  int64_t wall = 1000000;
  std::unique_ptr<CallContext> context;
};

int countCall(const testing::CallRecorder& fake, const std::string& line) {
  return static_cast<int>(std::count(fake.calls().begin(), fake.calls().end(), line));
}

std::vector<std::string> stateEvents(const FakeEngineNotification& notification) {
  std::vector<std::string> out;
  for (const std::string& call : notification.calls())
    if (call.rfind("onConnectionStateChanged", 0) == 0) out.push_back(call);
  return out;
}

// Counts what the call tells its media of the link.
class LinkRejoinRecorder : public IMediaControl {
 public:
  void requestKeyFrame(uint32_t, uint32_t) override {}
  int setEncoderSetting(const TargetBitrateRecord&) override { return 0; }
  void onVideoRtcpFeedback(uint32_t, int32_t, const std::string&) override {}
  void onLinkRejoined() override { ++rejoins; }
  int rejoins = 0;
};

// The call manager hands the join and the echo test to its link manager
// itself; the join's observers hear the join first, and one join or echo
// test is one call, the channel and uid as given. The access points are
// asked for the call's addresses with the call's own identity.
TEST(CallManagerTest, TheJoinAndTheEchoTestAreCallsOnTheLinkManager) {
  CallFixture f(false, true);
  SignalSubscriber observer;
  int joins_seen_by_observer = -1;
  f.context->joinChannelSignal.connect(
      &observer, [&](const JoinParams&) { joins_seen_by_observer = f.links->count("join"); });
  f.join();
  EXPECT_EQ(joins_seen_by_observer, 0);
  EXPECT_EQ(f.links->calls(), (std::vector<std::string>{"join(room,7)"}));
  ASSERT_NE(f.ap, nullptr);
  ASSERT_EQ(f.ap->count("requireAddress"), 1);
  EXPECT_EQ(f.ap->calls()[0],
            "requireAddress(2,room,appid-123,7,0," + f.context->getSessionId() + ",7)");
  f.context->joinChannelSignal.disconnect(&observer);
  f.context->leaveChannel();

  f.links->clearCalls();
  ASSERT_EQ(f.context->startEchoTest(), 0);
  EXPECT_EQ(countCall(*f.links, "startEchoTest()"), 1);
  EXPECT_EQ(f.links->count("join"), 0);
  f.context->stopEchoTest();
}

// A join after the link was lost tells the media that what the old link had
// on its way is gone; the first join and a join while connected do not.
TEST(CallManagerTest, ARejoinAfterALostLinkRestartsTheMedia) {
  CallFixture f;
  LinkRejoinRecorder media;
  f.context->setMediaControl(&media);
  CallManager& cm = f.join();
  cm.onJoinSuccess(0);
  cm.onLinkStateChanged(0, kKemJoined);
  EXPECT_EQ(media.rejoins, 0);
  cm.onLinkStateChanged(0, kKemLost);
  cm.onJoinSuccess(0);
  EXPECT_EQ(media.rejoins, 1);
  cm.onJoinSuccess(0);
  EXPECT_EQ(media.rejoins, 1);
  f.context->setMediaControl(nullptr);
}

TEST(CallManagerTest, TransitionsAndReasons) {
  CallFixture f;
  CallManager& cm = f.join();
  struct Step {
    const char* what;
    std::function<void()> run;
    const char* event;  // "" when the application hears nothing
  };
  std::vector<Step> steps = {
      {"join success", [&] { cm.onJoinSuccess(3); }, "onConnectionStateChanged(3,1)"},
      {"same state again", [&] { cm.setConnectionState(3, 9); }, ""},
      {"link up", [&] { cm.onLinkStateChanged(1, 0); }, ""},
      {"link lost 131", [&] { cm.onLinkStateChanged(1, 131); }, "onConnectionStateChanged(4,13)"},
      {"rejoined", [&] { cm.onJoinSuccess(3); }, "onConnectionStateChanged(3,15)"},
      {"link up", [&] { cm.onLinkStateChanged(1, 0); }, ""},
      {"server silent", [&] { cm.onLinkStateChanged(1, 106); }, "onConnectionStateChanged(4,14)"},
      {"joined", [&] { cm.onJoinSuccess(3); }, "onConnectionStateChanged(3,15)"},
      {"link up", [&] { cm.onLinkStateChanged(1, 0); }, ""},
      {"provider reset", [&] { cm.onLinkStateChanged(1, 11); }, ""},
      {"link up", [&] { cm.onLinkStateChanged(1, 0); }, ""},
      {"token expired", [&] { cm.onLinkStateChanged(1, 109); }, ""},
      {"failed", [&] { cm.setConnectionFailed(9); }, "onConnectionStateChanged(5,9)"},
      {"new token", [&] { f.context->tokenRenewedSignal.emit("t"); },
       "onConnectionStateChanged(4,12)"},
      {"another reason", [&] { cm.onLinkStateChanged(1, 42); }, ""},
  };
  for (const Step& step : steps) {
    size_t before = stateEvents(f.notification).size();
    step.run();
    std::vector<std::string> events = stateEvents(f.notification);
    if (*step.event == '\0') {
      EXPECT_EQ(events.size(), before) << step.what;
    } else {
      ASSERT_EQ(events.size(), before + 1) << step.what;
      EXPECT_EQ(events.back(), step.event) << step.what;
    }
  }
  EXPECT_EQ(f.context->linkState(), kLinkFailed);
  EXPECT_EQ(f.context->leaveChannel(), 0);
  EXPECT_EQ(stateEvents(f.notification).back(), "onConnectionStateChanged(1,5)");
}

// User accounts are secrets of the application: the call's lines show them
// masked, as the connection's do. Planted accounts are looked for in every
// file the logger wrote after a string-account join and the accounts of
// others arriving, changing and failing the checks.
TEST(CallManagerTest, AccountsReachTheLogsOnlyMasked) {
  const std::string local = "cnryAcct7Qz1Lm8Xw2Vb";
  const std::string remote = "cnryPeer4e9Np3Ha5Jc";
  const std::string renamed = "cnryRenm6Dc2Wq8Zx5";
  testing::LogCanary canary;
  for (const std::string* account : {&local, &remote, &renamed}) {
    ASSERT_TRUE(canary.plant(*account, *account));
  }
  testing::LogCapture log(0xFFFF);
  {
    CallFixture f;
    f.context->setCompatibleMode(false);
    JoinParams params;
    params.key = "appid-123";
    params.channelName = "room";
    params.uid = 7;
    params.userAccount = local;
    ASSERT_EQ(f.context->joinChannel(params), 0);
    UserAccountManager& accounts = f.context->userAccountManager();
    accounts.addOrUpdateUserAccount(5, remote);
    accounts.addOrUpdateUserAccount(5, renamed);
    EXPECT_EQ(accounts.getUserAccountByUid(5), renamed);
    EXPECT_FALSE(UserAccountManager::isValidUserAccount(local, true));
  }
  const std::string& text = log.text();
  EXPECT_NE(text.find("emit join channel signal"), std::string::npos);
  EXPECT_NE(text.find("user account updated"), std::string::npos);
  canary.scanFolder(log.folder());
  EXPECT_GE(canary.scanned().size(), 1u);
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
}

TEST(CallManagerTest, KeepsACopyOfTheLatestVideoStreamRecord) {
  CallFixture f;
  CallManager& cm = f.join();
  EXPECT_EQ(cm.videoStreamRecord(), nullptr);
  VideoStreamRecord record;
  record.data = "first";
  std::shared_ptr<const VideoStreamRecord> kept = cm.onVideoStreamRecord(record);
  ASSERT_NE(kept, nullptr);
  record.data = "changed by its maker";
  EXPECT_EQ(kept->data, "first") << "a copy, not the caller's record";
  record.data = "second";
  std::shared_ptr<const VideoStreamRecord> latest = cm.onVideoStreamRecord(record);
  EXPECT_EQ(cm.videoStreamRecord(), latest);
  EXPECT_EQ(latest->data, "second");
  EXPECT_EQ(kept->data, "first") << "an earlier answer stays valid";
}

TEST(CallManagerTest, JoinAsksForAddressesAndKeepsSessionsInTheCache) {
  CallFixture f;
  f.cache["lastsid"] = "old-session";
  auto ap = std::make_unique<FakeApClient>();
  FakeApClient* ap_view = ap.get();
  f.context->setApClient(ap_view);
  CallManager& cm = f.join();
  std::string sid = f.context->getSessionId();
  EXPECT_EQ(stateEvents(f.notification).front(), "onConnectionStateChanged(2,0)");
  EXPECT_EQ(f.cache["lastsid"], sid);
  EXPECT_EQ(f.cache["failedsid"], sid);
  EXPECT_FALSE(f.context->isJoined());
  cm.onJoinSuccess(1);
  // Joined from the relay login on: remote users leaving are reported.
  EXPECT_TRUE(f.context->isJoined());
  EXPECT_EQ(f.cache.count("failedsid"), 0u);
  EXPECT_EQ(f.cache["lastsid"], sid);
  f.context->leaveChannel();
  EXPECT_EQ(f.cache.count("lastsid"), 0u);
}

TEST(CallManagerTest, SettlingWindow) {
  CallFixture f;
  CallManager& cm = f.join();
  EXPECT_TRUE(cm.isSettling());
  cm.onJoinSuccess(1);
  f.tick += CallManager::kSettlingWindowMs;
  EXPECT_TRUE(cm.isSettling());
  f.tick += 1;
  EXPECT_FALSE(cm.isSettling());
  cm.emitLeaveChannel();
  EXPECT_TRUE(cm.isSettling());
}

TEST(CallManagerTest, LeaveQuitsTheChannelUnlessTooManyPeers) {
  for (size_t peer_count : {20u, 21u}) {
    CallFixture f;
    f.peers->peers.resize(peer_count, 9);
    f.join();
    f.context->setChannelId(77);
    f.links->clearCalls();
    f.context->leaveChannel();
    bool sent = peer_count <= 20;
    EXPECT_EQ(f.links->count("sendPeerPacket"), sent ? 1 : 0) << peer_count;
    EXPECT_EQ(f.links->count("sendRawBytes"), sent ? 1 : 0) << peer_count;
    ASSERT_EQ(f.quits.size(), sent ? 1u : 0u) << peer_count;
    if (sent) {
      EXPECT_EQ(f.links->calls().front(), "sendPeerPacket(6,1)");
      EXPECT_EQ(f.quits[0].first, 77u);
      EXPECT_EQ(f.quits[0].second, 7u);
    }
  }
}

TEST(CallManagerTest, ConnectionTimeout) {
  CallFixture f;
  CallManager& cm = f.join();
  EXPECT_FALSE(cm.checkConnectionTimeout());  // no activity yet
  cm.markConnectionActivity();
  f.wall += 1200000;
  EXPECT_FALSE(cm.checkConnectionTimeout());
  f.wall += 1;
  EXPECT_TRUE(cm.checkConnectionTimeout());
  EXPECT_EQ(stateEvents(f.notification).back(), "onConnectionStateChanged(5,4)");
}

// Inner peer messages.

std::string message(uint16_t server_type, uint16_t uri,
                    const std::function<void(commons::Packer&)>& body) {
  commons::Packer packer;
  packer.putUint16(server_type).putUint16(uri);
  body(packer);
  EXPECT_EQ(packer.finish(), 0);
  return packer.packed();
}

PeerPacketRecord peerPacket(uint32_t uid, std::string payload) {
  PeerPacketRecord packet;
  packet.uid = uid;
  packet.payload = std::move(payload);
  return packet;
}

TEST(CallManagerDispatchTest, HeaderErrorsAreLoggedAndDropped) {
  testing::LogCapture log;
  CallFixture f;
  CallManager& cm = f.join();
  cm.onPeerPacket(peerPacket(5, std::string(5, '\0')), 0);
  std::string declared20("\x14\x00\x00\x00\x02\x00", 6);
  cm.onPeerPacket(peerPacket(5, declared20 + std::string(6, '\0')), 0);
  EXPECT_EQ(f.peers->count("touch"), 0);
  const std::string& text = log.text();
  EXPECT_NE(text.find("incomplete packet: length=5"), std::string::npos);
  EXPECT_NE(text.find("packet length is too small: expected=20 actual=12"), std::string::npos);
}

TEST(CallManagerDispatchTest, CustomMessagesReachTheirTargetOnly) {
  CallFixture f;
  CallManager& cm = f.join();
  std::vector<std::string> delivered;
  cm.setCustomMessageSink([&](int kind, uint32_t uid, const std::string& payload) {
    delivered.push_back(std::to_string(kind) + ":" + std::to_string(uid) + ":" + payload);
  });
  auto custom = [](uint16_t type, uint32_t target, const char* text) {
    return message(type, 0, [&](commons::Packer& p) { p.putUint32(target).putString(text); });
  };
  cm.onPeerPacketTimed(peerPacket(5, custom(101, 0, "all")), 0);
  EXPECT_FALSE(cm.directMessages());  // the uri 97 form
  cm.onPeerPacket(peerPacket(5, custom(101, 8, "other")), 0);
  EXPECT_FALSE(cm.directMessages());
  cm.onPeerPacket(peerPacket(5, custom(101, 7, "me")), 0);
  EXPECT_TRUE(cm.directMessages());
  cm.onPeerPacket(peerPacket(6, custom(100, 7, "hundred")), 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{"101:5:all", "101:5:me", "100:6:hundred"}));
  EXPECT_EQ(f.peers->count("touch"), 3);
}

TEST(CallManagerDispatchTest, CodecStatePublishAndUnifiedMode) {
  testing::LogCapture log;
  CallFixture f;
  CallManager& cm = f.join();
  std::vector<int32_t> events;
  SignalSubscriber listener;
  f.context->callManagerEventSignal.connect(&listener,
                                            [&](int32_t byte) { events.push_back(byte); });
  auto announce = [](uint16_t key, const char* content) {
    return message(key, 0, [&](commons::Packer& p) { p.putString(content); });
  };
  cm.onPeerPacket(peerPacket(5, announce(10, "Q")), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(cm.unifiedMode());  // any non-empty announcement in communication
  cm.onPeerPacket(peerPacket(5, announce(10, "x")), 0);
  EXPECT_EQ(events, std::vector<int32_t>{'x'});
  EXPECT_EQ(f.context->playoutCodec(), "OPUS");
  EXPECT_TRUE(f.context->isUnifiedCommunication());
  EXPECT_EQ(f.context->parameters().video.playoutDelayMs, 100);

  cm.onPeerPacket(
      peerPacket(
          5, message(0, 2, [](commons::Packer& p) { p.putUint32(0x11).putUint8(2).putUint8(0); })),
      0);
  EXPECT_EQ(countCall(*f.peers, "applyPeerState(5,17)"), 1);

  int received = 0;
  f.context->publishStatsReceivedSignal.connect(&listener,
                                                [&](uint32_t, const PeerPublishStats& stats) {
                                                  ++received;
                                                  EXPECT_EQ(stats.key1, 11);
                                                  EXPECT_EQ(stats.key6, -6);
                                                  EXPECT_EQ(stats.key0, 0);
                                                });
  auto publish = [](uint32_t version) {
    return message(12, 0, [&](commons::Packer& p) {
      p.putUint32(version).putUint16(2);
      p.putUint8(1).putUint32(11).putUint8(6).putUint32(static_cast<uint32_t>(-6));
    });
  };
  cm.onPeerPacket(peerPacket(5, publish(999)), 0);
  EXPECT_EQ(received, 0);
  cm.onPeerPacket(peerPacket(5, publish(1000)), 0);
  EXPECT_EQ(received, 1);
  EXPECT_NE(log.text().find("unknown publish broacast packet version found:999"),
            std::string::npos);
}

TEST(CallManagerDispatchTest, TimedPeerStateOfAnAudienceAndQuitRemoveThePeer) {
  CallFixture f;
  CallManager& cm = f.join();
  cm.onPeerPacketTimed(
      peerPacket(
          5, message(0, 2, [](commons::Packer& p) { p.putUint32(0x80).putUint8(1).putUint8(0); })),
      0);
  cm.onPeerPacketTimed(peerPacket(6, message(5, 0, [](commons::Packer&) {})), 0);
  EXPECT_EQ(countCall(*f.peers, "setPeerOffline(5,2)"), 1);
  EXPECT_EQ(countCall(*f.peers, "setPeerOffline(6,0)"), 1);
  EXPECT_EQ(f.peers->count("applyPeerState"), 0);
}

TEST(CallManagerDispatchTest, UnsyncedSendersOnlyAnnounce) {
  CallFixture f;
  f.context->setCompatibleMode(false);
  CallManager& cm = f.join();
  cm.onPeerPacket(peerPacket(5, message(11, 0, [](commons::Packer& p) { p.putString("u"); })), 0);
  EXPECT_TRUE(cm.unifiedMode());
  auto state = message(0, 2, [](commons::Packer& p) { p.putUint32(1).putUint8(1).putUint8(0); });
  cm.onPeerPacket(peerPacket(5, state), 0);
  EXPECT_EQ(f.peers->count("applyPeerState"), 0);
  f.context->userAccountManager().addOrUpdateUserAccount(5, "five");
  cm.onPeerPacket(peerPacket(5, state), 0);
  EXPECT_EQ(f.peers->count("applyPeerState"), 1);
}

TEST(CallManagerDispatchTest, QosMessageRefusedForAudienceOfLiveProfile) {
  CallFixture f;
  CallManager& cm = f.join();
  f.links->clearCalls();
  EXPECT_EQ(cm.sendQosMessage("abc"), 0);
  EXPECT_EQ(f.links->last(), "sendPeerPacket(11,0)");
  // Applications cannot change the profile during a call: stored directly.
  f.context->parameters().misc.channelProfile.setValue(base::ParameterValue::ofInt(1), true);
  EXPECT_EQ(cm.sendQosMessage("abc"), -5);
  EXPECT_EQ(f.links->count("sendPeerPacket"), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

namespace qovix {
namespace rtc {
namespace {

TEST(CallManagerBroadcastTest, LegacyMuteIsSentThreeTimesAndReplaced) {
  CallFixture f;
  CallManager& cm = f.join();
  f.links->clearCalls();
  f.context->localAudioMuteSignal.emit(true);  // 0 ms
  EXPECT_EQ(f.links->count("sendRawBytes"), 1);
  EXPECT_EQ(f.links->count("sendPeerPacket"), 1);  // the peer state first
  cm.onLegacyTick(false);                          // 2000 ms
  cm.onLegacyTick(false);                          // 4000 ms
  EXPECT_EQ(f.links->count("sendRawBytes"), 3);
  cm.onLegacyTick(false);  // 6000 ms: the record goes
  EXPECT_FALSE(cm.legacyPending(false));
  EXPECT_EQ(f.links->count("sendRawBytes"), 3);

  f.context->localVideoMuteSignal.emit(true);
  f.context->localVideoMuteSignal.emit(false);  // replaces the muted record
  cm.onLegacyTick(true);
  cm.onLegacyTick(true);
  cm.onLegacyTick(true);
  EXPECT_FALSE(cm.legacyPending(true));
  EXPECT_EQ(f.links->count("sendRawBytes"), 3 + 1 + 3);
  EXPECT_TRUE(cm.isLocalAudioOff());
  EXPECT_FALSE(cm.isLocalVideoOff());
}

TEST(CallManagerBroadcastTest, AudienceGraceAndPeerLimit) {
  CallFixture f;
  f.context->getCallParameterHelper().setInt("rtc.channel_profile", 1);
  f.context->setClientRole(kClientRoleBroadcaster);
  CallManager& cm = f.join();
  EXPECT_TRUE(cm.maySend());
  f.context->setClientRole(kClientRoleAudience);
  EXPECT_TRUE(cm.maySend());
  f.tick += CallManager::kAudienceGraceMs - 1;
  EXPECT_TRUE(cm.maySend());
  f.tick += 1;
  EXPECT_FALSE(cm.maySend());
  f.context->setClientRole(kClientRoleBroadcaster);
  f.peers->peers.resize(21, 3);
  EXPECT_FALSE(cm.maySend());
}

TEST(CallManagerBroadcastTest, BillFlagsAndPublishStats) {
  CallFixture f;
  CallManager& cm = f.join();
  f.context->getCallParameterHelper().setBool("rtc.video.mute_peers", true);
  BillStatsInfo info;
  info.upstreamWidth = 640;
  info.upstreamHeight = 360;
  cm.setBillStatsInfo(info);
  f.links->clearCalls();
  cm.sendBillStats();
  // 6-byte header + 4 u32 + 3 u16, no peers.
  EXPECT_EQ(f.links->last(), "sendBillMessage(28)");
  MediaPublishStatMessage stats;
  stats.values = {{1, 11}};
  f.context->publishStatsSignal.emit(stats);
  EXPECT_EQ(f.links->last(), "sendPeerPacket(17,0)");
}

TEST(LocalMediaStateTableTest, CallsBackOnCombinedChanges) {
  LocalMediaStateTable table;
  std::vector<std::string> heard;
  table.init(4, true, false, [&](int32_t o, int32_t n, int32_t k) {
    heard.push_back(std::to_string(o) + ">" + std::to_string(n) + "@" + std::to_string(k));
  });
  table.setAudio(true, 4);  // unchanged
  table.setVideo(true, 4);
  bool enabled = false;
  EXPECT_TRUE(table.queryVideo(enabled, 5));
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(table.queryAudio(enabled, 9));
  EXPECT_EQ(heard, (std::vector<std::string>{"0>1@4", "1>7@4"}));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

namespace qovix {
namespace rtc {
namespace {

// Counts what reaches it; answers `answer`.
template <typename Packet>
class CountingFilter : public IPacketFilter<Packet> {
 public:
  explicit CountingFilter(int answer = 0) : answer_(answer) {}
  int filter(Packet&) override {
    ++seen;
    return answer_;
  }
  int seen = 0;

 private:
  int answer_;
};

TEST(CallManagerMediaTest, ChainsFollowTheReceiversAndEncryptionFailsClosed) {
  CallFixture f;
  CountingFilter<const VideoPacketRecord> hub;
  CountingFilter<const VideoPacketRecord> sink;
  MediaReceivers receivers;
  receivers.hubVideo = &hub;
  receivers.videoSink = &sink;
  f.context->setMediaReceivers(receivers);
  CallManager& cm = f.join();
  ASSERT_EQ(cm.videoReceiveChain().size(), 2u);
  EXPECT_EQ(cm.videoReceiveChain().at(0), &hub);
  VideoPacketRecord packet;
  packet.uid = 5;
  EXPECT_EQ(cm.receiveVideoPacket(packet), 0);
  EXPECT_EQ(sink.seen, 1);

  // A master key without a ready encryption filter: nothing is delivered,
  // error 120 once, and the key stays.
  f.context->getCallParameterHelper().setString("rtc.encryption.master_key", "secret");
  cm.mediaSetUp();
  cm.mediaSetUp();
  EXPECT_TRUE(cm.mediaBlocked());
  EXPECT_NE(cm.receiveVideoPacket(packet), 0);
  EXPECT_EQ(sink.seen, 1);
  EXPECT_EQ(hub.seen, 2);
  EXPECT_EQ(f.notification.count("onError"), 1);
  EXPECT_EQ(f.notification.calls().back().rfind("onError(120", 0), 0u);
  EXPECT_EQ(f.context->parameters().misc.encryptionMasterKey.value(), "secret");
}

// A received video packet passes the sender check before the unified-mode
// rule, in both account modes, and the rule switches again after the call
// left unified mode: the usual packet's short path must keep both. The
// rule answers the sender's unified flag and a key frame's mark in the
// frame byte alike.
TEST(CallManagerMediaTest, VideoPacketsPassTheSenderCheckThenTheUnifiedRule) {
  struct Step {
    uint32_t uid;
    uint32_t flags;
    bool leaveFirst;  // the call leaves unified mode before this packet
    int result;
    int delivered;  // sink total after the packet
    bool unified;   // the call's mode after the packet
  };
  struct Case {
    bool compatible;
    std::vector<Step> steps;
  };
  // uid 5 has no account yet, uid 6 has one.
  const std::vector<Case> flag_cases = {
      {false,
       {{5, 0, false, 1, 0, false},
        {5, 0x8, false, 1, 0, false},  // held: the flag does not switch
        {6, 0, false, 0, 1, false},
        {6, 0x8, false, 0, 2, true},
        {5, 0x8, false, 1, 2, true},  // unified already: still held
        {6, 0x8, false, 0, 3, true},
        {6, 0, true, 0, 4, false},
        {6, 0x8, false, 0, 5, true}}},  // switches again
      {true,
       {{5, 0, false, 0, 1, false},
        {5, 0x8, false, 0, 2, true},
        {5, 0x8, false, 0, 3, true},
        {5, 0, true, 0, 4, false},
        {5, 0x8, false, 0, 5, true}}},
  };
  for (const bool mark : {false, true}) {
    for (const Case& c : flag_cases) {
      SCOPED_TRACE(mark ? "key-frame mark" : "unified flag");
      CallFixture f;
      CountingFilter<const VideoPacketRecord> hub;
      CountingFilter<const VideoPacketRecord> sink;
      MediaReceivers receivers;
      receivers.hubVideo = &hub;
      receivers.videoSink = &sink;
      f.context->setMediaReceivers(receivers);
      f.context->setCompatibleMode(c.compatible);
      CallManager& cm = f.join();
      f.context->userAccountManager().addOrUpdateUserAccount(6, "six");
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        if (step.leaveFirst) cm.leaveUnifiedMode();
        VideoPacketRecord packet;
        packet.uid = step.uid;
        if (mark) {
          packet.byte2 = static_cast<uint8_t>(step.flags);
        } else {
          packet.flags = step.flags;
        }
        EXPECT_EQ(cm.receiveVideoPacket(packet), step.result) << c.compatible << " step " << i;
        EXPECT_EQ(sink.seen, step.delivered) << c.compatible << " step " << i;
        EXPECT_EQ(hub.seen, step.delivered) << c.compatible << " step " << i;
        EXPECT_EQ(cm.unifiedMode(), step.unified) << c.compatible << " step " << i;
        EXPECT_EQ(f.context->isUnifiedCommunication(), step.unified) << c.compatible;
      }
      f.context->leaveChannel();
    }
  }
}

// Keeps what reaches the connection's video sink.
class RecordingVideoSink : public IPacketFilter<const VideoPacketRecord> {
 public:
  int filter(const VideoPacketRecord& packet) override {
    packets.push_back(packet);
    return 0;
  }
  std::vector<VideoPacketRecord> packets;
};

// A live broadcast holds an unknown sender's video back to its latest intra
// frame and delivers it, in order and marked, once the sender's account
// arrives; another profile drops it.
TEST(CallManagerReceiveTest, UnknownSendersVideoWaitsForTheirAccountInLiveBroadcasts) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live broadcast" : "communication");
    CallFixture f;
    RecordingVideoSink sink;
    MediaReceivers receivers;
    receivers.videoSink = &sink;
    f.context->setMediaReceivers(receivers);
    f.context->setCompatibleMode(false);
    f.context->getCallParameterHelper().setInt("rtc.channel_profile", live ? 1 : 0);
    CallManager& cm = f.join();
    const struct {
      uint32_t frame;
      bool key;
    } kPackets[] = {{1, false}, {2, true}, {2, true}, {3, false}};
    for (const auto& p : kPackets) {
      VideoPacketRecord packet;
      packet.uid = 9;
      packet.word0 = p.frame;
      packet.flags = p.key ? VideoPacketRecord::kKeyFrameFlag : 0;
      EXPECT_NE(cm.receiveVideoPacket(packet), 0);
    }
    EXPECT_TRUE(sink.packets.empty());
    f.context->userAccountManager().addOrUpdateUserAccount(9, "nine");
    std::vector<uint32_t> frames;
    for (const VideoPacketRecord& packet : sink.packets) {
      frames.push_back(packet.word0);
      EXPECT_EQ(packet.localFlags & VideoPacketRecord::kLocalHeldForUnknownSender, 0x20);
    }
    EXPECT_EQ(frames, live ? std::vector<uint32_t>({2, 2, 3}) : std::vector<uint32_t>());
    // Known now: its next packet goes straight through.
    VideoPacketRecord next;
    next.uid = 9;
    next.word0 = 4;
    EXPECT_EQ(cm.receiveVideoPacket(next), 0);
    ASSERT_FALSE(sink.packets.empty());
    EXPECT_EQ(sink.packets.back().localFlags, 0);
    f.context->leaveChannel();
  }
}

// A frame's FEC level reaches the links when it is set and changes.
TEST(CallManagerMediaTest, AudioFecLevelOfTheFramesGoesToTheLinks) {
  CallFixture f(true);
  CallManager& cm = f.join();
  for (uint8_t level : {0x00, 0x35, 0x35, 0x00, 0x21, 0x35}) {
    AudioFrameRecord frame;
    frame.payload = "opus";
    frame.fecLevel = level;
    cm.sendAudioFrame(frame);
  }
  const std::vector<std::string> expected = {"setAudioFecLevel(53)", "setAudioFecLevel(33)",
                                             "setAudioFecLevel(53)"};
  std::vector<std::string> seen;
  for (const std::string& call : f.links->calls()) {
    if (call.rfind("setAudioFecLevel", 0) == 0) seen.push_back(call);
  }
  EXPECT_EQ(seen, expected);
}

TEST(CallManagerMediaTest, UnifiedModeObjectKeptAndEchoTestCreatesNothing) {
  CallFixture f;
  CallManager& cm = f.join();
  EXPECT_EQ(cm.unifiedModeHandler(), nullptr);
  VideoPacketRecord packet;
  packet.uid = 5;
  packet.flags = 0x8;
  cm.receiveVideoPacket(packet);
  UnifiedModeHandler* handler = cm.unifiedModeHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(f.context->isUnifiedCommunication());
  cm.receiveVideoPacket(packet);  // once only
  cm.mediaSetUp();                // a repeated set-up keeps it
  EXPECT_EQ(cm.unifiedModeHandler(), handler);
  f.peers->unifiedModePeer = true;
  cm.leaveUnifiedMode();
  EXPECT_TRUE(f.context->isUnifiedCommunication());
  f.peers->unifiedModePeer = false;
  cm.leaveUnifiedMode();
  EXPECT_EQ(cm.unifiedModeHandler(), nullptr);
  f.context->leaveChannel();

  f.context->getCallParameterHelper().setInt("rtc.channel_profile", 1);
  f.context->getCallParameterHelper().setString("rtc.encryption.master_key", "secret");
  ASSERT_EQ(f.context->startEchoTest(), 0);
  auto* echo = static_cast<CallManager*>(f.context->getCallManager());
  EXPECT_EQ(echo->unifiedModeHandler(), nullptr);
  EXPECT_FALSE(echo->mediaBlocked());
  f.context->stopEchoTest();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
