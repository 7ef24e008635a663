#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_link_manager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_engine/call_context_tarv_call.h"
#include "sek_sdk_private/src/call_engine/call_services.h"
#include "sek_sdk_private/src/call_types/capability.h"
#include "sek_sdk_private/src/call_types/peer_state_event.h"
#include "sek_sdk_private/src/call_types/receive_rate_stats.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_relay_records.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_peer_reports.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/gateway_server/fake_tarv_environment.h"
#include "testing/gateway_server/gateway_server.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/impairment_proxy/network_namespace.h"
#include "testing/relay_server/relay_server.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using commons::makeSocketAddress;
using commons::SocketAddress;

constexpr uint32_t kUid = 1001;

// The join of the call in "room", with the uid left to the gateway.
JoinParams roomJoin() {
  JoinParams params;
  params.key = "token-1";
  params.channelName = "room";
  return params;
}

std::string packed(const commons::PackableMessage& message) {
  commons::Packer packer;
  return message.pack(packer) == 0 ? packer.packed() : std::string("(too big)");
}

// A link whose answers the test scripts; it records what the manager asks.
class FakeKemLink : public IKemClient {
 public:
  explicit FakeKemLink(int32_t index) : index_(index) {}

  bool hasLocalStreams() override { return true; }
  bool isJoined() override { return joined; }
  int32_t getLinkIndex() override { return index_; }
  uint16_t getRtt() override { return rtt; }
  void renewToken(const std::string& token) override { calls.push_back("RenewToken " + token); }
  uint64_t getLastReceiveTime() override { return lastReceive; }
  const SocketAddress& getServerAddress() override { return server; }
  KemLinkQuality getLinkStatsSummary() override { return {}; }
  int join(const SocketAddress& address, const std::string& ticket, int32_t attempts) override {
    server = address;
    calls.push_back("Join " + commons::formatSocketAddress(address) + " " + ticket + " " +
                    std::to_string(attempts));
    return 0;
  }
  int connect(int32_t attempts) override {
    calls.push_back("Connect " + std::to_string(attempts));
    return connectResult;
  }
  void disconnect() override { calls.push_back("Disconnect"); }
  int leave() override {
    calls.push_back("Leave");
    return 0;
  }
  int sendAudioPacket(const AudioPacketRecord&) override { return 0; }
  int sendAudioBundle(const AudioPacketList&) override { return 0; }
  int sendVideoPacket(const VideoPacketRecord&) override { return 0; }
  int sendVideoResendRequest(uint32_t, const std::set<uint16_t>&, uint32_t, uint8_t) override {
    return 0;
  }
  int sendAudioResendRequest(uint32_t, const std::set<uint16_t>&, uint32_t) override { return 0; }
  int sendDataStreamMessage(const DataStreamMessage&) override { return 0; }
  int sendMessage(const commons::PackableMessage& message) override {
    sent.push_back({"SendMessage", packed(message)});
    return 0;
  }
  int sendDataStreamState(const DataStreamMessage&) override { return 0; }
  int sendPeerTimedPacket(const PeerPacketRecord& packet) override {
    sent.push_back({"SendPeerTimedPacket " + std::to_string(packet.firstWord) + " " +
                        std::to_string(packet.uid) + (packet.audienceAllowed ? " audience" : ""),
                    packet.payload});
    return 0;
  }
  int sendPeerPacket(const std::string& bytes) override {
    calls.push_back("SendPeerPacket " + bytes);
    sent.push_back({"SendPeerPacket", bytes});
    return 0;
  }
  int sendEmbeddedMessage(const commons::PackableMessage& message) override {
    sent.push_back({"SendEmbeddedMessage", packed(message)});
    return 0;
  }
  int sendOpaquePayload(const std::string& payload) override {
    sent.push_back({"SendOpaquePayload", payload});
    return 0;
  }
  int sendVideoRtcpFeedback(uint32_t uid, uint16_t type, const std::string& bytes) override {
    sent.push_back(
        {"SendVideoRtcpFeedback " + std::to_string(uid) + " " + std::to_string(type), bytes});
    return 0;
  }
  int changeClientRole() override { return 0; }
  void onJoinTimeout() override {}
  int updateAudioFecLevel(uint8_t n, uint8_t k) override {
    sent.push_back({"UpdateAudioFecLevel " + std::to_string(n) + " " + std::to_string(k), ""});
    return 1;
  }
  int getAudioFecLevel(uint8_t*, uint8_t*) override { return 0; }
  int getLinkSocket() override { return 42; }
  std::shared_ptr<commons::ILink> getLink() override { return nullptr; }

  bool joined = false;
  int connectResult = 0;
  uint16_t rtt = 0;
  uint64_t lastReceive = 0;
  SocketAddress server;
  std::vector<std::string> calls;
  // (operation, bytes) of every send.
  std::vector<std::pair<std::string, std::string>> sent;

 private:
  int32_t index_;
};

KemServerInfo info(const std::string& ip, uint16_t port, const std::string& ticket) {
  KemServerInfo server;
  server.ip = ip;
  server.port = port;
  server.ticket = ticket;
  return server;
}

TarvResult success(std::vector<KemServerInfo> servers, uint32_t uid = kUid) {
  TarvResult result;
  result.cid = 4242;
  result.uid = uid;
  result.servers = std::move(servers);
  return result;
}

