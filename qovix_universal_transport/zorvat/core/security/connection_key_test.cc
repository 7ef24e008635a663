#include "qovix_universal_transport/zorvat/core/security/connection_key.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <unordered_set>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

using commons::makeSocketAddress;

SocketAddress Ipv6(const std::string& ip, uint16_t port, uint32_t flow, uint32_t scope) {
  SocketAddress address = makeSocketAddress(ip, port);
  address.ipv6().sin6_flowinfo = htonl(flow);
  address.ipv6().sin6_scope_id = scope;
  return address;
}

SocketAddress OtherFamily(uint8_t fill) {
  SocketAddress address;
  memset(address.asSockaddr(), fill, sizeof(SocketAddress));
  address.asSockaddr()->sa_family = AF_UNIX;
  return address;
}

// SMHasher's verification of a 32-bit hash: keys {}, {0}, {0, 1}, ... of
// lengths 0 to 255, key i hashed with seed 256 - i, the 256 hashes hashed
// with seed 0.
TEST(MurmurHash2Test, MatchesTheSmhasherVerificationValue) {
  uint8_t key[256];
  uint8_t hashes[256 * 4];
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<uint8_t>(i);
    const uint32_t h = MurmurHash2(key, static_cast<size_t>(i), static_cast<uint32_t>(256 - i));
    for (int b = 0; b < 4; ++b) hashes[4 * i + b] = static_cast<uint8_t>(h >> (8 * b));
  }
  EXPECT_EQ(MurmurHash2(hashes, sizeof(hashes), 0), 0x27864C1Eu);
}

