#include <arpa/inet.h>
#include <sys/un.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace commons {
namespace {

using Fields = std::vector<std::string>;

TEST(SocketAddressTest, MakeAndFormat) {
  struct Case {
    const char* ip;
    uint16_t port;
    int family;
    const char* formatted;
    const char* ipText;
    const char* ipv6Text;
  };
  const Case cases[] = {
      {"10.1.2.3", 8000, AF_INET, "10.1.2.3:8000", "10.1.2.3", ""},
      {"2001:db8::5", 8000, AF_INET6, "2001:db8::5:8000", "2001:db8::5", "2001:db8::5"},
      {"::", 443, AF_INET6, ":::443", "", ""},
      {"::ffff:1.2.3.4", 80, AF_INET6, "::ffff:1.2.3.4:80", "::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"255.255.255.255", 65535, AF_INET, "255.255.255.255:65535", "255.255.255.255", ""},
      {"0.0.0.0", 1, 0, "", "", ""},
      {"999.1.1.1", 1, 0, "", "", ""},  // a dotted quad that is no address
      {"1.2.3", 1, 0, "", "", ""},
      {"1.2.3.4.5", 1, 0, "", "", ""},
      {"host.example.com", 1, 0, "", "", ""},
      {"fe80::1%wlan0", 1, 0, "", "", ""},
      {"1.2.3.4:80", 1, 0, "", "", ""},
      {"", 1, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    SocketAddress a = makeSocketAddress(c.ip, c.port);
    EXPECT_EQ(a.family(), c.family);
    EXPECT_EQ(formatSocketAddress(a), c.formatted);
    EXPECT_EQ(sockaddrToIpText(a), c.ipText);
    EXPECT_EQ(ipv6SockaddrToText(a), c.ipv6Text);
    EXPECT_EQ(a.port(), c.family == 0 ? 0 : c.port);
    EXPECT_EQ(a.length(), c.family == AF_INET ? 16u : c.family == AF_INET6 ? 28u : 0u);
  }

  // The port is stored in network order, as the system takes it.
  SocketAddress v4 = makeSocketAddress("10.1.2.3", 8000);
  EXPECT_EQ(v4.ipv4().sin_port, htons(8000));
  EXPECT_EQ(v4.ipv4().sin_addr.s_addr, inet_addr("10.1.2.3"));
  v4.setPort(1);
  EXPECT_EQ(formatSocketAddress(v4), "10.1.2.3:1");
  SocketAddress none;
  none.setPort(5);
  EXPECT_EQ(none.port(), 0);

  // The all-zero IPv4 address made by hand has no IP text but formats.
  SocketAddress any;
  any.ipv4().sin_family = AF_INET;
  EXPECT_EQ(sockaddrToIpText(any), "");
  EXPECT_EQ(formatSocketAddress(any), "0.0.0.0:0");
}

TEST(SocketAddressTest, CompareAndCopyFromTheSystem) {
  SocketAddress a = makeSocketAddress("10.1.2.3", 80);
  EXPECT_EQ(a, makeSocketAddress("10.1.2.3", 80));
  EXPECT_NE(a, makeSocketAddress("10.1.2.3", 81));
  EXPECT_NE(a, makeSocketAddress("10.1.2.4", 80));
  EXPECT_NE(a, makeSocketAddress("::ffff:10.1.2.3", 80));
  EXPECT_EQ(SocketAddress(), makeSocketAddress("nope", 1));
  EXPECT_EQ(makeSocketAddress("2001:db8::5", 1), makeSocketAddress("2001:DB8:0::5", 1));

  std::map<SocketAddress, int> ordered;
  ordered[makeSocketAddress("10.0.0.2", 1)] = 1;
  ordered[makeSocketAddress("10.0.0.1", 9)] = 2;
  ordered[makeSocketAddress("10.0.0.1", 2)] = 3;
  ordered[makeSocketAddress("::1", 1)] = 4;
  ordered[makeSocketAddress("10.0.0.1", 2)] = 5;
  std::vector<int> order;
  for (const auto& entry : ordered) order.push_back(entry.second);
  EXPECT_EQ(order, (std::vector<int>{5, 2, 1, 4}));

  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(443);
  inet_pton(AF_INET6, "2001:db8::7", &in6.sin6_addr);
  in6.sin6_scope_id = 3;
  SocketAddress copied =
      SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&in6), sizeof(in6));
  EXPECT_EQ(formatSocketAddress(copied), "2001:db8::7:443");
  EXPECT_EQ(copied.ipv6().sin6_scope_id, 3u);
  // Too short for its family, another family, or nothing: the empty address.
  EXPECT_TRUE(SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&in6), sizeof(sockaddr_in))
                  .isEmpty());
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_TRUE(
      SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&local), sizeof(local)).isEmpty());
  EXPECT_TRUE(SocketAddress::fromSockaddr(nullptr, 28).isEmpty());
}

