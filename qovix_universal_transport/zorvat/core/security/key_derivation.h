#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_KEY_DERIVATION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_KEY_DERIVATION_H_

// Key derivation of the transport's packet crypters.

#include <cstddef>
#include <string>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/crypter.h"

namespace qovix {
namespace zorvat {

// The key and nonce prefix a decrypter keyed with a preliminary key moves to
// once the server's diversification nonce arrives: HKDF-SHA-224 keyed with
// the key followed by the prefix, over the nonce, with the info "QUIC key
// diversification"; the new key is the material's server write key and the
// new prefix its server write IV. Both outputs are empty when HKDF fails.
void DeriveDiversifiedKey(std::string_view key, std::string_view nonce_prefix,
                          const DiversificationNonce& nonce, size_t key_length,
                          size_t prefix_length, std::string* new_key,
                          std::string* new_nonce_prefix);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_KEY_DERIVATION_H_
