#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TAES_CRYPTER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TAES_CRYPTER_H_

// The legacy packet crypters of the AEAD tag "TAES": AES-128-CBC with PKCS #7
// padding, the packet's header (at most 16 bytes, zero-padded) as its IV.
// Confidentiality only: nothing authenticates ciphertext or header, so the
// factories build these only under a CryptoPolicy that allows legacy crypto.
// Bytes on the wire are those old peers expect.
//
//   TaesEncrypter encrypter;
//   encrypter.SetKey(key);                                   // 16 bytes
//   encrypter.EncryptPacket(0, header, payload, buffer, &length, capacity);
//
// Nonce prefixes, header-protection keys and diversification are accepted
// and ignored. Every packet operation fails before a key was set.
// Thread: one connection's thread: the packet operations rewrite the
// chaining value.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/crypter.h"

namespace qovix {
namespace zorvat {

constexpr uint32_t kTaesKeySize = 16;
constexpr uint32_t kTaesBlockSize = 16;

// AES-128 key schedules of both directions and the CBC chaining value. The
// block cipher is the library's (hardware instructions where present, no
// lookup-table timing).
struct AesCbcContext;

// Wipes the schedules when the context goes.
struct AesCbcContextDeleter {
  void operator()(AesCbcContext* context) const;
};
using AesCbcContextPtr = std::unique_ptr<AesCbcContext, AesCbcContextDeleter>;

AesCbcContextPtr AesInitContext(const uint8_t key[16], const uint8_t iv[16]);
void AesSetIv(AesCbcContext* context, const uint8_t iv[16]);
// In place; `length` is a multiple of 16 (no padding). Afterwards the context
// holds the last ciphertext block as its chaining value.
void AesCbcEncryptBuffer(AesCbcContext* context, uint8_t* buffer, size_t length);
void AesCbcDecryptBuffer(AesCbcContext* context, uint8_t* buffer, size_t length);

namespace internal {

// What both TAES directions keep: the key, the last IV and the context.
class TaesState {
 public:
  TaesState() = default;
  ~TaesState();
  TaesState(const TaesState&) = delete;
  TaesState& operator=(const TaesState&) = delete;

  bool SetKey(std::string_view key);
  bool SetIV(std::string_view iv);
  std::string_view key() const { return View(key_); }
  std::string_view iv() const { return View(iv_); }
  AesCbcContext* context() { return context_.get(); }

 private:
  static std::string_view View(const uint8_t (&bytes)[16]) {
    return std::string_view(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  }

  AesCbcContextPtr context_;
  uint8_t key_[kTaesKeySize] = {};
  uint8_t iv_[kTaesBlockSize] = {};
};

}  // namespace internal

class TaesEncrypter : public Encrypter {
 public:
  TaesEncrypter() = default;
  ~TaesEncrypter() override = default;

  bool SetKey(std::string_view key) override { return state_.SetKey(key); }
  bool SetNoncePrefix(std::string_view) override { return true; }
  bool SetIV(std::string_view iv) override { return state_.SetIV(iv); }
  bool SetHeaderProtectionKey(std::string_view) override { return true; }
  uint32_t GetKeySize() const override { return kTaesKeySize; }
  uint32_t GetIVSize() const override { return kTaesBlockSize; }
  bool EncryptPacket(uint64_t packet_number, std::string_view associated_data,
                     std::string_view plaintext, char* output, uint32_t* output_length,
                     uint32_t max_output_length) override;
  // The sample itself: old peers apply no header protection with TAES.
  std::string HeaderProtectionMask(std::string_view sample) override { return std::string(sample); }
  uint32_t GetNoncePrefixSize() const override { return 0; }
  uint32_t GetMaxPlaintextSize(uint32_t ciphertext_size) const override;
  uint32_t GetCiphertextSize(uint32_t plaintext_size) const override;
  std::string_view GetKey() const override { return state_.key(); }
  std::string_view GetNoncePrefix() const override { return state_.iv(); }

 private:
  internal::TaesState state_;
};

class TaesDecrypter : public Decrypter {
 public:
  TaesDecrypter() = default;
  ~TaesDecrypter() override = default;

  bool SetKey(std::string_view key) override { return state_.SetKey(key); }
  bool SetNoncePrefix(std::string_view) override { return true; }
  bool SetIV(std::string_view iv) override { return state_.SetIV(iv); }
  bool SetHeaderProtectionKey(std::string_view) override { return true; }
  uint32_t GetKeySize() const override { return kTaesKeySize; }
  uint32_t GetIVSize() const override { return kTaesBlockSize; }
  bool SetPreliminaryKey(std::string_view) override { return true; }
  bool DiversifyKey(const DiversificationNonce&) override { return true; }
  // False unless the length is a non-zero multiple of 16 that fits the
  // output and the PKCS #7 padding is well formed (1 to 16 bytes, all equal
  // to the count); the output length is then below the ciphertext length.
  bool DecryptPacket(uint64_t packet_number, std::string_view associated_data,
                     std::string_view ciphertext, char* output, uint32_t* output_length,
                     uint32_t max_output_length) override;
  std::string HeaderProtectionMask(DataReader*) override { return std::string(); }
  std::string_view GetKey() const override { return state_.key(); }
  std::string_view GetNoncePrefix() const override { return state_.iv(); }

 private:
  internal::TaesState state_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TAES_CRYPTER_H_