// The manager on a worker of its own with scripted links, a fake call
// manager and a fake clock; the join-retry timer is driven by hand.
class KemLinkManagerTest : public ::testing::Test, public SignalSubscriber {
 protected:
  void SetUp() override {
    worker_.run([&] {
      factory_ = std::make_unique<commons::LinkFactory>(worker_.get());
      environment_ = std::make_unique<qovix::testing::FakeTarvEnvironment>(factory_.get());
      engine_ = std::make_unique<base::ParameterEngine>();
      context_ = std::make_unique<CallContext>(engine_.get(), nullptr);
      call_ = std::make_unique<CallContextKemCall>(context_.get());
      tarv_call_ = std::make_unique<CallContextTarvCall>(context_.get());
      context_->setChannelName("room");
      context_->setKey("token-1");
      context_->setCallManager(&calls_);
      context_->gatewayRetrySignal.connect(this, [this] { ++gateway_requests_; });
      context_->tokenRenewedSignal.connect(this,
                                           [this](const std::string& t) { renewed_.push_back(t); });
    });
  }
  void TearDown() override {
    worker_.run([&] {
      manager_.reset();
      disconnectAllSignals();
      tarv_call_.reset();
      call_.reset();
      context_.reset();
      engine_.reset();
      environment_.reset();
      factory_.reset();
    });
  }
  void makeManager() {
    worker_.run([&] {
      KemLinkManagerOptions options;
      options.joinCheckPeriodMs = 3600 * 1000;  // checks come from checkJoinTimeouts()
      options.tarvTimings.requestPeriodMs = 3600 * 1000;
      options.tick = clock_.source();
      options.linkMaker = [this](int32_t index, IKemClientOwner*) {
        auto link = std::make_shared<FakeKemLink>(index);
        made_.push_back(link);
        return link;
      };
      KemLinkManagerHooks hooks;
      hooks.giveUpCheck = [this] { return calls_.checkConnectionTimeout(); };
      manager_ = std::make_unique<KemLinkManager>(call_.get(), tarv_call_.get(), environment_.get(),
                                                  hooks, options);
    });
  }
  void gatewayAnswers(const TarvResult& result) {
    worker_.run([&] { context_->gatewayResponseSignal.emit(result); });
  }
  void linkEvent(int32_t code, size_t link = 0) {
    worker_.run([&] {
      KemLinkEvent event;
      event.link = made_.at(link).get();
      event.code = code;
      reportAsALink(event);
    });
  }
  // What a link does with its event: the signal, then its owner.
  void reportAsALink(const KemLinkEvent& event) {
    emitKemLinkEvent(call_.get(), manager_.get(), event.link, 0, 0, event.code, 0, nullptr, "");
  }
  // How often the call manager was called exactly so.
  int line(const std::string& call) {
    int n = 0;
    worker_.run([&] {
      n = static_cast<int>(std::count(calls_.calls().begin(), calls_.calls().end(), call));
    });
    return n;
  }
  std::vector<std::string> linkCalls(size_t link = 0) {
    std::vector<std::string> out;
    worker_.run([&] { out = made_.at(link)->calls; });
    return out;
  }
  std::vector<std::pair<std::string, std::string>> takeSent(size_t link = 0) {
    std::vector<std::pair<std::string, std::string>> out;
    worker_.run([&] { out.swap(made_.at(link)->sent); });
    return out;
  }

  qovix::testing::TestWorker worker_;
  qovix::testing::FakeClock clock_;
  qovix::testing::FakeCallManager calls_;
  std::unique_ptr<commons::LinkFactory> factory_;
  std::unique_ptr<qovix::testing::FakeTarvEnvironment> environment_;
  std::unique_ptr<base::ParameterEngine> engine_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<CallContextKemCall> call_;
  std::unique_ptr<CallContextTarvCall> tarv_call_;
  std::unique_ptr<KemLinkManager> manager_;
  std::vector<std::shared_ptr<FakeKemLink>> made_;
  int gateway_requests_ = 0;
  std::vector<std::string> renewed_;
};

TEST_F(KemLinkManagerTest, GatewayResultsThatChangeNothingOrFailTheConnection) {
  makeManager();
  worker_.run([&] { context_->setLocalUid(kUid); });
  gatewayAnswers(success({}));
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}, 0));
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}, 2002));
  EXPECT_TRUE(made_.empty());
  struct Case {
    int32_t code;
    const char* call;
  };
  const Case cases[] = {{101, "setConnectionState(5,6)"},
                        {102, "setConnectionState(5,7)"},
                        {105, "setConnectionState(5,10)"},
                        {109, "setConnectionState(5,9)"},
                        {110, "setConnectionState(5,8)"}};
  for (const Case& c : cases) {
    TarvResult refused;
    refused.code = c.code;
    gatewayAnswers(refused);
    worker_.run([&] { EXPECT_EQ(calls_.last(), c.call); });
  }
  TarvResult timed_out;
  timed_out.code = 104;
  calls_.clearCalls();
  gatewayAnswers(timed_out);
  EXPECT_TRUE(calls_.calls().empty());
}

TEST_F(KemLinkManagerTest, AJoinStopsTheQuitStillGoingOutForThatChannel) {
  std::vector<std::pair<uint32_t, uint32_t>> stopped;
  worker_.run([&] {
    CallServices services;
    services.stopQuitChannel = [&](uint32_t cid, uint32_t uid) { stopped.emplace_back(cid, uid); };
    CallContext context(engine_.get(), nullptr, services);
    CallContextKemCall kem_call(&context);
    CallContextTarvCall tarv_call(&context);
    KemLinkManagerOptions options;
    options.linkMaker = [&](int32_t index, IKemClientOwner*) {
      return std::make_shared<FakeKemLink>(index);
    };
    KemLinkManager manager(&kem_call, &tarv_call, environment_.get(), KemLinkManagerHooks(),
                           options);
    context.gatewayResponseSignal.emit(success({}));
    EXPECT_TRUE(stopped.empty());
    context.gatewayResponseSignal.emit(success({info("10.0.0.1", 1, "a")}));
  });
  EXPECT_EQ(stopped, (std::vector<std::pair<uint32_t, uint32_t>>{{4242, kUid}}));
}

