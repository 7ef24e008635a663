#include "sek_sdk/src/utils/net/proxy/proxy_messages.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {
namespace {

std::vector<uint8_t> packedBytes(const PackableMessage& message) {
  Packer packer;
  EXPECT_EQ(message.pack(packer), 0);
  return std::vector<uint8_t>(packer.data(), packer.data() + packer.length());
}

// Readers start just after the frame's length field.
template <typename M>
bool readBytes(const std::vector<uint8_t>& bytes, M* out) {
  Unpacker in(bytes.data(), bytes.size(), 2);
  return out->unmarshal(in);
}

// Hand-written frames: a mistake made the same way in writer and reader
// would still show here.
TEST(ProxyMessagesTest, TcpProxyFramesMatchTheWire) {
  TcpProxyLoginRequest login;
  login.sid = "s1";
  login.ticket = "tk";
  login.details[1] = "";  // an empty application id still makes the entry
  EXPECT_EQ(packedBytes(login),
            (std::vector<uint8_t>{0x1a, 0, 5, 0,   1,   0, 1, 0, 0, 0, 2, 0, 's',
                                  '1',  2, 0, 't', 'k', 1, 0, 1, 0, 0, 0, 0, 0}));

  TcpProxyCreateChannelRequest create;
  create.requestId = 0x01020304;
  create.channelType = kTcpProxyChannelTcp;
  ASSERT_TRUE(ipv4ForProxy(makeSocketAddress("10.0.0.1", 0x1f90), &create.ip, &create.port));
  EXPECT_EQ(packedBytes(create),
            (std::vector<uint8_t>{17, 0, 5, 0, 3, 0, 4, 3, 2, 1, 1, 0x01, 0, 0, 0x0a, 0x90, 0x1f}));

  TcpProxyCreateChannelRequest udp_channel;
  udp_channel.requestId = 2;
  udp_channel.channelType = kTcpProxyChannelUdp;
  EXPECT_EQ(packedBytes(udp_channel),
            (std::vector<uint8_t>{17, 0, 5, 0, 3, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));

  TcpProxyReleaseLink release;
  release.linkId = 0x0102;
  EXPECT_EQ(packedBytes(release), (std::vector<uint8_t>{8, 0, 5, 0, 5, 0, 2, 1}));

  TcpProxyUdpPacket empty_datagram;
  empty_datagram.ip = 0x7f000001;
  empty_datagram.port = 53;
  empty_datagram.linkId = 7;
  EXPECT_EQ(packedBytes(empty_datagram),
            (std::vector<uint8_t>{16, 0, 5, 0, 7, 0, 1, 0, 0, 0x7f, 53, 0, 7, 0, 0, 0}));

  TcpProxyPing ping;
  ping.timestamp = 0x0102030405060708ull;
  EXPECT_EQ(packedBytes(ping), (std::vector<uint8_t>{14, 0, 5, 0, 9, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(ProxyMessagesTest, TcpProxyDownstreamFramesRead) {
  TcpProxyCreateChannelResponse response;
  ASSERT_TRUE(readBytes({14, 0, 5, 0, 4, 0, 9, 0, 0, 0, 1, 0, 0x34, 0x12}, &response));
  EXPECT_EQ(response.requestId, 9u);
  EXPECT_EQ(response.code, 1u);
  EXPECT_EQ(response.linkId, 0x1234u);

  TcpProxyUdpPacket packet;
  ASSERT_TRUE(
      readBytes({19, 0, 5, 0, 7, 0, 1, 0, 0, 0x0a, 0x35, 0, 3, 0, 3, 0, 'a', 'b', 'c'}, &packet));
  EXPECT_TRUE(ipv4FromProxy(packet.ip, packet.port) == makeSocketAddress("10.0.0.1", 53));
  EXPECT_EQ(packet.linkId, 3u);
  EXPECT_EQ(packet.payload, "abc");

  TcpProxyJoinResponse join;
  ASSERT_TRUE(readBytes({17, 0, 5, 0, 2, 0, 0, 0, 0, 0, 1, 0, 4, 0, 0, 0, 1, 0, 'x'}, &join));
  EXPECT_EQ(join.code, 0u);
  EXPECT_EQ(join.details.at(4), "x");

  TcpProxyPong pong;
  ASSERT_TRUE(readBytes({14, 0, 5, 0, 10, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &pong));
  EXPECT_EQ(pong.timestamp, 1u);
}

// Every field is length-checked: a frame cut anywhere short of its end, or a
// string or map claiming more than the frame holds, is refused.
TEST(ProxyMessagesTest, ShortFramesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<bool(const std::vector<uint8_t>&)> read;
  };
  auto udp_packet = [](const std::vector<uint8_t>& b) {
    TcpProxyUdpPacket m;
    return readBytes(b, &m);
  };
  auto link_status = [](const std::vector<uint8_t>& b) {
    TcpProxyLinkStatus m;
    return readBytes(b, &m);
  };
  auto udp_login = [](const std::vector<uint8_t>& b) {
    UdpProxyLoginResponse m;
    return readBytes(b, &m);
  };
  const std::vector<Case> cases = {
      {"payload longer than frame",
       {19, 0, 5, 0, 7, 0, 1, 0, 0, 0x0a, 0x35, 0, 3, 0, 9, 0, 'a', 'b', 'c'},
       udp_packet},
      {"no payload length", {14, 0, 5, 0, 7, 0, 1, 0, 0, 0x0a, 0x35, 0, 3, 0}, udp_packet},
      {"detail cut", {12, 0, 5, 0, 6, 0, 1, 0, 0, 0, 1}, link_status},
      {"map entry missing", {16, 0, 6, 0, 2, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0}, udp_login},
      {"connection id cut", {12, 0, 6, 0, 2, 0, 0, 0, 0, 0, 5, 0}, udp_login},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.read(c.bytes)) << c.name;
}

TEST(ProxyMessagesTest, UdpProxyFramesMatchTheWire) {
  UdpProxyLoginRequest login;
  login.sid = "s";
  login.ticket = "t";
  login.appId = "a";
  EXPECT_EQ(packedBytes(login), (std::vector<uint8_t>{21, 0,   6, 0, 1,   0, 1, 0,   0, 0, 1,
                                                      0,  's', 1, 0, 't', 1, 0, 'a', 0, 0}));

  UdpProxyPing ping;
  ping.timestamp = 0x10;
  EXPECT_EQ(packedBytes(ping),
            (std::vector<uint8_t>{16, 0, 6, 0, 4, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  EXPECT_EQ(packedBytes(UdpProxyQuit()), (std::vector<uint8_t>{6, 0, 6, 0, 6, 0}));

  UdpProxyReset reset;
  ASSERT_TRUE(readBytes({16, 0, 6, 0, 3, 0, 7, 0, 0, 0, 0x2a, 0, 0, 0, 0, 0}, &reset));
  EXPECT_EQ(reset.code, 7u);
  EXPECT_EQ(reset.connectionId, 0x2au);
}

TEST(ProxyMessagesTest, SecretsAreMaskedForTheLog) {
  EXPECT_EQ(maskTokenForLog("session-123"), "s****3");
  EXPECT_EQ(maskTokenForLog("abcdefg"), "****");
  EXPECT_EQ(maskTokenForLog(""), "****");
}

}  // namespace
}  // namespace commons
}  // namespace qovix
