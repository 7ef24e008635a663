#ifndef SEK_SDK_SRC_UTILS_ADDRESS_SOCKET_ADDRESS_H_
#define SEK_SDK_SRC_UTILS_ADDRESS_SOCKET_ADDRESS_H_

// Socket addresses: the 28-byte system form (SocketAddress, this header) and
// the text functions of the network-facing code (address_text.h: recognising
// and formatting IPv4 and IPv6 addresses). Values with no shared state; any
// thread.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qovix {
namespace commons {

// A 28-byte socket address holding an IPv4 address (family AF_INET, 2), an
// IPv6 address (AF_INET6, 10, with flow word and scope) or nothing (family
// 0). The port is kept in network byte order, as the system wants it.
// Addresses compare by family, port and address.
class SocketAddress {
 public:
  SocketAddress();
  // Copies a system address of family AF_INET or AF_INET6 when `length`
  // covers it; anything else gives the empty address.
  static SocketAddress fromSockaddr(const struct sockaddr* address, size_t length);

  uint16_t family() const { return addr_.any.sa_family; }
  bool isIpv4() const { return family() == AF_INET; }
  bool isIpv6() const { return family() == AF_INET6; }
  bool isEmpty() const { return !isIpv4() && !isIpv6(); }
  // In host byte order; 0 for the empty address.
  uint16_t port() const;
  // Stores the port (host order given) for IPv4 and IPv6; nothing otherwise.
  void setPort(uint16_t port);
  // The system address length: 16 for IPv4, 28 for IPv6, 0 otherwise.
  socklen_t length() const;

  const struct sockaddr* asSockaddr() const { return &addr_.any; }
  struct sockaddr* asSockaddr() {
    return &addr_.any;
  }
  const sockaddr_in& ipv4() const { return addr_.in4; }
  sockaddr_in& ipv4() { return addr_.in4; }
  const sockaddr_in6& ipv6() const { return addr_.in6; }
  sockaddr_in6& ipv6() { return addr_.in6; }

  bool operator==(const SocketAddress& other) const;
  bool operator!=(const SocketAddress& other) const { return !(*this == other); }
  // A strict order (family, address, port) for ordered containers.
  bool operator<(const SocketAddress& other) const;

 private:
  union {
    struct sockaddr any;
    sockaddr_in in4;
    sockaddr_in6 in6;
  } addr_;
};

static_assert(sizeof(SocketAddress) == 28, "SocketAddress must stay the 28-byte system address");

// `ip` holding ':' is parsed as IPv6; a dotted quad other than "0.0.0.0" as
// IPv4; anything else, or a text that does not parse, gives the empty
// address. `port` is in host order.
SocketAddress makeSocketAddress(const std::string& ip, uint16_t port);

// "%s:%u" (IP text, port in host order) for IPv4 and IPv6, without brackets,
// so an IPv6 result holds several ':'; "" for other families.
std::string formatSocketAddress(const SocketAddress& address);

// The IP text without port: "" for other families and for the all-zero
// IPv4 or IPv6 address.
std::string sockaddrToIpText(const SocketAddress& address);

// The IPv6 text without port, brackets or zone; "" for other families and
// for the all-zero address (::).
std::string ipv6SockaddrToText(const SocketAddress& address);

// True for an IPv6 address under ::ffff:0:0/96 (IPv4-mapped) or
// 64:ff9b::/96 (NAT64 well-known prefix), whose last 4 bytes are IPv4.
bool hasEmbeddedIpv4(const SocketAddress& address);

// Towards IPv4: an IPv4 address unchanged; an address with embedded IPv4
// (above) becomes that IPv4 address. Towards IPv6: an IPv4 address becomes
// 64:ff9b:: plus its 4 bytes; an IPv6 address unchanged. The port is kept.
// Anything else gives false and the empty address in `out`.
bool convertSocketAddressFamily(const SocketAddress& address, bool toIpv4, SocketAddress& out);

// Whether a network's IPv4 address (dotted text) is usable on its own: false
// for anything but four numbers of 0-255, for 0.0.0.0, loopback 127/8 and
// link-local 169.254/16; a private address (10/8, 172.16/12, 192.168/16)
// counts only with a dotted-quad gateway other than "0.0.0.0"; all others
// count.
bool isPublicIpv4Address(const std::string& ipv4, const std::string& ipv4Gateway);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_ADDRESS_SOCKET_ADDRESS_H_
