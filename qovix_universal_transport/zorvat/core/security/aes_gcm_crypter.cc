#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

namespace internal {

AesHeaderProtection::~AesHeaderProtection() { WipeMemory(&key_, sizeof(key_)); }

bool AesHeaderProtection::SetKey(std::string_view key) {
  WipeMemory(&key_, sizeof(key_));
  keyed_ = false;
  if (AES_set_encrypt_key(reinterpret_cast<const uint8_t*>(key.data()),
                          static_cast<unsigned>(key.size() * 8), &key_) != 0) {
    ZORVAT_LOG(kTransportLogFatal) << "Unexpected failure of AES_set_encrypt_key";
    return false;
  }
  keyed_ = true;
  return true;
}

std::string AesHeaderProtection::Mask(const char* sample) const {
  if (!keyed_) return std::string();
  std::string mask(kSampleSize, '\0');
  AES_encrypt(reinterpret_cast<const uint8_t*>(sample), reinterpret_cast<uint8_t*>(mask.data()),
              &key_);
  return mask;
}

}  // namespace internal

AesGcmEncrypter::AesGcmEncrypter()
    : AeadEncrypter(EVP_aead_aes_128_gcm, kAesGcmKeySize, kAesGcmAuthTagSize, kAesGcmNonceSize,
                    /*use_ietf_nonce_construction=*/false) {}

bool AesGcmEncrypter::SetHeaderProtectionKey(std::string_view key) {
  if (key.size() != GetKeySize()) {
    ZORVAT_LOG(kTransportLogFatal) << "Invalid key size for header protection: " << key.size();
    return false;
  }
  return header_protection_.SetKey(key);
}

std::string AesGcmEncrypter::HeaderProtectionMask(std::string_view sample) {
  if (sample.size() != internal::AesHeaderProtection::kSampleSize) return std::string();
  return header_protection_.Mask(sample.data());
}

AesGcmDecrypter::AesGcmDecrypter()
    : AeadDecrypter(EVP_aead_aes_128_gcm, kAesGcmKeySize, kAesGcmAuthTagSize, kAesGcmNonceSize,
                    /*use_ietf_nonce_construction=*/false) {}

bool AesGcmDecrypter::SetHeaderProtectionKey(std::string_view key) {
  if (key.size() != GetKeySize()) {
    ZORVAT_LOG(kTransportLogFatal) << "Invalid key size for header protection";
    return false;
  }
  return header_protection_.SetKey(key);
}

std::string AesGcmDecrypter::HeaderProtectionMask(DataReader* sample_reader) {
  std::string_view sample;
  if (sample_reader == nullptr ||
      !sample_reader->ReadSlice(&sample, internal::AesHeaderProtection::kSampleSize)) {
    return std::string();
  }
  return header_protection_.Mask(sample.data());
}

}  // namespace zorvat
}  // namespace qovix
