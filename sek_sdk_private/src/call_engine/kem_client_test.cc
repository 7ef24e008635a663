#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"

#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"
#include "sek_sdk_private/src/call_engine/resend_cache/media_send_makers.h"
#include "sek_sdk_private/src/call_engine/resend_cache/payload_probe_stats.h"
#include "sek_sdk_private/src/call_engine/uplink_bitrate_adjuster.h"
#include "sek_sdk_private/src/call_types/data_stream_cache_view.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/call_types/sent_audio_cache_view.h"
#include "sek_sdk_private/src/call_types/video_stream_switch_event.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_command_allow_list.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/impairment_proxy/network_namespace.h"
#include "testing/relay_server/relay_server.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::RelayServer;
using qovix::testing::TestWorker;

constexpr uint8_t kScrambleByte = 0x5A;
constexpr uint32_t kCid = 4242;
constexpr uint32_t kUid = 1001;

// The sent-audio cache: answers from `groups` by the first packet's
// sequence and keeps every request.
class FakeSentAudioCache : public ISentAudioCache {
 public:
  void lookupSentAudio(const std::set<uint16_t>& sequences,
                       std::vector<SentAudioGroup>& out) override {
    requests.push_back(sequences);
    for (const SentAudioGroup& group : groups) {
      if (sequences.count(group.packets.front().sequence) != 0) out.push_back(group);
    }
  }
  std::vector<SentAudioGroup> groups;
  std::vector<std::set<uint16_t>> requests;
};

class FakeDataStreamCache : public IDataStreamCache {
 public:
  bool lookupDataStream(uint16_t stream_word, uint32_t sequence, DataStreamMessage& out) override {
    auto it = sent.find({stream_word, sequence});
    if (it == sent.end()) return false;
    out = it->second;
    return true;
  }
  std::map<std::pair<uint16_t, uint32_t>, DataStreamMessage> sent;
};

class FakeMediaControl : public IMediaControl, public IRetransmissionBandwidth {
 public:
  void requestKeyFrame(uint32_t requester_uid, uint32_t stream_type) override {
    keyFrames.emplace_back(requester_uid, stream_type);
  }
  int setEncoderSetting(const TargetBitrateRecord& setting) override {
    encoderSet.update([&] { encoderKbps.push_back(setting.bitrateKbps()); });
    return 0;
  }
  qovix::testing::Notifier encoderSet;
  void onVideoRtcpFeedback(uint32_t, int32_t, const std::string&) override {}
  void setRetransmissionRate(int32_t stream, int32_t kbps) override {
    rates.emplace_back(stream, kbps);
  }
  std::vector<int32_t> encoderKbps;
  std::vector<std::pair<uint32_t, uint32_t>> keyFrames;
  std::vector<std::pair<int32_t, int32_t>> rates;
};

// The call manager's receive side, keeping what arrives, with the relay
// clients' views.
class CapturingCallManager : public qovix::testing::FakeCallManager, public IKemCallManagerViews {
 public:
  ISentAudioCache* sentAudioCache() override { return withCaches ? &audioCache : nullptr; }
  IDataStreamCache* dataStreamCache() override { return withCaches ? &dataCache : nullptr; }
  void addSentBytes(uint32_t bytes) override { sentBytes += bytes; }
  void addReceivedPeerBytes(uint32_t bytes) override { receivedPeerBytes += bytes; }
  void onDataStreamResend(const DataStreamMessage& message) override {
    dataResends.push_back(message);
  }
  void onPeerPayload(uint32_t uid, std::string payload, int32_t flag) override {
    payloads.push_back({uid, payload, flag});
  }
  IVideoResendCache* sentVideoStore() override { return videoStore; }
  IVideoResendCache* videoStore = nullptr;
  struct Payload {
    uint32_t uid;
    std::string bytes;
    int32_t flag;
  };
  bool withCaches = true;
  FakeSentAudioCache audioCache;
  FakeDataStreamCache dataCache;
  uint64_t sentBytes = 0;
  uint64_t receivedPeerBytes = 0;
  std::vector<DataStreamMessage> dataResends;
  std::vector<Payload> payloads;

  bool onAudioPackets(AudioPacketList& packets) override {
    for (const AudioPacketRecord& p : packets.packets) audio.push_back(p);
    return true;
  }
  void onVideoPacket(const VideoPacketRecord& packet) override { video.push_back(packet); }
  void onDataStreamMessage(const DataStreamMessage& message) override { data.push_back(message); }
  void onPeerPacket(const PeerPacketRecord& packet, int32_t) override { peer.push_back(packet); }
  void updateMinLinkValue() override { ++rttUpdates; }

  std::vector<AudioPacketRecord> audio;
  std::vector<VideoPacketRecord> video;
  std::vector<DataStreamMessage> data;
  std::vector<PeerPacketRecord> peer;
  int rttUpdates = 0;
  qovix::testing::Notifier received;
};

// Notifies when a users' stream info answer arrived; reports `missing` as
// missing after every relayed audio packet of a peer.
class NotifyingPeerManager : public qovix::testing::FakePeerManager {
 public:
  bool missingAudio(const AudioPacketList& received, std::set<uint16_t>& out) override {
    checked.push_back(received.uid);
    out = missing;
    return !missing.empty();
  }
  void onDataStreamState(const DataStreamMessage& state) override { states.push_back(state); }
  std::set<uint16_t> missing;
  std::vector<uint32_t> checked;
  std::vector<DataStreamMessage> states;
  void updateUsersStreamInfo(const std::vector<UserStreamInfo>&) override {
    answers.update([&] { ++infos; });
  }
  qovix::testing::Notifier answers;
  int infos = 0;
};

class FakeOwner : public qovix::testing::RecordingKemClientOwner {
 public:
  void noteTarvAddress(const std::string& address, int32_t) override { wan.push_back(address); }
  bool needsTarvRelookup() override { return relookup; }
  void restartTarvLookup() override {
    notifier.update([&] { ++restarts; });
  }

  std::vector<std::string> wan;
  bool relookup = false;
  int restarts = 0;
};

// One call with one or two clients on a worker of their own, against the
// relay stand-in.
class KemClientTest : public ::testing::Test, public SignalSubscriber {
 protected:
  void SetUp() override {
    commons::DeploymentSettings settings;
    settings.kemScrambleByte = kScrambleByte;
    commons::DeploymentSettings::install(settings);
    ASSERT_TRUE(server_.start());
    worker_.run([&] {
      factory_ = std::make_unique<commons::LinkFactory>(worker_.get());
      engine_ = std::make_unique<base::ParameterEngine>();
      makeContext(CallServices());
    });
  }
  // A new call context (on the worker) with the fixture's call manager,
  // peers and media control.
  void makeContext(CallServices services) {
    context_ = std::make_unique<CallContext>(engine_.get(), &notification_, std::move(services));
    call_ = std::make_unique<CallContextKemCall>(context_.get());
    context_->setCallState(CallState::kCall);
    context_->setChannelId(kCid);
    context_->setLocalUid(kUid);
    context_->setChannelName("room");
    context_->setSessionId("sid-1");
    context_->setCallManager(&manager_);
    context_->setPeerManager(peers_);
    context_->setMediaControl(&media_);
    context_->setRetransmissionBandwidth(&media_);
    context_->setLoginStrategy(kLoginSingle);
    context_->kemLoginSignal.connect(this, [this](const KemLinkEvent& e) {
      event_notifier_.update([&] {
        events_.push_back(e.code);
        first_joins_.push_back(e.firstJoin);
      });
    });
    context_->tokenExpirySignal.connect(this, [this](bool on) { expiry_.push_back(on); });
  }
  void TearDown() override {
    worker_.run([&] {
      clients_.clear();
      disconnectAllSignals();
      call_.reset();
      context_.reset();
      engine_.reset();
      factory_.reset();
    });
    server_.stop();
    commons::DeploymentSettings::install(commons::DeploymentSettings());
  }
  // Not a subscriber's own call: ends the fixture's connections before the
  // context goes.
  void disconnectAllSignals() {
    context_->kemLoginSignal.disconnect(this);
    context_->tokenExpirySignal.disconnect(this);
  }

  KemClient* addClient(KemClientTimings timings = KemClientTimings(),
                       commons::TickSource tick = nullptr) {
    KemClient* made = nullptr;
    worker_.run([&] {
      clients_.push_back(std::make_unique<KemClient>(call_.get(), &owner_, factory_.get(),
                                                     static_cast<int32_t>(clients_.size()), nullptr,
                                                     nullptr, timings, tick));
      made = clients_.back().get();
    });
    return made;
  }
  commons::SocketAddress serverAddress() const {
    return commons::makeSocketAddress("127.0.0.1", server_.port());
  }
  int join(KemClient* client, const std::string& ticket = "ticket-1") {
    int result = 0;
    worker_.run([&] { result = client->join(serverAddress(), ticket, 2); });
    return result;
  }
  bool waitEvents(size_t n) {
    return event_notifier_.waitUntil([&] { return events_.size() >= n; });
  }
  bool joined(KemClient* client) {
    bool on = false;
    worker_.run([&] { on = client->isJoined(); });
    return on;
  }
  // Joins `client` and waits for event 0.
  void joinAndWait(KemClient* client) {
    size_t before = 0;
    worker_.run([&] { before = events_.size(); });
    ASSERT_EQ(join(client), 0);
    ASSERT_TRUE(waitEvents(before + 1));
    ASSERT_TRUE(joined(client));
  }
  // Applies the members of `json` in order. The call is running, where
  // applications may not change the channel profile: the test's profile is
  // stored and applied as it stands.
  void setParameter(const char* json) {
    worker_.run([&] {
      commons::JsonDocument document(json);
      for (commons::JsonDocument member = document.firstChild(); member.isValid();
           member = member.next()) {
        const std::string key = member.key() != nullptr ? member.key() : "";
        if (key == "rtc.channel_profile") {
          const int32_t profile = member.asInt(0);
          context_->parameters().misc.channelProfile.setValue(base::ParameterValue::ofInt(profile),
                                                              true);
          context_->applyProfile(profile);
          continue;
        }
        commons::JsonDocument one;
        one.setObject();
        one.setMember(key.c_str(), member);
        EXPECT_EQ(engine_->setParameters(nullptr, one, false, true), 0) << json;
      }
    });
  }
  // The details of the last login the server received (either form).
  KemDetails lastLoginDetails(std::string* ticket = nullptr) {
    std::vector<RelayServer::Received> plain = server_.received(kKemLoginRequestUri);
    std::vector<RelayServer::Received> scrambled = server_.received(kKemEncryptedLoginRequestUri);
    if (!plain.empty()) {
      KemLoginRequest request;
      commons::Unpacker in(plain.back().bytes.data(), plain.back().bytes.size(), 2);
      EXPECT_TRUE(request.unmarshal(in));
      if (ticket != nullptr) *ticket = request.ticket;
      return request.details;
    }
    if (scrambled.empty()) return KemDetails();
    KemEncryptedLoginRequest request;
    commons::Unpacker in(scrambled.back().bytes.data(), scrambled.back().bytes.size(), 2);
    EXPECT_TRUE(request.unmarshal(in));
    if (ticket != nullptr) *ticket = request.ticket;
    return readScrambledKemDetails(request.scrambledDetails, kScrambleByte);
  }
  template <typename M>
  M lastReceived(uint16_t uri) {
    M message;
    std::vector<RelayServer::Received> all = server_.received(uri);
    if (all.empty()) {
      ADD_FAILURE() << "no message of uri " << uri;
      return message;
    }
    commons::Unpacker in(all.back().bytes.data(), all.back().bytes.size(), 2);
    EXPECT_TRUE(message.unmarshal(in));
    return message;
  }

