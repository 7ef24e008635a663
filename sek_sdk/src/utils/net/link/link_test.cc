#include "sek_sdk/src/utils/net/link/link.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/link/link_test_support.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"

namespace qovix {
namespace commons {
namespace {

using link_test::frame;
using link_test::Packet;
using link_test::RecordingListener;
using link_test::TextMessage;

// A link that only answers its address and type.
class StubLink : public ILink {
 public:
  StubLink(LinkType type, SocketAddress remote) : type_(type), remote_(remote) {}
  bool connect(const SocketAddress&) override { return true; }
  bool connectWithData(const SocketAddress&, const std::vector<uint8_t>&) override { return false; }
  int sendMessage(const PackableMessage&) override { return 0; }
  int sendData(const uint8_t*, uint32_t) override { return 0; }
  void setTimeout(int) override {}
  bool isConnected() const override { return true; }
  SocketAddress remoteAddress() const override { return remote_; }
  LinkType linkType() const override { return type_; }
  int socketHandle() const override { return -1; }
  void release() override {}
  void setListener(ILinkListener*) override {}

 private:
  LinkType type_;
  SocketAddress remote_;
};

TEST(LinkTypeTest, NamesAndDatagramKinds) {
  const struct {
    uint32_t type;
    const char* name;
    bool datagram;
  } cases[] = {{0, "udp", true},
               {1, "tcp", false},
               {2, "udp-proxy", true},
               {3, "udp-tcpproxy", true},
               {4, "tcp-tcpproxy", false},
               {5, "zorvat", true},
               {6, "", false},
               {31, "", false},
               {0xffffffff, "", false}};
  for (const auto& c : cases) {
    EXPECT_STREQ(linkTypeName(c.type), c.name) << c.type;
    EXPECT_EQ(isDatagramLinkType(c.type), c.datagram) << c.type;
  }
}

TEST(LinkListenerTest, DefaultCutsOneFrameAtATime) {
  RecordingListener listener;
  std::vector<uint8_t> bytes = frame(3, 69, "ab");
  std::vector<uint8_t> second = frame(4, 70, "");
  bytes.insert(bytes.end(), second.begin(), second.end());

  EXPECT_EQ(listener.onLinkData(nullptr, bytes.data(), 2), 0);
  EXPECT_EQ(listener.onLinkData(nullptr, bytes.data(), 7), 0);  // 8 announced
  EXPECT_TRUE(listener.packets.empty());
  ASSERT_EQ(listener.onLinkData(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size())), 8);
  ASSERT_EQ(listener.packets.size(), 1u);
  EXPECT_EQ(listener.packets[0].server_type, 3);
  EXPECT_EQ(listener.packets[0].uri, 69);
  EXPECT_EQ(listener.packets[0].body, "ab");  // the reader stops at the frame's end
  EXPECT_EQ(listener.onLinkData(nullptr, bytes.data() + 8, 6), 6);
  EXPECT_EQ(listener.packets[1].uri, 70);
}

TEST(LinkListenerTest, LengthFieldShorterThanAHeaderIsDamage) {
  RecordingListener listener;
  for (uint8_t length : {0, 1, 2, 5}) {
    std::vector<uint8_t> bytes = {length, 0, 1, 0, 2, 0, 9, 9};
    EXPECT_LT(listener.onLinkData(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size())), 0)
        << int(length);
  }
  EXPECT_TRUE(listener.packets.empty());
}

TEST(UriHandlerMapTest, FirstRegistrationStaysAndHandlersGetTheLinkKind) {
  UriHandlerMap map;
  std::vector<std::string> seen;
  std::vector<LinkKind> kinds;
  EXPECT_TRUE(map.registerHandler<TextMessage>(
      70, [&](const TextMessage& m, const SocketAddress*, LinkKind kind) {
        seen.push_back("first:" + m.text);
        kinds.push_back(kind);
      }));
  EXPECT_FALSE(map.registerHandler<TextMessage>(
      70, [&](const TextMessage&, const SocketAddress*, LinkKind) { seen.push_back("second"); }));
  EXPECT_EQ(map.size(), 1u);

  Packer packer;
  ASSERT_EQ(TextMessage("hi").pack(packer), 0);
  const SocketAddress from = makeSocketAddress("127.0.0.1", 8000);
  StubLink udp_proxy(kLinkUdpProxy, from);
  StubLink tcp_proxy(kLinkTcpTcpProxy, from);
  for (ILink* link : {static_cast<ILink*>(&udp_proxy), static_cast<ILink*>(&tcp_proxy)}) {
    Unpacker unpacker(packer.data(), packer.length(), 2);
    EXPECT_TRUE(map.dispatchFromLink(link, unpacker, 70));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first:hi", "first:hi"}));
  EXPECT_EQ(kinds, (std::vector<LinkKind>{1, 0}));
}

TEST(UriHandlerMapTest, MalformedBodiesAndUnknownUrisReachNoHandler) {
  UriHandlerMap map;
  int calls = 0;
  map.registerHandler<TextMessage>(
      70, [&](const TextMessage&, const SocketAddress*, LinkKind) { ++calls; });
  // The text claims 200 bytes that are not there.
  std::vector<uint8_t> bytes = frame(7, 70, std::string("\xc8\x00", 2) + "abc");
  Unpacker truncated(bytes.data(), bytes.size(), 2);
  EXPECT_TRUE(map.dispatch(nullptr, truncated, 70, 1));
  EXPECT_EQ(calls, 0);
  Unpacker unknown(bytes.data(), bytes.size(), 2);
  const SocketAddress from = makeSocketAddress("127.0.0.1", 8000);
  EXPECT_FALSE(map.dispatch(&from, unknown, 9999, 1));
  EXPECT_FALSE(map.dispatch(nullptr, unknown, 9999, 0));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
