#include "sek_sdk/src/utils/net/socket/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "testing/echo_server/echo_server.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/engine_loop.h"
#include "testing/socks5_server/socks5_server.h"

namespace qovix {
namespace commons {
namespace {

using qovix::testing::EchoServer;
using qovix::testing::Socks5Server;

using qovix::testing::EngineLoop;

using qovix::testing::HeldLoopbackPort;

// Records what a client reports; consumes whole records of `record_size`.
class Recorder {
 public:
  explicit Recorder(EngineLoop* loop, uint32_t record_size = 1)
      : loop_(loop), record_size_(record_size) {}

  std::unique_ptr<TcpClient> make(const SocketAddress& remote) {
    return std::make_unique<TcpClient>(
        &loop_->engine, remote,
        [this](TcpClient*, bool ok) {
          connects.push_back(ok);
          loop_->notify();
        },
        [this](TcpClient* client, const uint8_t* data, uint32_t length) {
          if (length < record_size_) return 0;
          received.append(reinterpret_cast<const char*>(data), record_size_);
          if (on_data) on_data(client);
          loop_->notify();
          return static_cast<int>(record_size_);
        },
        [this](TcpClient*) {
          ++closes;
          loop_->notify();
        },
        [this](TcpClient*) { ++keep_alives; }, true);
  }

  std::vector<bool> connects;
  std::string received;
  int closes = 0;
  int keep_alives = 0;
  std::function<void(TcpClient*)> on_data;

 private:
  EngineLoop* loop_;
  uint32_t record_size_;
};

int sendText(TcpClient* client, const std::string& text) {
  return client->sendData(reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<uint32_t>(text.size()));
}

TEST(TcpClientTest, ConnectsSendsAndReceivesTheEcho) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  EngineLoop loop;
  Recorder rec(&loop);
  std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort()));
  EXPECT_EQ(sendText(client.get(), "early"), kNetFailed);  // not connected yet
  ASSERT_TRUE(client->connect());
  EXPECT_TRUE(client->connect());  // ignored while connecting
  ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
  EXPECT_EQ(rec.connects, std::vector<bool>{true});
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(client->remotePort(), echo.tcpPort());
  EXPECT_EQ(client->remoteIpText(), "127.0.0.1");
  EXPECT_EQ(client->addressText(), "127.0.0.1:" + std::to_string(echo.tcpPort()));
  EXPECT_EQ(client->sendData(reinterpret_cast<const uint8_t*>("x"), 0), kNetFailed);
  const std::string text(5000, 'e');
  ASSERT_EQ(sendText(client.get(), text), 0);
  ASSERT_TRUE(loop.runUntil([&] { return rec.received.size() == text.size(); }));
  EXPECT_EQ(rec.received, text);
  EXPECT_EQ(echo.tcpConnections(), 1);
  EXPECT_EQ(loop.engine.bytesSent(), 5040u);
}

TEST(TcpClientTest, PartialRecordsWaitForTheirRest) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  EngineLoop loop;
  Recorder rec(&loop, 6);
  std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort()));
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
  ASSERT_EQ(sendText(client.get(), "abcdefghij"), 0);
  ASSERT_TRUE(loop.runUntil([&] { return rec.received.size() == 6; }));
  ASSERT_EQ(sendText(client.get(), "kl"), 0);
  ASSERT_TRUE(loop.runUntil([&] { return rec.received.size() == 12; }));
  EXPECT_EQ(rec.received, "abcdefghijkl");
}

TEST(TcpClientTest, RefusedConnectionIsReportedFromTheLoop) {
  EngineLoop loop;
  Recorder rec(&loop);
  const HeldLoopbackPort closed;
  std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", closed.port()));
  ASSERT_TRUE(client->connect());
  EXPECT_TRUE(rec.connects.empty());
  ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
  EXPECT_EQ(rec.connects, std::vector<bool>{false});
  EXPECT_FALSE(client->isConnected());
  EXPECT_TRUE(client->isClosed());
}

TEST(TcpClientTest, ServerClosingTheStreamIsReported) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  EngineLoop loop;
  Recorder rec(&loop);
  std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort()));
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
  // An echo proves the server has accepted the connection.
  ASSERT_EQ(sendText(client.get(), "x"), 0);
  ASSERT_TRUE(loop.runUntil([&] { return rec.received == "x"; }));
  echo.closeTcpConnections();
  ASSERT_TRUE(loop.runUntil([&] { return rec.closes == 1; }));
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(sendText(client.get(), "late"), kNetFailed);
}

