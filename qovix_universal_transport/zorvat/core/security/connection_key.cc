#include "qovix_universal_transport/zorvat/core/security/connection_key.h"

#include <cstring>

namespace qovix {
namespace zorvat {
namespace {

uint32_t HashConnectionId(uint64_t connection_id) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(connection_id >> (8 * i));
  return MurmurHash2(bytes, sizeof(bytes), 0);
}

// Covers exactly what equality compares, so that equal addresses hash alike.
uint32_t HashSocketAddress(const SocketAddress& address) {
  if (address.isIpv4()) {
    uint8_t bytes[6];
    memcpy(bytes, &address.ipv4().sin_addr, 4);
    memcpy(bytes + 4, &address.ipv4().sin_port, 2);
    return MurmurHash2(bytes, sizeof(bytes), AF_INET);
  }
  if (address.isIpv6()) {
    uint8_t bytes[22];
    memcpy(bytes, &address.ipv6().sin6_flowinfo, 4);
    memcpy(bytes + 4, &address.ipv6().sin6_addr, 16);
    memcpy(bytes + 20, &address.ipv6().sin6_port, 2);
    return MurmurHash2(bytes, sizeof(bytes), AF_INET6);
  }
  const uint16_t family = address.family();
  return MurmurHash2(&family, sizeof(family), 0);
}

}  // namespace

uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed) {
  constexpr uint32_t m = 0x5BD1E995;
  constexpr int r = 24;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    uint32_t k = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    bytes += 4;
    length -= 4;
  }
  switch (length) {
    case 3:
      h ^= static_cast<uint32_t>(bytes[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(bytes[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= bytes[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

ConnectionKey ConnectionKey::FromSocketAddress(const SocketAddress& address) {
  ConnectionKey key;
  key.kind_ = kSocketAddress;
  key.address_ = address;
  return key;
}

ConnectionKey ConnectionKey::FromConnectionId(uint64_t connection_id) {
  ConnectionKey key;
  key.connection_id_ = connection_id;
  return key;
}

bool ConnectionKey::operator==(const ConnectionKey& other) const {
  if (kind_ != other.kind_) return false;
  if (kind_ == kConnectionId) return connection_id_ == other.connection_id_;
  if (address_.family() != other.address_.family()) return false;
  if (address_.isIpv4()) {
    return address_.ipv4().sin_port == other.address_.ipv4().sin_port &&
           memcmp(&address_.ipv4().sin_addr, &other.address_.ipv4().sin_addr, 4) == 0;
  }
  if (address_.isIpv6()) {
    return address_.ipv6().sin6_port == other.address_.ipv6().sin6_port &&
           address_.ipv6().sin6_flowinfo == other.address_.ipv6().sin6_flowinfo &&
           memcmp(&address_.ipv6().sin6_addr, &other.address_.ipv6().sin6_addr, 16) == 0;
  }
  return true;
}

uint32_t ConnectionKey::Hash() const {
  return kind_ == kConnectionId ? HashConnectionId(connection_id_) : HashSocketAddress(address_);
}

std::string ConnectionKey::ToString() const {
  if (kind_ == kConnectionId) return std::to_string(connection_id_);
  return commons::formatSocketAddress(address_);
}

int ConnectionKey::AddressFamily() const {
  if (kind_ == kConnectionId) return kFamilyNone;
  if (address_.isIpv4()) return kFamilyIpv4;
  if (address_.isIpv6()) return kFamilyIpv6;
  return kFamilyOther;
}

uint16_t ConnectionKey::Port() const { return kind_ == kConnectionId ? 0 : address_.port(); }

DispatchKey DispatchKey::FromConnectionId(uint64_t connection_id) {
  DispatchKey key;
  key.connection_id_ = connection_id;
  return key;
}

DispatchKey DispatchKey::FromSource(const ConnectionKey& source) {
  DispatchKey key;
  key.kind_ = kSource;
  key.source_ = source;
  return key;
}

bool DispatchKey::operator==(const DispatchKey& other) const {
  if (kind_ != other.kind_) return false;
  return kind_ == kConnectionId ? connection_id_ == other.connection_id_ : source_ == other.source_;
}

uint32_t DispatchKey::Hash() const {
  return kind_ == kConnectionId ? HashConnectionId(connection_id_) : source_.Hash();
}

std::string DispatchKey::ToString() const {
  return kind_ == kConnectionId ? std::to_string(connection_id_) : source_.ToString();
}

}  // namespace zorvat
}  // namespace qovix
