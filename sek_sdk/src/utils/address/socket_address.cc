#include "sek_sdk/src/utils/address/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "sek_sdk/src/utils/address/address_text.h"

namespace qovix {
namespace commons {
namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
constexpr uint8_t kNat64Prefix[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

bool allZero(const void* bytes, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

SocketAddress::SocketAddress() { std::memset(&addr_, 0, sizeof(addr_)); }

SocketAddress SocketAddress::fromSockaddr(const struct sockaddr* address, size_t length) {
  SocketAddress result;
  if (address == nullptr) return result;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    std::memcpy(&result.addr_.in4, address, sizeof(sockaddr_in));
  } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    std::memcpy(&result.addr_.in6, address, sizeof(sockaddr_in6));
  }
  return result;
}

uint16_t SocketAddress::port() const {
  if (isIpv4()) return ntohs(addr_.in4.sin_port);
  if (isIpv6()) return ntohs(addr_.in6.sin6_port);
  return 0;
}

void SocketAddress::setPort(uint16_t port) {
  if (isIpv4()) addr_.in4.sin_port = htons(port);
  if (isIpv6()) addr_.in6.sin6_port = htons(port);
}

socklen_t SocketAddress::length() const {
  if (isIpv4()) return sizeof(sockaddr_in);
  if (isIpv6()) return sizeof(sockaddr_in6);
  return 0;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  if (family() != other.family()) return false;
  if (isIpv4()) {
    return addr_.in4.sin_port == other.addr_.in4.sin_port &&
           addr_.in4.sin_addr.s_addr == other.addr_.in4.sin_addr.s_addr;
  }
  if (isIpv6()) {
    return addr_.in6.sin6_port == other.addr_.in6.sin6_port &&
           std::memcmp(&addr_.in6.sin6_addr, &other.addr_.in6.sin6_addr, sizeof(in6_addr)) == 0;
  }
  return true;
}

bool SocketAddress::operator<(const SocketAddress& other) const {
  if (family() != other.family()) return family() < other.family();
  int order = 0;
  if (isIpv4()) {
    order = std::memcmp(&addr_.in4.sin_addr, &other.addr_.in4.sin_addr, sizeof(in_addr));
  } else if (isIpv6()) {
    order = std::memcmp(&addr_.in6.sin6_addr, &other.addr_.in6.sin6_addr, sizeof(in6_addr));
  } else {
    return false;
  }
  if (order != 0) return order < 0;
  return port() < other.port();
}

SocketAddress makeSocketAddress(const std::string& ip, uint16_t port) {
  SocketAddress address;
  if (ip.empty()) return address;
  if (ip.find(':') != std::string::npos) {
    sockaddr_in6& in6 = address.ipv6();
    if (inet_pton(AF_INET6, ip.c_str(), &in6.sin6_addr) == 1) {
      in6.sin6_family = AF_INET6;
      in6.sin6_port = htons(port);
    } else {
      in6 = sockaddr_in6();
    }
    return address;
  }
  if (isDottedQuad(ip) && ip != "0.0.0.0") {
    sockaddr_in& in4 = address.ipv4();
    if (inet_pton(AF_INET, ip.c_str(), &in4.sin_addr) == 1) {
      in4.sin_family = AF_INET;
      in4.sin_port = htons(port);
    } else {
      in4 = sockaddr_in();
    }
  }
  return address;
}

std::string formatSocketAddress(const SocketAddress& address) {
  char ip[INET6_ADDRSTRLEN] = {0};
  if (address.isIpv6()) {
    if (inet_ntop(AF_INET6, &address.ipv6().sin6_addr, ip, sizeof(ip)) == nullptr)
      return std::string();
  } else if (address.isIpv4()) {
    if (inet_ntop(AF_INET, &address.ipv4().sin_addr, ip, sizeof(ip)) == nullptr)
      return std::string();
  } else {
    return std::string();
  }
  return std::string(ip) + ":" + std::to_string(address.port());
}

std::string ipv6SockaddrToText(const SocketAddress& address) {
  if (!address.isIpv6() || allZero(&address.ipv6().sin6_addr, sizeof(in6_addr)))
    return std::string();
  char ip[INET6_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET6, &address.ipv6().sin6_addr, ip, sizeof(ip)) == nullptr)
    return std::string();
  return ip;
}

std::string sockaddrToIpText(const SocketAddress& address) {
  if (address.isIpv6()) return ipv6SockaddrToText(address);
  if (!address.isIpv4() || address.ipv4().sin_addr.s_addr == 0) return std::string();
  char ip[INET_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET, &address.ipv4().sin_addr, ip, sizeof(ip)) == nullptr) return std::string();
  return ip;
}

bool hasEmbeddedIpv4(const SocketAddress& address) {
  if (!address.isIpv6()) return false;
  const uint8_t* bytes = address.ipv6().sin6_addr.s6_addr;
  return std::memcmp(bytes, kMappedPrefix, 12) == 0 || std::memcmp(bytes, kNat64Prefix, 12) == 0;
}

bool convertSocketAddressFamily(const SocketAddress& address, bool toIpv4, SocketAddress& out) {
  SocketAddress result;
  bool converted = false;
  if (toIpv4) {
    if (address.isIpv4()) {
      result = address;
      converted = true;
    } else if (hasEmbeddedIpv4(address)) {
      sockaddr_in& in4 = result.ipv4();
      in4.sin_family = AF_INET;
      in4.sin_port = address.ipv6().sin6_port;
      std::memcpy(&in4.sin_addr, address.ipv6().sin6_addr.s6_addr + 12, 4);
      converted = true;
    }
  } else {
    if (address.isIpv6()) {
      result = address;
      converted = true;
    } else if (address.isIpv4()) {
      sockaddr_in6& in6 = result.ipv6();
      in6.sin6_family = AF_INET6;
      in6.sin6_port = address.ipv4().sin_port;
      std::memcpy(in6.sin6_addr.s6_addr, kNat64Prefix, 12);
      std::memcpy(in6.sin6_addr.s6_addr + 12, &address.ipv4().sin_addr, 4);
      converted = true;
    }
  }
  out = result;
  return converted;
}

bool isPublicIpv4Address(const std::string& ipv4, const std::string& ipv4Gateway) {
  in_addr parsed{};
  // inet_pton takes exactly four decimal numbers of 0-255, which a dotted
  // quad of the isDottedQuad kind need not be.
  if (!isDottedQuad(ipv4) || inet_pton(AF_INET, ipv4.c_str(), &parsed) != 1) return false;
  const uint32_t value = ntohl(parsed.s_addr);
  if (value == 0) return false;
  // Loopback 127/8 and link-local 169.254/16 are never usable.
  if ((value >> 24) == 127 || (value >> 16) == 0xA9FE) return false;
  // RFC 1918: 10/8, 172.16/12, 192.168/16.
  const bool isPrivate = (value >> 24) == 10 || (value >> 20) == 0xAC1 || (value >> 16) == 0xC0A8;
  if (!isPrivate) return true;
  // A private address counts only when the network has a gateway.
  return isDottedQuad(ipv4Gateway) && ipv4Gateway != "0.0.0.0";
}

}  // namespace commons
}  // namespace qovix