TEST(SocketAddressTest, FamilyConversion) {
  struct Case {
    const char* ip;
    bool toIpv4;
    bool converted;
    const char* result;
  };
  const Case cases[] = {
      {"1.2.3.4", true, true, "1.2.3.4:80"},
      {"1.2.3.4", false, true, "64:ff9b::102:304:80"},
      {"::ffff:1.2.3.4", true, true, "1.2.3.4:80"},
      {"64:ff9b::102:304", true, true, "1.2.3.4:80"},
      {"64:ff9b::102:304", false, true, "64:ff9b::102:304:80"},
      {"2001:db8::5", true, false, ""},
      {"2001:db8::5", false, true, "2001:db8::5:80"},
      {"64:ff9b:1::102:304", true, false, ""},  // not the well-known prefix
      {"none", true, false, ""},
      {"none", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + (c.toIpv4 ? " to v4" : " to v6"));
    SocketAddress out = makeSocketAddress("9.9.9.9", 9);
    EXPECT_EQ(convertSocketAddressFamily(makeSocketAddress(c.ip, 80), c.toIpv4, out), c.converted);
    EXPECT_EQ(formatSocketAddress(out), c.result);
  }
  EXPECT_TRUE(hasEmbeddedIpv4(makeSocketAddress("::ffff:10.0.0.1", 0)));
  EXPECT_FALSE(hasEmbeddedIpv4(makeSocketAddress("10.0.0.1", 0)));
}