TEST_F(KemLinkManagerTest, JoinsTheFirstServerAndReportsTheJoin) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 4001, "a"), info("10.0.0.2", 4002, "b")}));
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(linkCalls(), (std::vector<std::string>{"Join 10.0.0.1:4001 a 2"}));
  worker_.run([&] {
    EXPECT_EQ(context_->channelId(), 4242u);
    EXPECT_EQ(context_->getLocalUid(), kUid);
    EXPECT_TRUE(manager_->hasJoinTimer());
    made_[0]->joined = true;
  });
  linkEvent(kKemJoined);
  worker_.run([&] {
    EXPECT_EQ(line("onLinkStateChanged(0,0)"), 1);
    EXPECT_EQ(calls_.last(), "onJoinSuccess(0)");
    EXPECT_EQ(context_->parameters().network.joinedKem.value(), "10.0.0.1");
    EXPECT_EQ(context_->parameters().network.activeKemList.value(), "[\"10.0.0.1:4001\"]");
    EXPECT_EQ(context_->parameters().network.udpSendFd.value(), 42);
    manager_->checkJoinTimeouts();
    EXPECT_FALSE(manager_->hasJoinTimer());
    EXPECT_TRUE(manager_->anyLinkUp());
  });
}

TEST_F(KemLinkManagerTest, LostLinksReconnectThenMoveOnThenAskTheGateway) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a"), info("10.0.0.2", 2, "b")}));
  // Attempts left: the same server again.
  linkEvent(kKemLost);
  EXPECT_EQ(linkCalls().back(), "Connect -1");
  // None left: that server is disabled and the next one joined.
  worker_.run([&] { made_[0]->connectResult = -11; });
  linkEvent(kKemLost);
  auto calls = linkCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2], "Leave");
  EXPECT_EQ(calls.back(), "Join 10.0.0.2:2 b 2");
  EXPECT_EQ(gateway_requests_, 0);
  // And with no server left the gateway is asked again.
  linkEvent(kKemLost);
  EXPECT_EQ(gateway_requests_, 1);
  worker_.run([&] { EXPECT_EQ(manager_->serverList().failedCount(), 2u); });
}

// A joined link whose relay stopped answering logs into the next relay at
// once, never into the silent one first; when that one is the only relay
// left, the gateway is asked as well and the silent relay tried again.
TEST_F(KemLinkManagerTest, ALinkWhoseRelayWentSilentJoinsTheNextAtOnce) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a"), info("10.0.0.2", 2, "b")}));
  auto join_then_go_silent = [&] {
    worker_.run([&] { made_[0]->joined = true; });
    linkEvent(kKemJoined);
    worker_.run([&] {
      made_[0]->joined = false;
      clock_.advance(4001);
    });
    linkEvent(kKemLost);
  };
  join_then_go_silent();
  std::vector<std::string> calls = linkCalls();
  EXPECT_EQ(calls, (std::vector<std::string>{"Join 10.0.0.1:1 a 2", "Join 10.0.0.2:2 b 2"}));
  EXPECT_EQ(gateway_requests_, 0);
  EXPECT_EQ(line("onLinkStateChanged(0,106)"), 1);
  worker_.run([&] {
    EXPECT_EQ(manager_->serverList().failedCount(), 0u);
    EXPECT_EQ(manager_->serverList().availableTexts(), (std::vector<std::string>{"10.0.0.1:1"}));
  });
  // b goes silent too: a, behind nothing now, is next.
  join_then_go_silent();
  EXPECT_EQ(linkCalls().back(), "Join 10.0.0.1:1 a 2");
  EXPECT_EQ(gateway_requests_, 0);
  // A gateway that named one relay only: it is asked again meanwhile.
  worker_.run([&] { manager_->serverList().clear(); });
  gatewayAnswers(success({info("10.0.0.3", 3, "c")}));
  join_then_go_silent();
  EXPECT_EQ(linkCalls().back(), "Join 10.0.0.3:3 c 2");
  EXPECT_EQ(gateway_requests_, 1);
  // A login that goes unanswered is still retried on its own server.
  linkEvent(kKemLost);
  EXPECT_EQ(linkCalls().back(), "Connect -1");
}

TEST_F(KemLinkManagerTest, JoinTimeOutsComeOncePerWindow) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}));
  for (uint64_t step : {500, 500, 499}) {
    worker_.run([&] {
      clock_.advance(step);
      manager_->checkJoinTimeouts();
    });
  }
  EXPECT_EQ(linkCalls().size(), 1u);
  worker_.run([&] {
    clock_.advance(1);
    manager_->checkJoinTimeouts();
  });
  EXPECT_EQ(linkCalls().back(), "Connect -1");
  EXPECT_EQ(line("onLinkStateChanged(0,106)"), 1);
}

TEST_F(KemLinkManagerTest, APriorityServerIsNotReconnectedAtEveryCheck) {
  qovix::testing::LogCapture log;
  engine_->setParameters("{\"rtc.priority_kem_list\": [\"10.0.0.9:9\"]}");
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}));
  ASSERT_EQ(linkCalls().size(), 1u);
  EXPECT_EQ(linkCalls()[0].substr(0, 15), "Join 10.0.0.9:9");
  for (int i = 0; i < 6; ++i) {
    worker_.run([&] {
      clock_.advance(500);
      manager_->checkJoinTimeouts();
    });
  }
  // 3000 ms: two join windows, two time-outs; a time-out restarts the window,
  // so the checks between do not report it again.
  EXPECT_EQ(line("onLinkStateChanged(0,106)"), 2);
  EXPECT_EQ(log.count("join kem timeout: 10.******.9:9"), 2);
}

