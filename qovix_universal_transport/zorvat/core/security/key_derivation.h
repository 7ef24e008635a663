#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_KEY_DERIVATION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_KEY_DERIVATION_H_

// Key derivation of the transport's packet crypters: once the handshake has
// a shared key and both hello nonces, CryptoConfig::DeriveKeys builds the
// crypter pair of the negotiated AEAD and keys both directions.
//
//   CrypterPair pair;
//   if (!CryptoConfig::DeriveKeys(shared_key, kTagAESG, client_nonce, server_nonce, "", "",
//                                 kPerspectiveClient, Diversification::Never(), policy,
//                                 &pair, nullptr)) { /* handshake failed */ }
//
// Secrets are wiped when the derivation is done with them.
// Thread: the connection's thread; stateless.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/crypter.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_policy.h"

namespace qovix {
namespace zorvat {

class RandomGenerator;

constexpr int32_t kPerspectiveClient = 0;
constexpr int32_t kPerspectiveServer = 1;
constexpr size_t kMaxKeyMaterialSize = 8192;

// HKDF-SHA-224 output split into the keys of both directions. The extract
// step is keyed with the secret over the salt (the transport's order, both
// ends agree on it). All views are empty when the derivation failed. The
// bytes are wiped when the object goes.
class KeyMaterial {
 public:
  KeyMaterial(std::string_view secret, std::string_view salt, std::string_view info,
              size_t client_key_length, size_t server_key_length, size_t client_iv_length,
              size_t server_iv_length, size_t subkey_secret_length);
  KeyMaterial(std::string_view secret, std::string_view salt, std::string_view info,
              size_t key_length, size_t iv_length, size_t subkey_secret_length)
      : KeyMaterial(secret, salt, info, key_length, key_length, iv_length, iv_length,
                    subkey_secret_length) {}
  ~KeyMaterial();
  KeyMaterial(const KeyMaterial&) = delete;
  KeyMaterial& operator=(const KeyMaterial&) = delete;

  std::string_view client_write_key() const { return client_write_key_; }
  std::string_view server_write_key() const { return server_write_key_; }
  std::string_view client_write_iv() const { return client_write_iv_; }
  std::string_view server_write_iv() const { return server_write_iv_; }
  std::string_view subkey_secret() const { return subkey_secret_; }
  std::string_view client_hp_key() const { return client_hp_key_; }
  std::string_view server_hp_key() const { return server_hp_key_; }
  size_t size() const { return material_.size(); }

 private:
  std::string material_;
  std::string_view client_write_key_;
  std::string_view server_write_key_;
  std::string_view client_write_iv_;
  std::string_view server_write_iv_;
  std::string_view subkey_secret_;
  std::string_view client_hp_key_;
  std::string_view server_hp_key_;
};

// When the server's decryption key is diversified: never, pending (the
// client's decrypter waits for the server's nonce) or now (the server
// diversifies its encryption key with `nonce`).
struct Diversification {
  enum Mode : int32_t { kNever = 0, kPending = 1, kNow = 2 };

  static Diversification Never() { return Diversification{kNever, nullptr}; }
  static Diversification Pending() { return Diversification{kPending, nullptr}; }
  static Diversification Now(const DiversificationNonce* nonce) {
    return Diversification{kNow, nonce};
  }
  // The nonce; a check line first when the mode is not kNow.
  const DiversificationNonce* GetNonce() const;

  Mode mode_;
  const DiversificationNonce* nonce_;
};

struct CrypterPair {
  std::unique_ptr<Encrypter> encrypter;
  std::unique_ptr<Decrypter> decrypter;
};

class CryptoConfig {
 public:
  // False when a crypter cannot be made for `aead` (unknown, or legacy
  // refused by `policy`), a key is refused, or the diversification mode does
  // not fit the perspective. `server_nonce` and `pre_shared_key` may be
  // empty; `subkey_secret` may be null.
  static bool DeriveKeys(std::string_view premaster_secret, Tag aead, std::string_view client_nonce,
                         std::string_view server_nonce, std::string_view pre_shared_key,
                         std::string_view hkdf_info, int32_t perspective,
                         const Diversification& diversification, const CryptoPolicy& policy,
                         CrypterPair* crypters, std::string* subkey_secret);
};

// The 32-byte nonce of a hello: the time in seconds (32 bits, big-endian),
// then the 8-byte orbit when one is given, then random bytes.
void GenerateNonce(uint64_t now_ms, RandomGenerator* random, std::string_view orbit,
                   std::string* nonce);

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
