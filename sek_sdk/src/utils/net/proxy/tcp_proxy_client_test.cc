#include "sek_sdk/src/utils/net/proxy/tcp_proxy_client.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/proxy/proxy_test_support.h"
#include "sek_sdk/src/utils/net/proxy/proxy_transports.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "testing/echo_server/echo_server.h"
#include "testing/proxy_server/tcp_proxy_server.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/tls_server/tls_echo_server.h"

namespace qovix {
namespace commons {
namespace {

using link_test::TestWorker;
using proxy_test::CountingObserver;
using qovix::testing::EchoServer;
using qovix::testing::TcpProxyServer;
using qovix::testing::testPki;

// Records what the client tells one proxied link; read from the test thread.
class ChannelRecorder : public IProxyChannelListener {
 public:
  void OnChannelReady(uint16_t linkId) override {
    note([&] {
      ready.push_back(linkId);
      if (inside_open) ready_inside_open = true;
    });
  }
  void OnChannelClosed() override {
    note([&] { ++closed; });
  }
  void OnProxyJoined() override {
    note([&] { ++joined; });
  }
  void OnProxyReset() override {
    note([&] { ++reset; });
  }
  void OnData(const uint8_t* data, uint32_t length) override {
    note([&] { received.append(reinterpret_cast<const char*>(data), length); });
  }
  void OnProxyDestroyed() override {
    note([&] { ++destroyed; });
  }

  template <typename Done>
  bool waitFor(Done done) {
    return notifier_.waitUntil([&] { return done(); });
  }
  template <typename T>
  T get(const T& field) {
    auto lock = notifier_.lock();
    return field;
  }

  std::vector<uint16_t> ready;
  int closed = 0;
  int joined = 0;
  int reset = 0;
  int destroyed = 0;
  std::string received;
  bool inside_open = false;  // set by the test around OpenChannel
  bool ready_inside_open = false;