  RelayServer server_;
  TestWorker worker_;
  FakeOwner owner_;
  CapturingCallManager manager_;
  FakeMediaControl media_;
  std::shared_ptr<NotifyingPeerManager> peers_ = std::make_shared<NotifyingPeerManager>();
  qovix::testing::FakeEngineNotification notification_;
  std::unique_ptr<commons::LinkFactory> factory_;
  std::unique_ptr<base::ParameterEngine> engine_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<CallContextKemCall> call_;
  std::vector<std::unique_ptr<KemClient>> clients_;
  // Written on the worker under the notifier.
  qovix::testing::Notifier event_notifier_;
  std::vector<int32_t> events_;
  std::vector<bool> first_joins_;
  std::vector<bool> expiry_;
};

TEST_F(KemClientTest, JoinsOnALoginAnswerAndReportsItOnce) {
  setParameter("{\"rtc.channel_profile\":1,\"rtc.client_role\":1}");
  KemClient* client = addClient();
  const uint64_t before = commons::nowMs();
  joinAndWait(client);
  const uint64_t after = commons::nowMs();
  worker_.run([&] {
    // The stand-in answers with its wall clock.
    EXPECT_GE(context_->kemLoginServerTime(), before);
    EXPECT_LE(context_->kemLoginServerTime(), after);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], kKemJoined);
    EXPECT_TRUE(first_joins_[0]);
    EXPECT_EQ(client->joinCount(), 1u);
    EXPECT_EQ(client->attemptsLeft(), 1);
    EXPECT_EQ(expiry_, std::vector<bool>{false});
    EXPECT_EQ(owner_.wan, std::vector<std::string>{"203.0.113.7"});
    // Live broadcaster: the role is taken over at login.
    EXPECT_EQ(context_->getClientRole(), kClientRoleBroadcaster);
  });
  // The keep-alive starts at once: a ping and, outside profiles 0 and 2, a
  // users' stream info request; the pong is answered with ping2.
  EXPECT_TRUE(server_.waitForCount(kKemPing1RequestUri, 1));
  EXPECT_TRUE(server_.waitForCount(kKemUsersStreamInfoRequestUri, 1));
  EXPECT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));
  // Default user-info hiding: the login went scrambled, the ticket plain.
  std::string ticket;
  KemDetails details = lastLoginDetails(&ticket);
  EXPECT_EQ(server_.count(kKemLoginRequestUri), 0);
  EXPECT_EQ(ticket, "ticket-1");
  EXPECT_EQ(details[14], "room");
  EXPECT_EQ(details[5], "sid-1");
  EXPECT_EQ(details[12], "1");

  // Attempts: one more connect leaves none, the next one has none.
  worker_.run([&] {
    EXPECT_EQ(client->connect(-1), -5);  // joined
  });
}

TEST_F(KemClientTest, ConnectRefusalsAreReturnedNotReported) {
  KemClient* client = addClient();
  worker_.run([&] {
    EXPECT_EQ(client->connect(-1), -5);  // not started by Join
    EXPECT_EQ(client->join(serverAddress(), "", 2), -2);
    context_->setLoginStrategy(kLoginRefused);
    EXPECT_EQ(client->join(serverAddress(), "t", 2), -20);
    context_->setLoginStrategy(kLoginSingle);
  });
  server_.setSilent(true);
  worker_.run([&] {
    EXPECT_EQ(client->join(serverAddress(), "t", 2), 0);
    EXPECT_EQ(client->attemptsLeft(), 1);
    EXPECT_EQ(client->connect(-1), 0);
    EXPECT_EQ(client->attemptsLeft(), 0);
    EXPECT_EQ(client->connect(-1), -11);
    EXPECT_TRUE(events_.empty());
  });
}

TEST_F(KemClientTest, ParallelStrategyResendsTheLoginThreeTimesAtMost) {
  server_.setSilent(true);
  KemClientTimings timings;
  timings.loginResendMs = 3600000;  // ticks are driven by hand
  KemClient* client = addClient(timings);
  worker_.run([&] { context_->setLoginStrategy(kLoginParallel); });
  ASSERT_EQ(join(client), 0);
  ASSERT_TRUE(server_.waitForCount(kKemEncryptedLoginRequestUri, 1));
  worker_.run([&] {
    EXPECT_EQ(client->loginResendsLeft(), 3);
    client->onLoginResendTick();
    client->onLoginResendTick();
  });
  ASSERT_TRUE(server_.waitForCount(kKemEncryptedLoginRequestUri, 3));
  worker_.run([&] {
    client->onLoginResendTick();  // spent: the timer ends without sending
    EXPECT_EQ(client->loginResendsLeft(), 0);
    client->onLoginResendTick();
  });
  worker_.run([&] { EXPECT_EQ(client->sendPing1(), -3); });
  EXPECT_EQ(server_.count(kKemEncryptedLoginRequestUri), 3);
}

TEST_F(KemClientTest, ParallelLoginStopsResendingOnSuccess) {
  KemClient* client = addClient();
  worker_.run([&] { context_->setLoginStrategy(kLoginParallel); });
  joinAndWait(client);
  worker_.run([&] { EXPECT_EQ(client->loginResendsLeft(), 0); });
}

// The call leaves while its login is on the way: the server may already
// hold the session the login opened, so the leave follows the login, and an
// answer that comes afterwards is left again instead of joining.
TEST_F(KemClientTest, ALeaveWithALoginOnItsWayEndsTheSessionTheLoginOpens) {
  KemClientTimings timings;
  timings.loginResendMs = 3600000;  // ticks are driven by hand
  KemClient* client = addClient(timings);
  worker_.run([&] { context_->setLoginStrategy(kLoginParallel); });
  server_.holdLogins(true);
  ASSERT_EQ(join(client), 0);
  ASSERT_TRUE(server_.waitForCount(kKemEncryptedLoginRequestUri, 1));
  EXPECT_EQ(server_.liveClientCount(), 1u);
  worker_.run([&] { context_->leaveChannelSignal.emit(); });
  ASSERT_TRUE(server_.waitForCount(kKemLeaveRequestUri, 2));
  EXPECT_EQ(server_.liveClientCount(), 0u);
  server_.releaseLogins();
  ASSERT_TRUE(server_.waitForCount(kKemLeaveRequestUri, 4));
  EXPECT_EQ(server_.liveClientCount(), 0u);
  worker_.run([&] {
    EXPECT_FALSE(client->isJoined());
    EXPECT_TRUE(events_.empty());
    // Nothing logs in again after the leave.
    client->onLoginResendTick();
    EXPECT_EQ(client->connect(-1), -5);
  });
  EXPECT_EQ(server_.count(kKemEncryptedLoginRequestUri), 1);
}