TEST_F(KemLinkManagerTest, RejectionsAndBans) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}));
  worker_.run([&] { context_->setLoginStrategy(kLoginParallel); });
  // 122 with no other server: single login strategy and a new lookup.
  linkEvent(kKemRefusedByServer);
  worker_.run([&] { EXPECT_EQ(context_->loginStrategy(), kLoginSingle); });
  EXPECT_EQ(gateway_requests_, 1);
  // 121: the gateway is asked again at once.
  gatewayAnswers(success({info("10.0.0.2", 2, "b")}));
  linkEvent(kKemInvalidTicket);
  EXPECT_EQ(gateway_requests_, 2);
  // 109: the token expired, the connection fails and the servers go.
  gatewayAnswers(success({info("10.0.0.3", 3, "c")}));
  linkEvent(kKemTokenExpired);
  worker_.run([&] {
    EXPECT_EQ(line("setConnectionState(5,9)"), 1);
    EXPECT_EQ(manager_->serverList().availableCount(), 0u);
  });
  // 123: banned.
  gatewayAnswers(success({info("10.0.0.4", 4, "d")}));
  linkEvent(kKemBanned);
  EXPECT_EQ(linkCalls().back(), "Disconnect");
  worker_.run([&] {
    EXPECT_EQ(calls_.last(), "setConnectionState(5,3)");
    EXPECT_FALSE(manager_->hasJoinTimer());
  });
}

TEST_F(KemLinkManagerTest, NetworkChangesKeepOrResetTheLinks) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}));
  worker_.run([&] {
    made_[0]->lastReceive = clock_.now;
    context_->networkChangedSignal.emit(false, kNetworkMobile2G, kNetworkMobile4G);
    EXPECT_EQ(manager_->links().size(), 1u);
    context_->networkChangedSignal.emit(false, kNetworkWifi, kNetworkMobile2G);
    EXPECT_TRUE(manager_->links().empty());
    EXPECT_EQ(calls_.last(), "onLinkStateChanged(-1,20)");
  });
  // Indexes are reused: the next link is 0 again.
  gatewayAnswers(success({info("10.0.0.2", 2, "b")}));
  ASSERT_EQ(made_.size(), 2u);
  worker_.run([&] { EXPECT_EQ(made_[1]->getLinkIndex(), 0); });
  // A silent link resets on any change.
  worker_.run([&] {
    clock_.advance(101);
    context_->networkChangedSignal.emit(false, kNetworkMobile2G, kNetworkMobile4G);
    EXPECT_TRUE(manager_->links().empty());
  });
}

TEST_F(KemLinkManagerTest, RejoinWithToken) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}));
  worker_.run([&] {
    made_[0]->joined = true;
    manager_->rejoinWithToken("token-2");
  });
  EXPECT_EQ(linkCalls().back(), "RenewToken token-2");
  EXPECT_EQ(gateway_requests_, 0);
  worker_.run([&] {
    made_[0]->joined = false;
    context_->setLoginStrategy(kLoginRefused);
    manager_->rejoinWithToken("token-3");
    EXPECT_EQ(context_->key(), "token-3");
    EXPECT_EQ(context_->loginStrategy(), kLoginParallel);
  });
  EXPECT_EQ(renewed_, (std::vector<std::string>{"token-3"}));
  EXPECT_EQ(gateway_requests_, 1);
}

TEST_F(KemLinkManagerTest, ResettingEveryLinkInsideALinkEventIsSafe) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}));
  // The call manager resets the links while the manager handles the event.
  std::weak_ptr<FakeKemLink> link = made_[0];
  worker_.run([&] {
    context_->kemLoginSignal.connect(this, [this](const KemLinkEvent&) { manager_->resetLinks(); });
    made_[0]->connectResult = -11;
  });
  worker_.run([&] { made_.clear(); });
  worker_.run([&] {
    KemLinkEvent event;
    event.link = link.lock().get();
    event.code = kKemLost;
    reportAsALink(event);
    manager_->resetLinks();
    // Released by the posted task, not in place.
    EXPECT_FALSE(link.expired());
  });
  worker_.drain();
  EXPECT_TRUE(link.expired());
}

// A packed record of server type 1 (length word included).
std::string record(uint16_t uri, uint32_t word) {
  commons::Packer packer;
  packer.putUint16(1).putUint16(uri).putUint32(word);
  return packer.finish() == 0 ? packer.packed() : std::string();
}

template <typename Message>
bool decode(const std::string& bytes, Message& message) {
  commons::Unpacker in(bytes.data(), bytes.size(), 2);
  return message.unmarshal(in);
}

TEST_F(KemLinkManagerTest, EachSendReachesItsLinkOperation) {
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}));
  takeSent();
  const std::string bill = record(125, 9);
  const std::string report = record(88, 7);
  worker_.run([&] {
    manager_->forwardPeerReport(report);
    manager_->sendBillMessage(bill);
    manager_->sendRawBytes("raw");
    manager_->sendRawBytesViaServer("via");
    const uint32_t peer = 77;
    const std::string feedback = "fb";
    manager_->sendLinkMessage(3, &peer, &feedback);
    manager_->sendLinkMessage(3, nullptr, &feedback);
    EXPECT_EQ(manager_->sendPeerPacket("p1", false), 0);
    EXPECT_EQ(manager_->sendPeerPacket("p2", true), 0);
    context_->reportSignal.emit(PackedRecordMessage(report));
    // Bytes that are not one whole record are not sent.
    manager_->forwardPeerReport("short");
    manager_->sendBillMessage(bill + "x");
    // The level's high nibble gives both values; the low one is not read.
    manager_->setAudioFecLevel(0x35);
    manager_->setAudioFecLevel(0x9A);
  });
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"SendMessage", report},
      {"SendEmbeddedMessage", bill},
      {"SendPeerPacket", "raw"},
      {"SendOpaquePayload", "via"},
      {"SendVideoRtcpFeedback 77 3", "fb"},
      {"SendPeerTimedPacket 0 1001", "p1"},
      {"SendPeerTimedPacket 1 1001 audience", "p2"},
      {"SendEmbeddedMessage", report},
      {"UpdateAudioFecLevel 48 3", ""},
      {"UpdateAudioFecLevel 144 1", ""}};
  EXPECT_EQ(takeSent(), expected);
}

