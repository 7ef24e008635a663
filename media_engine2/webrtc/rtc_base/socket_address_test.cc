#include "media_engine2/webrtc/rtc_base/socket_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ip_address.h"

namespace rtc {
namespace {

IPAddress Ip(const std::string& text) {
  IPAddress address;
  EXPECT_TRUE(IPFromText(text, &address)) << text;
  return address;
}

TEST(HostSocketAddressTest, HostNamesAndIPs) {
  const HostSocketAddress nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_FALSE(nil.IsUnresolvedIP());

  const HostSocketAddress named("localhost", 80);
  EXPECT_TRUE(named.IsUnresolvedIP());
  EXPECT_EQ(named.family(), 0);
  EXPECT_FALSE(named.literal());

  const HostSocketAddress literal("127.0.0.1", 80);
  EXPECT_FALSE(literal.IsUnresolvedIP());
  EXPECT_TRUE(literal.literal());
  EXPECT_EQ(literal.ipaddr(), Ip("127.0.0.1"));
  EXPECT_EQ(literal.ToString(), "127.0.0.1:80");

  HostSocketAddress resolved = named;
  resolved.SetResolvedIP(Ip("127.0.0.1"));
  EXPECT_EQ(resolved.hostname(), "localhost");
  EXPECT_FALSE(resolved.IsUnresolvedIP());
  resolved.SetIP(Ip("::1"));
  EXPECT_EQ(resolved.hostname(), "");
  EXPECT_EQ(resolved.ToString(), "[::1]:80");

  EXPECT_TRUE(HostSocketAddress(Ip("::ffff:0.0.0.0"), 1).IsAnyIP());
  EXPECT_FALSE(HostSocketAddress(Ip("0.0.0.0"), 1).IsLoopbackIP());
  // The any-IP counts as loopback only under the name "localhost".
  HostSocketAddress any_localhost("localhost", 1);
  any_localhost.SetResolvedIP(Ip("0.0.0.0"));
  EXPECT_TRUE(any_localhost.IsLoopbackIP());
  EXPECT_TRUE(HostSocketAddress(Ip("127.3.2.1"), 1).IsLoopbackIP());
}

TEST(HostSocketAddressTest, SockAddrRoundTrips) {
  sockaddr_storage storage;
  HostSocketAddress v4(Ip("127.0.0.1"), 4242);
  ASSERT_EQ(v4.ToSockAddrStorage(&storage), sizeof(sockaddr_in));
  const sockaddr_in* in4 = reinterpret_cast<const sockaddr_in*>(&storage);
  EXPECT_EQ(in4->sin_family, AF_INET);
  EXPECT_EQ(ntohs(in4->sin_port), 4242);
  HostSocketAddress back;
  ASSERT_TRUE(FromSockAddrStorage(storage, &back));
  EXPECT_EQ(back, v4);

  HostSocketAddress v6(Ip("fe80::1"), 5000);
  v6.SetScopeId(3);
  ASSERT_EQ(v6.ToSockAddrStorage(&storage), sizeof(sockaddr_in6));
  ASSERT_TRUE(FromSockAddrStorage(storage, &back));
  EXPECT_EQ(back, v6);
  EXPECT_EQ(back.scope_id(), 3);
  EXPECT_FALSE(FromSockAddr(storage, sizeof(sockaddr_in6) - 1, &back));

  // A name without IP has no socket address; other families are refused.
  EXPECT_EQ(HostSocketAddress("localhost", 1).ToSockAddrStorage(&storage), 0u);
  storage.ss_family = AF_UNIX;
  HostSocketAddress kept = v4;
  EXPECT_FALSE(FromSockAddrStorage(storage, &kept));
  EXPECT_EQ(kept, v4);
}

}  // namespace
}  // namespace rtc
