#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_ADDRESS_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_ADDRESS_H_

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "media_engine2/webrtc/rtc_base/ip_address.h"

namespace rtc {

// A socket address of the media engine: a host name and/or an IP, a port in
// host order and an IPv6 scope. An address made from a host name text that
// is an IP literal carries both and is marked literal.
class HostSocketAddress {
 public:
  HostSocketAddress();
  // `host` is a host name or an IP text.
  HostSocketAddress(const std::string& host, uint16_t port);
  HostSocketAddress(const IPAddress& ip, uint16_t port);
  HostSocketAddress(const HostSocketAddress&);
  HostSocketAddress& operator=(const HostSocketAddress&);
  ~HostSocketAddress();

  const std::string& hostname() const { return hostname_; }
  const IPAddress& ipaddr() const { return ip_; }
  int family() const { return ip_.family(); }
  uint16_t port() const { return port_; }
  int scope_id() const { return scope_id_; }
  bool literal() const { return literal_; }

  // Replaces the host name (an IP text also sets the IP).
  void SetHostname(const std::string& host);
  // Sets the IP, clearing the host name and the literal flag.
  void SetIP(const IPAddress& ip);
  // Sets the IP found for the host name, keeping the name.
  void SetResolvedIP(const IPAddress& ip);
  void SetPort(uint16_t port) { port_ = port; }
  void SetScopeId(int scope_id) { scope_id_ = scope_id; }

  bool IsAnyIP() const;
  // A loopback IP, or the any-IP with the host name "localhost".
  bool IsLoopbackIP() const;
  // A host name without a known IP.
  bool IsUnresolvedIP() const;
  // No host name and no IP.
  bool IsNil() const;

  // "ip:port" ("[ip]:port" for IPv6); the host name when there is no IP.
  std::string ToString() const;

  // Fills `storage` (cleared first) and answers its length: 16 for IPv4, 28
  // for IPv6, 0 for any other family.
  socklen_t ToSockAddrStorage(sockaddr_storage* storage) const;

  bool operator==(const HostSocketAddress& other) const;
  bool operator!=(const HostSocketAddress& other) const { return !(*this == other); }

 private:
  std::string hostname_;
  IPAddress ip_;
  uint16_t port_ = 0;
  int scope_id_ = 0;
  bool literal_ = false;
};

// Reads an IPv4 or IPv6 socket address into `out` (host name cleared). False,
// with `out` unchanged, for any other family.
bool FromSockAddrStorage(const sockaddr_storage& storage, HostSocketAddress* out);

// Like FromSockAddrStorage, for an address the kernel returned with its
// length: also false when `length` is too short for the family.
bool FromSockAddr(const sockaddr_storage& storage, socklen_t length, HostSocketAddress* out);

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SOCKET_ADDRESS_H_