TEST(TcpClientTest, SendQueueIsBounded) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  echo.setTcpSilent(true);
  EngineLoop loop;
  Recorder rec(&loop);
  std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort()));
  client->setMaxQueuedBytes(16);
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
  EXPECT_EQ(sendText(client.get(), std::string(10, 'a')), 0);
  EXPECT_EQ(sendText(client.get(), std::string(10, 'b')), kNetNoBufferSpace);
}

TEST(TcpClientTest, StopWithReleaseInsideACallbackDestroysAfterIt) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  EngineLoop loop;
  Recorder rec(&loop);
  // The client destroys itself: stop(true) from its own callback.
  TcpClient* client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort())).release();
  bool released = false;
  rec.on_data = [&](TcpClient* self) {
    self->stop(true);
    released = true;
  };
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
  ASSERT_EQ(sendText(client, "abc"), 0);
  ASSERT_TRUE(loop.runUntil([&] { return released; }));
  // One record delivered, then nothing more from a stopped client.
  EXPECT_EQ(rec.received, "a");
}

TEST(TcpClientTest, DirectSendsKeepTheStreamInOrder) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  EngineLoop loop;
  Recorder rec(&loop);
  std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort()));
  EXPECT_EQ(client->sendDataDirect(reinterpret_cast<const uint8_t*>("x"), 1), kNetFailed);
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
  ASSERT_EQ(sendText(client.get(), "12"), 0);
  ASSERT_EQ(client->sendDataDirect(reinterpret_cast<const uint8_t*>("34"), 2), 0);
  ASSERT_TRUE(loop.runUntil([&] { return rec.received.size() == 4; }));
  EXPECT_EQ(rec.received, "1234");
}

TEST(TcpClientTest, SilentConnectionTimesOutAndReconnects) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  echo.setTcpSilent(true);
  EngineLoop loop;
  Recorder rec(&loop);
  std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort()));
  // Silence longer than 0 s ends the connection at the next whole second.
  client->setTimeout(0);
  client->setCheckIntervalMs(20);
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(loop.runUntil([&] { return rec.connects.size() >= 3; }));
  EXPECT_EQ((std::vector<bool>(rec.connects.begin(), rec.connects.begin() + 3)),
            (std::vector<bool>{true, false, true}));
  EXPECT_GE(rec.keep_alives, 1);
}

TEST(TcpClientTest, Socks5TunnelCarriesTheStream) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  struct Case {
    const char* name;
    uint8_t address_type;
    bool split;
  };
  const Case cases[] = {
      {"ipv4 reply", 1, false}, {"domain reply, byte by byte", 3, true}, {"ipv6 reply", 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socks5Server::Options options;
    options.reply_address_type = c.address_type;
    options.split_replies = c.split;
    Socks5Server proxy(options);
    ASSERT_TRUE(proxy.start());
    EngineLoop loop;
    Recorder rec(&loop);
    std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort()));
    SocketAddress proxy_address = makeSocketAddress("127.0.0.1", proxy.port());
    client->setSocks5Proxy(&proxy_address);
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
    ASSERT_EQ(rec.connects, std::vector<bool>{true});
    ASSERT_EQ(sendText(client.get(), "through"), 0);
    ASSERT_TRUE(loop.runUntil([&] { return rec.received.size() == 7; }));
    EXPECT_EQ(rec.received, "through");
    EXPECT_EQ(proxy.connectRequests(), 1);
  }
}

TEST(TcpClientTest, Socks5RefusalsAndSilenceFailTheConnect) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  struct Case {
    const char* name;
    std::vector<uint8_t> method_reply;
    uint8_t reply_code;
    bool silent;
  };
  const Case cases[] = {
      {"no acceptable method", {5, 0xff}, 0, false},
      {"wrong version", {4, 0}, 0, false},
      {"connection refused", {5, 0}, 5, false},
      {"no reply", {5, 0}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socks5Server::Options options;
    options.method_reply = c.method_reply;
    options.reply_code = c.reply_code;
    options.silent_after_greeting = c.silent;
    Socks5Server proxy(options);
    ASSERT_TRUE(proxy.start());
    EngineLoop loop;
    Recorder rec(&loop);
    std::unique_ptr<TcpClient> client = rec.make(makeSocketAddress("127.0.0.1", echo.tcpPort()));
    SocketAddress proxy_address = makeSocketAddress("127.0.0.1", proxy.port());
    client->setSocks5Proxy(&proxy_address);
    client->setSocks5TimeoutMs(200);
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(loop.runUntil([&] { return !rec.connects.empty(); }));
    EXPECT_EQ(rec.connects, std::vector<bool>{false});
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(echo.tcpConnections(), 0);
  }
}

}  // namespace
}  // namespace commons
}  // namespace qovix