TEST_F(KemClientTest, LoginResultsBecomeLinkEvents) {
  struct Case {
    uint32_t result;
    int32_t code;
    bool linkKept;
  } cases[] = {
      {3, kKemRefusedBusy, true},     {4, kKemRefusedBusy, true},      {7, kKemInvalidTicket, true},
      {8, kKemRefusedByServer, true}, {10, kKemRefusedByServer, true}, {14, kKemBanned, true},
      {16, kKemBanned, true},         {1, kKemRefused, true},          {13, kKemRefused, true},
      {17, kKemRefused, true},        {2, kKemTokenExpired, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    server_.setLoginResult(c.result);
    KemClient* client = addClient();
    size_t before = 0;
    worker_.run([&] { before = events_.size(); });
    ASSERT_EQ(join(client), 0);
    ASSERT_TRUE(waitEvents(before + 1));
    worker_.run([&] {
      EXPECT_EQ(events_.back(), c.code);
      EXPECT_FALSE(client->isJoined());
      EXPECT_EQ(client->getLink() != nullptr, c.linkKept);
    });
  }
  worker_.run([&] {
    // The token expiry blocks further logins and raised the signal once.
    EXPECT_EQ(context_->loginStrategy(), kLoginRefused);
    EXPECT_EQ(expiry_, std::vector<bool>{true});
    EXPECT_EQ(notification_.count("onError"), 5);  // 3, 4, 14, 16 and 2
  });
}

// Each report of a link reaches its owner with what it reports, right
// after the call context's signal (the report hooks) had it.
TEST_F(KemClientTest, TheOwnerHearsEachReportAfterItsSignal) {
  SignalSubscriber watcher;
  worker_.run([&] {
    context_->kemLoginSignal.connect(
        &watcher, [&](const KemLinkEvent& e) { owner_.hear("signal " + std::to_string(e.code)); });
    context_->renewTokenResponseSignal.connect(
        &watcher, [&](int32_t code) { owner_.hear("signal " + std::to_string(code)); });
  });
  struct Case {
    const char* label;
    uint32_t loginResult;
    // A renewal once joined: the token and the server's answer code.
    const char* renewal;
    uint32_t renewalCode;
    std::vector<std::string> heard;
  } cases[] = {
      {"login taken", 0, nullptr, 0, {"signal 0", "joined 0"}},
      {"login refused", 8, nullptr, 0, {"signal 122", "failed 122"}},
      {"renewal taken", 0, "tok-B", 0, {"signal 0", "joined 0", "signal 0", "renewed 0 tok-B"}},
      {"renewal refused", 0, "tok-C", 5, {"signal 0", "joined 0", "signal 5", "renewed 5 tok-C"}},
      // Last: the expired token holds every later login back.
      {"token expired", 2, nullptr, 0, {"signal 109", "failed 109"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    worker_.run([&] { owner_.heard.clear(); });
    server_.setLoginResult(c.loginResult);
    KemClient* client = addClient();
    ASSERT_EQ(join(client), 0);
    ASSERT_TRUE(owner_.waitHeard(2));
    if (c.renewal != nullptr) {
      ASSERT_TRUE(joined(client));
      worker_.run([&] { client->renewToken(c.renewal); });
      ASSERT_TRUE(server_.waitForCount(kKemEncryptedRenewTokenRequestUri, 1));
      KemEncryptedRenewTokenResponse answer;
      answer.code = c.renewalCode;
      answer.token = kemScramble(c.renewal, kScrambleByte);
      server_.sendToClient(server_.clientCount() - 1, answer);
      ASSERT_TRUE(owner_.waitHeard(4));
    }
    worker_.run([&] { EXPECT_EQ(owner_.heard, c.heard); });
    server_.clearRecords();
  }
  worker_.run([&] {
    // Only the taken renewal became the call's token.
    EXPECT_EQ(context_->key(), "tok-B");
    context_->kemLoginSignal.disconnect(&watcher);
    context_->renewTokenResponseSignal.disconnect(&watcher);
  });
}

TEST_F(KemClientTest, ASecondWanAddressRestartsTheGatewayLookup) {
  owner_.relookup = true;
  KemClient* client = addClient();
  ASSERT_EQ(join(client), 0);
  ASSERT_TRUE(owner_.notifier.waitUntil([&] { return owner_.restarts == 1; }));
  worker_.run([&] {
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(client->isJoined());
    EXPECT_EQ(client->getLink(), nullptr);
  });
}

TEST_F(KemClientTest, LoginDetailsFollowTheCall) {
  struct Case {
    const char* params;
    int32_t network;
    std::map<uint32_t, std::string> present;
    std::vector<uint32_t> absent;
  } cases[] = {
      {"{\"rtc.channel_profile\":0}", kNetworkWifi, {{2, "WIFI"}, {12, "0"}, {29, "83"}}, {}},
      {"{\"rtc.channel_profile\":1,\"rtc.client_role\":2,\"rtc.dual_stream_mode\":true}",
       kNetworkUnknown,
       {{12, "4"}, {29, "83"}},
       {2}},
      {"{\"rtc.channel_profile\":3,\"rtc.enable_userinfo_hidden\":false}",
       9,
       {{2, "NETWORK_UNKOWN"}, {29, "19"}, {21, "the-token"}},
       {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    setParameter(c.params);
    worker_.run([&] {
      context_->setNetworkType(c.network);
      context_->setKey("the-token");
    });
    KemClient* client = addClient();
    KemLoginEnvironment env;
    env.device = std::string(70, 'd');
    env.ipv4 = "198.51.100.4";
    env.capabilityText = "caps";
    worker_.run([&] { client->setLoginEnvironment(env); });
    joinAndWait(client);
    KemDetails details = lastLoginDetails();
    for (const auto& entry : c.present)
      EXPECT_EQ(details[entry.first], entry.second) << entry.first;
    for (uint32_t key : c.absent) EXPECT_EQ(details.count(key), 0u) << key;
    EXPECT_EQ(details[3].size(), 64u);
    EXPECT_EQ(details[4], "198.51.100.4");
    EXPECT_EQ(details[30], "caps");
    EXPECT_EQ(details.count(31), 1u);
  }
}

TEST_F(KemClientTest, ACapabilityTextThatWouldPassThe1199BytesIsLeftOut) {
  KemClient* client = addClient();
  KemLoginEnvironment env;
  env.capabilityText = std::string(1150, 'c');
  worker_.run([&] { client->setLoginEnvironment(env); });
  joinAndWait(client);
  EXPECT_EQ(lastLoginDetails().count(30), 0u);
}

TEST_F(KemClientTest, NothingButALoginAnswerFromTheServerJoins) {
  server_.dropLogins(1);
  KemClient* client = addClient();
  ASSERT_EQ(join(client), 0);
  ASSERT_TRUE(server_.waitForCount(kKemEncryptedLoginRequestUri, 1));
  // A pong before the login answer is dropped: no implicit login.
  KemPing1Response pong;
  pong.echoedPingTime = 1;
  server_.sendToClient(0, pong);
  // And a login answer from another socket does not count either.
  KemLoginResponse spoofed;
  server_.sendFromSecondSocket(0, spoofed);
  // The login goes again on a second connect; its answer joins.
  worker_.run([&] { client->connect(-1); });
  ASSERT_TRUE(waitEvents(1));
  worker_.run([&] { EXPECT_EQ(events_, std::vector<int32_t>{kKemJoined}); });
}

TEST_F(KemClientTest, SpoofedNotificationsResetsAndCommandsAreIgnored) {
  KemClient* client = addClient();
  joinAndWait(client);
  KemServerNotification notice;
  notice.code = 8;
  KemConnectionResetNotification reset;
  reset.reason = 1;
  KemCommandNotification command;
  command.payload = "{\"rtc.video.bitrate_limit\":777}";
  server_.sendFromSecondSocket(0, notice);
  server_.sendFromSecondSocket(0, reset);
  server_.sendFromSecondSocket(0, command);
  // The real server's notification, sent last, is the one handled.
  notice.code = 14;
  int32_t limit = 0;
  worker_.run([&] { limit = context_->parameters().video.bitrateLimit.value(); });
  server_.sendToClient(0, notice);
  ASSERT_TRUE(waitEvents(2));
  worker_.run([&] {
    EXPECT_EQ(events_, (std::vector<int32_t>{kKemJoined, kKemBanned}));
    EXPECT_EQ(context_->parameters().video.bitrateLimit.value(), limit);
    EXPECT_FALSE(client->stopped());
  });
  // The notification sent Leave first.
  EXPECT_TRUE(server_.waitForCount(kKemLeaveRequestUri, 2));
}

TEST_F(KemClientTest, ConnectionResetReasonsDecideWhetherToConnectAgain) {
  struct Case {
    uint32_t reason;
    int32_t code;
    bool stopped;
  } cases[] = {
      {1, kKemResetReason1, true}, {2, kKemResetReason2, true}, {3, kKemResetReason3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    KemClient* client = addClient();
    joinAndWait(client);
    size_t before = 0;
    int32_t attempts = 0;
    worker_.run([&] {
      before = events_.size();
      attempts = client->attemptsLeft();
    });
    KemConnectionResetNotification reset;
    reset.reason = c.reason;
    reset.details[1] = "10.0.0.1:4000";
    server_.sendToClient(server_.clientCount() - 1, reset);
    ASSERT_TRUE(waitEvents(before + 1));
    worker_.run([&] {
      EXPECT_EQ(events_.back(), c.code);
      EXPECT_EQ(client->stopped(), c.stopped);
      EXPECT_EQ(client->attemptsLeft(), attempts + (c.stopped ? 0 : 1));
      EXPECT_EQ(client->connect(-1), c.stopped ? -5 : 0);
    });
  }
}

TEST_F(KemClientTest, CommandsApplyOnlyAllowedKeysAndNeverLogValues) {
  qovix::testing::LogCapture log;
  KemClient* client = addClient();
  joinAndWait(client);
  KemCommandNotification command;
  command.payload =
      "{\"rtc.video.bitrate_limit\":640,\"rtc.encryption.master_key\":\"canary-master-key\","
      "\"rtc.kem_list\":[\"198.51.100.9\"],\"che.audio.profile\":{}}";
  server_.sendToClient(0, command);
  // The ping2 answer to a later pong shows the command was handled before.
  KemPing1Response pong;
  server_.sendToClient(0, pong);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 2));
  worker_.run([&] {
    EXPECT_EQ(context_->parameters().video.bitrateLimit.value(), 640);
    EXPECT_TRUE(context_->parameters().misc.encryptionMasterKey.value().empty());
    EXPECT_TRUE(context_->parameters().network.kemList.value().empty());
  });
  const std::string& text = log.text();
  EXPECT_EQ(text.find("canary-master-key"), std::string::npos);
  EXPECT_NE(text.find("command key refused: rtc.encryption.master_key"), std::string::npos);
  EXPECT_NE(text.find("command: rtc.video.bitrate_limit"), std::string::npos);
}

TEST_F(KemClientTest, TheAllowListHoldsTuningKeysOnly) {
  EXPECT_TRUE(isServerCommandKeyAllowed("rtc.video.bitrate_limit"));
  EXPECT_TRUE(isServerCommandKeyAllowed("rtc.audio_resend"));
  for (const char* key : {"rtc.encryption.master_key", "rtc.encryption.mode", "rtc.kem_list",
                          "rtc.ap_list", "rtc.proxy_server", "rtc.offline_upload_server_path",
                          "rtc.debug.enable", "rtc.audio.apm_dump", "che.audio.profile", ""}) {
    EXPECT_FALSE(isServerCommandKeyAllowed(key)) << key;
  }
}

TEST_F(KemClientTest, TokenNoticesAreDeduplicatedAndTokensStayMasked) {
  qovix::testing::LogCapture log;
  KemClient* client = addClient();
  joinAndWait(client);
  int notices = 0;
  worker_.run([&] {
    context_->tokenNoticeSignal.connect(this, [&](const PrivilegeWillExpireNotice&) { ++notices; });
  });
  KemTokenWillExpireNotification notice;
  notice.token = "canary-token-0123456789";
  notice.entries.push_back({1, 30, 5000});
  server_.sendToClient(0, notice);
  server_.sendToClient(0, notice);
  notice.entries[0].expireTs = 5001;  // one value differs: a new notice
  server_.sendToClient(0, notice);
  KemEncryptedTokenWillExpireNotification scrambled;
  scrambled.token = kemScramble("canary-token-0123456789", kScrambleByte);
  server_.sendToClient(0, scrambled);
  KemPing1Response pong;
  server_.sendToClient(0, pong);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 2));
  worker_.run([&] {
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(notification_.count("onTokenPrivilegeWillExpire"), 3);
    context_->tokenNoticeSignal.disconnect(this);
  });
  const std::string& text = log.text();
  EXPECT_NE(text.find("notification is already received, discard"), std::string::npos);
  EXPECT_EQ(text.find("canary-token-0123456789"), std::string::npos);
}

// Keep-alive and statistics with a clock the test moves.
class KemClientClockTest : public KemClientTest {
 protected:
  KemClientTimings slowTimers() {
    KemClientTimings t;
    t.keepAliveMs = 3600000;  // ticks are driven by hand
    t.announcementMs = 3600000;
    return t;
  }
  void advance(uint64_t ms) {
    worker_.run([&] { clock_.now += ms; });
  }
  qovix::testing::FakeClock clock_;
};

// The sent-video history, noting every lookup of a resend.
class NotifyingVideoStore : public PayloadProbeStats {
 public:
  bool fetchForResend(uint16_t sequence, VideoPacketRecord& out) override {
    bool found = PayloadProbeStats::fetchForResend(sequence, out);
    fetched.update([&] { ++fetches; });
    return found;
  }
  qovix::testing::Notifier fetched;
  int fetches = 0;
};

TEST_F(KemClientClockTest, TheRelaysResendRequestsAreAnsweredPacedWithUri149) {
  NotifyingVideoStore history;
  for (uint32_t seq = 65500; seq < 65536 + 300; ++seq) {
    VideoPacketRecord packet;
    packet.sequence = static_cast<uint16_t>(seq);
    packet.word1 = 1;
    packet.payload.assign(932, 'v');  // 1000 bytes counted per resend
    history.record(packet);
  }
  manager_.videoStore = &history;
  KemClientTimings timings = slowTimers();
  timings.fastMs = 3600000;  // the fast tick is driven by hand
  KemClient* client = addClient(timings, clock_.source());
  setParameter("{\"rtc.video.enabled\":true}");
  joinAndWait(client);
  worker_.run([&] {
    client->onFastTimerSwitch(true);
    client->rexferController()->onVideoSendSwitch(true, 2000);  // 1300 kbit/s of resends
  });
  auto run = [](uint16_t first, size_t n) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint16_t>(first + i));
    return out;
  };
  server_.sendVideoResendRequest(0, kCid, 77, kUid, {}, 1, 0);
  server_.sendVideoResendRequest(0, kCid, 77, kUid, run(100, 128), 2, 0);
  server_.sendVideoResendRequest(0, kCid, 77, kUid, {10}, 3, 0);
  server_.sendVideoResendRequest(0, kCid, 77, kUid, {10, 10}, 4, 0);  // a duplicate
  server_.sendVideoResendRequest(0, kCid, 77, kUid, run(100, 127), 5, 0);
  server_.sendVideoResendRequest(0, kCid, 77, kUid, {65534, 65535, 0, 1}, 6, 0);
  // 1 + 1 + 127 + 4 lookups; the requests of 0 and 128 numbers look nothing up.
  ASSERT_TRUE(history.fetched.waitUntil([&] { return history.fetches >= 133; }));
  worker_.run([&] {
    EXPECT_EQ(client->videoRexferSender().droppedRequests(), 2u);
    EXPECT_EQ(client->videoRexferSender().pendingCount(), 132u);
    EXPECT_EQ(client->videoRexferSender().lastFirstSeq(0), 65534);
    // Paced: the first 20 ms tick sends 20 ms worth (3250 bytes), not all.
    clock_.now += 20;
    client->onFastTimerTick();
    EXPECT_EQ(client->videoRexferSender().pendingCount(), 132u - 4u);
  });
  // One tick at a time, each batch received before the next: a burst of
  // all of them could overflow the stand-in's socket on a loaded machine.
  for (int i = 0; i < 100; ++i) {
    uint64_t sent = 0;
    worker_.run([&] {
      clock_.now += 20;
      client->onFastTimerTick();
      sent = client->getRexferBytesSent() / 1000;
    });
    ASSERT_TRUE(server_.waitForCount(kKemVideoResendResponseUri, static_cast<int>(sent)));
  }
  worker_.run([&] {
    EXPECT_EQ(client->videoRexferSender().pendingCount(), 0u);
    EXPECT_EQ(client->getRexferBytesSent(), 132000u);
    EXPECT_EQ(client->sendPing1(), 0);
  });
  ASSERT_TRUE(server_.waitForCount(kKemPing1RequestUri, 2));
  std::vector<RelayServer::Received> resends = server_.received(kKemVideoResendResponseUri);
  ASSERT_EQ(resends.size(), 132u);
  std::vector<uint16_t> order;
  std::vector<uint32_t> words;
  for (const RelayServer::Received& r : resends) {
    KemVideoResendResponse message;
    commons::Unpacker in(r.bytes.data(), r.bytes.size(), 2);
    ASSERT_TRUE(message.unmarshal(in));
    EXPECT_EQ(message.uid, kUid);
    EXPECT_EQ(message.payload.size(), 932u);
    order.push_back(message.sequence);
    words.push_back(message.requestWord);
  }
  EXPECT_EQ(order.front(), 10);
  EXPECT_EQ(words.front(), 3u);
  EXPECT_EQ(std::vector<uint16_t>(order.end() - 4, order.end()),
            (std::vector<uint16_t>{65534, 65535, 0, 1}));
  EXPECT_EQ(words.back(), 6u);
  for (size_t i = 1; i < resends.size(); ++i)
    EXPECT_GE(resends[i].arrivalMs, resends[i - 1].arrivalMs);
  worker_.run([&] { manager_.videoStore = nullptr; });
}