TEST(ConnectionKeyTest, EqualityFollowsTheFamily) {
  const struct {
    const char* name;
    ConnectionKey a;
    ConnectionKey b;
    bool equal;
  } kCases[] = {
      {"same ipv4", ConnectionKey::FromSocketAddress(makeSocketAddress("10.0.0.1", 5000)),
       ConnectionKey::FromSocketAddress(makeSocketAddress("10.0.0.1", 5000)), true},
      {"ipv4 port differs", ConnectionKey::FromSocketAddress(makeSocketAddress("10.0.0.1", 5000)),
       ConnectionKey::FromSocketAddress(makeSocketAddress("10.0.0.1", 5001)), false},
      {"ipv4 address differs",
       ConnectionKey::FromSocketAddress(makeSocketAddress("10.0.0.1", 5000)),
       ConnectionKey::FromSocketAddress(makeSocketAddress("10.0.0.2", 5000)), false},
      {"ipv6 scope id differs", ConnectionKey::FromSocketAddress(Ipv6("fe80::1", 443, 7, 1)),
       ConnectionKey::FromSocketAddress(Ipv6("fe80::1", 443, 7, 2)), true},
      {"ipv6 flow differs", ConnectionKey::FromSocketAddress(Ipv6("fe80::1", 443, 7, 1)),
       ConnectionKey::FromSocketAddress(Ipv6("fe80::1", 443, 8, 1)), false},
      {"ipv6 port differs", ConnectionKey::FromSocketAddress(Ipv6("2001:db8::1", 443, 0, 0)),
       ConnectionKey::FromSocketAddress(Ipv6("2001:db8::1", 444, 0, 0)), false},
      {"ipv6 address differs", ConnectionKey::FromSocketAddress(Ipv6("2001:db8::1", 443, 0, 0)),
       ConnectionKey::FromSocketAddress(Ipv6("2001:db8::2", 443, 0, 0)), false},
      {"families differ", ConnectionKey::FromSocketAddress(makeSocketAddress("10.0.0.1", 80)),
       ConnectionKey::FromSocketAddress(Ipv6("::ffff:10.0.0.1", 80, 0, 0)), false},
      {"unknown family", ConnectionKey::FromSocketAddress(OtherFamily(0x11)),
       ConnectionKey::FromSocketAddress(OtherFamily(0x22)), true},
      {"ids", ConnectionKey::FromConnectionId(42), ConnectionKey::FromConnectionId(42), true},
      {"ids differ", ConnectionKey::FromConnectionId(42), ConnectionKey::FromConnectionId(43),
       false},
      {"id against address", ConnectionKey::FromConnectionId(0),
       ConnectionKey::FromSocketAddress(SocketAddress()), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    // Equal keys must hash alike.
    if (c.equal) {
      EXPECT_EQ(c.a.Hash(), c.b.Hash());
    }
  }
}

TEST(ConnectionKeyTest, HashSpreadsAddressesThatDifferOnlyInWhatEqualityCompares) {
  std::unordered_set<uint32_t> hashes;
  for (uint16_t port = 1000; port < 1100; ++port) {
    hashes.insert(ConnectionKey::FromSocketAddress(makeSocketAddress("10.0.0.1", port)).Hash());
    hashes.insert(ConnectionKey::FromSocketAddress(Ipv6("2001:db8::1", port, 0, 0)).Hash());
    hashes.insert(ConnectionKey::FromSocketAddress(Ipv6("2001:db8::1", 9, port, 0)).Hash());
  }
  EXPECT_EQ(hashes.size(), 300u);
  // An id hashes as MurmurHash2 of its 8 little-endian bytes.
  const uint8_t id_bytes[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(ConnectionKey::FromConnectionId(0x0102030405060708ull).Hash(),
            MurmurHash2(id_bytes, 8, 0));
}

TEST(ConnectionKeyTest, FamilyPortAndText) {
  const ConnectionKey v4 = ConnectionKey::FromSocketAddress(makeSocketAddress("10.1.2.3", 8000));
  const ConnectionKey v6 = ConnectionKey::FromSocketAddress(Ipv6("2001:db8::5", 443, 0, 0));
  const ConnectionKey other = ConnectionKey::FromSocketAddress(OtherFamily(0x33));
  const ConnectionKey id = ConnectionKey::FromConnectionId(UINT64_MAX);
  EXPECT_EQ(v4.AddressFamily(), ConnectionKey::kFamilyIpv4);
  EXPECT_EQ(v6.AddressFamily(), ConnectionKey::kFamilyIpv6);
  EXPECT_EQ(other.AddressFamily(), ConnectionKey::kFamilyOther);
  EXPECT_EQ(id.AddressFamily(), ConnectionKey::kFamilyNone);
  EXPECT_EQ(v4.Port(), 8000);
  EXPECT_EQ(v6.Port(), 443);
  EXPECT_EQ(other.Port(), 0);
  EXPECT_EQ(id.Port(), 0);
  EXPECT_EQ(v4.ToString(), "10.1.2.3:8000");
  EXPECT_EQ(v6.ToString(), "2001:db8::5:443");
  EXPECT_EQ(id.ToString(), "18446744073709551615");
  EXPECT_EQ(ConnectionKey::FromConnectionId(0).ToString(), "0");

  ConnectionKey copy = id;
  const ConnectionKey& same = copy;
  copy = same;
  EXPECT_EQ(copy, id);
  copy = v6;
  EXPECT_EQ(copy, v6);
}

TEST(DispatchKeyTest, AnIdFromAPacketNeverEqualsASourceKey) {
  const DispatchKey from_packet = DispatchKey::FromConnectionId(7);
  const DispatchKey from_source = DispatchKey::FromSource(ConnectionKey::FromConnectionId(7));
  EXPECT_NE(from_packet, from_source);
  EXPECT_EQ(from_packet, DispatchKey::FromConnectionId(7));
  EXPECT_EQ(from_packet.Hash(), ConnectionKey::FromConnectionId(7).Hash());
  const DispatchKey v4 =
      DispatchKey::FromSource(ConnectionKey::FromSocketAddress(makeSocketAddress("1.2.3.4", 9)));
  EXPECT_EQ(v4, DispatchKey::FromSource(
                    ConnectionKey::FromSocketAddress(makeSocketAddress("1.2.3.4", 9))));
  EXPECT_EQ(v4.ToString(), "1.2.3.4:9");
  EXPECT_EQ(from_packet.ToString(), "7");
  std::unordered_set<DispatchKey, DispatchKeyHash> keys = {from_packet, from_source, v4};
  EXPECT_EQ(keys.size(), 3u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
