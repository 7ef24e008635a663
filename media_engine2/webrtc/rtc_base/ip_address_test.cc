#include "media_engine2/webrtc/rtc_base/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// No character of it is allowed in a host name, so the system resolver
// answers from the hosts file alone and never asks a name server.
constexpr char kUnresolvableName[] = "no such host!";

IPAddress Ip(const std::string& text) {
  IPAddress address;
  EXPECT_TRUE(IPFromText(text, &address)) << text;
  return address;
}

TEST(IPAddressTest, OrderingByFamilyThenValue) {
  struct Case {
    IPAddress a;
    IPAddress b;
    bool a_before_b;
    bool b_before_a;
  };
  const Case cases[] = {
      {Ip("10.0.0.1"), Ip("10.0.0.2"), true, false},
      {Ip("10.0.0.1"), Ip("::"), true, false},  // every IPv4 before every IPv6
      {Ip("255.255.255.255"), Ip("::1"), true, false},
      {IPAddress(), Ip("0.0.0.0"), true, false},  // unspecified first
      {IPAddress(), IPAddress(), false, false},
      // Compared as numbers in host order, not as the stored word.
      {Ip("1.0.0.2"), Ip("2.0.0.1"), true, false},
      {Ip("::1"), Ip("::2"), true, false},
      {Ip("2001:db8::"), Ip("fe80::1"), true, false},
      {Ip("10.0.0.1"), Ip("10.0.0.1"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a < c.b, c.a_before_b) << c.a.toText() << " < " << c.b.toText();
    EXPECT_EQ(c.b < c.a, c.b_before_a) << c.b.toText() << " < " << c.a.toText();
  }
}

TEST(IPAddressTest, TextAndBytes) {
  EXPECT_EQ(IPAddress().toText(), "");
  EXPECT_EQ(IPAddress(0x7F000001u).toText(), "127.0.0.1");
  EXPECT_EQ(Ip("2001:db8::5").toText(), "2001:db8::5");

  const IPAddress v4 = Ip("192.0.2.7");
  EXPECT_EQ(v4.family(), AF_INET);
  EXPECT_EQ(ntohl(v4.ipv4Bytes().s_addr), 0xC0000207u);
  // The other twelve bytes of an IPv4 address stay zero.
  const in6_addr raw = v4.ipv6Bytes();
  static const uint8_t kExpected[16] = {192, 0, 2, 7};
  EXPECT_EQ(memcmp(&raw, kExpected, 16), 0);

  IPAddress untouched = v4;
  EXPECT_FALSE(IPFromText("not an address", &untouched));
  EXPECT_FALSE(IPFromText("1.2.3", &untouched));
  EXPECT_EQ(untouched, v4);
}

TEST(IPAddressTest, AnyAndLoopback) {
  struct Case {
    IPAddress address;
    bool any;
    bool loopback;
  };
  const Case cases[] = {
      {Ip("0.0.0.0"), true, false},           {Ip("::"), true, false},
      {Ip("::ffff:0.0.0.0"), true, false},    {IPAddress(), false, false},
      {Ip("127.0.0.1"), false, true},         {Ip("127.255.0.1"), false, true},
      {Ip("128.0.0.1"), false, false},        {Ip("::1"), false, true},
      {Ip("::ffff:127.0.0.1"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAnyAddress(c.address), c.any) << c.address.toText();
    EXPECT_EQ(isLoopbackAddress(c.address), c.loopback) << c.address.toText();
  }
  EXPECT_EQ(anyAddressOf(AF_INET), Ip("0.0.0.0"));
  EXPECT_EQ(anyAddressOf(AF_INET6), Ip("::"));
  EXPECT_EQ(anyAddressOf(AF_UNIX).family(), 0);
}

TEST(IPAddressTest, AddressFromResolverEntryChecksTheEntry) {
  IPAddress out;
  EXPECT_FALSE(addressFromResolverEntry(nullptr, &out));

  addrinfo entry;
  memset(&entry, 0, sizeof(entry));
  EXPECT_FALSE(addressFromResolverEntry(&entry, &out));  // no socket address

  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(0x7F000002u);
  entry.ai_addr = reinterpret_cast<sockaddr*>(&v4);
  entry.ai_addrlen = sizeof(v4);
  ASSERT_TRUE(addressFromResolverEntry(&entry, &out));
  EXPECT_EQ(out, Ip("127.0.0.2"));

  entry.ai_addrlen = sizeof(v4) - 4;  // shorter than its family needs
  EXPECT_FALSE(addressFromResolverEntry(&entry, &out));

  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  entry.ai_addr = reinterpret_cast<sockaddr*>(&v6);
  entry.ai_addrlen = sizeof(v6);
  ASSERT_TRUE(addressFromResolverEntry(&entry, &out));
  EXPECT_EQ(out, Ip("::1"));

  sockaddr_un local = {};
  local.sun_family = AF_UNIX;
  entry.ai_addr = reinterpret_cast<sockaddr*>(&local);
  entry.ai_addrlen = sizeof(local);
  EXPECT_FALSE(addressFromResolverEntry(&entry, &out));
}

TEST(IPAddressTest, ResolveHostname) {
  EXPECT_EQ(ResolveHostname("localhost", 0, nullptr), -1);

  std::vector<IPAddress> addresses = {Ip("10.9.9.9")};
  ASSERT_EQ(ResolveHostname("localhost", AF_INET, &addresses), 0);
  ASSERT_FALSE(addresses.empty());
  for (const IPAddress& address : addresses) {
    EXPECT_EQ(address, Ip("127.0.0.1"));  // the earlier content is gone
  }

  addresses = {Ip("10.9.9.9")};
  EXPECT_NE(ResolveHostname(kUnresolvableName, 0, &addresses), 0);
  EXPECT_TRUE(addresses.empty());

  // Only results of the asked family are kept.
  if (ResolveHostname("::1", AF_INET, &addresses) == 0) {
    EXPECT_TRUE(addresses.empty());
  }
  if (ResolveHostname("::1", 0, &addresses) == 0) {
    for (const IPAddress& address : addresses) EXPECT_EQ(address, Ip("::1"));
  }
}

}  // namespace
}  // namespace rtc