// 5 % of the client's video datagrams (uri 148) are lost on the way to the
// relay (nft numgen in a private network namespace); the relay asks for
// every number it missed, and each comes back once as uri 149 within the
// resend budget.
TEST_F(KemClientTest, VideoLostOnTheWayIsRecoveredThroughPacedResends) {
  QOVIX_RUN_IN_NETWORK_NAMESPACE();
  const std::string table = "inet rexfer_loss";
  std::string error;
  ASSERT_TRUE(qovix::testing::runNft("add table " + table, &error)) << error;
  ASSERT_TRUE(qovix::testing::runNft(
      "add chain " + table + " output { type filter hook output priority 0 ; }", &error))
      << error;
  // The uri word sits 4 bytes into the UDP payload: 148 little-endian.
  ASSERT_TRUE(qovix::testing::runNft("add rule " + table + " output udp dport " +
                                         std::to_string(server_.port()) +
                                         " @th,96,16 0x9400 numgen random mod 100 < 5 counter drop",
                                     &error))
      << error;

  NotifyingVideoStore history;
  manager_.videoStore = &history;
  KemClient* client = addClient();
  setParameter("{\"rtc.video.enabled\":true}");
  joinAndWait(client);
  worker_.run([&] {
    client->onFastTimerSwitch(true);
    client->rexferController()->onVideoSendSwitch(true, 2000);
  });
  constexpr uint16_t kSent = 1000;
  // Batches of 100, each followed by a ping the test waits for, so that the
  // stand-in's socket never overflows: only the rule loses video.
  for (uint16_t batch = 0; batch < kSent / 100; ++batch) {
    worker_.run([&] {
      for (int n = batch * 100; n < (batch + 1) * 100; ++n) {
        const auto seq = static_cast<uint16_t>(n);
        VideoPacketRecord packet;
        packet.sequence = seq;
        packet.word1 = 1;
        packet.payload.assign(932, static_cast<char>(seq));
        history.record(packet);
        // A datagram the rule drops fails its send (EPERM): that is the loss.
        client->sendVideoPacket(packet);
      }
      EXPECT_EQ(client->sendPing1(), 0);
    });
    ASSERT_TRUE(server_.waitForCount(kKemPing1RequestUri, batch + 2));
  }
  std::set<uint16_t> missing;
  for (uint16_t seq = 0; seq < kSent; ++seq) missing.insert(seq);
  for (const RelayServer::Received& r : server_.received(kKemVideoHeaderPacketUri)) {
    KemVideoHeaderPacket packet;
    commons::Unpacker in(r.bytes.data(), r.bytes.size(), 2);
    ASSERT_TRUE(packet.unmarshal(in));
    missing.erase(packet.sequence);
  }
  ASSERT_FALSE(missing.empty()) << "no loss: the drop rule did not apply";
  EXPECT_LT(missing.size(), 150u);

  // The relay asks for what it missed, at most 127 numbers a request.
  std::vector<uint16_t> chunk;
  uint32_t word = 0;
  for (auto it = missing.begin(); it != missing.end(); ++it) {
    chunk.push_back(*it);
    if (chunk.size() == 127 || std::next(it) == missing.end()) {
      server_.sendVideoResendRequest(0, kCid, 77, kUid, chunk, ++word, 0);
      chunk.clear();
    }
  }
  EXPECT_TRUE(server_.waitUntil([&] {
    return server_.count(kKemVideoResendResponseUri) >= static_cast<int>(missing.size());
  })) << server_.count(kKemVideoResendResponseUri)
      << " of " << missing.size();
  worker_.run([&] { EXPECT_EQ(client->sendPing1(), 0); });
  ASSERT_TRUE(server_.waitForCount(kKemPing1RequestUri, kSent / 100 + 2));
  std::set<uint16_t> recovered;
  size_t bytes = 0;
  for (const RelayServer::Received& r : server_.received(kKemVideoResendResponseUri)) {
    KemVideoResendResponse message;
    commons::Unpacker in(r.bytes.data(), r.bytes.size(), 2);
    ASSERT_TRUE(message.unmarshal(in));
    EXPECT_TRUE(recovered.insert(message.sequence).second) << "sent twice: " << message.sequence;
    EXPECT_EQ(message.payload, std::string(932, static_cast<char>(message.sequence)));
    bytes += message.payload.size() + VideoRexferSender::kMessageOverhead;
  }
  EXPECT_EQ(recovered, missing);
  // Never more queued than the budget: half the averaged rate in bytes.
  EXPECT_LT(bytes, static_cast<size_t>(RexferController::kInitialVideoRate / 2));
  worker_.run([&] {
    EXPECT_EQ(client->videoRexferSender().droppedRequests(), 0u);
    manager_.videoStore = nullptr;
  });
  qovix::testing::runNft("delete table " + table);
}

TEST_F(KemClientTest, TheRelaysBandwidthReportsMoveTheEncoderRate) {
  KemClient* client = addClient();
  joinAndWait(client);
  std::unique_ptr<UplinkBitrateAdjuster> adjuster;
  worker_.run([&] { adjuster = std::make_unique<UplinkBitrateAdjuster>(context_.get()); });
  RelayServer::BandwidthSample heavy;
  heavy.lossLevel = 20;
  heavy.lowerKbps = 200;
  server_.sendBandwidthReport(0, kCid, kUid, {});  // empty: nothing changes
  server_.sendBandwidthReport(0, kCid, kUid, {RelayServer::BandwidthSample(), heavy});
  ASSERT_TRUE(media_.encoderSet.waitUntil([&] { return !media_.encoderKbps.empty(); }));
  worker_.run([&] {
    EXPECT_EQ(media_.encoderKbps, std::vector<int32_t>{210});
    EXPECT_EQ(adjuster->currentBitrate(), 210);
    adjuster.reset();
  });
}

