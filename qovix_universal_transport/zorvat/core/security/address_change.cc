#include "qovix_universal_transport/zorvat/core/security/address_change.h"

#include <netinet/in.h>

#include <cstring>

namespace qovix {
namespace zorvat {

AddressChangeType DetermineAddressChangeType(const ConnectionKey& old_key,
                                             const ConnectionKey& new_key) {
  if (old_key == new_key) return AddressChangeType::kNoChange;
  const bool old_ipv4 = old_key.AddressFamily() == ConnectionKey::kFamilyIpv4;
  const bool new_ipv4 = new_key.AddressFamily() == ConnectionKey::kFamilyIpv4;
  if (old_ipv4 && !new_ipv4) return AddressChangeType::kIpv4ToIpv6Change;
  if (!old_ipv4) {
    return new_ipv4 ? AddressChangeType::kIpv6ToIpv4Change : AddressChangeType::kIpv6ToIpv6Change;
  }
  // Network order: byte 0 is the first of the dotted text.
  uint8_t old_bytes[4];
  uint8_t new_bytes[4];
  std::memcpy(old_bytes, &old_key.address().ipv4().sin_addr, 4);
  std::memcpy(new_bytes, &new_key.address().ipv4().sin_addr, 4);
  if (std::memcmp(old_bytes, new_bytes, 4) == 0) return AddressChangeType::kPortChange;
  if (std::memcmp(old_bytes, new_bytes, 3) == 0) return AddressChangeType::kIpv4SubnetChange;
  return AddressChangeType::kIpv4ToIpv4Change;
}

}  // namespace zorvat
}  // namespace qovix
