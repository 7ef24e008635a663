#include "sek_sdk_private/src/call_engine/call_context_tarv_call.h"

#include "sek_sdk_private/src/server_channel/tarv_client/tarv_client.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/worker/zorvat_link.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "sek_sdk/src/utils/packer/local_ticket_message.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/gateway_server/fake_tarv_environment.h"
#include "testing/gateway_server/gateway_server.h"
#include "testing/gateway_server/tls_front.h"
#include "testing/impairment_proxy/network_namespace.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/transport_server/stand_in_proof_source.h"
#include "testing/transport_server/transport_frame_server.h"

namespace qovix {
namespace rtc {
namespace {

using qovix::testing::GatewayServer;

constexpr uint32_t kUid = 1001;

// The join the call hands its gateway client.
JoinParams roomJoin(const std::string& channel = "room") {
  JoinParams params;
  params.key = "token-1";
  params.channelName = channel;
  params.uid = kUid;
  return params;
}

// A create-channel request as the gateway read it (empty when unreadable).
TarvCreateChannelRequest readRequest(const GatewayServer::Received& request) {
  TarvCreateChannelRequest read;
  commons::Unpacker in(request.bytes.data(), request.bytes.size(), 2);
  if (!read.unmarshal(in)) return TarvCreateChannelRequest();
  return read;
}

std::string detail(const GatewayServer::Received& request, uint32_t key) {
  const TarvCreateChannelRequest read = readRequest(request);
  if (read.channelName.empty()) return "<unreadable>";
  auto it = read.details.find(key);
  return it == read.details.end() ? "<absent>" : it->second;
}

TarvCreateChannelResponse successAnswer() {
  TarvCreateChannelResponse answer;
  answer.cid = 4242;
  answer.uid = kUid;
  answer.serverTimeMs = 1700000000000ull;
  answer.servers = {GatewayServer::server("192.0.2.10", 4001, "ticket-a"),
                    GatewayServer::server("2001:db8::10", 4002, "ticket-b"),
                    GatewayServer::server("0.0.0.0", 4003, "ticket-c"),
                    GatewayServer::server("sixbyt", 4004, "ticket-d")};
  answer.details = {{kTarvDetailWanAddress, "198.51.100.4"},
                    {kTarvDetailGatewayText, "gw-text"},
                    {kTarvDetailAreaCode, "CN"},
                    {kTarvDetailContextText, "login-text"},
                    {kTarvDetailGatewayNumber, "77"}};
  return answer;
}

// One call context and gateway client on a worker of their own, asking the
// gateway stand-in; the request timer is driven by hand with a fake clock.
class TarvClientTest : public ::testing::Test, public SignalSubscriber {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gateway_.start());
    gateway_.setCreateChannelAnswer(successAnswer());
    worker_.run([&] {
      factory_ = std::make_unique<commons::LinkFactory>(worker_.get());
      environment_ = std::make_unique<qovix::testing::FakeTarvEnvironment>(factory_.get());
      engine_ = std::make_unique<base::ParameterEngine>();
      context_ = std::make_unique<CallContext>(engine_.get(), nullptr);
      call_ = std::make_unique<CallContextTarvCall>(context_.get());
      context_->setLocalUid(kUid);
      context_->setChannelName("room");
      context_->setKey("token-1");
      context_->gatewayResponseSignal.connect(this, [this](const TarvResult& result) {
        results_notifier_.update([&] { results_.push_back(result); });
        if (on_result_) on_result_(result);
      });
    });
    setParameters("{\"rtc.tarv_list\": [\"127.0.0.1\"], \"rtc.tarv_port\": " +
                  std::to_string(gateway_.port()) + "}");
  }
  void TearDown() override {
    worker_.run([&] {
      client_.reset();
      context_->gatewayResponseSignal.disconnect(this);
      context_.reset();
      engine_.reset();
      environment_.reset();
      factory_.reset();
    });
    gateway_.stop();
  }