TEST_F(KemClientClockTest, SilenceEndsTheLinkAfterFourSeconds) {
  qovix::testing::LogCapture log;
  KemClient* client = addClient(slowTimers(), clock_.source());
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));  // the login pong is in
  server_.setSilent(true);
  advance(3999);
  worker_.run([&] { client->onKeepAliveTick(); });
  worker_.run([&] { EXPECT_EQ(events_.size(), 1u); });
  advance(2);
  worker_.run([&] {
    client->onKeepAliveTick();
    EXPECT_EQ(events_, (std::vector<int32_t>{kKemJoined, kKemLost}));
    EXPECT_FALSE(client->isJoined());
  });
  EXPECT_NE(log.text().find("lost kem connection, diff 4001 ms"), std::string::npos);
}

TEST_F(KemClientClockTest, Ping1FollowsTrafficAndAnswers) {
  setParameter("{\"rtc.channel_profile\":1}");
  KemClient* client = addClient(slowTimers(), clock_.source());
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));  // the login ping was answered
  int pings = server_.count(kKemPing1RequestUri);
  // Traffic within the last second and an answered ping: nothing until
  // 2000 ms have passed since the last ping.
  advance(600);
  worker_.run([&] { client->onKeepAliveTick(); });
  advance(1400);
  KemPing1Response pong;
  server_.sendToClient(0, pong);  // traffic, now
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 2));
  worker_.run([&] { client->onKeepAliveTick(); });
  ASSERT_TRUE(server_.waitForCount(kKemPing1RequestUri, pings + 1));
  EXPECT_TRUE(server_.waitForCount(kKemUsersStreamInfoRequestUri, 2));
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 3));  // that ping's answer
  // Unanswered: repeated on every tick despite traffic.
  server_.setSilent(true);
  advance(2000);
  worker_.run([&] { client->onKeepAliveTick(); });
  ASSERT_TRUE(server_.waitForCount(kKemPing1RequestUri, pings + 2));
  KemUsersStreamInfoResponse traffic;
  for (int i = 0; i < 2; ++i) {
    advance(600);
    server_.sendToClient(0, traffic);
    ASSERT_TRUE(peers_->answers.waitUntil([&] { return peers_->infos == i + 1; }));
    worker_.run([&] { client->onKeepAliveTick(); });
    ASSERT_TRUE(server_.waitForCount(kKemPing1RequestUri, pings + 3 + i));
  }
  EXPECT_EQ(server_.count(kKemUsersStreamInfoRequestUri), 3);
}

TEST_F(KemClientClockTest, RoundTripIsTheMeanOfTheFourSmallest) {
  KemClient* client = addClient(slowTimers(), clock_.source());
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));
  worker_.run([&] { EXPECT_GE(client->linkStats().rttSamples(), 0u); });
  // Fresh statistics: the login ping's sample went with the reset at the
  // event.
  int answered = server_.count(kKemPing2RequestUri);
  for (uint64_t rtt : {10, 50, 20, 40, 30}) {
    KemPing1Response pong;
    worker_.run([&] { pong.echoedPingTime = clock_.now - rtt; });
    server_.sendToClient(0, pong);
    ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, ++answered));
  }
  worker_.run([&] {
    EXPECT_EQ(client->getRtt(), 25);
    EXPECT_GE(manager_.rttUpdates, 5);
  });
}

TEST_F(KemClientClockTest, PongCountersSetTheLossLevels) {
  KemClient* client = addClient(slowTimers(), clock_.source());
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));  // the login pong is in
  // Up: 200 packets sent, 150 received by the server: 25 % -> level 3.
  int answered = server_.count(kKemPing2RequestUri);
  for (uint32_t step : {1u, 2u}) {
    KemPing1Response pong;
    pong.firstCounters = {{0, 100 * step}, {1, 75 * step}};
    pong.secondCounters = {{3, 100 * step}, {5, 75 * step}, {7, 0}};
    server_.sendToClient(0, pong);
    ASSERT_TRUE(server_.waitUntil([&] { return server_.count(kKemPing2RequestUri) > answered; }));
    answered = server_.count(kKemPing2RequestUri);
  }
  worker_.run([&] {
    EXPECT_EQ(client->linkStats().upLevel().level(), kQualityPoor);
    EXPECT_EQ(client->getLinkStatsSummary().level, kQualityPoor);
  });
}

TEST_F(KemClientClockTest, VideoStreamRequestsAreThrottledTo2000Ms) {
  KemClient* client = addClient(slowTimers(), clock_.source());
  joinAndWait(client);
  worker_.run([&] {
    EXPECT_EQ(client->requestVideoStream(55, 0, false), 0);
    clock_.now += 1500;
    EXPECT_EQ(client->requestVideoStream(55, 0, false), -12);
    EXPECT_EQ(client->requestVideoStream(55, 1, true), 0);
    clock_.now += 2000;
    EXPECT_EQ(client->requestVideoStream(55, 0, false), 0);
  });
  ASSERT_TRUE(server_.waitForCount(kKemVideoStreamRequestUri, 3));
  // Live broadcasting: answered 0, nothing sent.
  setParameter("{\"rtc.channel_profile\":1}");
  worker_.run([&] {
    clock_.now += 2000;
    EXPECT_EQ(client->requestVideoStream(55, 0, true), 0);
  });
  KemPing1Response pong;
  server_.sendToClient(0, pong);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 2));
  EXPECT_EQ(server_.count(kKemVideoStreamRequestUri), 3);
}

TEST_F(KemClientClockTest, RoleChangeGivesUpWithWarning118AndRenewalAfterTwelveTicks) {
  KemClientTimings timings = slowTimers();
  timings.roleChangeMs = 3600000;
  timings.renewTokenMs = 3600000;
  KemClient* client = addClient(timings, clock_.source());
  joinAndWait(client);
  worker_.run([&] {
    client->changeClientRole();
    for (int i = 0; i < 6; ++i) client->onRoleChangeTick();
    client->renewToken("tok");
    for (int i = 0; i < 13; ++i) client->onRenewTokenTick();
  });
  // 1 + 5 role requests, then the warning and no more (the sixth tick
  // started a new round).
  ASSERT_TRUE(server_.waitForCount(kKemEncryptedChangeClientRoleRequestUri, 7));
  ASSERT_TRUE(server_.waitForCount(kKemEncryptedRenewTokenRequestUri, 14));
  worker_.run([&] { EXPECT_EQ(notification_.count("onWarning"), 1); });
}

TEST_F(KemClientClockTest, ANewerServerVersionRaisesTheLocalOneAndSyncs) {
  KemClient* client = addClient(slowTimers(), clock_.source());
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));
  uint32_t local = 0;
  worker_.run([&] {
    local = context_->localStreamState().version();
    clock_.now += 1000;
  });
  // The login pong (server version 0) already had the local state sent.
  ASSERT_TRUE(server_.waitForCount(kKemSyncRequestUri, 1));
  int syncs = server_.count(kKemSyncRequestUri);
  KemPing1Response pong;
  pong.syncVersion = local + 5;
  server_.sendToClient(0, pong);
  ASSERT_TRUE(server_.waitForCount(kKemSyncRequestUri, syncs + 1));
  worker_.run([&] { EXPECT_EQ(context_->localStreamState().version(), local + 6); });
  EXPECT_EQ(lastReceived<KemSyncRequest>(kKemSyncRequestUri).syncVersion, local + 6);

  // The highest version has no successor: a pong claiming it is ignored
  // (raising past it wrapped to 0 and recursed without end), and the next
  // sound one is followed as before.
  worker_.run([&] { clock_.now += 1000; });
  pong.syncVersion = std::numeric_limits<uint32_t>::max();
  server_.sendToClient(0, pong);
  pong.syncVersion = local + 10;
  server_.sendToClient(0, pong);
  ASSERT_TRUE(server_.waitForCount(kKemSyncRequestUri, syncs + 2));
  worker_.run([&] { EXPECT_EQ(context_->localStreamState().version(), local + 11); });
  EXPECT_EQ(server_.count(kKemSyncRequestUri), syncs + 2);
  EXPECT_EQ(lastReceived<KemSyncRequest>(kKemSyncRequestUri).syncVersion, local + 11);
}

TEST_F(KemClientTest, SendsFollowTheirRules) {
  KemClient* client = addClient();
  AudioPacketRecord audio;
  audio.payload = "pcm";
  worker_.run([&] { EXPECT_EQ(client->sendAudioPacket(audio), -3); });
  joinAndWait(client);
  setParameter("{\"rtc.audio.paused\":true}");
  worker_.run([&] { EXPECT_EQ(client->sendAudioPacket(audio), -5); });
  setParameter("{\"rtc.audio.paused\":false}");
  DataStreamMessage negative;
  negative.streamWord = static_cast<int16_t>(0x8001);
  negative.payload = "n";
  DataStreamMessage positive;
  positive.streamWord = 0x2003;
  positive.payload = "p";
  worker_.run([&] {
    EXPECT_EQ(client->sendAudioPacket(audio), 0);
    EXPECT_EQ(client->sendDataStreamMessage(negative), 0);
    EXPECT_EQ(client->sendDataStreamMessage(positive), 0);
    EXPECT_EQ(client->sendVideoResendRequest(77, {5, 3, 5}, 9, 1), 0);
  });
  ASSERT_TRUE(server_.waitForCount(kKemVideoResendRequestUri, 1));
  ASSERT_TRUE(server_.waitForCount(kKemDataStreamNegativePacketUri, 1));
  ASSERT_TRUE(server_.waitForCount(kKemDataStreamPacketUri, 1));
  EXPECT_EQ(lastReceived<KemVideoResendRequest>(kKemVideoResendRequestUri).sequences,
            (std::set<uint16_t>{3, 5}));
  EXPECT_EQ(lastReceived<KemDataStreamPacket>(kKemDataStreamPacketUri).payload, "p");

  // Video: not enabled by default.
  VideoPacketRecord video;
  video.payload = std::string(1200, 'v');
  worker_.run([&] { EXPECT_EQ(client->sendVideoPacket(video), -5); });
  setParameter("{\"rtc.video.enabled\":true}");
  worker_.run([&] {
    EXPECT_EQ(client->sendVideoPacket(video), 0);
    EXPECT_EQ(client->getVideoBytesSent(), 1264u);
    EXPECT_NE(client->getFirstVideoSendTime(), 0u);
    EXPECT_EQ(client->linkStats().videoUpSent(), 1u);
  });

  // Live audience: no peer packets, timed ones only when allowed.
  setParameter("{\"rtc.channel_profile\":1}");
  PeerPacketRecord timed;
  timed.payload = "t";
  worker_.run([&] {
    context_->setClientRole(kClientRoleAudience);
    EXPECT_EQ(client->sendPeerPacket("x"), -5);
    EXPECT_EQ(client->sendPeerTimedPacket(timed), -5);
    timed.audienceAllowed = true;
    EXPECT_EQ(client->sendPeerTimedPacket(timed), 0);
  });
}

