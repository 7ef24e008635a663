#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_FACTORY_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CRYPTO_FACTORY_H_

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
