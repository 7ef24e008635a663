#include "qovix_universal_transport/zorvat/core/security/key_derivation.h"

#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"
#include "qovix_universal_transport/zorvat/core/security/sha224.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr char kDiversificationLabel[] = "QUIC key diversification";

}  // namespace

void DeriveDiversifiedKey(std::string_view key, std::string_view nonce_prefix,
                          const DiversificationNonce& nonce, size_t key_length,
                          size_t prefix_length, std::string* new_key,
                          std::string* new_nonce_prefix) {
  WipeString(new_key);
  WipeString(new_nonce_prefix);
  std::string secret;
  secret.reserve(key.size() + nonce_prefix.size());
  secret.append(key);
  secret.append(nonce_prefix);
  // Only the server's side of the material is derived; its layout is the
  // server write key, the server write IV, then the server's
  // header-protection key (unused here).
  std::string material(2 * key_length + prefix_length, '\0');
  const bool derived = HkdfSha224(reinterpret_cast<uint8_t*>(material.data()), material.size(),
                                  secret.data(), secret.size(), nonce.data(), nonce.size(),
                                  kDiversificationLabel, sizeof(kDiversificationLabel) - 1);
  if (derived) {
    new_key->assign(material, 0, key_length);
    new_nonce_prefix->assign(material, key_length, prefix_length);
  }
  WipeString(&material);
  WipeString(&secret);
}

}  // namespace zorvat
}  // namespace qovix