// Each video packet goes out as itself: nothing of the packet before (its
// header extension, its longer payload) stays in the message the client
// fills for every packet.
TEST_F(KemClientTest, VideoPacketsInARowCarryOnlyTheirOwnFields) {
  KemClient* client = addClient();
  joinAndWait(client);
  setParameter("{\"rtc.video.enabled\":true}");
  VideoPacketRecord first;
  first.sequence = 7;
  first.hasExtension = true;
  first.extensionWord = 0x0102;
  first.extensionList = {11, 12, 13};
  first.payload = std::string(1200, 'a');
  VideoPacketRecord second;
  second.sequence = 8;
  second.payload = "bb";
  worker_.run([&] { EXPECT_EQ(client->sendVideoPacket(first), 0); });
  ASSERT_TRUE(server_.waitForCount(kKemVideoHeaderPacketUri, 1));
  const KemVideoHeaderPacket got_first =
      lastReceived<KemVideoHeaderPacket>(kKemVideoHeaderPacketUri);
  EXPECT_EQ(got_first.sequence, 7);
  EXPECT_NE(got_first.header.flags & KemVideoHeader::kFlagExtension, 0u);
  EXPECT_EQ(got_first.header.extensionList, (std::vector<uint32_t>{11, 12, 13}));
  EXPECT_EQ(got_first.payload, first.payload);
  worker_.run([&] { EXPECT_EQ(client->sendVideoPacket(second), 0); });
  ASSERT_TRUE(server_.waitForCount(kKemVideoHeaderPacketUri, 2));
  const KemVideoHeaderPacket got_second =
      lastReceived<KemVideoHeaderPacket>(kKemVideoHeaderPacketUri);
  EXPECT_EQ(got_second.sequence, 8);
  EXPECT_EQ(got_second.header.flags & KemVideoHeader::kFlagExtension, 0u);
  EXPECT_TRUE(got_second.header.extensionList.empty());
  EXPECT_EQ(got_second.payload, "bb");
}

TEST_F(KemClientTest, RexferPacketsAreSentOnlyWhileJoined) {
  KemClient* client = addClient();
  KemVideoHeaderPacket packet;
  packet.payload = "rx";
  worker_.run([&] {
    EXPECT_TRUE(client->sendRexferPacket(packet));
    EXPECT_EQ(client->getRexferBytesSent(), 0u);
  });
  joinAndWait(client);
  worker_.run([&] {
    EXPECT_TRUE(client->sendRexferPacket(packet));
    EXPECT_EQ(client->getRexferBytesSent(), 70u);
  });
}

TEST_F(KemClientTest, RoleChangeAndRenewalScrambleTheTokenWhenHidden) {
  KemClient* client = addClient();
  joinAndWait(client);
  worker_.run([&] {
    context_->setKey("tok-A");
    EXPECT_EQ(client->changeClientRole(), 0);
    client->renewToken("tok-B");
  });
  ASSERT_TRUE(server_.waitForCount(kKemEncryptedChangeClientRoleRequestUri, 1));
  ASSERT_TRUE(server_.waitForCount(kKemEncryptedRenewTokenRequestUri, 1));
  KemEncryptedChangeClientRoleRequest role =
      lastReceived<KemEncryptedChangeClientRoleRequest>(kKemEncryptedChangeClientRoleRequestUri);
  EXPECT_EQ(role.sequence, 1);
  EXPECT_EQ(kemUnscramble(role.token, kScrambleByte), "tok-A");
  KemEncryptedRenewTokenRequest renew =
      lastReceived<KemEncryptedRenewTokenRequest>(kKemEncryptedRenewTokenRequestUri);
  EXPECT_EQ(kemUnscramble(renew.token, kScrambleByte), "tok-B");

  // A response for another token leaves the renewal running; the right one
  // makes it the call's token.
  int results = 0;
  worker_.run(
      [&] { context_->renewTokenResponseSignal.connect(this, [&](int32_t) { ++results; }); });
  KemEncryptedRenewTokenResponse other;
  other.token = kemScramble("tok-X", kScrambleByte);
  server_.sendToClient(0, other);
  KemEncryptedRenewTokenResponse answer;
  answer.token = kemScramble("tok-B", kScrambleByte);
  server_.sendToClient(0, answer);
  KemChangeClientRoleResponse role_answer;
  role_answer.sequence = 1;
  role_answer.role = kClientRoleBroadcaster;
  server_.sendToClient(0, role_answer);
  KemPing1Response pong;
  server_.sendToClient(0, pong);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 2));
  worker_.run([&] {
    EXPECT_EQ(results, 1);
    EXPECT_EQ(context_->key(), "tok-B");
    context_->renewTokenResponseSignal.disconnect(this);
  });
}

TEST_F(KemClientTest, PlainFormsCarryTheTokenUnchanged) {
  setParameter("{\"rtc.enable_userinfo_hidden\":false}");
  KemClient* client = addClient();
  joinAndWait(client);
  EXPECT_EQ(server_.count(kKemLoginRequestUri), 1);
  worker_.run([&] {
    context_->setKey("tok-A");
    client->changeClientRole();
    client->renewToken("tok-B");
  });
  ASSERT_TRUE(server_.waitForCount(kKemRenewTokenRequestUri, 1));
  ASSERT_TRUE(server_.waitForCount(kKemChangeClientRoleRequestUri, 1));
  EXPECT_EQ(lastReceived<KemChangeClientRoleRequest>(kKemChangeClientRoleRequestUri).token,
            "tok-A");
  EXPECT_EQ(lastReceived<KemRenewTokenRequest>(kKemRenewTokenRequestUri).token, "tok-B");
}

TEST_F(KemClientTest, TwoClientsExchangeMediaThroughTheRelay) {
  setParameter("{\"rtc.video.enabled\":true}");
  worker_.run([&] { context_->localStreamState().update(); });
  KemClient* first = addClient();
  KemClient* second = addClient();
  joinAndWait(first);
  joinAndWait(second);
  AudioPacketRecord audio;
  audio.sequence = 7;
  audio.payload = "opus-frame";
  VideoPacketRecord video;
  video.sequence = 9;
  video.streamType = 1;
  video.payload = "h264-nal";
  DataStreamMessage data;
  data.streamWord = 3;
  data.sequence = 1;
  data.payload = "hello";
  worker_.run([&] {
    EXPECT_EQ(first->sendAudioPacket(audio), 0);
    EXPECT_EQ(first->sendVideoPacket(video), 0);
    EXPECT_EQ(first->sendDataStreamMessage(data), 0);
  });
  ASSERT_TRUE(manager_.received.waitUntil(
      [&] { return manager_.audio.size() + manager_.video.size() + manager_.data.size() >= 3; }));
  worker_.run([&] {
    ASSERT_EQ(manager_.audio.size(), 1u);
    EXPECT_EQ(manager_.audio[0].payload, "opus-frame");
    EXPECT_EQ(manager_.audio[0].uid, kUid);
    EXPECT_EQ(manager_.audio[0].sequence, 7);
    EXPECT_EQ(manager_.audio[0].linkIndex, 1);
    ASSERT_EQ(manager_.video.size(), 1u);
    EXPECT_EQ(manager_.video[0].payload, "h264-nal");
    EXPECT_EQ(manager_.video[0].streamType, 1);
    ASSERT_EQ(manager_.data.size(), 1u);
    EXPECT_EQ(manager_.data[0].payload, "hello");
  });
}

TEST_F(KemClientTest, TheQuitterSendsOverALinkThatOutlivesItsClient) {
  KemClient* client = addClient();
  joinAndWait(client);
  SendingChannelQuitter quitter(worker_.get());
  worker_.run([&] {
    QuitLinkList links{client->getLink()};
    clients_.clear();  // the client goes; its link stays with the quitter
    quitter.add("app", kCid, kUid, links, {}, 0);
  });
  ASSERT_TRUE(server_.waitForCount(kKemPeerTimedPacketUri, SendingChannelQuitter::kSends));
  EXPECT_FALSE(quitter.sending());  // asked on the worker, after the last tick
  EXPECT_EQ(server_.count(kKemPeerTimedPacketUri), SendingChannelQuitter::kSends);
  KemPeerTimedPacket quit = lastReceived<KemPeerTimedPacket>(kKemPeerTimedPacketUri);
  EXPECT_EQ(quit.cid, kCid);
  EXPECT_EQ(quit.uid, kUid);
  EXPECT_EQ(quit.sequence, 0);
  EXPECT_EQ(quit.payload, std::string("\x06\x00\x05\x00\x00\x00", 6));
  // The client said goodbye when it went.
  EXPECT_TRUE(server_.waitForCount(kKemLeaveRequestUri, 2));
}