TEST_F(KemLinkManagerTest, PeerStatesUpdateThePeersAndAreReportedPerPeer) {
  auto peers = std::make_shared<qovix::testing::FakePeerManager>();
  peers->peers = {7};
  worker_.run([&] { context_->setPeerManager(peers); });
  makeManager();
  gatewayAnswers(success({info("10.0.0.1", 1, "a")}));
  takeSent();
  worker_.run([&] {
    PeerStateEvent event;
    event.value = 3;
    event.peers.resize(2);
    event.peers[0].uid = 7;
    event.peers[0].pstate = 0x11;
    event.peers[1].uid = 8;  // unknown to the peer manager
    event.peers[1].pstate = 0x02;
    context_->peerStatesSignal.emit(event);
    EXPECT_EQ(peers->count("applyPeerState"), 2);
  });
  const auto sent = takeSent();
  ASSERT_EQ(sent.size(), 2u);
  // u16 length, type 1, uri 86, cid 4242, uid 1001, peer 7, flag 3, value
  // 0x11, eight zero bytes.
  const std::vector<uint8_t> first = {31, 0, 1, 0,    86, 0, 0x92, 0x10, 0, 0, 0xE9, 3, 0, 0, 7, 0,
                                      0,  0, 3, 0x11, 0,  0, 0,    0,    0, 0, 0,    0, 0, 0, 0};
  EXPECT_EQ(sent[0].first, "SendMessage");
  EXPECT_EQ(sent[0].second, std::string(first.begin(), first.end()));
  KemPeerStateReport second;
  ASSERT_TRUE(decode(sent[1].second, second));
  EXPECT_EQ(second.peerUid, 8u);
  EXPECT_EQ(second.flag, 3);
  EXPECT_EQ(second.peerValue, 0u);
}

TEST_F(KemLinkManagerTest, PeerNetworkReportsCarryEveryLinkAndTheStatistics) {
  qovix::testing::LogCapture log;
  makeManager();
  ListenerStats stats;
  stats.bitrateKbps = 300;
  stats.jitter100 = 40;
  stats.jitter95 = 30;
  stats.lateOver400Percent = 1;
  stats.lateOver800Percent = 2;
  stats.lossPercent = 3;
  stats.delayEstimateMs = 55;
  // No link: neither logged nor sent.
  worker_.run([&] { context_->audioListenerStatsSignal.emit(8, stats); });
  gatewayAnswers(success({info("10.0.0.1", 4001, "a")}));
  takeSent();
  worker_.run([&] {
    context_->audioListenerStatsSignal.emit(9, stats);
    context_->videoListenerStatsSignal.emit(9, stats);
  });
  EXPECT_EQ(log.count("[A] peer uid:9 n.delay:55 n.j95:30 n.j100:40 n.lost:1,2,3 n.b/w:300"), 1);
  EXPECT_EQ(log.count("[V] peer uid:9 n.delay:55"), 1);
  EXPECT_EQ(log.count("peer uid:8"), 0);
  const auto sent = takeSent();
  ASSERT_EQ(sent.size(), 2u);
  const uint16_t uris[] = {kKemPeerAudioNetworkReportUri, kKemPeerVideoNetworkReportUri};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].first, "SendEmbeddedMessage");
    KemPeerNetworkReport report(0);
    ASSERT_TRUE(decode(sent[i].second, report));
    EXPECT_EQ(report.uri(), uris[i]);
    EXPECT_EQ(report.cid, 4242u);
    EXPECT_EQ(report.uid, kUid);
    EXPECT_EQ(report.peerUid, 9u);
    ASSERT_EQ(report.servers.size(), 1u);
    // Address and port as the socket address stores them.
    const uint8_t* address = reinterpret_cast<const uint8_t*>(&report.servers[0].addressWord);
    EXPECT_EQ(std::vector<uint8_t>(address, address + 4), (std::vector<uint8_t>{10, 0, 0, 1}));
    EXPECT_EQ(report.servers[0].port, htons(4001));
    EXPECT_EQ(report.stats.stats[0], 300);
    EXPECT_EQ(report.stats.jitter95(), 30);
    EXPECT_EQ(report.stats.lost5000, 3);
    EXPECT_EQ(report.stats.rtt, 55);
  }
  // A report cut short does not decode.
  KemPeerNetworkReport cut(0);
  std::string bytes = sent[0].second.substr(0, sent[0].second.size() - 3);
  EXPECT_FALSE(decode(bytes, cut));
}

// A call manager that tells the test thread about joins.
class JoinWatchingCallManager : public qovix::testing::FakeCallManager {
 public:
  void onJoinSuccess(uint32_t link_id) override {
    FakeCallManager::onJoinSuccess(link_id);
    joins.update([&] { ++joined; });
  }
  void onLinkStateChanged(int32_t link_id, int32_t reason) override {
    FakeCallManager::onLinkStateChanged(link_id, reason);
    if (reason == kKemLost) joins.update([&] { ++lost; });
  }
  qovix::testing::Notifier joins;
  int joined = 0;
  int lost = 0;
};

