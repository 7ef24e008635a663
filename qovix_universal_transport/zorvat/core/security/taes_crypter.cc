#include "qovix_universal_transport/zorvat/core/security/taes_crypter.h"

#include <cstring>

#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"

#include <openssl/aes.h>

namespace qovix {
namespace zorvat {

struct AesCbcContext {
  AES_KEY encrypt_key;
  AES_KEY decrypt_key;
  uint8_t iv[kTaesBlockSize];
};

void AesCbcContextDeleter::operator()(AesCbcContext* context) const {
  WipeMemory(context, sizeof(*context));
  delete context;
}

AesCbcContextPtr AesInitContext(const uint8_t key[16], const uint8_t iv[16]) {
  AesCbcContextPtr context(new AesCbcContext());
  AES_set_encrypt_key(key, 128, &context->encrypt_key);
  AES_set_decrypt_key(key, 128, &context->decrypt_key);
  AesSetIv(context.get(), iv);
  return context;
}

void AesSetIv(AesCbcContext* context, const uint8_t iv[16]) {
  std::memcpy(context->iv, iv, kTaesBlockSize);
}

void AesCbcEncryptBuffer(AesCbcContext* context, uint8_t* buffer, size_t length) {
  AES_cbc_encrypt(buffer, buffer, length, &context->encrypt_key, context->iv, AES_ENCRYPT);
}

void AesCbcDecryptBuffer(AesCbcContext* context, uint8_t* buffer, size_t length) {
  AES_cbc_encrypt(buffer, buffer, length, &context->decrypt_key, context->iv, AES_DECRYPT);
}

namespace internal {

TaesState::~TaesState() { WipeMemory(key_, sizeof(key_)); }

bool TaesState::SetKey(std::string_view key) {
  if (key.size() != kTaesKeySize) return false;
  std::memcpy(key_, key.data(), kTaesKeySize);
  context_ = AesInitContext(key_, iv_);
  return true;
}

bool TaesState::SetIV(std::string_view iv) {
  if (iv.size() > kTaesBlockSize || context_ == nullptr) return false;
  std::memset(iv_, 0, sizeof(iv_));
  std::memcpy(iv_, iv.data(), iv.size());
  AesSetIv(context_.get(), iv_);
  return true;
}

}  // namespace internal

uint32_t TaesEncrypter::GetMaxPlaintextSize(uint32_t ciphertext_size) const {
  return ciphertext_size < kTaesBlockSize ? 0 : ciphertext_size - 1;
}

uint32_t TaesEncrypter::GetCiphertextSize(uint32_t plaintext_size) const {
  if (plaintext_size == 0) return 0;
  // PKCS #7 always pads: a full block of padding after a whole number of
  // blocks.
  return (plaintext_size / kTaesBlockSize + 1) * kTaesBlockSize;
}

bool TaesEncrypter::EncryptPacket(uint64_t /*packet_number*/, std::string_view associated_data,
                                  std::string_view plaintext, char* output, uint32_t* output_length,
                                  uint32_t max_output_length) {
  if (plaintext.size() > UINT32_MAX - kTaesBlockSize) return false;
  const uint32_t size = GetCiphertextSize(static_cast<uint32_t>(plaintext.size()));
  if (size == 0 || size > max_output_length || output == nullptr || output_length == nullptr) {
    return false;
  }
  if (!state_.SetIV(associated_data)) return false;
  if (output != plaintext.data()) std::memmove(output, plaintext.data(), plaintext.size());
  const uint32_t padding = size - static_cast<uint32_t>(plaintext.size());
  std::memset(output + plaintext.size(), static_cast<int>(padding), padding);
  AesCbcEncryptBuffer(state_.context(), reinterpret_cast<uint8_t*>(output), size);
  *output_length = size;
  return true;
}

bool TaesDecrypter::DecryptPacket(uint64_t /*packet_number*/, std::string_view associated_data,
                                  std::string_view ciphertext, char* output,
                                  uint32_t* output_length, uint32_t max_output_length) {
  const size_t size = ciphertext.size();
  if (size > max_output_length || size < kTaesBlockSize || size % kTaesBlockSize != 0 ||
      output == nullptr || output_length == nullptr) {
    return false;
  }
  if (!state_.SetIV(associated_data)) return false;
  if (output != ciphertext.data()) std::memmove(output, ciphertext.data(), size);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(output);
  AesCbcDecryptBuffer(state_.context(), bytes, size);
  // The padding is checked in full and without branches on its bytes.
  const uint8_t padding = bytes[size - 1];
  unsigned bad = static_cast<unsigned>(padding == 0) | static_cast<unsigned>(padding > 16);
  for (uint32_t i = 1; i <= kTaesBlockSize; ++i) {
    const unsigned inside = static_cast<unsigned>(i <= padding);
    bad |= inside & static_cast<unsigned>(bytes[size - i] != padding);
  }
  if (bad != 0) return false;
  *output_length = static_cast<uint32_t>(size - padding);
  return true;
}

}  // namespace zorvat
}  // namespace qovix
