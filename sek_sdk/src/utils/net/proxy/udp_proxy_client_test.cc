#include "sek_sdk/src/utils/net/proxy/udp_proxy_client.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/proxy/proxy_test_support.h"
#include "testing/echo_server/echo_server.h"
#include "testing/proxy_server/udp_proxy_server.h"

namespace qovix {
namespace commons {
namespace {

using link_test::RecordingListener;
using link_test::TestWorker;
using link_test::TextMessage;
using proxy_test::CountingObserver;

// Short intervals keep the tests fast; the logic is the same.
UdpProxyTimings fastTimings() {
  UdpProxyTimings t;
  t.loginIntervalMs = 20;
  t.loginGiveUpMs = 100;
  t.keepAliveMs = 20;
  t.silenceLimitMs = 150;
  return t;
}

class UdpProxyClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    record->proxyAddress = makeSocketAddress("127.0.0.1", server.port());
    worker.run([&] {
      factory = std::make_unique<LinkFactory>(worker.get());
      client = std::make_unique<UdpProxyClient>(factory.get(), &observer, record, fastTimings());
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
    worker.run([&] { client->Start("session-1", "app-1", "ticket-9"); });
  }
  bool loggedIn() {
    bool in = false;
    worker.run([&] { in = client->IsLoggedIn(); });
    return in;
  }
  uint32_t connectionId() {
    uint32_t id = 0;
    worker.run([&] { id = record->connectionId; });
    return id;
  }
  // Waits until the server has seen `n` more pings.
  bool waitPings(int n) {
    int target = server.pings() + n;
    return server.waitUntil([&] { return server.pings() >= target; });
  }

  qovix::testing::UdpProxyServer server;
  std::shared_ptr<ProxyRecord> record = std::make_shared<ProxyRecord>();
  CountingObserver observer;
  TestWorker worker;
  std::unique_ptr<LinkFactory> factory;
  std::unique_ptr<UdpProxyClient> client;
};

TEST_F(UdpProxyClientTest, LogsInAndRelaysDatagramsBothWays) {
  qovix::testing::EchoServer echo;
  ASSERT_TRUE(echo.start());
  server.setLoginAnswer(0, 0x2a);
  start();
  ASSERT_TRUE(observer.waitFor(1, 0));
  EXPECT_TRUE(loggedIn());
  EXPECT_EQ(connectionId(), 0x2au);
  EXPECT_EQ(server.lastSid(), "session-1");
  EXPECT_EQ(server.lastTicket(), "ticket-9");
  EXPECT_EQ(server.lastAppId(), "app-1");
  EXPECT_EQ(server.refusals(), 0) << server.lastRefusal();

  // A link bound with the record talks to the echo server through the proxy.
  RecordingListener listener;
  ILink* link = nullptr;
  worker.run([&] {
    link = factory->createDatagramLink(&listener, 1, record);
    ASSERT_NE(link, nullptr);
    link->connect(makeSocketAddress("127.0.0.1", echo.udpPort()));
  });
  ASSERT_TRUE(listener.waitFor([&] { return !listener.connects.empty(); }));
  worker.run([&] { EXPECT_EQ(link->sendMessage(TextMessage("through the proxy")), 0); });
  ASSERT_TRUE(listener.waitFor([&] { return !listener.packets.empty(); }));
  EXPECT_EQ(server.relayed(), 1);
  EXPECT_EQ(echo.udpDatagrams(), 1);
  listener.locked<int>([&] {
    EXPECT_EQ(listener.packets[0].uri, 70);
    EXPECT_EQ(listener.packets[0].body, std::string("\x11\x00through the proxy", 19));
    return 0;
  });
  worker.run([&] { link->release(); });
  EXPECT_TRUE(waitPings(2));  // keep-alive pings are answered and go on
  EXPECT_EQ(observer.failed(), 0);
  worker.run([&] { client->Stop(); });
  EXPECT_TRUE(server.waitUntil([&] { return server.quits() == 1; }));
}

TEST_F(UdpProxyClientTest, RefusalFailsAtOnceAndKeepsTheConnectionId) {
  // A retry interval far beyond the answer's round trip: a loaded machine
  // cannot slip a second login in before the refusal, and a failure that
  // waited for the give-up time would not come at all within the test.
  UdpProxyTimings slowRetry = fastTimings();
  slowRetry.loginIntervalMs = 60000;
  slowRetry.loginGiveUpMs = 60000;
  worker.run([&] {
    client = std::make_unique<UdpProxyClient>(factory.get(), &observer, record, slowRetry);
  });
  server.setLoginAnswer(5, 0x77);
  start();
  ASSERT_TRUE(observer.waitFor(0, 1));
  EXPECT_EQ(observer.ready(), 0);
  EXPECT_EQ(server.logins(), 1);
  EXPECT_EQ(connectionId(), 1u);
}

TEST_F(UdpProxyClientTest, SilentServerGetsThreeLoginsThenFails) {
  server.setSilent(true);
  start();
  ASSERT_TRUE(observer.waitFor(0, 1));
  EXPECT_EQ(server.logins(), 3);
  EXPECT_FALSE(loggedIn());
}

TEST_F(UdpProxyClientTest, LostPongsFailTheProxyAndStartLogsInAgain) {
  start();
  ASSERT_TRUE(observer.waitFor(1, 0));
  server.setSilent(true);
  ASSERT_TRUE(observer.waitFor(1, 1));
  EXPECT_TRUE(server.waitUntil([&] { return server.quits() == 1; }));
  EXPECT_FALSE(loggedIn());
  server.setSilent(false);
  start();  // the owner's retry
  ASSERT_TRUE(observer.waitFor(2, 1));
  EXPECT_TRUE(loggedIn());
}

TEST_F(UdpProxyClientTest, OnlyAResetOfOurOwnSessionFailsIt) {
  server.setLoginAnswer(0, 0x2a);
  start();
  ASSERT_TRUE(observer.waitFor(1, 0));
  // A reset naming another session is ignored.
  server.sendReset(3, 0x99);
  // A reset for our session inside a datagram carrying another connection
  // id does not even reach the client.
  std::vector<uint8_t> forged = {0x2b, 0, 0, 0, 127, 0, 0, 1,    0, 0, 16, 0, 6,
                                 0,    3, 0, 3, 0,   0, 0, 0x2a, 0, 0, 0,  0, 0};
  uint16_t port = server.port();
  forged[8] = static_cast<uint8_t>(port >> 8);
  forged[9] = static_cast<uint8_t>(port & 0xff);
  server.sendRawToClient(forged);
  EXPECT_TRUE(waitPings(3));
  EXPECT_EQ(observer.failed(), 0);
  EXPECT_TRUE(loggedIn());
  // The same reset, correctly addressed, ends the session.
  forged[0] = 0x2a;
  server.sendRawToClient(forged);
  ASSERT_TRUE(observer.waitFor(1, 1));
  EXPECT_FALSE(loggedIn());
}

}  // namespace
}  // namespace commons
}  // namespace qovix
