#include "qovix_universal_transport/zorvat/core/security/aead_crypter.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "qovix_universal_transport/zorvat/core/security/key_derivation.h"
#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

// The packet-number type whose size the nonce prefix leaves room for.
using PacketNumber = uint32_t;

}  // namespace

namespace internal {

AeadKeyState::AeadKeyState(const EVP_AEAD* (*aead_getter)(), uint32_t key_size,
                           uint32_t auth_tag_size, uint32_t nonce_size,
                           bool use_ietf_nonce_construction)
    : aead_((CRYPTO_library_init(), aead_getter())),
      key_size_(key_size),
      auth_tag_size_(auth_tag_size),
      nonce_size_(nonce_size),
      iv_mode_(use_ietf_nonce_construction) {
  ZORVAT_CHECK_LE(key_size_, sizeof(key_));
  ZORVAT_CHECK_LE(nonce_size_, sizeof(iv_));
  EVP_AEAD_CTX_zero(&ctx_);
}

AeadKeyState::~AeadKeyState() {
  ReleaseContext();
  WipeMemory(key_, sizeof(key_));
  WipeMemory(iv_, sizeof(iv_));
}

void AeadKeyState::ReleaseContext() {
  EVP_AEAD_CTX_cleanup(&ctx_);
  // The AES-GCM key schedule lives inside the context itself.
  WipeMemory(&ctx_, sizeof(ctx_));
  EVP_AEAD_CTX_zero(&ctx_);
  keyed_ = false;
}

bool AeadKeyState::SetKey(std::string_view key) {
  ZORVAT_CHECK_EQ(key.size(), key_size_);
  if (key.size() != key_size_ || key_size_ > sizeof(key_)) return false;
  WipeMemory(key_, sizeof(key_));
  memcpy(key_, key.data(), key_size_);
  ReleaseContext();
  if (!EVP_AEAD_CTX_init(&ctx_, aead_, key_, key_size_, auth_tag_size_, nullptr)) {
    ERR_clear_error();
    return false;
  }
  keyed_ = true;
  return true;
}

bool AeadKeyState::SetNoncePrefix(std::string_view nonce_prefix) {
  if (iv_mode_) {
    ZORVAT_LOG(kTransportLogFatal) << "Attempted to set nonce prefix on IETF QUIC crypter";
    return false;
  }
  ZORVAT_CHECK_EQ(nonce_prefix.size(), nonce_size_ - sizeof(PacketNumber));
  if (nonce_prefix.size() != nonce_size_ - sizeof(PacketNumber) || nonce_size_ > sizeof(iv_)) {
    return false;
  }
  memcpy(iv_, nonce_prefix.data(), nonce_prefix.size());
  return true;
}

bool AeadKeyState::SetIV(std::string_view iv) {
  if (!iv_mode_) {
    ZORVAT_LOG(kTransportLogFatal) << "Attempted to set IV on Google QUIC crypter";
    return false;
  }
  ZORVAT_CHECK_EQ(iv.size(), nonce_size_);
  if (iv.size() != nonce_size_ || nonce_size_ > sizeof(iv_)) return false;
  memcpy(iv_, iv.data(), iv.size());
  return true;
}

void AeadKeyState::BuildNonce(uint64_t packet_number, uint8_t* nonce) const {
  memcpy(nonce, iv_, nonce_size_);
  uint8_t* tail = nonce + nonce_size_ - sizeof(packet_number);
  for (size_t i = 0; i < sizeof(packet_number); ++i) {
    if (iv_mode_) {
      tail[i] ^= static_cast<uint8_t>(packet_number >> (8 * (sizeof(packet_number) - 1 - i)));
    } else {
      tail[i] = static_cast<uint8_t>(packet_number >> (8 * i));
    }
  }
}

std::string_view AeadKeyState::key() const {
  return std::string_view(reinterpret_cast<const char*>(key_), key_size_);
}

std::string_view AeadKeyState::nonce_prefix() const {
  return std::string_view(reinterpret_cast<const char*>(iv_), nonce_prefix_size());
}

}  // namespace internal

AeadEncrypter::AeadEncrypter(const EVP_AEAD* (*aead_getter)(), uint32_t key_size,
                             uint32_t auth_tag_size, uint32_t nonce_size,
                             bool use_ietf_nonce_construction)
    : AeadCrypter(aead_getter, key_size, auth_tag_size, nonce_size, use_ietf_nonce_construction) {
  ZORVAT_CHECK_GE(kMaxNonceSize, nonce_size);
}