// The whole road: join signal, gateway stand-in, server list, the UDP
// media-relay client and the relay stand-ins, on real timers.
class KemLinkManagerJoinTest : public ::testing::Test, public SignalSubscriber {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gateway_.start());
    ASSERT_TRUE(silent_relay_.start());
    ASSERT_TRUE(relay_.start());
    silent_relay_.setSilent(true);
    worker_.run([&] {
      factory_ = std::make_unique<commons::LinkFactory>(worker_.get());
      environment_ = std::make_unique<qovix::testing::FakeTarvEnvironment>(factory_.get());
      engine_ = std::make_unique<base::ParameterEngine>();
      context_ = std::make_unique<CallContext>(engine_.get(), nullptr);
      call_ = std::make_unique<CallContextKemCall>(context_.get());
      tarv_call_ = std::make_unique<CallContextTarvCall>(context_.get());
      context_->setCallState(CallState::kCall);
      context_->setChannelName("room");
      context_->setKey("token-1");
      context_->setSessionId("sid-1");
      context_->setCallManager(&calls_);
      context_->setPeerManager(peers_);
      context_->setLoginStrategy(kLoginSingle);
      const std::string json = "{\"rtc.tarv_list\": [\"127.0.0.1\"], \"rtc.tarv_port\": " +
                               std::to_string(gateway_.port()) + "}";
      EXPECT_EQ(engine_->setParameters(json.c_str()), 0);
    });
  }
  void TearDown() override {
    worker_.run([&] { manager_.reset(); });
    worker_.drain();
    worker_.run([&] {
      tarv_call_.reset();
      call_.reset();
      context_.reset();
      engine_.reset();
      environment_.reset();
      factory_.reset();
    });
    relay_.stop();
    silent_relay_.stop();
    gateway_.stop();
  }
  void answerWith(const std::vector<uint16_t>& relay_ports) {
    TarvCreateChannelResponse answer;
    answer.cid = 4242;
    answer.uid = kUid;
    for (uint16_t port : relay_ports) {
      answer.servers.push_back(qovix::testing::GatewayServer::server("127.0.0.1", port, "t"));
    }
    gateway_.setCreateChannelAnswer(answer);
  }
  void start() {
    worker_.run([&] {
      KemLinkManagerOptions options;
      options.joinCheckPeriodMs = 100;
      options.joinWindowMs = 400;
      options.tarvTimings.requestPeriodMs = 100;
      options.tarvTimings.requestTimeoutMs = 300;
      KemLinkManagerHooks hooks;
      hooks.onReceiveActivity = [this] { calls_.markConnectionActivity(); };
      hooks.giveUpCheck = [this] { return calls_.checkConnectionTimeout(); };
      manager_ = std::make_unique<KemLinkManager>(call_.get(), tarv_call_.get(), environment_.get(),
                                                  hooks, options);
      manager_->join(roomJoin());
    });
  }
  bool waitForJoin() {
    return calls_.joins.waitUntil([&] { return calls_.joined >= 1; });
  }

  qovix::testing::TestWorker worker_;
  qovix::testing::GatewayServer gateway_;
  qovix::testing::RelayServer silent_relay_;
  qovix::testing::RelayServer relay_;
  JoinWatchingCallManager calls_;
  std::shared_ptr<qovix::testing::FakePeerManager> peers_ =
      std::make_shared<qovix::testing::FakePeerManager>();
  std::unique_ptr<commons::LinkFactory> factory_;
  std::unique_ptr<qovix::testing::FakeTarvEnvironment> environment_;
  std::unique_ptr<base::ParameterEngine> engine_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<CallContextKemCall> call_;
  std::unique_ptr<CallContextTarvCall> tarv_call_;
  std::unique_ptr<KemLinkManager> manager_;
  int resets_ = 0;
};

TEST_F(KemLinkManagerJoinTest, JoinsThroughTheGatewayAndTheRelay) {
  answerWith({relay_.port()});
  start();
  ASSERT_TRUE(waitForJoin());
  EXPECT_EQ(relay_.count(kKemLoginRequestUri) + relay_.count(kKemEncryptedLoginRequestUri), 1);
  worker_.run([&] {
    EXPECT_EQ(context_->getLocalUid(), kUid);
    EXPECT_EQ(context_->channelId(), 4242u);
    ASSERT_EQ(manager_->links().size(), 1u);
    EXPECT_NE(dynamic_cast<KemClient*>(manager_->links()[0].get()), nullptr);
    EXPECT_TRUE(manager_->anyLinkUp());
    EXPECT_EQ(context_->parameters().network.activeKemList.value(),
              "[\"127.0.0.1:" + std::to_string(relay_.port()) + "\"]");
  });
}

// The application renews its token while the lookup goes unanswered: the
// next lookup carries the new token for the join's channel, and the join
// goes through with it.
TEST_F(KemLinkManagerJoinTest, ATokenRenewedBeforeAnyLinkIsUpReachesTheNextLookup) {
  answerWith({relay_.port()});
  gateway_.setSilent(true);
  start();
  ASSERT_TRUE(gateway_.waitForCount(kTarvCreateChannelRequestUri, 1));
  int before = 0;
  worker_.run([&] {
    manager_->renewToken("token-2");
    before = gateway_.count(kTarvCreateChannelRequestUri);
  });
  gateway_.setSilent(false);
  ASSERT_TRUE(waitForJoin());
  const auto requests = gateway_.received(kTarvCreateChannelRequestUri);
  ASSERT_GT(requests.size(), static_cast<size_t>(before));
  TarvCreateChannelRequest last;
  commons::Unpacker in(requests.back().bytes.data(), requests.back().bytes.size(), 2);
  ASSERT_TRUE(last.unmarshal(in));
  EXPECT_EQ(last.key, "token-2");
  EXPECT_EQ(last.channelName, "room");
  worker_.run([&] { EXPECT_EQ(context_->key(), "token-2"); });
}

