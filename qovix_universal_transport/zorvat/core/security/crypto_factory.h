#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_FACTORY_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_FACTORY_H_

// The transport's security: packet crypters by tag (crypter.h; AES-GCM in
// aes_gcm_crypter.h over aead_crypter.h, the legacy AES-128-CBC in
// taes_crypter.h), key exchanges (key_exchange.h: P-256 over BoringSSL or our
// own p256_curve.h, the legacy B-163 one in b163_curve.h), key derivation
// (key_derivation.h), the handshake message (crypto_handshake_message.h),
// certificates and proofs (certificate_utils.h, cert_compressor.h, proof.h) and
// the policy that allows legacy crypto (crypto_policy.h).
//
// Crypters by AEAD tag and key exchanges by method tag. The legacy "TAES"
// and "TIDH" come only under a policy that allows legacy crypto; refused or
// unknown tags give null (or an empty key) after a misuse line.
//
//   auto exchange = CreateKeyExchange(kTagP256, DefaultRandomGenerator(), policy);

#include <memory>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/crypter.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_policy.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"

namespace qovix {
namespace zorvat {

std::unique_ptr<Encrypter> CreateEncrypter(Tag aead, const CryptoPolicy& policy);
std::unique_ptr<Decrypter> CreateDecrypter(Tag aead, const CryptoPolicy& policy);

// With a fresh private key from `random`.
std::unique_ptr<KeyExchange> CreateKeyExchange(Tag method, RandomGenerator* random,
                                               const CryptoPolicy& policy);
// Over a stored private key; null when the key is refused.
std::unique_ptr<KeyExchange> CreateKeyExchangeWithKey(Tag method, std::string_view private_key,
                                                      const CryptoPolicy& policy);
SecretBuffer NewKeyExchangePrivateKey(Tag method, RandomGenerator* random,
                                      const CryptoPolicy& policy);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_FACTORY_H_