  void setParameters(const std::string& json) {
    worker_.run([&] { EXPECT_EQ(engine_->setParameters(json.c_str()), 0) << json; });
  }
  void makeClient() {
    worker_.run([&] {
      TarvClientTimings timings;
      timings.requestPeriodMs = 3600 * 1000;  // ticks come from onTimer()
      client_ = std::make_unique<TarvClient>(call_.get(), environment_.get(), nullptr, timings,
                                             clock_.source());
    });
  }
  void join(const JoinParams& params = roomJoin()) {
    worker_.run([&] { client_->join(params); });
  }
  bool waitForResults(size_t n) {
    return results_notifier_.waitUntil([&] { return results_.size() >= n; });
  }
  TarvResult result(size_t i) {
    auto lock = results_notifier_.lock();
    return results_.at(i);
  }
  void tick(uint64_t advance_ms) {
    worker_.run([&] {
      clock_.advance(advance_ms);
      client_->onTimer(client_->joinMode());
    });
  }
  int pending() {
    int n = 0;
    worker_.run(
        [&] { n = client_->gatewayList().countByState(kIpv4, PendingRequestList::kAnyKind); });
    return n;
  }

  qovix::testing::TestWorker worker_;
  qovix::testing::FakeClock clock_;
  GatewayServer gateway_;
  std::unique_ptr<commons::LinkFactory> factory_;
  std::unique_ptr<qovix::testing::FakeTarvEnvironment> environment_;
  std::unique_ptr<base::ParameterEngine> engine_;
  std::unique_ptr<CallContext> context_;
  std::unique_ptr<CallContextTarvCall> call_;
  std::unique_ptr<TarvClient> client_;
  qovix::testing::Notifier results_notifier_;
  std::vector<TarvResult> results_;
  std::function<void(const TarvResult&)> on_result_;
};

TEST_F(TarvClientTest, JoinOverUdpTakesTheServersAndDetails) {
  qovix::testing::LogCapture log;
  makeClient();
  join();
  ASSERT_TRUE(waitForResults(1));
  const TarvResult r = result(0);
  EXPECT_EQ(r.code, kTarvSuccess);
  EXPECT_EQ(r.cid, 4242u);
  EXPECT_EQ(r.uid, kUid);
  EXPECT_EQ(r.responseNumber, 1u);
  EXPECT_EQ(r.number, 77u);
  EXPECT_EQ(r.wanAddress, "198.51.100.4");
  EXPECT_EQ(r.gatewayText, "gw-text");
  EXPECT_EQ(commons::formatSocketAddress(r.responder),
            "127.0.0.1:" + std::to_string(gateway_.port()));
  // The 6-byte entry is skipped; 0.0.0.0 gives an empty IP.
  ASSERT_EQ(r.servers.size(), 3u);
  EXPECT_EQ(r.servers[0].ip, "192.0.2.10");
  EXPECT_EQ(r.servers[0].port, 4001);
  EXPECT_EQ(r.servers[0].ticket, "ticket-a");
  EXPECT_EQ(r.servers[1].ip, "2001:db8::10");
  EXPECT_EQ(r.servers[2].ip, "");

  // Strategy 2 asks over a stream link beside the datagram link.
  ASSERT_TRUE(gateway_.waitForCount(kTarvCreateChannelRequestUri, 2));
  const auto requests = gateway_.received(kTarvCreateChannelRequestUri);
  EXPECT_NE(requests[0].overTcp, requests[1].overTcp);
  EXPECT_EQ(detail(requests[0], kTarvDetailAreaName), "GLOBAL");
  EXPECT_EQ(detail(requests[0], kTarvDetailClientRole), "0");
  EXPECT_NE(detail(requests[0], kTarvDetailBitrate), "<absent>");
  EXPECT_EQ(detail(requests[0], kTarvDetailMultiIp), "<absent>");
  EXPECT_EQ(detail(requests[0], kTarvDetailNewKem), "<absent>");

  worker_.run([&] {
    EXPECT_FALSE(client_->working());
    EXPECT_EQ(context_->areaFlag(), 1);
    EXPECT_EQ(context_->gatewayText(), "login-text");
    EXPECT_EQ(context_->gatewayValue(), 77u);
    EXPECT_EQ(context_->serverTimeMs(), 1700000000000);
    EXPECT_EQ(context_->loginStrategy(), kLoginParallel);
  });
  // The timer drains: the first tick with nothing pending cancels it.
  tick(10);
  worker_.run([&] { EXPECT_FALSE(client_->hasTimer()); });
  EXPECT_EQ(log.count("[tarv] job done, timer canceled"), 1);
  // Addresses in log lines are masked.
  EXPECT_EQ(log.count("127.0.0.1"), 0);
  EXPECT_EQ(log.count("198.51.100.4"), 0);
  EXPECT_GE(log.count("127.******.1:"), 1);
}

TEST_F(TarvClientTest, RefusalCodesMapAndDisableTheGateway) {
  struct Case {
    uint32_t server_code;
    int32_t code;
  };
  const Case cases[] = {{5, 101},  {11, 101}, {7, 102},  {9, 110}, {12, 110},
                        {10, 109}, {13, 109}, {99, 105}, {0, 103}};
  makeClient();
  size_t seen = 0;
  // A gateway that never answered backs off 4000, 8000, 16000, 30000 ms...
  uint32_t backoff = 4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server_code);
    TarvCreateChannelResponse answer;
    answer.code = c.server_code;  // code 0 without servers: 103
    gateway_.setCreateChannelAnswer(answer);
    worker_.run([&] {
      context_->setLoginStrategy(kLoginSingle);
      client_->gatewayList().clear();  // available again, back-offs kept
      clock_.advance(60000);
    });
    join();
    ASSERT_TRUE(waitForResults(seen + 1));
    const TarvResult r = result(seen++);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.serverCode, static_cast<int32_t>(c.server_code));
    worker_.run([&] {
      // uri 43 refusals stop the lookup; an empty answer does not.
      EXPECT_EQ(context_->loginStrategy(), c.server_code != 0 ? kLoginRefused : kLoginSingle);
      ServerRecord* record = client_->gatewayList().candidates().back();
      EXPECT_EQ(record->backoffMs, backoff);
      EXPECT_EQ(record->stamp, clock_.now + backoff);
      EXPECT_TRUE(client_->working());
    });
    backoff = std::min<uint32_t>(2 * backoff, 30000);
  }
  // ...and 4000 ms on every failure once it has answered.
  gateway_.setCreateChannelAnswer(successAnswer());
  worker_.run([&] {
    context_->setLoginStrategy(kLoginSingle);
    client_->gatewayList().clear();
    clock_.advance(60000);
  });
  join();
  ASSERT_TRUE(waitForResults(++seen));
  TarvCreateChannelResponse refusal;
  refusal.code = 5;
  gateway_.setCreateChannelAnswer(refusal);
  for (int i = 0; i < 2; ++i) {
    join();
    ASSERT_TRUE(waitForResults(++seen));
    worker_.run([&] {
      EXPECT_EQ(client_->gatewayList().candidates().back()->backoffMs, 4000u);
      context_->setLoginStrategy(kLoginSingle);
      clock_.advance(60000);
    });
  }
  // Strategy 3: nothing goes out, not even from the timer.
  const int sent = gateway_.count(kTarvCreateChannelRequestUri);
  worker_.run([&] {
    context_->setLoginStrategy(kLoginRefused);
    EXPECT_EQ(client_->startRequests(kIpv4, true), -20);
  });
  tick(60000);
  EXPECT_EQ(gateway_.count(kTarvCreateChannelRequestUri), sent);
}

