#include "sek_sdk/src/utils/net/socket/udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "testing/echo_server/echo_server.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/engine_loop.h"

namespace qovix {
namespace commons {
namespace {

using qovix::testing::EngineLoop;

// A plain loopback UDP socket on the test side.
using RawSocket = qovix::testing::LoopbackUdpPeer;

struct Received {
  SocketAddress from;
  std::vector<uint8_t> payload;
};

class UdpServerTest : public ::testing::Test {
 protected:
  UdpServerTest()
      : server(
            &loop.engine,
            [this](UdpServer*, const SocketAddress& from, const uint8_t* data, uint32_t length) {
              received.push_back(Received{from, std::vector<uint8_t>(data, data + length)});
              loop.notify();
              return true;
            },
            nullptr) {}

  uint16_t localPort() { return server.localAddress().port(); }

  EngineLoop loop;
  std::vector<Received> received;
  UdpServer server;
};

TEST_F(UdpServerTest, BindsToTheGivenLocalIpWhenAsked) {
  struct Case {
    const char* ip;
    bool opens;
    const char* bound;
  };
  const Case cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"::1", false, ""},  // not an IPv4 address
      {"not an address", false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.ip);
    UdpServer bound(&loop.engine, nullptr, nullptr);
    bound.setBindToLocalIp(true);
    EXPECT_EQ(bound.open(AF_INET, test.ip, 0, 1), test.opens);
    if (!test.opens) continue;
    EXPECT_EQ(sockaddrToIpText(bound.localAddress()), test.bound);
    // 127.0.0.2 shares no socket with a listener bound to 127.0.0.1 alone.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_port = htons(bound.localAddress().port());
    inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&other), sizeof(other)), 0);
    close(probe);
    bound.close();
  }
}

TEST_F(UdpServerTest, EchoRoundTripCountsTrafficWithHeaders) {
  qovix::testing::EchoServer echo;
  ASSERT_TRUE(echo.start());
  ASSERT_TRUE(server.open(AF_INET, "", 0, 1));
  EXPECT_TRUE(server.isOpen());
  EXPECT_GE(server.socketHandle(), 0);
  EXPECT_NE(localPort(), 0);
  EXPECT_EQ(addressFamily(server.localAddress()), AF_INET);
  std::vector<uint8_t> payload(100, 7);
  SocketAddress to = makeSocketAddress("127.0.0.1", echo.udpPort());
  ASSERT_EQ(server.sendTo(to, payload.data(), static_cast<uint32_t>(payload.size())), 0);
  ASSERT_TRUE(loop.runUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].payload, payload);
  EXPECT_TRUE(sameEndpoint(received[0].from, to));
  EXPECT_EQ(loop.engine.bytesSent(), 128u);
  EXPECT_EQ(loop.engine.bytesReceived(), 128u);
  EXPECT_EQ(loop.engine.packetsReceived(), 1u);
}

TEST_F(UdpServerTest, DatagramsOverTheMtuAreDroppedAndCounted) {
  ASSERT_TRUE(server.open(AF_INET, "", 0, 1));
  RawSocket peer;
  peer.sendTo(localPort(), std::vector<uint8_t>(1501, 1));
  peer.sendTo(localPort(), std::vector<uint8_t>(2, 1));  // too short: ignored
  peer.sendTo(localPort(), std::vector<uint8_t>(1500, 2));
  ASSERT_TRUE(loop.runUntil([&] { return !received.empty(); }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload.size(), 1500u);
  EXPECT_EQ(loop.engine.droppedCount(), 1u);
  std::vector<uint8_t> big(1501, 3);
  EXPECT_EQ(server.sendTo(makeSocketAddress("127.0.0.1", peer.port()), big.data(), 1501),
            kNetTooBig);
}

TEST_F(UdpServerTest, BurstsArriveWholeAndInOrderAcrossReadBatches) {
  // Datagrams are read several at a time: a burst longer than a batch, each
  // of its own size and content, with one far over the MTU (longer than a
  // receive slot) and one just over it among them.
  ASSERT_TRUE(server.open(AF_INET, "", 0, 1));
  RawSocket peer;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < 60; ++i) {
    if (i == 17) peer.sendTo(localPort(), std::vector<uint8_t>(9000, 9));
    if (i == 40) peer.sendTo(localPort(), std::vector<uint8_t>(1501, 8));
    std::vector<uint8_t> bytes(3 + static_cast<size_t>(i) * 10, static_cast<uint8_t>(i));
    peer.sendTo(localPort(), bytes);
    sent.push_back(std::move(bytes));
  }
  ASSERT_TRUE(loop.runUntil([&] { return received.size() >= sent.size(); }));
  ASSERT_EQ(received.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].payload, sent[i]) << i;
    EXPECT_EQ(received[i].from.port(), peer.port());
  }
  EXPECT_EQ(loop.engine.droppedCount(), 2u);
  EXPECT_EQ(loop.engine.packetsReceived(), 62u);
}

TEST_F(UdpServerTest, UnhandledDatagramsAreCounted) {
  UdpServer refusing(
      &loop.engine,
      [this](UdpServer*, const SocketAddress&, const uint8_t*, uint32_t) {
        received.push_back(Received{});
        loop.notify();
        return false;
      },
      nullptr);
  ASSERT_TRUE(refusing.open(AF_INET, "", 0, 1));
  RawSocket peer;
  peer.sendTo(refusing.localAddress().port(), {1, 2, 3});
  ASSERT_TRUE(loop.runUntil([&] { return !received.empty(); }));
  EXPECT_EQ(loop.engine.unhandledCount(), 1u);
}