 private:
  template <typename F>
  void note(F change) {
    notifier_.update(change);
  }
  qovix::testing::Notifier notifier_;
};

TcpProxyLimits fastLimits() {
  TcpProxyLimits limits;
  limits.pingIntervalMs = 10;
  limits.pingGapMs = 15;
  limits.maxChannels = 4;
  return limits;
}

class TcpProxyClientTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(echo.start());
    ASSERT_TRUE(server.start());
    setDefaultTlsServerName(qovix::testing::TestPki::kHostName);
    worker.run([&] {
      factory = std::make_unique<LinkFactory>(worker.get());
      factory->tlsContext()->addTrustAnchors(testPki().ca_pem);
      client = std::make_unique<TcpProxyClient>(worker.get(), &observer, factory->linkMaker(),
                                                factory->tlsContext(), fastLimits());
    });
  }
  void TearDown() override {
    worker.run([&] {
      client.reset();
      factory.reset();
    });
    server.stop();
  }
  void start() {
    worker.run([&] {
      client->Start(makeSocketAddress("127.0.0.1", server.port()), GetParam(), "session-42",
                    "app-7", "ticket-xy");
    });
  }
  bool open(ChannelRecorder* listener, uint32_t kind, const SocketAddress& to) {
    bool ok = false;
    worker.run([&] {
      listener->inside_open = true;
      ok = client->OpenChannel(listener, kind, to);
      listener->inside_open = false;
    });
    return ok;
  }
  int sendUdp(uint16_t link, const SocketAddress& to, const std::string& bytes) {
    int result = 0;
    worker.run([&] {
      result = client->SendUdp(link, to, reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
    });
    return result;
  }
  int sendTcp(uint16_t link, const std::string& bytes) {
    int result = 0;
    worker.run([&] {
      result = client->SendTcp(link, reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
    });
    return result;
  }
  SocketAddress udpEcho() const { return makeSocketAddress("127.0.0.1", echo.udpPort()); }
  SocketAddress tcpEcho() const { return makeSocketAddress("127.0.0.1", echo.tcpPort()); }

  // Outlive the client, which tells them when it goes.
  ChannelRecorder rec[8];
  EchoServer echo;
  TcpProxyServer server{GetParam()};
  CountingObserver observer;
  TestWorker worker;
  std::unique_ptr<LinkFactory> factory;
  std::unique_ptr<TcpProxyClient> client;
};

TEST_P(TcpProxyClientTest, LogsInAndRelaysDatagramsAndStreamsBothWays) {
  start();
  ASSERT_TRUE(observer.waitFor(1, 0));
  EXPECT_EQ(server.lastSid(), "session-42");
  EXPECT_EQ(server.lastTicket(), "ticket-xy");
  EXPECT_EQ(server.lastAppId(), "app-7");
  // The stand-in reads every message against its table.
  EXPECT_EQ(server.refusals(), 0) << server.lastRefusal();

  ChannelRecorder& udp = rec[0];
  ASSERT_TRUE(open(&udp, kProxyChannelUdp, udpEcho()));
  ASSERT_TRUE(udp.waitFor([&] { return !udp.ready.empty(); }));
  uint16_t udp_link = udp.get(udp.ready)[0];
  EXPECT_EQ(sendUdp(udp_link, udpEcho(), "datagram"), 0);
  ASSERT_TRUE(udp.waitFor([&] { return udp.received == "datagram"; }));

  ChannelRecorder& tcp = rec[1];
  ASSERT_TRUE(open(&tcp, kProxyChannelTcp, tcpEcho()));
  ASSERT_TRUE(tcp.waitFor([&] { return !tcp.ready.empty(); }));
  uint16_t tcp_link = tcp.get(tcp.ready)[0];
  EXPECT_NE(tcp_link, udp_link);
  EXPECT_EQ(sendTcp(tcp_link, "stream bytes"), 0);
  ASSERT_TRUE(tcp.waitFor([&] { return tcp.received == "stream bytes"; }));

  // Keep-alive pings are answered and go on.
  int pings = server.pings();
  EXPECT_TRUE(server.waitUntil([&] { return server.pings() >= pings + 2; }));

  // Closing the last listener of a channel releases its link.
  worker.run([&] { EXPECT_TRUE(client->CloseChannel(kProxyChannelTcp, &tcp)); });
  EXPECT_TRUE(server.waitUntil([&] { return server.releases() == 1; }));
  worker.run([&] { client.reset(); });
  EXPECT_EQ(udp.get(udp.destroyed), 1);
  EXPECT_EQ(tcp.get(tcp.destroyed), 0);  // it had left already
}

TEST_P(TcpProxyClientTest, ChannelsWaitForTheJoinAndSendsBeforeItFail) {
  ChannelRecorder& first = rec[0];
  ChannelRecorder& gone = rec[1];
  ChannelRecorder& tcp = rec[2];
  ASSERT_TRUE(open(&first, kProxyChannelUdp, udpEcho()));
  ASSERT_TRUE(open(&gone, kProxyChannelTcp, tcpEcho()));
  ASSERT_TRUE(open(&tcp, kProxyChannelTcp, tcpEcho()));
  worker.run([&] { EXPECT_TRUE(client->CloseChannel(kProxyChannelTcp, &gone)); });
  EXPECT_EQ(sendUdp(1, udpEcho(), "x"), kProxyNotJoined);
  EXPECT_EQ(sendTcp(1, "x"), kProxyNotJoined);
  start();
  ASSERT_TRUE(first.waitFor([&] { return first.joined == 1 && !first.ready.empty(); }));
  ASSERT_TRUE(tcp.waitFor([&] { return !tcp.ready.empty(); }));
  // The channel whose listener left before the join was never requested.
  EXPECT_EQ(server.channelRequests(), 2);
  EXPECT_EQ(gone.get(gone.joined), 0);
  EXPECT_EQ(sendUdp(first.get(first.ready)[0], makeSocketAddress("::1", 9), "x"), kProxyBadPayload);
  EXPECT_EQ(sendUdp(first.get(first.ready)[0], makeSocketAddress("0.0.0.0", 9), "x"),
            kProxyBadPayload);
  EXPECT_EQ(sendTcp(tcp.get(tcp.ready)[0], ""), kProxyBadPayload);
}

TEST_P(TcpProxyClientTest, UdpDestinationsShareAChannelAndLateListenersHearAsynchronously) {
  start();
  ASSERT_TRUE(observer.waitFor(1, 0));
  ChannelRecorder& a = rec[0];
  ChannelRecorder& b = rec[1];
  ChannelRecorder& same_as_a = rec[2];
  ASSERT_TRUE(open(&a, kProxyChannelUdp, udpEcho()));
  ASSERT_TRUE(a.waitFor([&] { return !a.ready.empty(); }));
  ASSERT_TRUE(open(&b, kProxyChannelUdp, makeSocketAddress("127.0.0.1", 9)));
  ASSERT_TRUE(b.waitFor([&] { return !b.ready.empty(); }));
  EXPECT_FALSE(b.get(b.ready_inside_open));
  EXPECT_EQ(b.get(b.ready), a.get(a.ready));
  ASSERT_TRUE(open(&same_as_a, kProxyChannelUdp, udpEcho()));
  ASSERT_TRUE(same_as_a.waitFor([&] { return !same_as_a.ready.empty(); }));
  EXPECT_NE(same_as_a.get(same_as_a.ready), a.get(a.ready));
  EXPECT_EQ(server.channelRequests(), 2);
}

TEST_P(TcpProxyClientTest, ALateAnswerForAClosedChannelIsReleasedOnce) {
  start();
  ASSERT_TRUE(observer.waitFor(1, 0));
  ChannelRecorder& tcp = rec[0];
  // Closed while its request is in flight: the answer's link goes back.
  worker.run([&] {
    ASSERT_TRUE(client->OpenChannel(&tcp, kProxyChannelTcp, tcpEcho()));
    ASSERT_TRUE(client->CloseChannel(kProxyChannelTcp, &tcp));
  });
  EXPECT_TRUE(server.waitUntil([&] { return server.releases() == 1; }));
  EXPECT_TRUE(tcp.get(tcp.ready).empty());
  // The channel list is empty again: a new channel gets the next request.
  ChannelRecorder& again = rec[1];
  ASSERT_TRUE(open(&again, kProxyChannelTcp, tcpEcho()));
  ASSERT_TRUE(again.waitFor([&] { return !again.ready.empty(); }));
  EXPECT_EQ(server.channelRequests(), 2);
  EXPECT_EQ(server.releases(), 1);
}

TEST_P(TcpProxyClientTest, ProxyRestartResetsChannelsAndStartConnectsAgain) {
  start();
  ASSERT_TRUE(observer.waitFor(1, 0));
  ChannelRecorder& udp = rec[0];
  ASSERT_TRUE(open(&udp, kProxyChannelUdp, udpEcho()));
  ASSERT_TRUE(udp.waitFor([&] { return !udp.ready.empty(); }));
  server.dropClients();
  ASSERT_TRUE(observer.waitFor(1, 1));
  ASSERT_TRUE(udp.waitFor([&] { return udp.reset == 1; }));
  // A reset channel takes no new destinations.
  ChannelRecorder& late = rec[1];
  ASSERT_TRUE(open(&late, kProxyChannelUdp, makeSocketAddress("127.0.0.1", 9)));
  worker.run([&] { EXPECT_TRUE(client->CloseChannel(kProxyChannelUdp, &udp)); });
  start();  // the owner's retry
  ASSERT_TRUE(observer.waitFor(2, 1));
  EXPECT_TRUE(server.waitUntil([&] { return server.connections() == 2 && server.logins() == 2; }));
  ASSERT_TRUE(late.waitFor([&] { return !late.ready.empty(); }));
}

TEST_P(TcpProxyClientTest, RefusalsAndBoundsAreReported) {
  server.setJoinCode(3);
  start();
  ASSERT_TRUE(observer.waitFor(0, 1));
  EXPECT_EQ(observer.ready(), 0);
  server.setJoinCode(0);
  start();
  ASSERT_TRUE(observer.waitFor(1, 1));

  server.setRefuseChannels(true);
  ChannelRecorder& refused = rec[0];
  ASSERT_TRUE(open(&refused, kProxyChannelTcp, tcpEcho()));
  ASSERT_TRUE(refused.waitFor([&] { return refused.closed == 1; }));

  // Four channels at most (this client's bound): the fifth is refused.
  ChannelRecorder* more = &rec[4];
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(open(&more[i], kProxyChannelTcp, tcpEcho())) << i;
  EXPECT_FALSE(open(&more[3], kProxyChannelTcp, tcpEcho()));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, TcpProxyClientTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tls" : "Tcp";
                         });

TEST(TcpProxyClientTlsTest, TlsWithoutAContextIsNeverPlainTcp) {
  TcpProxyServer server(false);
  ASSERT_TRUE(server.start());
  CountingObserver observer;
  TestWorker worker;
  std::unique_ptr<LinkFactory> factory;
  std::unique_ptr<TcpProxyClient> client;
  TcpProxyLimits limits;
  limits.connectTimeoutMs = 10;
  worker.run([&] {
    factory = std::make_unique<LinkFactory>(worker.get());
    client = std::make_unique<TcpProxyClient>(worker.get(), &observer, factory->linkMaker(),
                                              nullptr, limits);
    client->Start(makeSocketAddress("127.0.0.1", server.port()), true, "sid", "app", "ticket");
  });
  ASSERT_TRUE(observer.waitFor(0, 1));
  worker.run([&] {
    EXPECT_EQ(client->SocketDescriptor(), -1);
    client.reset();
    factory.reset();
  });
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(server.logins(), 0);
}

// The log names the session masked, never in full.
// What a stream link through the proxy tells its owner; read from the
// test thread.
class StreamRecorder : public ILinkListener {
 public:
  void onLinkConnected(ILink*, bool connected) override {
    notifier_.update([&] { events.push_back(connected ? "connected" : "not connected"); });
  }
  void onLinkError(ILink*, int reason) override {
    notifier_.update([&] { events.push_back("error " + std::to_string(reason)); });
  }
  int onLinkData(ILink*, const uint8_t* data, uint32_t length) override {
    notifier_.update([&] { received.append(reinterpret_cast<const char*>(data), length); });
    return static_cast<int>(length);
  }
  void onLinkPacket(ILink*, Unpacker&, uint16_t, uint16_t) override {}
  template <typename Done>
  bool waitFor(Done done) {
    return notifier_.waitUntil([&] { return done(); });
  }
  std::vector<std::string> eventsNow() {
    auto lock = notifier_.lock();
    return events;
  }
  std::string receivedNow() {
    auto lock = notifier_.lock();
    return received;
  }

