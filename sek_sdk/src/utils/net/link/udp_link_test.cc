#include "sek_sdk/src/utils/net/link/udp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "testing/echo_server/echo_server.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace commons {
namespace {

using link_test::frame;
using link_test::RecordingListener;
using link_test::TestWorker;
using link_test::TextMessage;
using qovix::testing::EchoServer;

// A loopback UDP peer driven from the test thread.
class Peer : public qovix::testing::LoopbackUdpPeer {
 public:
  SocketAddress address() const { return makeSocketAddress("127.0.0.1", port()); }
};

uint16_t localPortOf(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&addr), len).port();
}

class UdpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker.run([&] { factory = std::make_unique<LinkFactory>(worker.get()); });
  }
  void TearDown() override {
    worker.run([&] {
      for (ILink* link : links) link->release();
      factory.reset();
    });
  }
  // Makes and connects a link on the worker; its connect result.
  bool open(ILink** out, const SocketAddress& peer, ILinkListener* who = nullptr) {
    bool ok = false;
    worker.run([&] {
      *out = factory->createDatagramLink(who != nullptr ? who : &listener, 0, nullptr);
      links.push_back(*out);
      ok = (*out)->connect(peer);
    });
    return ok;
  }
  int handleOf(ILink* link) {
    int fd = -1;
    worker.run([&] { fd = link->socketHandle(); });
    return fd;
  }

  TestWorker worker;
  RecordingListener listener;
  std::unique_ptr<LinkFactory> factory;
  std::vector<ILink*> links;
};

TEST_F(UdpLinkTest, ConnectsOnTheNextTurnAndCarriesFramedMessages) {
  EchoServer echo;
  ASSERT_TRUE(echo.start());
  ILink* link = nullptr;
  size_t connects_inside = 1;
  worker.run([&] {
    link = factory->createDatagramLink(&listener, 0, nullptr);
    links.push_back(link);
    EXPECT_EQ(link->sendData(reinterpret_cast<const uint8_t*>("x"), 1), kNetFailed);
    EXPECT_TRUE(link->connect(makeSocketAddress("127.0.0.1", echo.udpPort())));
    connects_inside = listener.connects.size();
    EXPECT_EQ(link->linkType(), kLinkUdp);
    EXPECT_FALSE(link->connectWithData(makeSocketAddress("127.0.0.1", echo.udpPort()), {1}));
  });
  EXPECT_EQ(connects_inside, 0u);
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  EXPECT_EQ(listener.connects[0], std::make_pair(link, true));
  worker.run([&] {
    EXPECT_EQ(link->sendMessage(TextMessage("ping")), 0);
    std::vector<uint8_t> raw = frame(9, 99, "raw");
    EXPECT_EQ(link->sendData(raw.data(), static_cast<uint32_t>(raw.size())), 0);
  });
  ASSERT_TRUE(listener.waitFor([&] { return listener.packets.size() == 2; }));
  EXPECT_EQ(listener.packets[0].uri, 70);
  EXPECT_EQ(listener.packets[0].body, std::string("\x04\x00ping", 6));
  EXPECT_EQ(listener.packets[1].server_type, 9);
  EXPECT_EQ(listener.packets[1].body, "raw");
  EXPECT_EQ(listener.packets[1].link, link);
}

TEST_F(UdpLinkTest, LinksShareASocketUnlessTheyTalkToTheSamePeer) {
  Peer p1, p2;
  ILink *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  ASSERT_TRUE(open(&a, p1.address()));
  ASSERT_TRUE(open(&b, p2.address()));
  ASSERT_TRUE(open(&c, p1.address()));
  EXPECT_EQ(handleOf(a), handleOf(b));
  EXPECT_NE(handleOf(a), handleOf(c));
  // A new proxy record makes the sockets in use unusable for new links.
  worker.run([&] {
    auto record = std::make_shared<ProxyRecord>();
    record->proxyAddress = p2.address();
    factory->setUdpProxyRecord(record);
  });
  Peer p3;
  ASSERT_TRUE(open(&d, p3.address()));
  EXPECT_NE(handleOf(d), handleOf(a));
  EXPECT_NE(handleOf(d), handleOf(c));
  worker.run([&] { EXPECT_EQ(d->linkType(), kLinkUdpProxy); });
  // Each link receives only its own peer's datagrams.
  int port_a = localPortOf(handleOf(a));
  p1.sendTo(static_cast<uint16_t>(port_a), frame(1, 1, "from p1"));
  p2.sendTo(static_cast<uint16_t>(port_a), frame(1, 2, "from p2"));
  ASSERT_TRUE(listener.waitFor([&] { return listener.packets.size() == 2; }));
  for (const auto& packet : listener.packets) EXPECT_EQ(packet.link, packet.uri == 1 ? a : b);
}

// Links may be held past their factory (a call kept by the application
// after the service went): they then send nothing, bind nothing and release
// cleanly, without touching the sockets that went with the factory.
TEST_F(UdpLinkTest, LinksHeldPastTheirFactorySendNothingAndReleaseCleanly) {
  Peer p1, p2;
  ILink *a = nullptr, *b = nullptr;
  ASSERT_TRUE(open(&a, p1.address()));
  ASSERT_TRUE(open(&b, p2.address()));
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 2; }));
  worker.run([&] {
    factory.reset();
    for (ILink* link : {a, b}) {
      EXPECT_FALSE(link->isConnected());
      EXPECT_EQ(link->socketHandle(), -1);
      EXPECT_EQ(link->linkType(), kLinkUdp);
      EXPECT_EQ(link->sendMessage(TextMessage("late")), kNetFailed);
      EXPECT_EQ(link->sendData(reinterpret_cast<const uint8_t*>("x"), 1), kNetFailed);
    }
    EXPECT_FALSE(a->connect(p2.address()));
  });
  // The failed connect is reported like any other; no socket error is.
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 3; }));
  EXPECT_EQ(listener.connects[2], std::make_pair(a, false));
  EXPECT_TRUE(listener.errors.empty());
}

