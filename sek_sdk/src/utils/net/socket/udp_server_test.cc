#include "sek_sdk/src/utils/net/socket/udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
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
    // 127.0.0.2 shares no socket with a listener bound to 127.0.0.1 alone.
    // Another test may hold the number on 127.0.0.2 or on every address: a
    // number that shows no such thing on any of a few ports is a wildcard.
    bool alone = false;
    for (int attempt = 0; attempt < 8 && !alone; ++attempt) {
      UdpServer bound(&loop.engine, nullptr, nullptr);
      bound.setBindToLocalIp(true);
      ASSERT_EQ(bound.open(AF_INET, test.ip, 0, 1), test.opens);
      if (!test.opens) break;
      EXPECT_EQ(sockaddrToIpText(bound.localAddress()), test.bound);
      const int probe = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in other{};
      other.sin_family = AF_INET;
      other.sin_port = htons(bound.localAddress().port());
      inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
      alone = bind(probe, reinterpret_cast<sockaddr*>(&other), sizeof(other)) == 0;
      close(probe);
      bound.close();
    }
    EXPECT_EQ(alone, test.opens);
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

// A message of `size` bytes of body.
class BytesMessage : public PackableMessage {
 public:
  explicit BytesMessage(size_t size) : PackableMessage(7, 9), body_(size, 'b') {}

 private:
  void marshalBody(Packer& out) const override { out.putString(body_); }
  void unmarshalBody(Unpacker&) override {}
  std::string body_;
};

// The server packs every message into one packer of its own: each datagram
// is still exactly that message's packed bytes, a short one after a long one
// included, and one too big for the format sends nothing, not even an
// empty datagram.
TEST_F(UdpServerTest, MessagesGoOutAsTheirPackedBytesWhateverCameBefore) {
  RawSocket peer;
  ASSERT_TRUE(server.open(AF_INET, "", 0, 1));
  const SocketAddress to = makeSocketAddress("127.0.0.1", peer.port());
  for (size_t size : {1200u, 3u, 600u, 0u, 1300u, 40u}) {
    SCOPED_TRACE(size);
    const BytesMessage message(size);
    Packer fresh;
    ASSERT_EQ(message.pack(fresh), 0);
    const std::vector<uint8_t> expected(fresh.data(), fresh.data() + fresh.length());
    uint16_t length = 0;
    ASSERT_EQ(server.sendMessage(to, message, &length), kNetOk);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(peer.receive(), expected);
  }
  uint16_t length = 1;
  EXPECT_EQ(server.sendMessage(to, BytesMessage(70000), &length), kNetTooBig);
  EXPECT_EQ(length, 0);
  // The next message after the refused one is whole again.
  const BytesMessage after(5);
  Packer fresh;
  ASSERT_EQ(after.pack(fresh), 0);
  ASSERT_EQ(server.sendMessage(to, after, &length), kNetOk);
  EXPECT_EQ(peer.receive(), std::vector<uint8_t>(fresh.data(), fresh.data() + fresh.length()));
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
  std::shared_ptr<PortListAllocator> pool;
  // A port the system just handed out, free again below: another test may
  // take it first, and then another is tried.
  bool opened = false;
  for (int attempt = 0; attempt < 8 && !opened; ++attempt) {
    {
      RawSocket probe;
      free_port = probe.port();
    }
    pool = std::make_shared<PortListAllocator>(std::set<uint16_t>{free_port});
    server.setPortAllocator(pool);
    opened = server.open(AF_INET, "", 0, 1);
  }
  ASSERT_TRUE(opened);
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

// Datagram `i` of a batch test: its own length and bytes, so that order,
// cuts and merges show.
std::vector<uint8_t> numberedDatagram(size_t i, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t k = 0; k < length; ++k) bytes[k] = static_cast<uint8_t>(i * 7 + k);
  return bytes;
}

// Reads `count` datagrams, then whatever else already waits.
std::vector<std::vector<uint8_t>> readWire(const RawSocket& peer, size_t count) {
  std::vector<std::vector<uint8_t>> wire;
  for (size_t i = 0; i < count; ++i) wire.push_back(peer.receive());
  std::vector<uint8_t> extra(65536);
  for (;;) {
    const ssize_t n = recv(peer.fd(), extra.data(), extra.size(), MSG_DONTWAIT);
    if (n < 0) break;
    wire.emplace_back(extra.begin(), extra.begin() + n);
  }
  return wire;
}