// The owner hears each answer by its outcome, with the answer, after the
// observers connected before it and before those connected after it.
TEST_F(TarvClientTest, TheListenerHearsEachAnswerByOutcomeInItsPlace) {
  struct Recorder : ITarvClientListener {
    void onGatewayClientChannelResolved(const TarvResult& r) override {
      order->push_back("resolved " + std::to_string(r.servers.size()));
    }
    void onGatewayClientLookupFailed(const TarvResult& r) override {
      order->push_back("failed " + std::to_string(r.code));
    }
    std::vector<std::string>* order = nullptr;
  };
  std::vector<std::string> order;
  Recorder recorder;
  recorder.order = &order;
  SignalSubscriber later;
  makeClient();
  worker_.run([&] {
    context_->setLoginStrategy(kLoginSingle);
    on_result_ = [&](const TarvResult&) { order.push_back("earlier"); };
    client_->setListener(&recorder);
    context_->gatewayResponseSignal.connect(&later,
                                            [&](const TarvResult&) { order.push_back("later"); });
  });
  join();
  ASSERT_TRUE(waitForResults(1));
  TarvCreateChannelResponse refusal;
  refusal.code = 5;
  gateway_.setCreateChannelAnswer(refusal);
  worker_.run([&] {
    context_->setLoginStrategy(kLoginSingle);
    client_->gatewayList().clear();
    clock_.advance(60000);
  });
  join();
  ASSERT_TRUE(waitForResults(2));
  worker_.run([&] {
    EXPECT_EQ(order, (std::vector<std::string>{"earlier", "resolved 3", "later", "earlier",
                                               "failed 101", "later"}));
    client_->setListener(nullptr);
    context_->gatewayResponseSignal.disconnect(&later);
    on_result_ = nullptr;
  });
}