TEST_F(UdpServerTest, ProxyHeaderWrapsAndUnwrapsDatagrams) {
  RawSocket proxy;
  auto record = std::make_shared<ProxyRecord>();
  record->proxyAddress = makeSocketAddress("127.0.0.1", proxy.port());
  record->connectionId = 0x01020304;
  server.setProxy(record);
  ASSERT_TRUE(server.open(AF_INET, "", 0, 1));

  SocketAddress real_peer = makeSocketAddress("127.0.0.9", 4000);
  const uint8_t body[] = {'a', 'b', 'c'};
  ASSERT_EQ(server.sendTo(real_peer, body, 3), 0);
  std::vector<uint8_t> wrapped = proxy.receive();
  ASSERT_EQ(wrapped.size(), 13u);
  uint32_t id = 0;
  memcpy(&id, wrapped.data(), 4);
  EXPECT_EQ(id, 0x01020304u);
  EXPECT_EQ((std::vector<uint8_t>(wrapped.begin() + 4, wrapped.end())),
            (std::vector<uint8_t>{127, 0, 0, 9, 0x0f, 0xa0, 'a', 'b', 'c'}));

  // Ten bytes carry no payload and are ignored; eleven carry one byte. A
  // datagram naming another session, or sent by anyone but the proxy, is
  // dropped however well formed.
  RawSocket stranger;
  stranger.sendTo(localPort(), {4, 3, 2, 1, 127, 0, 0, 7, 0x1f, 0x90, 'x'});
  proxy.sendTo(localPort(), {5, 3, 2, 1, 127, 0, 0, 7, 0x1f, 0x90, 'y'});
  proxy.sendTo(localPort(), {4, 3, 2, 1, 127, 0, 0, 8, 0x1f, 0x90});
  proxy.sendTo(localPort(), {4, 3, 2, 1, 127, 0, 0, 8, 0x1f, 0x90, 'z'});
  ASSERT_TRUE(loop.runUntil([&] { return !received.empty(); }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload, std::vector<uint8_t>{'z'});
  EXPECT_TRUE(sameEndpoint(received[0].from, makeSocketAddress("127.0.0.8", 8080)));

  server.setMtu(4000);
  std::vector<uint8_t> big(2039, 1);
  EXPECT_EQ(server.sendTo(real_peer, big.data(), 2039), kNetNoBufferSpace);
  EXPECT_EQ(server.sendTo(real_peer, big.data(), 2038), 0);
}

TEST_F(UdpServerTest, PooledPortIsTakenAndGivenBack) {
  uint16_t free_port = 0;
  {
    RawSocket probe;  // a port the system just handed out, free again below
    free_port = probe.port();
  }
  auto pool = std::make_shared<PortListAllocator>(std::set<uint16_t>{free_port});
  server.setPortAllocator(pool);
  ASSERT_TRUE(server.open(AF_INET, "", 0, 1));
  EXPECT_EQ(localPort(), free_port);
  uint16_t port = 0;
  EXPECT_FALSE(pool->allocate(&port));
  server.close();
  EXPECT_FALSE(server.isOpen());
  ASSERT_TRUE(pool->allocate(&port));
  EXPECT_EQ(port, free_port);
  // The pool is empty now: opening without a port fails.
  EXPECT_FALSE(server.open(AF_INET, "", 0, 1));
}

TEST_F(UdpServerTest, BindFailuresLeaveTheServerClosed) {
  RawSocket holder;
  EXPECT_FALSE(server.open(AF_INET, "", 0, 0));
  EXPECT_FALSE(server.isOpen());
  // The holder has the port on the loopback address; the wildcard bind of
  // the same port fails.
  EXPECT_FALSE(server.open(AF_INET, "", holder.port(), 1));
  EXPECT_FALSE(server.isOpen());
  EXPECT_EQ(server.socketHandle(), -1);
  const uint8_t byte = 1;
  EXPECT_EQ(server.sendTo(makeSocketAddress("127.0.0.1", holder.port()), &byte, 1), kNetFailed);
}

TEST_F(UdpServerTest, SendingToAnAddressWithoutFamilyFails) {
  ASSERT_TRUE(server.open(AF_INET, "", 0, 1));
  const uint8_t bytes[] = {1, 2, 3};
  int result = server.sendTo(SocketAddress(), bytes, 3);
  EXPECT_LT(result, 0);
}

TEST_F(UdpServerTest, ReceiverMayDestroyTheServerFromItsCallback) {
  auto* doomed = new UdpServer(&loop.engine, nullptr, nullptr);
  bool called = false;
  doomed->setCallbacks(
      [&](UdpServer* self, const SocketAddress&, const uint8_t*, uint32_t) {
        called = true;
        delete self;
        loop.notify();
        return true;
      },
      nullptr);
  ASSERT_TRUE(doomed->open(AF_INET, "", 0, 1));
  RawSocket peer;
  uint16_t port = doomed->localAddress().port();
  peer.sendTo(port, {1, 2, 3});
  peer.sendTo(port, {4, 5, 6});
  ASSERT_TRUE(loop.runUntil([&] { return called; }));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