// A token the relay took while the call was up is the one the lookup asks
// with once the links are lost.
TEST_F(KemLinkManagerJoinTest, ATokenTheRelayTookReachesTheLookupAfterTheLinksAreLost) {
  qovix::testing::Notifier answered;
  bool taken = false;
  SignalSubscriber watcher;
  worker_.run([&] {
    EXPECT_EQ(engine_->setParameters("{\"rtc.enable_userinfo_hidden\": false}"), 0);
    // Runs inside the task that hands the answer to the link manager too.
    context_->renewTokenResponseSignal.connect(
        &watcher, [&](int32_t code) { answered.update([&] { taken = code == 0; }); });
  });
  answerWith({relay_.port()});
  start();
  ASSERT_TRUE(waitForJoin());
  worker_.run([&] { manager_->renewToken("token-2"); });
  ASSERT_TRUE(relay_.waitForCount(kKemRenewTokenRequestUri, 1));
  KemRenewTokenResponse answer;
  answer.token = "token-2";
  relay_.sendToClient(0, answer);
  ASSERT_TRUE(answered.waitUntil([&] { return taken; }));
  worker_.run([&] {
    context_->renewTokenResponseSignal.disconnect(&watcher);
    EXPECT_EQ(context_->key(), "token-2");
  });
  const int before = gateway_.count(kTarvCreateChannelRequestUri);
  worker_.run([&] { manager_->resetLinksAndLookup(); });
  ASSERT_TRUE(gateway_.waitForCount(kTarvCreateChannelRequestUri, before + 1));
  const auto requests = gateway_.received(kTarvCreateChannelRequestUri);
  TarvCreateChannelRequest last;
  commons::Unpacker in(requests.back().bytes.data(), requests.back().bytes.size(), 2);
  ASSERT_TRUE(last.unmarshal(in));
  EXPECT_EQ(last.key, "token-2");
  EXPECT_EQ(last.channelName, "room");
  EXPECT_EQ(last.uid, kUid);
}

TEST_F(KemLinkManagerJoinTest, NewKemMakesTheClientOverTheTransport) {
  worker_.run([&] { EXPECT_EQ(engine_->setParameters("{\"rtc.new_kem\": true}"), 0); });
  answerWith({relay_.port()});
  qovix::testing::Notifier answered;
  bool transport = false;
  bool seen = false;
  SignalSubscriber watcher;
  worker_.run([&] {
    KemLinkManagerOptions options;
    manager_ = std::make_unique<KemLinkManager>(call_.get(), tarv_call_.get(), environment_.get(),
                                                KemLinkManagerHooks(), options);
    // Connected after the manager: runs once the manager made its links.
    context_->gatewayResponseSignal.connect(&watcher, [&](const TarvResult&) {
      answered.update([&] {
        seen = true;
        transport = !manager_->links().empty() &&
                    dynamic_cast<KemClient2*>(manager_->links()[0].get()) != nullptr;
      });
    });
    manager_->join(roomJoin());
  });
  ASSERT_TRUE(answered.waitUntil([&] { return seen; }));
  worker_.run([&] {
    context_->gatewayResponseSignal.disconnect(&watcher);
    EXPECT_TRUE(transport);
  });
}

TEST_F(KemLinkManagerJoinTest, TheLoginCarriesTheCapabilityTextAndTheSyncFollows) {
  CapabilityManager capabilities(
      [](CapabilityMap& map) {
        map.types[1].push_back(CapabilityEntry{2, ""});
      },
      nullptr);
  std::string text;
  worker_.run([&] {
    EXPECT_EQ(engine_->setParameters("{\"rtc.enable_userinfo_hidden\": false}"), 0);
    context_->setCapabilityManager(&capabilities);
    text = capabilities.getCapabilityText();
  });
  ASSERT_FALSE(text.empty());
  answerWith({relay_.port()});
  start();
  ASSERT_TRUE(waitForJoin());
  ASSERT_TRUE(relay_.waitForCount(kKemCapabilitySetUri, 1));
  const auto logins = relay_.received(kKemLoginRequestUri);
  ASSERT_FALSE(logins.empty());
  KemLoginRequest login;
  ASSERT_TRUE(decode(std::string(logins[0].bytes.begin(), logins[0].bytes.end()), login));
  EXPECT_EQ(login.details[30], text);
  const auto sets = relay_.received(kKemCapabilitySetUri);
  KemCapabilitySetPacket set;
  ASSERT_TRUE(decode(std::string(sets[0].bytes.begin(), sets[0].bytes.end()), set));
  EXPECT_EQ(set.capabilitySet, text);
  EXPECT_EQ(set.uid, kUid);
  EXPECT_EQ(set.cid, 4242u);
  worker_.run([&] {
    manager_.reset();
    context_->setCapabilityManager(nullptr);
  });
  worker_.drain();
}