// Every request of a join is built from the join itself: what the call
// context holds meanwhile does not reach the gateway.
TEST_F(TarvClientTest, RetriesAskWithTheJoinAndItsNewestToken) {
  gateway_.setSilent(true);
  makeClient();
  worker_.run([&] { context_->setLoginStrategy(kLoginSingle); });
  join();
  ASSERT_TRUE(gateway_.waitForCount(kTarvCreateChannelRequestUri, 1));
  worker_.run([&] {
    context_->setKey("context-key");
    context_->setChannelName("context-room");
    context_->setLocalUid(7);
  });
  // The first lookup times out and is asked again with the join's token.
  tick(2001);
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(result(0).code, kTarvTimedOut);
  ASSERT_TRUE(gateway_.waitForCount(kTarvCreateChannelRequestUri, 2));
  // A token renewed between retries: the retry asked for now waits for the
  // one in flight, the next one carries it.
  worker_.run([&] {
    client_->renewToken("token-2");
    client_->lookUpAgain();
  });
  gateway_.setSilent(false);
  tick(2001);
  ASSERT_TRUE(waitForResults(3));
  EXPECT_EQ(result(2).code, kTarvSuccess);
  const auto requests = gateway_.received(kTarvCreateChannelRequestUri);
  ASSERT_EQ(requests.size(), 3u);
  const char* tokens[] = {"token-1", "token-1", "token-2"};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const TarvCreateChannelRequest request = readRequest(requests[i]);
    EXPECT_EQ(request.key, tokens[i]);
    EXPECT_EQ(request.channelName, "room");
    EXPECT_EQ(request.uid, kUid);
  }
}

// A join without a uid asks for one; once the gateway assigned it, the
// join's later lookups ask for that uid.
TEST_F(TarvClientTest, ALaterLookupAsksForTheAssignedUid) {
  makeClient();
  worker_.run([&] {
    context_->setLocalUid(0);
    context_->setLoginStrategy(kLoginSingle);
  });
  JoinParams params = roomJoin();
  params.uid = 0;
  params.userAccount = "alice";
  join(params);
  ASSERT_TRUE(waitForResults(1));
  ASSERT_EQ(result(0).code, kTarvSuccess);
  worker_.run([&] { client_->lookUpAgain(); });
  ASSERT_TRUE(waitForResults(2));
  const auto requests = gateway_.received(kTarvCreateChannelRequestUri);
  ASSERT_EQ(requests.size(), 2u);
  const uint32_t uids[] = {0, kUid};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const TarvCreateChannelRequest request = readRequest(requests[i]);
    EXPECT_EQ(request.key, "token-1");
    EXPECT_EQ(request.channelName, "room");
    EXPECT_EQ(request.uid, uids[i]);
    EXPECT_EQ(detail(requests[i], kTarvDetailUserAccount), "alice");
  }
}

TEST_F(TarvClientTest, EmptyChannelNameSendsNothing) {
  qovix::testing::LogCapture log;
  makeClient();
  join(roomJoin(""));
  worker_.run([&] { EXPECT_FALSE(client_->hasTimer()); });
  EXPECT_EQ(pending(), 0);
  EXPECT_EQ(log.count("[tarv] uid:1001 invalid channel name to create channel"), 1);
}

