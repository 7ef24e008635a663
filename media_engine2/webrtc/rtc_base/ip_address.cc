#include "media_engine2/webrtc/rtc_base/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace rtc {

IPAddress::IPAddress() = default;

IPAddress::IPAddress(const in_addr& ip4) : family_(AF_INET) { memcpy(bytes_, &ip4, sizeof(ip4)); }

IPAddress::IPAddress(const in6_addr& ip6) : family_(AF_INET6) { memcpy(bytes_, &ip6, sizeof(ip6)); }

IPAddress::IPAddress(uint32_t ip4_host_order) : family_(AF_INET) {
  const uint32_t network = htonl(ip4_host_order);
  memcpy(bytes_, &network, sizeof(network));
}

IPAddress::~IPAddress() = default;

std::string IPAddress::toText() const {
  if (family_ != AF_INET && family_ != AF_INET6) return std::string();
  char buffer[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family_, bytes_, buffer, sizeof(buffer)) == nullptr) return std::string();
  return buffer;
}

in_addr IPAddress::ipv4Bytes() const {
  in_addr address;
  memcpy(&address, bytes_, sizeof(address));
  return address;
}

in6_addr IPAddress::ipv6Bytes() const {
  in6_addr address;
  memcpy(&address, bytes_, sizeof(address));
  return address;
}

bool IPAddress::operator<(const IPAddress& other) const {
  if (family_ != other.family_) {
    // Unspecified (0) < AF_INET (2) < AF_INET6 (10).
    return family_ < other.family_;
  }
  if (family_ == AF_INET) {
    return ntohl(ipv4Bytes().s_addr) < ntohl(other.ipv4Bytes().s_addr);
  }
  if (family_ == AF_INET6) return memcmp(bytes_, other.bytes_, sizeof(bytes_)) < 0;
  return false;
}

bool IPAddress::operator==(const IPAddress& other) const {
  return family_ == other.family_ && memcmp(bytes_, other.bytes_, sizeof(bytes_)) == 0;
}

bool IPFromText(const std::string& text, IPAddress* out) {
  in_addr ip4;
  if (inet_pton(AF_INET, text.c_str(), &ip4) == 1) {
    *out = IPAddress(ip4);
    return true;
  }
  in6_addr ip6;
  if (inet_pton(AF_INET6, text.c_str(), &ip6) == 1) {
    *out = IPAddress(ip6);
    return true;
  }
  return false;
}

bool isAnyAddress(const IPAddress& address) {
  if (address.family() == AF_INET) return address.ipv4Bytes().s_addr == INADDR_ANY;
  if (address.family() == AF_INET6) {
    const in6_addr ip6 = address.ipv6Bytes();
    if (IN6_IS_ADDR_UNSPECIFIED(&ip6)) return true;
    static const uint8_t kMappedAny[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    return memcmp(&ip6, kMappedAny, sizeof(kMappedAny)) == 0;
  }
  return false;
}

bool isLoopbackAddress(const IPAddress& address) {
  if (address.family() == AF_INET) return (ntohl(address.ipv4Bytes().s_addr) >> 24) == 127;
  if (address.family() == AF_INET6) {
    const in6_addr ip6 = address.ipv6Bytes();
    return IN6_IS_ADDR_LOOPBACK(&ip6);
  }
  return false;
}

IPAddress anyAddressOf(int family) {
  if (family == AF_INET) return IPAddress(static_cast<uint32_t>(INADDR_ANY));
  if (family == AF_INET6) return IPAddress(in6addr_any);
  return IPAddress();
}

bool addressFromResolverEntry(const addrinfo* entry, IPAddress* out) {
  if (entry == nullptr || entry->ai_addr == nullptr) return false;
  // The entry's own length says how much of the socket address is there.
  if (entry->ai_addr->sa_family == AF_INET6) {
    if (entry->ai_addrlen < sizeof(sockaddr_in6)) return false;
    sockaddr_in6 address;
    memcpy(&address, entry->ai_addr, sizeof(address));
    *out = IPAddress(address.sin6_addr);
    return true;
  }
  if (entry->ai_addr->sa_family == AF_INET) {
    if (entry->ai_addrlen < sizeof(sockaddr_in)) return false;
    sockaddr_in address;
    memcpy(&address, entry->ai_addr, sizeof(address));
    *out = IPAddress(address.sin_addr);
    return true;
  }
  return false;
}

int ResolveHostname(const std::string& hostname, int family, std::vector<IPAddress>* addresses) {
  if (addresses == nullptr) return -1;
  addresses->clear();
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = family;
  addrinfo* result = nullptr;
  const int error = getaddrinfo(hostname.c_str(), nullptr, &hints, &result);
  if (error != 0) return error;
  for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (family != AF_UNSPEC && entry->ai_family != family) continue;
    IPAddress address;
    if (addressFromResolverEntry(entry, &address)) addresses->push_back(address);
  }
  freeaddrinfo(result);
  return 0;
}

}  // namespace rtc