bool AeadEncrypter::EncryptPacket(uint64_t packet_number, std::string_view associated_data,
                                  std::string_view plaintext, char* output, uint32_t* output_length,
                                  uint32_t max_output_length) {
  if (plaintext.size() > UINT32_MAX - state_.auth_tag_size()) return false;
  const uint32_t ciphertext_size = GetCiphertextSize(static_cast<uint32_t>(plaintext.size()));
  if (max_output_length < ciphertext_size) return false;
  // Sealing before a key was accepted would reach an empty context.
  if (!state_.keyed()) return false;
  uint8_t nonce[kMaxNonceSize];
  state_.BuildNonce(packet_number, nonce);
  size_t sealed = 0;
  if (!EVP_AEAD_CTX_seal(state_.ctx(), reinterpret_cast<uint8_t*>(output), &sealed,
                         plaintext.size() + state_.auth_tag_size(), nonce, state_.nonce_size(),
                         reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size(),
                         reinterpret_cast<const uint8_t*>(associated_data.data()),
                         associated_data.size())) {
    ERR_clear_error();
    return false;
  }
  *output_length = ciphertext_size;
  return true;
}

uint32_t AeadEncrypter::GetMaxPlaintextSize(uint32_t ciphertext_size) const {
  return ciphertext_size < state_.auth_tag_size() ? 0 : ciphertext_size - state_.auth_tag_size();
}

uint32_t AeadEncrypter::GetCiphertextSize(uint32_t plaintext_size) const {
  return plaintext_size + state_.auth_tag_size();
}

AeadDecrypter::AeadDecrypter(const EVP_AEAD* (*aead_getter)(), uint32_t key_size,
                             uint32_t auth_tag_size, uint32_t nonce_size,
                             bool use_ietf_nonce_construction)
    : AeadCrypter(aead_getter, key_size, auth_tag_size, nonce_size, use_ietf_nonce_construction) {
  ZORVAT_CHECK_GT(256u, key_size);
  ZORVAT_CHECK_GT(256u, auth_tag_size);
  ZORVAT_CHECK_GT(256u, nonce_size);
}

bool AeadDecrypter::SetPreliminaryKey(std::string_view key) {
  ZORVAT_CHECK(!have_preliminary_key_);
  SetKey(key);
  have_preliminary_key_ = true;
  return true;
}

bool AeadDecrypter::DiversifyKey(const DiversificationNonce& nonce) {
  if (!have_preliminary_key_) return true;
  std::string key;
  std::string nonce_prefix;
  DeriveDiversifiedKey(state_.key(), state_.nonce_prefix(), nonce, state_.key_size(),
                       state_.nonce_prefix_size(), &key, &nonce_prefix);
  const bool keyed = SetKey(key) && SetNoncePrefix(nonce_prefix);
  WipeString(&key);
  WipeString(&nonce_prefix);
  if (!keyed) {
    ZORVAT_CHECK(false);
    return false;
  }
  have_preliminary_key_ = false;
  return true;
}

bool AeadDecrypter::DecryptPacket(uint64_t packet_number, std::string_view associated_data,
                                  std::string_view ciphertext, char* output,
                                  uint32_t* output_length, uint32_t max_output_length) {
  if (ciphertext.size() < state_.auth_tag_size()) return false;
  if (have_preliminary_key_) {
    // Every packet of the peer arrives here until the nonce does.
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "Unable to decrypt while key diversification is pending";
    return false;
  }
  if (!state_.keyed()) return false;
  uint8_t nonce[kMaxNonceSize];
  state_.BuildNonce(packet_number, nonce);
  size_t opened = 0;
  if (!EVP_AEAD_CTX_open(state_.ctx(), reinterpret_cast<uint8_t*>(output), &opened,
                         max_output_length, nonce, state_.nonce_size(),
                         reinterpret_cast<const uint8_t*>(ciphertext.data()), ciphertext.size(),
                         reinterpret_cast<const uint8_t*>(associated_data.data()),
                         associated_data.size())) {
    ERR_clear_error();
    return false;
  }
  *output_length = static_cast<uint32_t>(opened);
  return true;
}

}  // namespace zorvat
}  // namespace qovix
