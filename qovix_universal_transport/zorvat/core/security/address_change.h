#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_ADDRESS_CHANGE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_ADDRESS_CHANGE_H_

// Classifies how a peer's address changed when its connection migrated.
//
//   AddressChangeType change = DetermineAddressChangeType(old_peer, new_peer);
//   if (!KeepsPathState(change)) ResetPathState();

#include "qovix_universal_transport/zorvat/core/security/connection_key.h"
#include "qovix_universal_transport/zorvat/core/transport_names.h"

namespace qovix {
namespace zorvat {

// Equal keys: NO_CHANGE. Both IPv4: PORT_CHANGE for the same address,
// IPV4_SUBNET_CHANGE when the first three bytes agree (the same /24),
// otherwise IPV4_TO_IPV4_CHANGE. Any change involving a key that is not IPv4
// is one of the IPv6 kinds, a port change between two IPv6 keys included.
AddressChangeType DetermineAddressChangeType(const ConnectionKey& old_key,
                                             const ConnectionKey& new_key);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_ADDRESS_CHANGE_H_