TEST_F(UdpLinkTest, IncompleteAndStrangersDatagramsAreDropped) {
  Peer peer, stranger;
  ILink* link = nullptr;
  ASSERT_TRUE(open(&link, peer.address()));
  uint16_t port = localPortOf(handleOf(link));
  std::vector<uint8_t> truncated = frame(1, 5, "abcdef");
  truncated.resize(8);  // announces 12 bytes
  peer.sendTo(port, truncated);
  stranger.sendTo(port, frame(1, 6, "stranger"));
  peer.sendTo(port, frame(1, 7, "whole"));
  ASSERT_TRUE(listener.waitFor([&] { return !listener.packets.empty(); }));
  ASSERT_EQ(listener.packets.size(), 1u);
  EXPECT_EQ(listener.packets[0].uri, 7);
}

// Hands every new peer to `peer_listener`.
class Acceptor : public IUdpLinkAcceptor {
 public:
  explicit Acceptor(ILinkListener* peer_listener) : peer_listener_(peer_listener) {}
  void onLocalPort(uint16_t port) override { local_port = port; }
  ILinkListener* acceptPeer(const SocketAddress& from, const uint8_t*, uint32_t) override {
    accepted.push_back(from);
    return peer_listener_;
  }
  uint16_t local_port = 0;
  std::vector<SocketAddress> accepted;

 private:
  ILinkListener* peer_listener_;
};

TEST_F(UdpLinkTest, AcceptorTakesOnNewPeersAsLinksOfTheirOwn) {
  Peer server, client;
  RecordingListener peer_listener;
  Acceptor acceptor(&peer_listener);
  ILink* accepting = nullptr;
  worker.run([&] {
    accepting = factory->createUdpLink(&listener, &acceptor);
    links.push_back(accepting);
    EXPECT_TRUE(accepting->connect(server.address()));
  });
  ASSERT_TRUE(listener.waitFor([&] { return listener.connects.size() == 1; }));
  uint16_t port = 0;
  worker.run([&] { port = acceptor.local_port; });
  ASSERT_NE(port, 0);
  client.sendTo(port, frame(2, 20, "hello"));
  ASSERT_TRUE(peer_listener.waitFor([&] { return peer_listener.packets.size() == 1; }));
  ILink* peer_link = peer_listener.packets[0].link;
  EXPECT_NE(peer_link, accepting);
  worker.run([&] {
    EXPECT_TRUE(sameEndpoint(peer_link->remoteAddress(), client.address()));
    std::vector<uint8_t> reply = frame(2, 21, "back");
    EXPECT_EQ(peer_link->sendData(reply.data(), static_cast<uint32_t>(reply.size())), 0);
  });
  EXPECT_EQ(client.receive(), frame(2, 21, "back"));
  client.sendTo(port, frame(2, 22, "again"));
  ASSERT_TRUE(peer_listener.waitFor([&] { return peer_listener.packets.size() == 2; }));
  EXPECT_EQ(peer_listener.packets[1].link, peer_link);
  worker.run([&] { EXPECT_EQ(acceptor.accepted.size(), 1u); });
  EXPECT_TRUE(listener.packets.empty());
}

TEST_F(UdpLinkTest, ReleaseFromInsideTheListenerStopsDelivery) {
  Peer peer;
  ILink* link = nullptr;
  RecordingListener once;
  once.on_packet = [&](ILink* l) {
    l->release();
    links.clear();
  };
  ASSERT_TRUE(open(&link, peer.address(), &once));
  uint16_t port = localPortOf(handleOf(link));
  peer.sendTo(port, frame(1, 1, "first"));
  peer.sendTo(port, frame(1, 2, "second"));
  ASSERT_TRUE(once.waitFor([&] { return once.packets.size() == 1; }));
  // A marker through a second link on the same worker orders the check.
  Peer other;
  ILink* probe = nullptr;
  ASSERT_TRUE(open(&probe, other.address()));
  other.sendTo(localPortOf(handleOf(probe)), frame(1, 3, "marker"));
  ASSERT_TRUE(listener.waitFor([&] { return listener.packets.size() == 1; }));
  EXPECT_EQ(once.packets.size(), 1u);
}

TEST_F(UdpLinkTest, LogLinesMaskThePeersAddress) {
  qovix::testing::LogCapture capture;
  Peer peer;
  ILink* link = nullptr;
  ASSERT_TRUE(open(&link, peer.address()));
  std::vector<uint8_t> bad = frame(1, 1, "abc");
  bad.push_back(0);  // one byte more than the frame announces
  peer.sendTo(localPortOf(handleOf(link)), bad);
  ASSERT_TRUE(listener.waitFor([&] { return !listener.packets.empty(); }));
  worker.run([] {});
  const std::string& text = capture.text();
  const std::string port = std::to_string(peer.port());
  EXPECT_NE(text.find("Damaged udp packet from 127.******.1:" + port), std::string::npos) << text;
  EXPECT_EQ(text.find("127.0.0.1:" + port), std::string::npos);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