TEST_F(KemClientTest, ServerMessagesReachTheCallManagerOnlyWhenWanted) {
  KemClient* client = addClient();
  joinAndWait(client);
  worker_.run([&] { peers_->peers = {55}; });
  auto audio = [](uint32_t uid) {
    auto m = std::make_shared<KemAudioPacket>();
    m->uid = uid;
    m->audio.setPayload("a");
    return std::shared_ptr<commons::PackableMessage>(m);
  };
  auto video = [](uint32_t uid) {
    auto m = std::make_shared<KemVideoHeaderPacket>();
    m->uid = uid;
    m->payload = "v";
    return std::shared_ptr<commons::PackableMessage>(m);
  };
  auto resent_video = [](uint32_t uid, uint32_t flags) {
    auto m = std::make_shared<KemVideoResendResponse>();
    m->uid = uid;
    m->header.flags = flags;
    m->payload = "r";
    return std::shared_ptr<commons::PackableMessage>(m);
  };
  auto data = [](uint16_t word, bool negative) {
    std::shared_ptr<KemDataStreamPacket> m;
    if (negative) {
      m = std::make_shared<KemDataStreamNegativePacket>();
    } else {
      m = std::make_shared<KemDataStreamPacket>();
    }
    m->uid = 9;
    m->streamWord = word;
    m->payload = "d";
    return std::shared_ptr<commons::PackableMessage>(m);
  };
  auto peer = [](uint32_t uid) {
    auto m = std::make_shared<KemPeerPacket>();
    m->uid = uid;
    m->payload = "p";
    return std::shared_ptr<commons::PackableMessage>(m);
  };
  struct Case {
    const char* name;
    const char* params;
    std::shared_ptr<commons::PackableMessage> message;
    size_t audio, video, data, peer;
  } cases[] = {
      {"audio while audio is off", "{\"rtc.audio.enabled\":false}", audio(9), 0, 0, 0, 0},
      {"audio", "{\"rtc.audio.enabled\":true}", audio(9), 1, 0, 0, 0},
      {"video while video is off", "{\"rtc.video.enabled\":false}", video(9), 0, 0, 0, 0},
      {"video", "{\"rtc.video.enabled\":true}", video(9), 0, 1, 0, 0},
      {"encrypted video without encryption", "{}",
       [] {
         auto m = std::make_shared<KemVideoHeaderPacket>();
         m->header.flags = KemVideoHeader::kFlagEncrypted;
         return std::shared_ptr<commons::PackableMessage>(m);
       }(),
       0, 0, 0, 0},
      {"resent video of an unknown peer", "{}", resent_video(9, 0), 0, 0, 0, 0},
      {"resent video of a known peer", "{}", resent_video(55, 0), 0, 1, 0, 0},
      {"data stream 135 word 7", "{}", data(7, false), 0, 0, 0, 0},
      {"data stream 135 word 0", "{}", data(0, false), 0, 0, 0, 0},
      {"data stream 135 word 6", "{}", data(6, false), 0, 0, 1, 0},
      {"data stream 135 word 0x2000", "{}", data(0x2000, false), 0, 0, 1, 0},
      {"data stream 119 word 7", "{}", data(7, true), 0, 0, 1, 0},
      {"peer packet of uid 0", "{}", peer(0), 0, 0, 0, 0},
      {"peer packet", "{}", peer(9), 0, 0, 0, 1},
  };
  int answered = server_.count(kKemPing2RequestUri);
  if (answered == 0) {
    ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));
    answered = 1;
  }
  uint64_t peer_bytes_before = 0;
  worker_.run([&] { peer_bytes_before = manager_.receivedPeerBytes; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.params) != "{}") setParameter(c.params);
    size_t before[4];
    worker_.run([&] {
      context_->localStreamState().update();
      before[0] = manager_.audio.size();
      before[1] = manager_.video.size();
      before[2] = manager_.data.size();
      before[3] = manager_.peer.size();
    });
    server_.sendToClient(0, *c.message);
    KemPing1Response pong;  // handled after the message: the ping2 marks it done
    server_.sendToClient(0, pong);
    ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, ++answered));
    worker_.run([&] {
      EXPECT_EQ(manager_.audio.size() - before[0], c.audio);
      EXPECT_EQ(manager_.video.size() - before[1], c.video);
      EXPECT_EQ(manager_.data.size() - before[2], c.data);
      EXPECT_EQ(manager_.peer.size() - before[3], c.peer);
    });
  }
  worker_.run([&] { EXPECT_EQ(manager_.video.back().kind, kVideoResent); });
  // Only the accepted peer packet counts, with its IP and UDP headers.
  commons::Packer packed;
  ASSERT_EQ(peer(9)->pack(packed), 0);
  worker_.run(
      [&] { EXPECT_EQ(manager_.receivedPeerBytes - peer_bytes_before, packed.length() + 28u); });
}

// Sends `message` and then a pong: the ping2 answer marks the message as
// handled.
void sendAndSettle(RelayServer& server, const commons::PackableMessage& message) {
  int answered = server.count(kKemPing2RequestUri);
  server.sendToClient(0, message);
  KemPing1Response pong;
  server.sendToClient(0, pong);
  ASSERT_TRUE(server.waitForCount(kKemPing2RequestUri, answered + 1));
}

// A peer asks for messages 16 and 17 of `stream` (request word 0x55): true
// with the one message sent back.
bool askDataStreamResend(RelayServer& server, uint16_t stream, KemDataStreamResendPacket& resent) {
  KemDataStreamResendRequest request;
  request.streamWord = stream;
  request.sequences = {16, 17};
  request.requestWord = 0x55;
  sendAndSettle(server, request);
  if (!server.waitForCount(kKemDataStreamResendPacketUri, 1)) return false;
  std::vector<RelayServer::Received> all = server.received(kKemDataStreamResendPacketUri);
  if (all.size() != 1u) return false;
  commons::Unpacker in(all[0].bytes.data(), all[0].bytes.size(), 2);
  return resent.unmarshal(in);
}

AudioPacketRecord cachedAudio(uint16_t sequence, const std::string& payload) {
  AudioPacketRecord packet;
  packet.sequence = sequence;
  packet.timestamp = static_cast<uint16_t>(sequence * 20);
  packet.codec = 0x21;
  packet.word = 0xABCD0000u + sequence;
  packet.payload = payload;
  return packet;
}

TEST_F(KemClientTest, PeersResendRequestsAreAnsweredFromTheCaches) {
  KemClient* client = addClient();
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));
  worker_.run([&] {
    manager_.audioCache.groups = {
        {0x0102, 0x04, {cachedAudio(3, "three"), cachedAudio(4, "four")}},
        {0x0103, 0x01, {cachedAudio(9, "nine")}},
        {0x0104, 0x02, {cachedAudio(20, "twenty")}},
    };
  });
  KemAudioResendNotification request;
  request.sequences = {3, 9, 11};
  sendAndSettle(server_, request);
  ASSERT_TRUE(server_.waitForCount(kKemAudioResendPacketUri, 2));
  std::vector<RelayServer::Received> sent = server_.received(kKemAudioResendPacketUri);
  ASSERT_EQ(sent.size(), 2u);
  KemAudioResendPacket first;
  KemAudioResendPacket second;
  commons::Unpacker in1(sent[0].bytes.data(), sent[0].bytes.size(), 2);
  commons::Unpacker in2(sent[1].bytes.data(), sent[1].bytes.size(), 2);
  ASSERT_TRUE(first.unmarshal(in1));
  ASSERT_TRUE(second.unmarshal(in2));
  EXPECT_EQ(first.cid, kCid);
  EXPECT_EQ(first.uid, kUid);
  EXPECT_EQ(first.groupWord, 0x0102);
  EXPECT_EQ(first.flags, 0x04);
  ASSERT_EQ(first.packets.size(), 2u);
  EXPECT_EQ(first.packets.front().sequence, 3);
  EXPECT_EQ(first.packets.front().secondWord, 60);
  EXPECT_EQ(first.packets.front().codecByte, 0x21);
  EXPECT_EQ(first.packets.front().word, 0xABCD0003u);
  EXPECT_EQ(first.packets.back().payload, "four");
  EXPECT_EQ(second.groupWord, 0x0103);
  // One bundle sequence shared with the audio bundles.
  EXPECT_EQ(static_cast<uint16_t>(second.messageSequence - first.messageSequence), 1);
  uint64_t expected_bytes = sent[0].bytes.size() + sent[1].bytes.size();
  worker_.run([&] {
    EXPECT_EQ(manager_.audioCache.requests.back(), (std::set<uint16_t>{3, 9, 11}));
    EXPECT_EQ(client->getAudioResendBytes(), expected_bytes);
  });

  // Paused audio, muted audio or no cache: nothing is looked up or sent.
  struct Case {
    const char* name;
    const char* params;
    bool muted;
    bool caches;
  } refusals[] = {
      {"paused", "{\"rtc.audio.paused\":true}", false, true},
      {"muted", "{\"rtc.audio.paused\":false}", true, true},
      {"no cache", "{}", false, false},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    if (std::string(c.params) != "{}") setParameter(c.params);
    worker_.run([&] {
      manager_.localAudioOff = c.muted;
      manager_.withCaches = c.caches;
    });
    sendAndSettle(server_, request);
    worker_.run([&] { EXPECT_EQ(manager_.audioCache.requests.size(), 1u); });
  }
  EXPECT_EQ(server_.count(kKemAudioResendPacketUri), 2);

  // Data streams: found sequences go back as uri 121 with the request's
  // word, missing ones are skipped.
  worker_.run([&] {
    manager_.localAudioOff = false;
    manager_.withCaches = true;
    DataStreamMessage kept;
    kept.timeWord = 777;
    kept.payload = "again";
    manager_.dataCache.sent[{0x2001, 17}] = kept;
  });
  KemDataStreamResendPacket resent;
  ASSERT_TRUE(askDataStreamResend(server_, 0x2001, resent));
  EXPECT_EQ(resent.uid, kUid);
  EXPECT_EQ(resent.streamWord, 0x2001);
  EXPECT_EQ(resent.sequence, 17u);
  EXPECT_EQ(resent.sendTime, 777u);
  EXPECT_EQ(resent.payload, "again");
  EXPECT_EQ(resent.requestWord, 0x55u);
}

// The real call manager behind the views: its packet assembler and
// reliable-stream send cache answer the peers' requests.
TEST_F(KemClientTest, RealCallManagerAnswersResendRequestsFromItsCaches) {
  std::unique_ptr<CallManager> real;
  worker_.run([&] {
    disconnectAllSignals();
    CallServices services;
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    services.media = defaultMediaSendMakers();
    makeContext(std::move(services));
    real = std::make_unique<CallManager>(*context_);
    context_->setCallManager(real.get());
    AudioFrameRecord frame;
    frame.payloadType = 0x21;
    frame.streamKey = 0x0102;
    frame.mark = 1;
    for (uint16_t seq = 1; seq <= 4; ++seq) {
      frame.seq = seq;
      frame.timestamp = seq * 160u;
      frame.payload = "frame" + std::to_string(seq);
      real->sendFrame(frame);  // no links: only the assembler keeps it
    }
    real->sendStreamMessage(0x8001, 17, "kept");
  });
  KemClient* client = addClient();
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));

  KemAudioResendNotification request;
  request.sequences = {2, 3};
  sendAndSettle(server_, request);
  ASSERT_TRUE(server_.waitForCount(kKemAudioResendPacketUri, 2));
  std::vector<RelayServer::Received> sent = server_.received(kKemAudioResendPacketUri);
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    KemAudioResendPacket packet;
    commons::Unpacker in(sent[i].bytes.data(), sent[i].bytes.size(), 2);
    ASSERT_TRUE(packet.unmarshal(in));
    EXPECT_EQ(packet.uid, kUid);
    EXPECT_EQ(packet.groupWord, 0x0102);
    EXPECT_EQ(packet.flags, 0x21);
    ASSERT_EQ(packet.packets.size(), 1u);
    EXPECT_EQ(packet.packets.front().sequence, 2 + i);
    EXPECT_EQ(packet.packets.front().payload, "frame" + std::to_string(2 + i));
  }

  KemDataStreamResendPacket resent;
  ASSERT_TRUE(askDataStreamResend(server_, 0x8001, resent));
  EXPECT_EQ(resent.sequence, 17u);
  EXPECT_EQ(resent.payload, "kept");
  EXPECT_EQ(resent.requestWord, 0x55u);

  worker_.run([&] {
    clients_.clear();
    context_->setCallManager(nullptr);
    real.reset();
  });
}

