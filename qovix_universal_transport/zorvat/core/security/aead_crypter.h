#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_AEAD_CRYPTER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_AEAD_CRYPTER_H_

// Encrypter and Decrypter over one of BoringSSL's AEADs. The concrete classes
// choose the algorithm and sizes and add header protection.
//
// Nonce of packet number P:
//  - prefix construction (the one used here): the stored prefix, with P
//    little-endian in the last 8 bytes of the nonce; with a 12-byte nonce only
//    the first 4 bytes of the 8-byte prefix reach it;
//  - IV construction: the stored IV with its last 8 bytes XORed with P
//    big-endian. No crypter of this system is built that way, so SetIV is
//    refused and SetNoncePrefix is the way to set the nonce.
//
// Keys are wiped when they are replaced and when the crypter goes. Sealing
// and opening allocate nothing.
// Thread: one connection's thread.

#include <cstdint>
#include <string_view>

#include "platform/boringssl/boringssl.h"

#include <openssl/aead.h>

#include "qovix_universal_transport/zorvat/core/security/crypter.h"

namespace qovix {
namespace zorvat {

constexpr uint32_t kMaxNonceSize = 12;

namespace internal {

// Key, nonce material and AEAD context of one direction.
class AeadKeyState {
 public:
  AeadKeyState(const EVP_AEAD* (*aead_getter)(), uint32_t key_size, uint32_t auth_tag_size,
               uint32_t nonce_size, bool use_ietf_nonce_construction);
  ~AeadKeyState();
  AeadKeyState(const AeadKeyState&) = delete;
  AeadKeyState& operator=(const AeadKeyState&) = delete;

  bool SetKey(std::string_view key);
  bool SetNoncePrefix(std::string_view nonce_prefix);
  bool SetIV(std::string_view iv);
  // Writes the nonce_size() bytes of the nonce of `packet_number`.
  void BuildNonce(uint64_t packet_number, uint8_t* nonce) const;

  // Whether the AEAD context holds a key.
  bool keyed() const { return keyed_; }
  const EVP_AEAD_CTX* ctx() const { return &ctx_; }
  uint32_t key_size() const { return key_size_; }
  uint32_t auth_tag_size() const { return auth_tag_size_; }
  uint32_t nonce_size() const { return nonce_size_; }
  uint32_t nonce_prefix_size() const { return nonce_size_ - 4; }
  std::string_view key() const;
  std::string_view nonce_prefix() const;

 private:
  void ReleaseContext();

  const EVP_AEAD* aead_;
  uint32_t key_size_;
  uint32_t auth_tag_size_;
  uint32_t nonce_size_;
  bool iv_mode_;
  uint8_t key_[32] = {};
  uint8_t iv_[kMaxNonceSize] = {};
  EVP_AEAD_CTX ctx_;
  bool keyed_ = false;
};

// The operations both directions implement alike over their key state.
template <typename Direction>
class AeadCrypter : public Direction {
 public:
  bool SetKey(std::string_view key) override { return state_.SetKey(key); }
  bool SetNoncePrefix(std::string_view nonce_prefix) override {
    return state_.SetNoncePrefix(nonce_prefix);
  }
  bool SetIV(std::string_view iv) override { return state_.SetIV(iv); }
  uint32_t GetKeySize() const override { return state_.key_size(); }
  uint32_t GetIVSize() const override { return state_.nonce_size(); }
  std::string_view GetKey() const override { return state_.key(); }
  std::string_view GetNoncePrefix() const override { return state_.nonce_prefix(); }

 protected:
  AeadCrypter(const EVP_AEAD* (*aead_getter)(), uint32_t key_size, uint32_t auth_tag_size,
              uint32_t nonce_size, bool use_ietf_nonce_construction)
      : state_(aead_getter, key_size, auth_tag_size, nonce_size, use_ietf_nonce_construction) {}

  AeadKeyState state_;
};

}  // namespace internal

class AeadEncrypter : public internal::AeadCrypter<Encrypter> {
 public:
  bool EncryptPacket(uint64_t packet_number, std::string_view associated_data,
                     std::string_view plaintext, char* output, uint32_t* output_length,
                     uint32_t max_output_length) override;
  uint32_t GetNoncePrefixSize() const override { return state_.nonce_prefix_size(); }
  // 0 for a ciphertext shorter than the tag.
  uint32_t GetMaxPlaintextSize(uint32_t ciphertext_size) const override;
  uint32_t GetCiphertextSize(uint32_t plaintext_size) const override;

 protected:
  AeadEncrypter(const EVP_AEAD* (*aead_getter)(), uint32_t key_size, uint32_t auth_tag_size,
                uint32_t nonce_size, bool use_ietf_nonce_construction);
};

class AeadDecrypter : public internal::AeadCrypter<Decrypter> {
 public:
  bool SetPreliminaryKey(std::string_view key) override;
  bool DiversifyKey(const DiversificationNonce& nonce) override;
  bool DecryptPacket(uint64_t packet_number, std::string_view associated_data,
                     std::string_view ciphertext, char* output, uint32_t* output_length,
                     uint32_t max_output_length) override;

 protected:
  AeadDecrypter(const EVP_AEAD* (*aead_getter)(), uint32_t key_size, uint32_t auth_tag_size,
                uint32_t nonce_size, bool use_ietf_nonce_construction);

 private:
  bool have_preliminary_key_ = false;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_AEAD_CRYPTER_H_