std::vector<OutgoingDatagram> viewsOf(const std::vector<std::vector<uint8_t>>& datagrams) {
  std::vector<OutgoingDatagram> views(datagrams.size());
  for (size_t i = 0; i < datagrams.size(); ++i) {
    views[i].data = datagrams[i].data();
    views[i].length = static_cast<uint32_t>(datagrams[i].size());
    views[i].result = 12345;  // overwritten by the send
  }
  return views;
}

// Sends `datagrams` from `fd` to 127.0.0.1:`port` as one message the kernel
// cuts apart (UDP_SEGMENT: all of the first one's size but the last, which
// may be shorter); whether the kernel took it.
bool sendRun(int fd, uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams) {
  std::vector<uint8_t> bytes;
  for (const auto& datagram : datagrams)
    bytes.insert(bytes.end(), datagram.begin(), datagram.end());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  iovec vector{bytes.data(), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = sizeof(to);
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const auto segment = static_cast<uint16_t>(datagrams.front().size());
  memcpy(CMSG_DATA(header), &segment, sizeof(segment));
  return sendmsg(fd, &message, 0) == static_cast<ssize_t>(bytes.size());
}

// The ground the next test stands on: a loopback socket that asks for the
// receive offload gets such a run as one message of several datagrams.
TEST_F(UdpServerTest, TheKernelHandsARunOverWholeToASocketThatAsksForIt) {
  RawSocket sender;
  RawSocket receiver;
  const int on = 1;
  ASSERT_EQ(setsockopt(receiver.fd(), SOL_UDP, UDP_GRO, &on, sizeof(on)), 0);
  ASSERT_TRUE(sendRun(sender.fd(), receiver.port(),
                      {std::vector<uint8_t>(1000, 1), std::vector<uint8_t>(1000, 2),
                       std::vector<uint8_t>(400, 3)}));
  EXPECT_EQ(receiver.receive().size(), 2400u);
}

// Runs the kernel may hand over coalesced reach the receiver exactly as the
// same datagrams read one by one do: each on its own, checked, unwrapped
// and counted as any other. Each case's datagrams go as one run, read with
// the offload and without it.
TEST_F(UdpServerTest, CoalescedRunsArriveAsTheDatagramsReadOneByOne) {
  const uint32_t kId = 0x0a0b0c0d;
  // A proxied datagram of the session (or of `id`) from 127.0.0.`host`:4000.
  const auto proxied = [&](uint8_t host, std::vector<uint8_t> payload, uint32_t id) {
    std::vector<uint8_t> bytes(10);
    memcpy(bytes.data(), &id, 4);
    const uint8_t peer[6] = {127, 0, 0, host, 0x0f, 0xa0};
    memcpy(bytes.data() + 4, peer, 6);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  };
  struct Case {
    const char* name;
    uint32_t mtu;
    bool proxied;
    std::vector<std::vector<uint8_t>> datagrams;
    // Handed to the receiver (the end mark aside), and dropped as counted.
    size_t delivered;
    uint32_t dropped;
  };
  std::vector<Case> cases;
  {
    Case equal{"equal datagrams with a shorter last", 1500, false, {}, 41, 0};
    for (size_t i = 0; i < 40; ++i) equal.datagrams.push_back(numberedDatagram(i, 1200));
    equal.datagrams.push_back(numberedDatagram(40, 77));
    cases.push_back(equal);
    Case over{"every datagram over the MTU", 1000, false, {}, 0, 5};
    for (size_t i = 0; i < 5; ++i) over.datagrams.push_back(numberedDatagram(i, 1200));
    cases.push_back(over);
    Case tiny{"datagrams too short to read", 1500, false, {}, 0, 0};
    for (size_t i = 0; i < 6; ++i) tiny.datagrams.push_back(numberedDatagram(i, 2));
    tiny.datagrams.push_back(numberedDatagram(6, 1));
    cases.push_back(tiny);
    Case proxy{"proxied, one naming another session", 1500, true, {}, 8, 1};
    for (uint8_t i = 0; i < 8; ++i) {
      proxy.datagrams.push_back(
          proxied(static_cast<uint8_t>(i + 1), numberedDatagram(i, 990), i == 3 ? kId + 1 : kId));
    }
    proxy.datagrams.push_back(proxied(9, numberedDatagram(9, 10), kId));
    cases.push_back(proxy);
  }
  for (const Case& test : cases) {
    std::vector<std::vector<Received>> got;
    std::vector<std::vector<uint64_t>> counters;
    // One sender for both reads, so that the senders compare.
    RawSocket peer;
    for (bool offload : {false, true}) {
      SCOPED_TRACE(std::string(test.name) + (offload ? ", offload" : ""));
      std::vector<Received> arrived;
      UdpServer receiver(
          &loop.engine,
          [&](UdpServer*, const SocketAddress& from, const uint8_t* data, uint32_t length) {
            arrived.push_back(Received{from, std::vector<uint8_t>(data, data + length)});
            loop.notify();
            return true;
          },
          nullptr);
      if (test.proxied) {
        auto record = std::make_shared<ProxyRecord>();
        record->proxyAddress = makeSocketAddress("127.0.0.1", peer.port());
        record->connectionId = kId;
        receiver.setProxy(record);
      }
      receiver.setMtu(test.mtu);
      receiver.setReceiveOffload(offload);
      ASSERT_TRUE(receiver.open(AF_INET, "", 0, 1));
      EXPECT_EQ(receiver.receiveOffload(), offload);
      loop.engine.resetStatistics();
      ASSERT_TRUE(sendRun(peer.fd(), receiver.localAddress().port(), test.datagrams));
      // A last datagram of its own marks the end of the run.
      peer.sendTo(receiver.localAddress().port(), test.proxied
                                                      ? proxied(1, {'e', 'n', 'd'}, kId)
                                                      : std::vector<uint8_t>{'e', 'n', 'd'});
      ASSERT_TRUE(loop.runUntil([&] {
        return !arrived.empty() && arrived.back().payload == std::vector<uint8_t>{'e', 'n', 'd'};
      }));
      got.push_back(arrived);
      counters.push_back({loop.engine.packetsReceived(), loop.engine.bytesReceived(),
                          loop.engine.droppedCount(), loop.engine.unhandledCount()});
    }
    SCOPED_TRACE(test.name);
    ASSERT_EQ(got[1].size(), got[0].size());
    for (size_t i = 0; i < got[0].size(); ++i) {
      EXPECT_EQ(got[1][i].payload, got[0][i].payload) << i;
      EXPECT_TRUE(sameEndpoint(got[1][i].from, got[0][i].from)) << i;
    }
    EXPECT_EQ(counters[1], counters[0]);
    EXPECT_EQ(got[1].size(), test.delivered + 1);
    EXPECT_EQ(counters[1][0], test.datagrams.size() + 1);
    EXPECT_EQ(counters[1][2], test.dropped);
  }
}

// A receiver that destroys its server on the first datagram of a coalesced
// run: nothing of the server or its buffer is touched after the call.
TEST_F(UdpServerTest, ReceiverMayDestroyTheServerInsideACoalescedRun) {
  auto* doomed = new UdpServer(&loop.engine, nullptr, nullptr);
  int calls = 0;
  doomed->setCallbacks(
      [&](UdpServer* self, const SocketAddress&, const uint8_t*, uint32_t) {
        ++calls;
        delete self;
        loop.notify();
        return true;
      },
      nullptr);
  ASSERT_TRUE(doomed->open(AF_INET, "", 0, 1));
  ASSERT_TRUE(doomed->receiveOffload());
  RawSocket peer;
  ASSERT_TRUE(sendRun(peer.fd(), doomed->localAddress().port(),
                      std::vector<std::vector<uint8_t>>(10, std::vector<uint8_t>(500, 5))));
  ASSERT_TRUE(loop.runUntil([&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);
}

TEST_F(UdpServerTest, BatchSendPutsTheSameDatagramsOnTheWireAsSingleSends) {
  // Runs of equal datagrams with a shorter last one, an empty one, one over
  // the MTU, the MTU itself, and more than one call's worth of equal ones.
  std::vector<size_t> lengths = {1200, 1200, 1200, 700, 1200, 1200, 0, 1501, 1500, 1500, 33};
  for (int i = 0; i < 70; ++i) lengths.push_back(1200);
  lengths.push_back(1199);
  std::vector<std::vector<uint8_t>> datagrams;
  for (size_t i = 0; i < lengths.size(); ++i) datagrams.push_back(numberedDatagram(i, lengths[i]));
  for (bool proxied : {false, true}) {
    for (bool offload : {false, true}) {
      SCOPED_TRACE(std::string(proxied ? "proxied" : "direct") + (offload ? ", offload" : ""));
      RawSocket peer;
      // Room for every datagram of a pass before the test reads them.
      const int room = 1 << 20;
      setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
      UdpServer sender(&loop.engine, nullptr, nullptr);
      if (proxied) {
        auto record = std::make_shared<ProxyRecord>();
        record->proxyAddress = makeSocketAddress("127.0.0.1", peer.port());
        record->connectionId = 0x0a0b0c0d;
        sender.setProxy(record);
      }
      sender.setSegmentOffload(offload);
      ASSERT_TRUE(sender.open(AF_INET, "", 0, 1));
      const SocketAddress to = proxied ? makeSocketAddress("127.0.0.9", 4000)
                                       : makeSocketAddress("127.0.0.1", peer.port());

      loop.engine.resetStatistics();
      std::vector<int> single_results;
      size_t single_ok = 0;
      for (const auto& datagram : datagrams) {
        single_results.push_back(
            sender.sendTo(to, datagram.data(), static_cast<uint32_t>(datagram.size())));
        if (single_results.back() == kNetOk) ++single_ok;
      }
      const auto single_wire = readWire(peer, single_ok);
      const uint32_t single_packets = loop.engine.packetsSent();
      const uint32_t single_bytes = loop.engine.bytesSent();

      loop.engine.resetStatistics();
      std::vector<OutgoingDatagram> views = viewsOf(datagrams);
      const size_t sent = sender.sendBatchTo(to, views.data(), views.size());
      const auto batch_wire = readWire(peer, sent);
      std::vector<int> batch_results;
      for (const OutgoingDatagram& view : views) batch_results.push_back(view.result);

      EXPECT_EQ(batch_results, single_results);
      EXPECT_EQ(sent, single_ok);
      EXPECT_EQ(batch_wire, single_wire);
      EXPECT_EQ(loop.engine.packetsSent(), single_packets);
      EXPECT_EQ(loop.engine.bytesSent(), single_bytes);
      EXPECT_EQ(batch_results[7], kNetTooBig);
    }
  }
}

// Answers the batch calls from a script: a step lets the first `pass`
// messages through the real call, or refuses the call with `err`.
class ScriptedUdpServer : public UdpServer {
 public:
  struct Step {
    unsigned pass;
    int err;
  };
  using UdpServer::UdpServer;

  std::deque<Step> steps;
  // The datagrams of each message of each call.
  std::vector<std::vector<size_t>> calls;

 protected:
  int sendDatagramBatch(int fd, mmsghdr* messages, unsigned count) override {
    std::vector<size_t> call;
    for (unsigned i = 0; i < count; ++i) call.push_back(messages[i].msg_hdr.msg_iovlen);
    calls.push_back(call);
    if (steps.empty()) return UdpServer::sendDatagramBatch(fd, messages, count);
    const Step step = steps.front();
    steps.pop_front();
    if (step.err != 0) {
      errno = step.err;
      return -1;
    }
    return UdpServer::sendDatagramBatch(fd, messages, std::min(step.pass, count));
  }
};

TEST_F(UdpServerTest, BatchSendAnswersPartialSendsAndRefusalsAsSingleSendsWould) {
  struct Case {
    const char* name;
    std::vector<ScriptedUdpServer::Step> steps;
    // Results of the ten datagrams that are not kNetOk.
    std::vector<std::pair<size_t, int>> refused;
  };
  const Case cases[] = {
      // The system stops after three; the fourth is refused when it heads
      // the next call, and the rest still go.
      {"partial, then a refusal", {{3, 0}, {0, ENOBUFS}}, {{3, kNetNoBufferSpace}}},
      // Each refused head answers for itself alone.
      {"refusals in a row",
       {{0, EHOSTUNREACH}, {0, EPERM}, {2, 0}, {2, 0}},
       {{0, kNetAddressUnavailable}, {1, kNetFailed}}},
      // Cut short, then the rest goes whole at the next call.
      {"partial only", {{4, 0}}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RawSocket peer;
    ScriptedUdpServer sender(&loop.engine, nullptr, nullptr);
    sender.setSegmentOffload(false);
    ASSERT_TRUE(sender.open(AF_INET, "", 0, 1));
    sender.steps.assign(test.steps.begin(), test.steps.end());
    std::vector<std::vector<uint8_t>> datagrams;
    for (size_t i = 0; i < 10; ++i) datagrams.push_back(numberedDatagram(i, 100 + i));
    std::vector<OutgoingDatagram> views = viewsOf(datagrams);
    loop.engine.resetStatistics();
    const size_t sent =
        sender.sendBatchTo(makeSocketAddress("127.0.0.1", peer.port()), views.data(), views.size());

    std::vector<int> expected(10, kNetOk);
    std::vector<std::vector<uint8_t>> expected_wire;
    for (const auto& refused : test.refused) expected[refused.first] = refused.second;
    for (size_t i = 0; i < 10; ++i) {
      if (expected[i] == kNetOk) expected_wire.push_back(datagrams[i]);
    }
    std::vector<int> results;
    for (const OutgoingDatagram& view : views) results.push_back(view.result);
    EXPECT_EQ(results, expected);
    EXPECT_EQ(sent, expected_wire.size());
    EXPECT_EQ(readWire(peer, sent), expected_wire);
    EXPECT_EQ(loop.engine.packetsSent(), sent);
    EXPECT_TRUE(sender.steps.empty());
  }
}

TEST_F(UdpServerTest, ARunTheKernelRefusesGoesAgainOneDatagramAtATime) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
    std::vector<ScriptedUdpServer::Step> steps;
    // The datagrams of each message of each call.
    std::vector<std::vector<size_t>> calls;
    bool offload_after;
  };
  const Case cases[] = {
      // The device cannot offload: the run goes again, and the socket stops
      // asking.
      {"no offload", {500, 500, 500, 500, 500, 200}, {{0, EIO}}, {{6}, {1, 1, 1, 1, 1, 1}}, false},
      // A passing shortage: the run goes again one datagram at a time, and
      // later runs are offloaded again.
      {"shortage", {500, 500, 500, 500, 500, 200}, {{0, ENOBUFS}}, {{6}, {1, 1, 1, 1, 1, 1}}, true},
      // Cut short after the first run; the next run heads the next call and
      // is refused; it goes again alone, the rest as before.
      {"cut short, then a refused run",
       {500, 500, 500, 700, 200, 200},
       {{1, 0}, {0, ENOBUFS}},
       {{3, 2, 1}, {2, 1}, {1, 1, 1}},
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RawSocket peer;
    ScriptedUdpServer sender(&loop.engine, nullptr, nullptr);
    ASSERT_TRUE(sender.open(AF_INET, "", 0, 1));
    ASSERT_TRUE(sender.segmentOffload()) << "the kernel takes no UDP_SEGMENT";
    sender.steps.assign(test.steps.begin(), test.steps.end());
    std::vector<std::vector<uint8_t>> datagrams;
    for (size_t i = 0; i < test.lengths.size(); ++i) {
      datagrams.push_back(numberedDatagram(i, test.lengths[i]));
    }
    std::vector<OutgoingDatagram> views = viewsOf(datagrams);
    const size_t sent =
        sender.sendBatchTo(makeSocketAddress("127.0.0.1", peer.port()), views.data(), views.size());
    EXPECT_EQ(sent, datagrams.size());
    for (const OutgoingDatagram& view : views) EXPECT_EQ(view.result, kNetOk);
    EXPECT_EQ(readWire(peer, datagrams.size()), datagrams);
    EXPECT_EQ(sender.calls, test.calls);
    EXPECT_EQ(sender.segmentOffload(), test.offload_after);
  }
}

TEST_F(UdpServerTest, BatchSendWhileClosedRefusesEveryDatagram) {
  std::vector<std::vector<uint8_t>> datagrams = {{1, 2}, {3}};
  std::vector<OutgoingDatagram> views = viewsOf(datagrams);
  EXPECT_EQ(server.sendBatchTo(makeSocketAddress("127.0.0.1", 9), views.data(), views.size()), 0u);
  EXPECT_EQ(views[0].result, kNetFailed);
  EXPECT_EQ(views[1].result, kNetFailed);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