  std::vector<std::string> events;
  std::string received;

 private:
  qovix::testing::Notifier notifier_;
};

// A stream that must be TLS runs TLS inside its proxy channel: the
// destination's certificate is checked for the server name and the bytes
// come back decrypted; a certificate for another host leaves the link down
// and the destination is never sent application bytes.
TEST_P(TcpProxyClientTest, TlsRunsInsideAStreamChannelAndChecksTheDestination) {
  start();
  ASSERT_TRUE(observer.waitFor(1, 0));
  worker.run([&] { factory->setProxyLinkMaker(makeProxyChannelLink); });
  struct Case {
    bool right_host;
    const char* events;
  };
  const Case cases[] = {{true, "connected"}, {false, "not connected"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.right_host);
    qovix::testing::TlsEchoServer::Options options;
    options.certificate = c.right_host ? testPki().good : testPki().wrong_host;
    qovix::testing::TlsEchoServer destination(options);
    ASSERT_TRUE(destination.start());
    StreamRecorder owner;
    ILink* link = nullptr;
    worker.run([&] {
      LinkSpec spec;
      spec.kind = kLinkSpecStream;
      spec.worker = worker.get();
      spec.tcpProxy = client.get();
      spec.tls = true;
      spec.tlsContext = factory->tlsContext();
      spec.serverName = qovix::testing::TestPki::kHostName;
      link = factory->makeLink(&owner, spec);
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(link->linkType(), kLinkTcpTcpProxy);
      EXPECT_TRUE(link->connect(makeSocketAddress("127.0.0.1", destination.port())));
    });
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(owner.waitFor([&] { return !owner.events.empty(); }));
    EXPECT_EQ(owner.eventsNow(), std::vector<std::string>{c.events});
    // Two records in one send, cut back into whole ones by the owner's
    // framing whatever pieces the proxy relays them in.
    const std::string bytes = "first record|second record";
    int sent = 0;
    worker.run([&] {
      sent = link->sendData(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()));
    });
    if (c.right_host) {
      EXPECT_EQ(sent, kNetOk);
      EXPECT_TRUE(owner.waitFor([&] { return owner.received.size() >= bytes.size(); }));
      EXPECT_EQ(owner.receivedNow(), bytes);
      EXPECT_EQ(destination.lastServerName(), qovix::testing::TestPki::kHostName);
      EXPECT_EQ(destination.handshakesDone(), 1);
    } else {
      EXPECT_EQ(sent, kProxyNotJoined);
      EXPECT_EQ(destination.handshakesDone(), 0);
      EXPECT_EQ(owner.receivedNow(), "");
    }
    worker.run([&] { link->release(); });
    destination.stop();
  }
}

// Without a usable TLS context no TLS stream goes through the proxy at all.
TEST(ProxyChannelTlsTest, NoTlsContextNoStreamThroughTheProxy) {
  TestWorker worker;
  worker.run([&] {
    LinkFactory factory(worker.get());
    factory.setProxyLinkMaker(makeProxyChannelLink);
    TcpProxyClient client(worker.get(), nullptr, &factory, factory.tlsContext());
    StreamRecorder owner;
    LinkSpec spec;
    spec.kind = kLinkSpecStream;
    spec.worker = worker.get();
    spec.tcpProxy = &client;
    spec.tls = true;
    spec.serverName = qovix::testing::TestPki::kHostName;
    EXPECT_EQ(factory.makeLink(&owner, spec), nullptr);
    // A maker handed an unusable context makes a link that never connects.
    TlsContext unusable;
    spec.tlsContext = &unusable;
    ILink* link = makeProxyChannelLink(&owner, spec, kProxyChannelTcp);
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->connect(makeSocketAddress("127.0.0.1", 9)));
    link->release();
  });
}

TEST(TcpProxyClientLogTest, SessionIdIsMaskedInTheLog) {
  qovix::testing::LogCapture capture;
  {
    TcpProxyServer server(false);
    ASSERT_TRUE(server.start());
    CountingObserver observer;
    TestWorker worker;
    std::unique_ptr<LinkFactory> factory;
    std::unique_ptr<TcpProxyClient> client;
    worker.run([&] {
      factory = std::make_unique<LinkFactory>(worker.get());
      client =
          std::make_unique<TcpProxyClient>(worker.get(), &observer, factory->linkMaker(), nullptr);
      client->Start(makeSocketAddress("127.0.0.1", server.port()), false, "secret-session", "app",
                    "ticket");
    });
    ASSERT_TRUE(observer.waitFor(1, 0));
    worker.run([&] {
      client.reset();
      factory.reset();
    });
  }
  const std::string& text = capture.text();
  EXPECT_NE(text.find("[tcp-proxy] sending login request, sid: s****n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-session"), std::string::npos);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