TEST_F(TarvClientTest, SilentGatewaysTimeOutWithoutBackOff) {
  gateway_.setSilent(true);
  setParameters(
      "{\"rtc.tarv_list\": [\"127.0.0.1\", \"127.0.0.2\", \"127.0.0.3\", "
      "\"127.0.0.4\"]}");
  makeClient();
  join();
  // Strategy 2 on IPv4: three in flight.
  EXPECT_EQ(pending(), 3);
  tick(1999);
  EXPECT_EQ(results_.size(), 0u);
  tick(1);
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(result(0).code, kTarvTimedOut);
  EXPECT_EQ(result(0).timedOut.size(), 3u);
  // The timed-out ones are available at once; the tick refilled three.
  EXPECT_EQ(pending(), 3);
  tick(2000);
  ASSERT_TRUE(waitForResults(2));
  worker_.run([&] {
    for (ServerRecord* record : client_->gatewayList().candidates()) {
      EXPECT_EQ(record->backoffMs, 0u);
    }
    // Strategy 1: one in flight.
    context_->setLoginStrategy(kLoginSingle);
  });
  tick(2000);
  EXPECT_EQ(pending(), 1);
}

TEST_F(TarvClientTest, UndecidedIpv6KeepsTwoRequestsInFlightPerIpKind) {
  QOVIX_RUN_IN_NETWORK_NAMESPACE();
  using qovix::testing::runIp;
  using qovix::testing::runNft;
  // The gateway's NAT64 twin is a local address here; requests to it and to
  // ::1 on the default ports vanish on the way in, as to a far gateway.
  std::string error;
  ASSERT_TRUE(runIp("-6 addr add 64:ff9b::7f00:1/128 dev lo nodad", &error)) << error;
  ASSERT_TRUE(runNft("add table inet qovix", &error)) << error;
  ASSERT_TRUE(runNft("add chain inet qovix in { type filter hook input priority 0 ; }", &error))
      << error;
  ASSERT_TRUE(runNft("add rule inet qovix in ip6 daddr 64:ff9b::7f00:1 drop", &error)) << error;
  ASSERT_TRUE(
      runNft("add rule inet qovix in ip6 daddr ::1 udp dport { 8000, 1080, 25000 } drop", &error))
      << error;
  setParameters("{\"rtc.tarv_list\": [\"127.0.0.1\", \"::1\"], \"rtc.tarv_port\": 0}");
  worker_.run([&] { environment_->ip = kIpTypeUndecided; });
  makeClient();
  auto in_flight = [&](int32_t kind) {
    int n = 0;
    worker_.run(
        [&] { n = client_->gatewayList().countByState(kind, PendingRequestList::kAnyKind); });
    return n;
  };
  worker_.run([&] {
    // Three default ports per address: 127.0.0.1, its twin and ::1.
    EXPECT_EQ(client_->gatewayList().countByState2(kIpv4, kTarvLinkUdp), 3);
    EXPECT_EQ(client_->gatewayList().countByState2(kIpv6Nat64, kTarvLinkUdp), 3);
    EXPECT_EQ(client_->gatewayList().countByState2(kIpv6, kTarvLinkUdp), 3);
  });
  join();
  // Strategy 2 while IPv6 is undecided: two per kind (three on IPv4), and
  // none to the IPv4 address itself.
  EXPECT_EQ(in_flight(kIpv6Nat64), 2);
  EXPECT_EQ(in_flight(kIpv6), 2);
  EXPECT_EQ(in_flight(kIpv4), 0);
  tick(2000);
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(result(0).code, kTarvTimedOut);
  EXPECT_EQ(result(0).timedOut.size(), 4u);
  EXPECT_EQ(in_flight(kIpv6Nat64), 2);
  EXPECT_EQ(in_flight(kIpv6), 2);
}

TEST_F(TarvClientTest, NetworkChangeWhileWorkingRefreshesWithoutSending) {
  gateway_.setSilent(true);
  makeClient();
  join();
  EXPECT_EQ(pending(), 1);
  setParameters("{\"rtc.tarv_list\": [\"127.0.0.5\"]}");
  const int before = gateway_.count(kTarvCreateChannelRequestUri);
  worker_.run([&] {
    context_->networkChangedSignal.emit(false, 2, 1);
    EXPECT_EQ(client_->gatewayList().countByState(kIpv4, PendingRequestList::kAnyKind), 0);
    EXPECT_EQ(client_->gatewayList().countByState2(kIpv4, PendingRequestList::kAnyKind), 1);
    EXPECT_TRUE(client_->working());
  });
  EXPECT_EQ(pending(), 0);
  tick(1000);
  EXPECT_EQ(pending(), 1);
  EXPECT_GE(gateway_.count(kTarvCreateChannelRequestUri), before);
}

