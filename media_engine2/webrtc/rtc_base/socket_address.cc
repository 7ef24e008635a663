#include "media_engine2/webrtc/rtc_base/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace rtc {

HostSocketAddress::HostSocketAddress() = default;

HostSocketAddress::HostSocketAddress(const std::string& host, uint16_t port) : port_(port) {
  SetHostname(host);
}

HostSocketAddress::HostSocketAddress(const IPAddress& ip, uint16_t port) : port_(port) {
  SetIP(ip);
}

HostSocketAddress::HostSocketAddress(const HostSocketAddress&) = default;
HostSocketAddress& HostSocketAddress::operator=(const HostSocketAddress&) = default;
HostSocketAddress::~HostSocketAddress() = default;

void HostSocketAddress::SetHostname(const std::string& host) {
  hostname_ = host;
  IPAddress ip;
  literal_ = IPFromText(host, &ip);
  ip_ = literal_ ? ip : IPAddress();
  scope_id_ = 0;
}

void HostSocketAddress::SetIP(const IPAddress& ip) {
  hostname_.clear();
  literal_ = false;
  ip_ = ip;
  scope_id_ = 0;
}

void HostSocketAddress::SetResolvedIP(const IPAddress& ip) {
  ip_ = ip;
  scope_id_ = 0;
}

bool HostSocketAddress::IsAnyIP() const { return isAnyAddress(ip_); }

bool HostSocketAddress::IsLoopbackIP() const {
  return isLoopbackAddress(ip_) || (IsAnyIP() && hostname_ == "localhost");
}

bool HostSocketAddress::IsUnresolvedIP() const {
  return ip_.family() == 0 && !literal_ && !hostname_.empty();
}

bool HostSocketAddress::IsNil() const { return hostname_.empty() && ip_.family() == 0; }

std::string HostSocketAddress::ToString() const {
  std::string host;
  if (ip_.family() == AF_INET6) {
    host = "[" + ip_.toText() + "]";
  } else if (ip_.family() == AF_INET) {
    host = ip_.toText();
  } else {
    host = hostname_;
  }
  return host + ":" + std::to_string(port_);
}

socklen_t HostSocketAddress::ToSockAddrStorage(sockaddr_storage* storage) const {
  memset(storage, 0, sizeof(*storage));
  if (ip_.family() == AF_INET) {
    sockaddr_in* address = reinterpret_cast<sockaddr_in*>(storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(port_);
    address->sin_addr = ip_.ipv4Bytes();
    return sizeof(sockaddr_in);
  }
  if (ip_.family() == AF_INET6) {
    sockaddr_in6* address = reinterpret_cast<sockaddr_in6*>(storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(port_);
    address->sin6_addr = ip_.ipv6Bytes();
    address->sin6_scope_id = static_cast<uint32_t>(scope_id_);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

bool HostSocketAddress::operator==(const HostSocketAddress& other) const {
  return hostname_ == other.hostname_ && ip_ == other.ip_ && port_ == other.port_ &&
         scope_id_ == other.scope_id_ && literal_ == other.literal_;
}

bool FromSockAddrStorage(const sockaddr_storage& storage, HostSocketAddress* out) {
  if (storage.ss_family == AF_INET6) {
    const sockaddr_in6* address = reinterpret_cast<const sockaddr_in6*>(&storage);
    HostSocketAddress result(IPAddress(address->sin6_addr), ntohs(address->sin6_port));
    result.SetScopeId(static_cast<int>(address->sin6_scope_id));
    *out = result;
    return true;
  }
  if (storage.ss_family == AF_INET) {
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(&storage);
    *out = HostSocketAddress(IPAddress(address->sin_addr), ntohs(address->sin_port));
    return true;
  }
  return false;
}

bool FromSockAddr(const sockaddr_storage& storage, socklen_t length, HostSocketAddress* out) {
  if (length > sizeof(storage)) return false;
  if (storage.ss_family == AF_INET6 && length < sizeof(sockaddr_in6)) return false;
  if (storage.ss_family == AF_INET && length < sizeof(sockaddr_in)) return false;
  return FromSockAddrStorage(storage, out);
}

}  // namespace rtc
