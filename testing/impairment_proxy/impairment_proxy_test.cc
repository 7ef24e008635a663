#include "testing/impairment_proxy/impairment_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {
namespace {

// Sends 1..n through the proxy and answers how many came out, in order.
std::vector<uint8_t> passThrough(ImpairmentProxy& proxy, LoopbackUdpPeer& client,
                                 LoopbackUdpPeer& server, int n, int expected) {
  for (int i = 1; i <= n; ++i) client.sendTo(proxy.port(), {static_cast<uint8_t>(i)});
  std::vector<uint8_t> got;
  for (int i = 0; i < expected; ++i) {
    std::vector<uint8_t> datagram = server.receive();
    if (datagram.size() != 1) break;
    got.push_back(datagram[0]);
  }
  return got;
}

TEST(ImpairmentProxyTest, RelaysBothWaysWithDelayInOrder) {
  LoopbackUdpPeer server;
  LoopbackUdpPeer client;
  ImpairmentProxy proxy(server.port());
  ASSERT_TRUE(proxy.start());
  proxy.setImpairment(ImpairmentProxy::kUp, {20, 0, 0, false});
  EXPECT_EQ(passThrough(proxy, client, server, 5, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // An answer to the proxy's upstream socket comes back to the client.
  client.sendTo(proxy.port(), {6});
  pollfd ready = {server.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  uint8_t byte = 0;
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  ASSERT_EQ(recvfrom(server.fd(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &len), 1);
  const uint8_t answer = 42;
  ASSERT_EQ(sendto(server.fd(), &answer, 1, 0, reinterpret_cast<sockaddr*>(&from), len), 1);
  EXPECT_EQ(client.receive(), (std::vector<uint8_t>{42}));
  EXPECT_EQ(proxy.received(ImpairmentProxy::kDown), 1);
}

TEST(ImpairmentProxyTest, LossAndReorderingRepeatWithTheSeed) {
  std::vector<std::vector<uint8_t>> runs;
  for (int run = 0; run < 2; ++run) {
    LoopbackUdpPeer server;
    LoopbackUdpPeer client;
    ImpairmentProxy proxy(server.port(), 7);
    ASSERT_TRUE(proxy.start());
    proxy.setImpairment(ImpairmentProxy::kUp, {0, 30, 30, false});
    // Sent one at a time, so that arrival order is the sending order; a
    // held-back one is overtaken by those sent within its hold.
    std::vector<uint8_t> got;
    for (int i = 1; i <= 40; ++i) {
      client.sendTo(proxy.port(), {static_cast<uint8_t>(i)});
      ASSERT_TRUE(proxy.waitReceived(ImpairmentProxy::kUp, i));
    }
    const int dropped = proxy.dropped(ImpairmentProxy::kUp);
    for (int i = 0; i < 40 - dropped; ++i) got.push_back(server.receive().at(0));
    std::sort(got.begin(), got.end());
    runs.push_back(got);
  }
  // The same datagrams are lost in both runs.
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_LT(runs[0].size(), 40u);
  EXPECT_GT(runs[0].size(), 10u);
}

TEST(ImpairmentProxyTest, AHeldBackDatagramIsOvertaken) {
  LoopbackUdpPeer server;
  LoopbackUdpPeer client;
  ImpairmentProxy proxy(server.port());
  ASSERT_TRUE(proxy.start());
  // Held long enough that a loaded machine still sends the second in time.
  proxy.setImpairment(ImpairmentProxy::kUp, {0, 0, 100, false, 1000});
  client.sendTo(proxy.port(), {1});
  ASSERT_TRUE(proxy.waitReceived(ImpairmentProxy::kUp, 1));
  proxy.setImpairment(ImpairmentProxy::kUp, {});
  client.sendTo(proxy.port(), {2});
  EXPECT_EQ(server.receive(), (std::vector<uint8_t>{2}));
  EXPECT_EQ(server.receive(), (std::vector<uint8_t>{1}));
}

// Datagrams sent together leave in the order of their drawn delays: all
// arrive, not in the order sent.
TEST(ImpairmentProxyTest, JitterReordersWithoutLoss) {
  LoopbackUdpPeer server;
  LoopbackUdpPeer client;
  ImpairmentProxy proxy(server.port(), 3);
  ASSERT_TRUE(proxy.start());
  ImpairmentProxy::Impairment jitter;
  jitter.delayMs = 60;
  jitter.jitterMs = 50;
  proxy.setImpairment(ImpairmentProxy::kUp, jitter);
  const std::vector<uint8_t> got = passThrough(proxy, client, server, 30, 30);
  ASSERT_EQ(got.size(), 30u);
  EXPECT_FALSE(std::is_sorted(got.begin(), got.end()));
  std::vector<uint8_t> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 30; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i + 1);
}

TEST(ImpairmentProxyTest, BlackholeDropsEverything) {
  LoopbackUdpPeer server;
  LoopbackUdpPeer client;
  ImpairmentProxy proxy(server.port());
  ASSERT_TRUE(proxy.start());
  proxy.setImpairment(ImpairmentProxy::kUp, {0, 0, 0, true});
  for (int i = 0; i < 3; ++i) client.sendTo(proxy.port(), {1});
  ASSERT_TRUE(proxy.waitReceived(ImpairmentProxy::kUp, 3));
  EXPECT_EQ(proxy.dropped(ImpairmentProxy::kUp), 3);
  proxy.setImpairment(ImpairmentProxy::kUp, {});
  client.sendTo(proxy.port(), {9});
  EXPECT_EQ(server.receive(), (std::vector<uint8_t>{9}));
}

// The rate cap sends one datagram after the other at its rate (headers
// counted) and drops those the bounded queue cannot hold; with keepOrder the
// jitter never lets one overtake another.
TEST(ImpairmentProxyTest, RateCapPacesThroughABoundedQueue) {
  LoopbackUdpPeer server;
  LoopbackUdpPeer client;
  ImpairmentProxy proxy(server.port());
  ASSERT_TRUE(proxy.start());
  ImpairmentProxy::Impairment cap;
  cap.rateKbps = 400;
  cap.queueBytes = 5000;
  proxy.setImpairment(ImpairmentProxy::kUp, cap);
  // 1000 bytes with the headers: 20 ms each at 400 kbit/s, five in the
  // queue.
  const size_t payload = 1000 - ImpairmentProxy::kHeaderBytes;
  for (int i = 1; i <= 10; ++i) {
    client.sendTo(proxy.port(), std::vector<uint8_t>(payload, static_cast<uint8_t>(i)));
  }
  ASSERT_TRUE(proxy.waitReceived(ImpairmentProxy::kUp, 10));
  EXPECT_EQ(proxy.queueDrops(ImpairmentProxy::kUp), 5);
  EXPECT_EQ(proxy.dropped(ImpairmentProxy::kUp), 5);
  std::vector<uint8_t> got;
  std::vector<std::chrono::steady_clock::time_point> when;
  for (int i = 0; i < 5; ++i) {
    const std::vector<uint8_t> datagram = server.receive();
    ASSERT_EQ(datagram.size(), payload);
    got.push_back(datagram[0]);
    when.push_back(std::chrono::steady_clock::now());
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // Four more datagrams after the first: at least 80 ms (the proxy's 2 ms
  // wake-ups aside), however late the machine ran them.
  EXPECT_GE(
      std::chrono::duration_cast<std::chrono::milliseconds>(when.back() - when.front()).count(),
      70);

  ImpairmentProxy::Impairment ordered;
  ordered.delayMs = 60;
  ordered.jitterMs = 50;
  ordered.keepOrder = true;
  proxy.setImpairment(ImpairmentProxy::kUp, ordered);
  const std::vector<uint8_t> in_order = passThrough(proxy, client, server, 30, 30);
  ASSERT_EQ(in_order.size(), 30u);
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
}

}  // namespace
}  // namespace testing
}  // namespace qovix