TEST_F(KemLinkManagerJoinTest, ARelayCutOffIsGivenUpAfterFourSecondsAndTheNextJoined) {
  QOVIX_RUN_IN_NETWORK_NAMESPACE();
  using qovix::testing::runNft;
  qovix::testing::LogCapture log;
  qovix::testing::RelayServer& first = silent_relay_;
  first.setSilent(false);
  std::string error;
  ASSERT_TRUE(runNft("add table inet qovix", &error)) << error;
  ASSERT_TRUE(runNft("add chain inet qovix in { type filter hook input priority 0 ; }", &error))
      << error;
  // One gateway request in four is lost on the way in; the client asks again.
  ASSERT_TRUE(runNft("add rule inet qovix in udp dport " + std::to_string(gateway_.port()) +
                         " numgen random mod 4 0 drop",
                     &error))
      << error;
  answerWith({first.port(), relay_.port()});
  start();
  ASSERT_TRUE(waitForJoin());
  worker_.run([&] {
    ASSERT_EQ(manager_->links().size(), 1u);
    EXPECT_EQ(manager_->links()[0]->getServerAddress().port(), first.port());
  });
  // From now on nothing reaches the first relay.
  ASSERT_TRUE(
      runNft("add rule inet qovix in udp dport " + std::to_string(first.port()) + " drop", &error))
      << error;
  // The link notices the silence only after 4000 ms (a fixed limit).
  bool given_up = false;
  for (int wait = 0; wait < 3 && !given_up; ++wait) {
    given_up = calls_.joins.waitUntil([&] { return calls_.lost >= 1; });
  }
  ASSERT_TRUE(given_up);
  ASSERT_TRUE(calls_.joins.waitUntil([&] { return calls_.joined >= 2; }));
  worker_.run([&] {
    ASSERT_EQ(manager_->links().size(), 1u);
    EXPECT_EQ(manager_->links()[0]->getServerAddress().port(), relay_.port());
    // Not disabled: the silent relay waits behind the others.
    EXPECT_EQ(manager_->serverList().failedCount(), 0u);
    EXPECT_EQ(manager_->serverList().availableTexts(),
              (std::vector<std::string>{"127.0.0.1:" + std::to_string(first.port())}));
  });
  EXPECT_GE(relay_.count(kKemLoginRequestUri) + relay_.count(kKemEncryptedLoginRequestUri), 1);
  const int first_logins =
      first.count(kKemLoginRequestUri) + first.count(kKemEncryptedLoginRequestUri);
  worker_.run([&] { manager_.reset(); });
  EXPECT_EQ(log.count("[ch0] lost kem connection, diff 4"), 1);
  // The silent relay was not logged into again: every login to it went out
  // before the cut, and reached it.
  std::istringstream lines(log.text());
  const std::string first_address = "127.******.1:" + std::to_string(first.port());
  int logins_to_first = 0;
  for (std::string text; std::getline(lines, text);) {
    if (text.find("Login KEM") != std::string::npos &&
        text.find(first_address) != std::string::npos) {
      ++logins_to_first;
    }
  }
  EXPECT_EQ(logins_to_first, first_logins);
}

TEST_F(KemLinkManagerJoinTest, ASilentRelayLeadsToTheNextServer) {
  answerWith({silent_relay_.port(), relay_.port()});
  start();
  ASSERT_TRUE(waitForJoin());
  EXPECT_GE(
      silent_relay_.count(kKemLoginRequestUri) + silent_relay_.count(kKemEncryptedLoginRequestUri),
      1);
  worker_.run([&] {
    EXPECT_GE(calls_.lost, 1);
    EXPECT_EQ(manager_->serverList().failedCount(), 1u);
    ASSERT_EQ(manager_->links().size(), 1u);
    EXPECT_EQ(manager_->links()[0]->getServerAddress().port(), relay_.port());
  });
}

TEST_F(KemLinkManagerJoinTest, ResettingFromInsideTheJoinEventIsSafe) {
  answerWith({relay_.port()});
  worker_.run([&] {
    // The call manager drops every link while the link reports its join.
    // (connected before the manager's own handler, so the link reporting
    // is gone when the manager handles the event.)
    context_->kemLoginSignal.connect(this, [this](const KemLinkEvent& e) {
      if (e.code != kKemJoined) return;
      manager_->resetLinks();
      calls_.joins.update([&] { ++resets_; });
    });
  });
  start();
  ASSERT_TRUE(calls_.joins.waitUntil([&] { return resets_ >= 1; }));
  worker_.drain();
  worker_.run([&] {
    EXPECT_TRUE(manager_->links().empty());
    context_->kemLoginSignal.disconnect(this);
  });
}

// Retired links go on a later turn of the worker loop; a call that ends
// before then (its manager and context dropped in the turn that reset the
// links) still has its joined links say they leave, from what was there.
TEST_F(KemLinkManagerJoinTest, LinksRetiredJustBeforeTheCallEndsLeaveWhileTheCallIsThere) {
  answerWith({relay_.port()});
  start();
  ASSERT_TRUE(waitForJoin());
  worker_.run([&] {
    manager_->resetLinks();
    manager_.reset();
    tarv_call_.reset();
    call_.reset();
    context_.reset();
  });
  worker_.drain();
  EXPECT_TRUE(relay_.waitForCount(kKemLeaveRequestUri, 1));
}

TEST_F(KemLinkManagerJoinTest, JoinsThroughLossyDelayedReorderingPaths) {
  qovix::testing::ImpairmentProxy gateway_path(gateway_.port(), 11);
  qovix::testing::ImpairmentProxy relay_path(relay_.port(), 12);
  ASSERT_TRUE(gateway_path.start());
  ASSERT_TRUE(relay_path.start());
  using Impairment = qovix::testing::ImpairmentProxy::Impairment;
  gateway_path.setImpairment(qovix::testing::ImpairmentProxy::kUp, Impairment{0, 50, 0, false});
  gateway_path.setImpairment(qovix::testing::ImpairmentProxy::kDown, Impairment{0, 50, 0, false});
  relay_path.setImpairment(qovix::testing::ImpairmentProxy::kUp, Impairment{40, 20, 30, false});
  relay_path.setImpairment(qovix::testing::ImpairmentProxy::kDown, Impairment{40, 20, 30, false});
  worker_.run([&] {
    const std::string json = "{\"rtc.tarv_port\": " + std::to_string(gateway_path.port()) + "}";
    EXPECT_EQ(engine_->setParameters(json.c_str()), 0);
  });
  answerWith({relay_path.port()});
  start();
  ASSERT_TRUE(waitForJoin());
  EXPECT_GE(gateway_path.received(qovix::testing::ImpairmentProxy::kUp), 1);
  EXPECT_GE(relay_path.received(qovix::testing::ImpairmentProxy::kDown), 1);
  worker_.run([&] { manager_.reset(); });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