TEST(SocketAddressTest, PublicIpv4Address) {
  struct Case {
    const char* ip;
    bool withoutGateway;
    bool withGateway;  // gateway 192.168.1.1
  };
  // The RFC 1918 ranges compared as numbers, their edges included.
  const Case cases[] = {
      {"8.8.8.8", true, true},     {"172.32.0.1", true, true},      {"172.15.255.255", true, true},
      {"11.0.0.1", true, true},    {"192.169.0.1", true, true},     {"10.1.1.1", false, true},
      {"10.0.0.5", false, true},   {"10.255.255.255", false, true}, {"172.16.20.1", false, true},
      {"172.16.3.1", false, true}, {"172.31.255.255", false, true}, {"192.168.1.2", false, true},
      {"127.0.0.1", false, false}, {"127.8.9.1", false, false},     {"169.254.3.4", false, false},
      {"0.0.0.0", false, false},   {"1.2.3", false, false},         {"", false, false},
      {"256.1.1.1", false, false}, {"1..2.3", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    EXPECT_EQ(isPublicIpv4Address(c.ip, ""), c.withoutGateway);
    EXPECT_EQ(isPublicIpv4Address(c.ip, "192.168.1.1"), c.withGateway);
  }
  EXPECT_FALSE(isPublicIpv4Address("10.0.0.5", "0.0.0.0"));
  EXPECT_FALSE(isPublicIpv4Address("10.0.0.5", "gateway"));
  EXPECT_FALSE(isPublicIpv4Address("172.16.99999999999999999.1", ""));
}

TEST(AddressTextTest, NormaliseAndSplit) {
  const std::vector<std::pair<std::string, std::string>> normalised = {
      {"192.168.0.7", "192.168.0.7"},
      {"0.0.0.0", ""},
      {"fe80::1%wlan0", "fe80::1"},
      {"::1", "::1"},
      {"host.example", ""},
      {"1.2.3", ""},
      {"999.1.1.1", "999.1.1.1"},
      {"", ""},
      {"%eth0:", ""},
      {"1.2.3.4 ", ""},
  };
  for (const auto& c : normalised) EXPECT_EQ(normalizeIpAddress(c.first), c.second) << c.first;

  EXPECT_EQ(stripZoneSuffix("fe80::1%a%b"), "fe80::1");
  EXPECT_EQ(stripZoneSuffix("plain"), "plain");
  EXPECT_TRUE(isIpLiteral("1..2.3"));
  EXPECT_FALSE(isIpLiteral("0.0.0.0"));
  EXPECT_TRUE(isIpLiteral("::"));
  EXPECT_FALSE(isIpLiteral("localhost"));

  EXPECT_EQ(splitString("a..b", '.'), (Fields{"a", "", "b"}));
  EXPECT_EQ(splitString(".a", '.'), (Fields{"", "a"}));
  EXPECT_EQ(splitString("a.b.", '.'), (Fields{"a", "b"}));
  EXPECT_EQ(splitString("..", '.'), (Fields{"", ""}));
  EXPECT_EQ(splitString("", '.'), Fields{});

  std::set<std::string> seen;
  Fields kept;
  for (const char* text : {"1.2.3.4", "", "0.0.0.0", "::1", "1.2.3.4", "5.6.7.8"}) {
    addAddressIfNew(seen, text, kept);
  }
  EXPECT_EQ(kept, (Fields{"1.2.3.4", "::1", "5.6.7.8"}));
  EXPECT_FALSE(addAddressIfNew(seen, "::1", kept));
}

TEST(AddressTextTest, MaskingAndHosts) {
  struct Case {
    const char* text;
    const char* byDot;
    const char* ipv6;
    const char* address;
  };
  const Case cases[] = {
      {"192.168.1.10", "192.******.10", "192.168.1.10", "192.******.10"},
      {"10.1.2.3:8000", "10.******.3:8000", "10.1.2.3:8000", "10.******.3:8000"},
      {"1.2", "1.2", "1.2", "1.2"},
      {"a..b", "a.******.b", "a..b", "a.******.b"},
      {"", "", "", ""},
      {"[2001:db8::5]:8000", "[2001:db8::5]:8000", "[2001:******:5]:8000", "[2001:******:5]:8000"},
      {"2001:db8::5:8000", "2001:db8::5:8000", "2001:******:8000", "2001:******:8000"},
      {"::1", "::1", ":******:1", ":******:1"},
      {"fe80::1", "fe80::1", "fe80:******:1", "fe80:******:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(maskForLog(c.text, '.'), c.byDot);
    EXPECT_EQ(maskIpv6ForLog(c.text), c.ipv6);
    EXPECT_EQ(maskAddressForLog(c.text), c.address);
  }

  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"10.1.2.3:8000", "10.1.2.3"},
      {"[2001:db8::5]:443", "2001:db8::5"},
      {"2001:db8::5:8000", "2001:db8::5"},
      {":::443", "::"},
      {"example.com", "example.com"},
      {"[::1", "::1"},
      {"", ""},
  };
  for (const auto& c : hosts) EXPECT_EQ(hostOfAddress(c.first), c.second) << c.first;
  // The usual road: a formatted address back to its host.
  EXPECT_EQ(hostOfAddress(formatSocketAddress(makeSocketAddress("2001:db8::9", 80))),
            "2001:db8::9");

  // Socket addresses as log lines show them.
  EXPECT_EQ(maskedAddressText(makeSocketAddress("10.1.2.3", 4000)), "10.******.3:4000");
  EXPECT_EQ(maskedAddressText(makeSocketAddress("2001:db8::1", 443)), "2001:db8::1");
  EXPECT_EQ(maskedAddressText(SocketAddress()), "");
}

TEST(AddressTextTest, TokensKeepOnlyTheirEndsAndOnlyWhenLong) {
  const std::pair<const char*, const char*> cases[] = {{"", "****"},
                                                       {"abc", "****"},
                                                       {"abcdefg", "****"},
                                                       {"abcdefgh", "a****h"},
                                                       {"006aBcDeF0123456789", "0****9"}};
  for (const auto& c : cases) EXPECT_EQ(maskTokenForLog(c.first), c.second) << c.first;
}

TEST(AddressTextTest, LogFunctionsWriteThroughTheProcessLogger) {
  // Nothing installed: the calls do nothing (and must not crash).
  logInfoTwoValues("[ap] %u %u", 1, 2);

  qovix::testing::LogCapture capture(kDefaultLogFilter);
  logInfoTwoValues("[ap] request %u of %u", 3, 7);
  logThreeValues(kLogWarning, "[ap] %s port %u ticket %s", "10.******.3", 8000, "tk");
  logThreeValues(kLogDebug, "[ap] hidden %s %u %s", "a", 1, "b");  // filtered by default
  logInfoTwoValues(nullptr, 1, 2);

  const std::string& content = capture.text();
  EXPECT_NE(content.find("[ap] request 3 of 7"), std::string::npos) << content;
  EXPECT_NE(content.find("[ap] 10.******.3 port 8000 ticket tk"), std::string::npos) << content;
  EXPECT_EQ(content.find("hidden"), std::string::npos) << content;
}

}  // namespace
}  // namespace commons
}  // namespace qovix