TEST_F(TarvClientTest, TransportModeAsksOverTcp) {
  worker_.run([&] { environment_->transportMode = true; });
  makeClient();
  join();
  // Transport mode's stream link runs TLS, which the stand-in does not
  // terminate: the lookup reaches it as a TCP connection.
  ASSERT_TRUE(gateway_.waitUntil([&] { return gateway_.tcpConnections() >= 1; }));
  EXPECT_EQ(gateway_.count(kTarvCreateChannelRequestUri), 0);
  worker_.run([&] {
    // The transport request had no link: that gateway entry is disabled.
    int disabled = 0;
    for (ServerRecord* record : client_->gatewayList().candidates()) {
      if (record->kind == kTarvLinkTransport && record->backoffMs == 4000) ++disabled;
    }
    EXPECT_EQ(disabled, 1);
  });
}

// In transport mode under the single strategy (after a failed join round)
// the lookup goes over the universal transport alone: the gateway behind it
// proves its edge name, takes the request from the handshake and answers.
TEST_F(TarvClientTest, TheSingleStrategyAsksOverTheTransportAlone) {
  qovix::testing::TransportFrameServer front(
      [this](const uint8_t* data, size_t length) { return gateway_.answerFrame(data, length); });
  front.setProofSource(qovix::testing::makeEdgeProofSource(qovix::testing::testPki().edge));
  ASSERT_TRUE(front.start());
  setParameters("{\"rtc.tarv_port\": " + std::to_string(front.port()) + "}");
  worker_.run([&] {
    environment_->transportMode = true;
    context_->setLoginStrategy(kLoginSingle);
    zorvat::ZorvatLinkOptions options;
    options.edgeDomainSuffix = qovix::testing::TestPki::kEdgeSuffix;
    options.trustAnchorsPem = qovix::testing::testPki().ca_pem;
    zorvat::RegisterZorvatLink(factory_.get(), options);
  });
  makeClient();
  join();
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(result(0).code, kTarvSuccess);
  EXPECT_EQ(result(0).uid, kUid);
  const auto requests = gateway_.received(kTarvCreateChannelRequestUri);
  ASSERT_FALSE(requests.empty());
  for (const GatewayServer::Received& request : requests) EXPECT_TRUE(request.overTransport);
  EXPECT_EQ(gateway_.tcpConnections(), 0);
  EXPECT_GE(front.sessions(), 1);
  front.stop();
}

TEST_F(TarvClientTest, TransportModeGetsItsAnswerOverTls) {
  qovix::testing::TlsFront front(gateway_.port());
  ASSERT_TRUE(front.start());
  setParameters("{\"rtc.tarv_port\": " + std::to_string(front.port()) + "}");
  worker_.run([&] {
    environment_->transportMode = true;
    factory_->tlsContext()->addTrustAnchors(qovix::testing::testPki().ca_pem);
  });
  // The gateways' certificate names the operator's host, as the test
  // PKI's does.
  const std::string name = commons::defaultTlsServerName();
  commons::setDefaultTlsServerName(qovix::testing::TestPki::kHostName);
  makeClient();
  join();
  const bool answered = waitForResults(1);
  commons::setDefaultTlsServerName(name);
  ASSERT_TRUE(answered);
  EXPECT_EQ(result(0).code, kTarvSuccess);
  EXPECT_EQ(result(0).cid, 4242u);
  EXPECT_EQ(result(0).uid, kUid);
  EXPECT_FALSE(result(0).servers.empty());
  EXPECT_GE(front.handshakesDone(), 1);
  const auto requests = gateway_.received(kTarvCreateChannelRequestUri);
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].overTcp);
  EXPECT_EQ(detail(requests[0], kTarvDetailAreaName), "GLOBAL");
}