TEST_F(KemClientTest, MissingRelayedAudioIsAskedForAgain) {
  KemClient* client = addClient();
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));
  worker_.run([&] {
    context_->localStreamState().update();
    peers_->peers = {55};
    peers_->missing = {4, 6};
  });
  KemAudioPacket relayed;
  relayed.uid = 55;
  relayed.audio.sequence = 7;
  relayed.audio.setPayload("a");
  sendAndSettle(server_, relayed);
  ASSERT_TRUE(server_.waitForCount(kKemAudioResendRequestUri, 1));
  KemAudioResendRequest asked = lastReceived<KemAudioResendRequest>(kKemAudioResendRequestUri);
  EXPECT_EQ(asked.peerUid, 55u);
  EXPECT_EQ(asked.uid, kUid);
  EXPECT_EQ(asked.sequences, (std::set<uint16_t>{4, 6}));

  // Resent packets are not checked; a bundle is, once.
  KemAudioResendPacket resent;
  resent.uid = 55;
  resent.packets.emplace_back();
  resent.packets.back().setPayload("r");
  sendAndSettle(server_, resent);
  worker_.run([&] { EXPECT_EQ(peers_->checked, std::vector<uint32_t>{55}); });
  KemAudioBundlePacket bundle;
  bundle.uid = 55;
  for (const char* bytes : {"b1", "b2"}) {
    bundle.packets.emplace_back();
    bundle.packets.back().setPayload(bytes);
  }
  sendAndSettle(server_, bundle);
  ASSERT_TRUE(server_.waitForCount(kKemAudioResendRequestUri, 2));
  worker_.run([&] { EXPECT_EQ(peers_->checked, (std::vector<uint32_t>{55, 55})); });
}

TEST_F(KemClientTest, ControlMessagesReachTheirViews) {
  KemClient* client = addClient();
  joinAndWait(client);
  ASSERT_TRUE(server_.waitForCount(kKemPing2RequestUri, 1));
  std::vector<VideoStreamSwitchEvent> switches;
  worker_.run([&] {
    context_->switchLiveVideoStreamSignal.connect(
        this, [&](const VideoStreamSwitchEvent& e) { switches.push_back(e); });
  });

  // Key frames: only requests to the local user.
  KemKeyFrameRequest key_frame;
  key_frame.uid = 55;
  key_frame.peerUid = 56;
  key_frame.streamType = 1;
  sendAndSettle(server_, key_frame);
  key_frame.peerUid = kUid;
  sendAndSettle(server_, key_frame);

  KemPeerPayloadNotification payload;
  payload.uid = 57;
  payload.payload = "opaque";
  sendAndSettle(server_, payload);

  KemDataStreamStatePacket state;
  state.uid = 58;
  state.streamWord = 0x2002;
  state.sequence = 9;
  state.stateWord = 3;
  sendAndSettle(server_, state);

  // Data-stream resends pass the stream-word test of uri 135.
  KemDataStreamResendPacket resend;
  resend.uid = 59;
  resend.streamWord = 7;
  sendAndSettle(server_, resend);
  resend.streamWord = 0x2003;
  resend.payload = "late";
  resend.requestWord = 0x66;
  sendAndSettle(server_, resend);

  // Switches: a refused one logs only; the first accepted one is reported,
  // later ones are not.
  KemSwitchVideoStreamResponse answer;
  answer.uid = 60;
  answer.code = 5;
  sendAndSettle(server_, answer);
  answer.code = 0;
  answer.shortValue = 0x1234;
  answer.byteValue = 1;
  sendAndSettle(server_, answer);
  sendAndSettle(server_, answer);

  worker_.run([&] {
    EXPECT_EQ(media_.keyFrames, (std::vector<std::pair<uint32_t, uint32_t>>{{55, 1}}));
    ASSERT_EQ(manager_.payloads.size(), 1u);
    EXPECT_EQ(manager_.payloads[0].uid, 57u);
    EXPECT_EQ(manager_.payloads[0].bytes, "opaque");
    EXPECT_EQ(manager_.payloads[0].flag, 1);
    ASSERT_EQ(peers_->states.size(), 1u);
    EXPECT_EQ(peers_->states[0].uid, 58u);
    EXPECT_EQ(peers_->states[0].streamWord, 0x2002);
    EXPECT_EQ(peers_->states[0].stateWord, 3u);
    ASSERT_EQ(manager_.dataResends.size(), 1u);
    EXPECT_EQ(manager_.dataResends[0].payload, "late");
    EXPECT_EQ(manager_.dataResends[0].stateWord, 0x66u);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].kind, 2);
    EXPECT_EQ(switches[0].uid, 60u);
    EXPECT_EQ(switches[0].streamType, 1u);
    EXPECT_EQ(switches[0].word, 0x1234);
    EXPECT_NE(switches[0].timeMs, 0u);
    context_->switchLiveVideoStreamSignal.disconnect(this);
  });
}

TEST_F(KemClientTest, SentPeerPacketsCountTowardsTheCallsSentBytes) {
  KemClient* client = addClient();
  joinAndWait(client);
  KemPeerPacket plain;
  plain.cid = kCid;
  plain.uid = kUid;
  plain.payload = "bytes";
  commons::Packer packed;
  ASSERT_EQ(plain.pack(packed), 0);
  uint64_t plain_size = packed.length();
  PeerPacketRecord timed;
  timed.payload = "timed-bytes";
  KemPeerTimedPacket timed_message;
  timed_message.cid = kCid;
  timed_message.uid = kUid;
  timed_message.payload = timed.payload;
  commons::Packer timed_packed;
  ASSERT_EQ(timed_message.pack(timed_packed), 0);
  uint64_t timed_size = timed_packed.length();
  worker_.run([&] {
    EXPECT_EQ(client->sendPeerPacket("bytes"), 0);
    EXPECT_EQ(client->sendPeerTimedPacket(timed), 0);
    EXPECT_EQ(manager_.sentBytes, plain_size + 28 + timed_size + 28);
  });
  // Refused sends count nothing.
  setParameter("{\"rtc.channel_profile\":1}");
  worker_.run([&] {
    context_->setClientRole(kClientRoleAudience);
    uint64_t before = manager_.sentBytes;
    EXPECT_EQ(client->sendPeerPacket("bytes"), -5);
    EXPECT_EQ(manager_.sentBytes, before);
  });
}

TEST_F(KemClientClockTest, TheRateTickReportsRetransmissionRatesEverySecond) {
  KemClientTimings timings = slowTimers();
  timings.fastMs = 3600000;  // ticks are driven by hand
  KemClient* client = addClient(timings, clock_.source());
  std::vector<int32_t> rates;
  worker_.run([&] {
    context_->rexferRateSignal.connect(this, [&](int32_t kbps) { rates.push_back(kbps); });
  });
  // Profile 0 without unified mode: no fast timer at login.
  joinAndWait(client);
  worker_.run([&] {
    EXPECT_FALSE(client->fastTimerRunning());
    client->onFastTimerSwitch(true);
    EXPECT_TRUE(client->fastTimerRunning());
  });
  setParameter("{\"rtc.video.enabled\":true}");
  KemVideoHeaderPacket rexfer;
  rexfer.payload = std::string(932, 'r');  // 1000 bytes counted each
  VideoPacketRecord video;
  video.payload = std::string(936, 'v');  // 1000 bytes counted each
  worker_.run([&] {
    for (int i = 0; i < 25; ++i) {
      ASSERT_TRUE(client->sendRexferPacket(rexfer));
      ASSERT_EQ(client->sendVideoPacket(video), 0);
    }
    // Not yet a second: nothing is reported.
    clock_.now += 1000;
    client->onFastTimerTick();
    EXPECT_TRUE(media_.rates.empty());
    // 25000 bytes in 1000 ms.
    clock_.now += 250;
    client->onFastTimerTick();
    ASSERT_EQ(media_.rates.size(), 1u);
    EXPECT_EQ(media_.rates[0], std::make_pair(-1, 160));
    EXPECT_EQ(rates, std::vector<int32_t>{160});
    EXPECT_EQ(client->videoSendRate(), 160000u);
    // A quiet second reports zero and raises no signal.
    clock_.now += 1001;
    client->onFastTimerTick();
    ASSERT_EQ(media_.rates.size(), 2u);
    EXPECT_EQ(media_.rates[1], std::make_pair(-1, 0));
    EXPECT_EQ(rates.size(), 1u);
    client->onFastTimerSwitch(false);
    EXPECT_FALSE(client->fastTimerRunning());
    context_->rexferRateSignal.disconnect(this);
  });
}

TEST_F(KemClientTest, TheFastTimerFollowsTheLoginAndTheVideoReceiveSwitch) {
  setParameter("{\"rtc.channel_profile\":1,\"rtc.client_role\":1}");
  KemClient* client = addClient();
  joinAndWait(client);
  worker_.run([&] {
    EXPECT_TRUE(client->fastTimerRunning());
    // The call's video-receive switch turns it off and on again.
    context_->communicationModeSignal.emit(false);
    EXPECT_FALSE(client->fastTimerRunning());
    context_->communicationModeSignal.emit(true);
    EXPECT_TRUE(client->fastTimerRunning());
  });
}

TEST(KemClientTextTest, StreamTypeText) {
  EXPECT_EQ(KemClient::streamTypeText(5), "+A+VH");
  EXPECT_EQ(KemClient::streamTypeText(0), "-A-V");
  EXPECT_EQ(KemClient::streamTypeText(7), "+A+VLH");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
