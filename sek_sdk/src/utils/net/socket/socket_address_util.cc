#include "sek_sdk/src/utils/net/socket/socket_address_util.h"

#include <cstring>

namespace qovix {
namespace commons {

int addressFamily(const SocketAddress& address) {
  return address.isIpv4() ? AF_INET : address.isIpv6() ? AF_INET6 : 0;
}

socklen_t toSockaddr(const SocketAddress& address, sockaddr_storage* out) {
  memset(out, 0, sizeof(*out));
  socklen_t length = address.length();
  if (length > 0)
    memcpy(out, address.asSockaddr(), length);
  else
    out->ss_family = address.family();
  return length;
}

bool sameEndpoint(const SocketAddress& a, const SocketAddress& b) {
  if (a.family() != b.family()) return false;
  if (a.isIpv4()) {
    return a.ipv4().sin_port == b.ipv4().sin_port &&
           a.ipv4().sin_addr.s_addr == b.ipv4().sin_addr.s_addr;
  }
  if (a.isIpv6()) {
    return a.ipv6().sin6_port == b.ipv6().sin6_port &&
           a.ipv6().sin6_flowinfo == b.ipv6().sin6_flowinfo &&
           memcmp(&a.ipv6().sin6_addr, &b.ipv6().sin6_addr, sizeof(in6_addr)) == 0;
  }
  return true;
}

}  // namespace commons
}  // namespace qovix