TEST_F(TarvClientTest, EchoTestTakesKemListsWithPort5888) {
  TarvKemListResponse list;
  list.servers = {{"192.0.2.20", {9000, 9001}}};
  gateway_.setKemListAnswer(list);
  worker_.run([&] { context_->setLoginStrategy(kLoginSingle); });
  makeClient();
  worker_.run([&] { client_->startEchoTest(); });
  ASSERT_TRUE(waitForResults(1));
  TarvResult r = result(0);
  EXPECT_EQ(r.code, kTarvSuccess);
  EXPECT_EQ(r.cid, UINT32_MAX);
  EXPECT_EQ(r.uid, UINT32_MAX);
  ASSERT_EQ(r.servers.size(), 1u);
  EXPECT_EQ(r.servers[0].ip, "192.0.2.20");
  EXPECT_EQ(r.servers[0].port, TarvClient::kKemListPort);
  EXPECT_TRUE(r.servers[0].ticket.empty());

  // The older uri 29 answer passes through the uri 39 form.
  TarvKemListResponseV1 v1;
  v1.servers.push_back({{0xC0, 0x00, 0x02, 0x07}, 4000});
  gateway_.setKemListAnswerV1(v1);
  worker_.run([&] { client_->startEchoTest(); });
  ASSERT_TRUE(waitForResults(2));
  r = result(1);
  ASSERT_EQ(r.servers.size(), 1u);
  EXPECT_EQ(r.servers[0].ip, "192.0.2.7");
  EXPECT_EQ(r.servers[0].port, 5888);
}

TEST_F(TarvClientTest, ConfiguredKemListReplacesTheAnswersServers) {
  qovix::testing::LogCapture log;
  setParameters("{\"rtc.kem_list\": [\"abc:80\", \"10.0.0.1:4001\", \"bad\", \"10.0.0.2:4002\"]}");
  makeClient();
  join();
  ASSERT_TRUE(waitForResults(1));
  const TarvResult r = result(0);
  ASSERT_EQ(r.servers.size(), 1u);
  EXPECT_EQ(r.servers[0].ip, "10.0.0.1");
  EXPECT_EQ(r.servers[0].port, 4001);
  EXPECT_EQ(r.servers[0].ticket, commons::makeLocalTicket(77, "room"));
  // Each gateway answer converts the configured list again, and a second
  // answer may come before the result is read: only "bad" ever fails.
  EXPECT_GE(log.count("[tarv] convert ip port:bad fail"), 1);
  EXPECT_EQ(log.count("convert ip port"), log.count("[tarv] convert ip port:bad fail"));
}

TEST_F(TarvClientTest, MultiIpLoginCarriesBothWanLists) {
  gateway_.setSilent(true);
  makeClient();
  worker_.run([&] {
    client_->noteWanAddress("198.51.100.1", false);
    client_->noteWanAddress("203.0.113.9", true);
    EXPECT_TRUE(client_->isMultiIpLogin());
  });
  join();
  ASSERT_TRUE(gateway_.waitForCount(kTarvCreateChannelRequestUri, 1));
  EXPECT_EQ(detail(gateway_.received(kTarvCreateChannelRequestUri)[0], kTarvDetailMultiIp),
            "{\"tarv_ip\":[\"198.51.100.1\"],\"kem_ip\":[\"203.0.113.9\"]}");

  worker_.run([&] {
    // A fourth address from gateways drops the oldest.
    client_->noteWanAddress("198.51.100.2", false);
    client_->noteWanAddress("198.51.100.3", false);
    client_->noteWanAddress("198.51.100.4", false);
    EXPECT_EQ(client_->wanFromGateways(),
              (std::list<std::string>{"198.51.100.4", "198.51.100.3", "198.51.100.2"}));
    EXPECT_EQ(client_->distinctWan().size(), 4u);
  });
  // An answer with detail 5 switches the multi-IP login off.
  TarvCreateChannelResponse answer = successAnswer();
  answer.details[kTarvDetailMultiIpOff] = "";
  gateway_.setCreateChannelAnswer(answer);
  gateway_.setSilent(false);
  worker_.run([&] { client_->gatewayList().clear(); });
  tick(1000);
  ASSERT_TRUE(waitForResults(1));
  worker_.run([&] { EXPECT_FALSE(client_->isMultiIpLogin()); });
}

