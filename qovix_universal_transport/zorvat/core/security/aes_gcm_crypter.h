#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_AES_GCM_CRYPTER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_AES_GCM_CRYPTER_H_

// The packet crypters of the AEAD tag "AESG": AES-128-GCM with a 16-byte
// key, the GCM tag cut to 12 bytes, a 12-byte nonce made of the first 4 bytes
// of an 8-byte prefix and the packet number, and header-protection masks that
// are the AES-128 encryption of a 16-byte sample.
//
//   AesGcmEncrypter encrypter;
//   encrypter.SetKey(key);                   // 16 bytes
//   encrypter.SetNoncePrefix(prefix);        // 8 bytes
//   encrypter.SetHeaderProtectionKey(hp);    // 16 bytes
//   encrypter.EncryptPacket(number, header, payload, buffer, &length, capacity);
//
// Thread: one connection's thread.

#include <string>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/aead_crypter.h"

#include <openssl/aes.h>

namespace qovix {
namespace zorvat {

constexpr uint32_t kAesGcmKeySize = 16;
constexpr uint32_t kAesGcmAuthTagSize = 12;  // the GCM tag cut to 12 bytes
constexpr uint32_t kAesGcmNonceSize = 12;

namespace internal {

// The AES key schedule of header protection; wiped when replaced and when it
// goes.
class AesHeaderProtection {
 public:
  static constexpr size_t kSampleSize = 16;

  AesHeaderProtection() = default;
  ~AesHeaderProtection();
  AesHeaderProtection(const AesHeaderProtection&) = delete;
  AesHeaderProtection& operator=(const AesHeaderProtection&) = delete;

  // False when the library refuses the key.
  bool SetKey(std::string_view key);
  // The mask of a kSampleSize-byte sample; empty before a key was set.
  std::string Mask(const char* sample) const;

 private:
  AES_KEY key_ = {};
  bool keyed_ = false;
};

}  // namespace internal

class AesGcmEncrypter : public AeadEncrypter {
 public:
  AesGcmEncrypter();
  ~AesGcmEncrypter() override = default;

  bool SetHeaderProtectionKey(std::string_view key) override;
  std::string HeaderProtectionMask(std::string_view sample) override;

 private:
  internal::AesHeaderProtection header_protection_;
};

class AesGcmDecrypter : public AeadDecrypter {
 public:
  AesGcmDecrypter();
  ~AesGcmDecrypter() override = default;

  bool SetHeaderProtectionKey(std::string_view key) override;
  std::string HeaderProtectionMask(DataReader* sample_reader) override;

 private:
  internal::AesHeaderProtection header_protection_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_AES_GCM_CRYPTER_H_
