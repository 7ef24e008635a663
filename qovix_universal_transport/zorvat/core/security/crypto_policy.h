#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_POLICY_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_POLICY_H_

// Which of the transport's algorithms the factories and the server's pools
// may hand out. The legacy pair - the crypter "TAES" (AES-CBC, no
// authentication) and the key exchange "TIDH" (B-163, no side-channel
// measures) - is off unless the application's own configuration turns it on
// for peers that speak nothing else. Nothing a peer or a server sends, and no
// fallback, may set it.
//
//   CryptoPolicy policy;                  // AESG with P256 or MECC only
//   policy.allow_legacy = app_settings.legacy_transport_crypto;
//   auto encrypter = CreateEncrypter(kTagTAES, policy);   // null unless allowed

#include <vector>

#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"

namespace qovix {
namespace zorvat {

struct CryptoPolicy {
  bool allow_legacy = false;
};

// Whether `policy` admits TAES and TIDH. The first time it does in the
// process, writes one warning that weak transport crypto is on.
bool LegacyCryptoAllowed(const CryptoPolicy& policy);

// The AEAD tags a server offers: "TAES" then "AESG" with legacy crypto,
// "AESG" alone without.
const std::vector<Tag>& SupportedAeads(const CryptoPolicy& policy);
// The key exchange methods of a server's key sets: "TIDH", "MECC", "P256"
// with legacy crypto, "MECC", "P256" without.
const std::vector<Tag>& KeyExchangeMethods(const CryptoPolicy& policy);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_POLICY_H_