TEST_F(TarvClientTest, AnAnswerWithoutAnAddressIsNotASecondAddress) {
  gateway_.setSilent(true);
  makeClient();
  worker_.run([&] {
    client_->noteWanAddress("198.51.100.1", false);
    client_->noteWanAddress("", true);
    client_->noteWanAddress("", false);
    EXPECT_EQ(client_->distinctWan().size(), 1u);
    EXPECT_FALSE(client_->isMultiIpLogin());
  });
}

TEST_F(TarvClientTest, ResettingLinksFromTheResultHandlerIsSafe) {
  // The handler runs inside the link's packet callback and drops every link.
  on_result_ = [this](const TarvResult&) { client_->onIpLayerChanged(); };
  makeClient();
  join();
  ASSERT_TRUE(waitForResults(1));
  worker_.drain();
  // Not working any more, the reset started a new lookup.
  worker_.run([&] { EXPECT_TRUE(client_->working()); });
}

TEST_F(TarvClientTest, KemListRefusalsMapWithoutStoppingTheLookup) {
  const struct {
    uint32_t server_code;
    int32_t code;
  } cases[] = {{5, 101}, {7, 102}, {9, 105}};
  worker_.run([&] { context_->setLoginStrategy(kLoginSingle); });
  makeClient();
  size_t seen = 0;
  for (const auto& c : cases) {
    TarvKemListResponse answer;
    answer.code = c.server_code;
    gateway_.setKemListAnswer(answer);
    worker_.run([&] {
      client_->gatewayList().clear();
      clock_.advance(60000);
      client_->startEchoTest();
    });
    ASSERT_TRUE(waitForResults(++seen));
    EXPECT_EQ(result(seen - 1).code, c.code);
    worker_.run([&] { EXPECT_EQ(context_->loginStrategy(), kLoginSingle); });
  }
}

TEST_F(TarvClientTest, VetoAndDomainsDecideWhatIsAsked) {
  // Without a configured list the gateway domains are resolved.
  setParameters("{\"rtc.tarv_list\": []}");
  worker_.run([&] {
    environment_->domains[0] = "tarv.example";
    environment_->domains[2] = "tarv-tcp.example";
    environment_->dnsAnswers["tarv.example"] = {"192.0.2.1", "192.0.2.2", "bad"};
  });
  bool veto = false;
  worker_.run([&] {
    client_ = std::make_unique<TarvClient>(
        call_.get(), environment_.get(), [&] { return veto; }, TarvClientTimings(),
        clock_.source());
  });
  worker_.drain();
  worker_.run([&] {
    // Transport mode is off: only the kind-0 domain, as UDP gateways.
    EXPECT_EQ(environment_->queried, (std::vector<std::string>{"tarv.example"}));
    EXPECT_EQ(client_->gatewayList().countByState2(kIpv4, kTarvLinkUdp), 6);
    EXPECT_EQ(client_->gatewayList().countByState2(kIpv6Nat64, kTarvLinkUdp), 6);
    veto = true;
    EXPECT_EQ(client_->startRequests(kIpv4, true), -20);
    EXPECT_FALSE(client_->working());
  });
}

TEST_F(TarvClientTest, GatewaysFoundByNameAfterTheJoinStartedAreAsked) {
  // No configured list and no preset addresses: the join starts before the
  // gateway domain is resolved, with nothing to ask yet.
  setParameters("{\"rtc.tarv_list\": []}");
  gateway_.setSilent(true);
  struct Case {
    const char* label;
    bool join_first;
  } cases[] = {{"answer after the join", true}, {"answer before the join", false}};
  for (const Case& c : cases) {
    worker_.run([&] {
      client_.reset();
      environment_->domains[0] = "tarv.example";
      environment_->dnsAnswers["tarv.example"] = {"127.0.0.1"};
      TarvClientTimings timings;
      timings.requestPeriodMs = 3600 * 1000;
      // The answer is delivered by a later task of this worker.
      client_ = std::make_unique<TarvClient>(call_.get(), environment_.get(), nullptr, timings,
                                             clock_.source());
      if (c.join_first) client_->join(roomJoin());
    });
    worker_.drain();
    if (!c.join_first) join();
    worker_.drain();
    EXPECT_GE(pending(), 1) << c.label;
    worker_.run([&] { EXPECT_TRUE(client_->working()) << c.label; });
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
