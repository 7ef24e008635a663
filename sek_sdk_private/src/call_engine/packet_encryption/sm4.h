#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_SM4_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_SM4_H_

// The SM4 block cipher (GB/T 32907-2016) in the byte order of the legacy
// "sm4-128-ecb" media mode: every 32-bit word of key, input and output is
// little-endian, i.e. a standard SM4 with the bytes of each 4-byte group
// reversed around it. Only ECB with PKCS#7 padding is offered, because that
// is all older peers speak; the mode leaks equal blocks and is kept only for
// applications that ask for it.
//
//   Sm4Context sm4;
//   sm4.setKey(key16);
//   int n = sm4EncryptEcb(sm4, plain, len, out, sizeof(out));  // len + pad
//
// Thread: a context is used by one thread at a time.

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace rtc {

class Sm4Context {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kKeySize = 16;

  Sm4Context() = default;
  ~Sm4Context() { clearKey(); }
  Sm4Context(const Sm4Context&) = delete;
  Sm4Context& operator=(const Sm4Context&) = delete;

  void setKey(const uint8_t* key);
  // Wipes the round keys.
  void clearKey();
  bool keySet() const { return key_set_; }

  // One block each; `in` and `out` may be the same bytes.
  void encryptBlock(const uint8_t* in, uint8_t* out) const;
  void decryptBlock(const uint8_t* in, uint8_t* out) const;

 private:
  void crypt(const uint8_t* in, uint8_t* out, bool decrypt) const;

  uint32_t round_keys_[32] = {};
  bool key_set_ = false;
};

// PKCS#7-padded ECB. Encryption writes len + p bytes (p = 16 - len % 16,
// 1 to 16) and answers that count; decryption decrypts the whole blocks of
// `len` (a trailing partial block is ignored) and answers the length without
// the padding (the padded length when the last byte would leave nothing).
// Both answer -1 for an empty input (fewer than 16 bytes when decrypting),
// a context without a key or an output shorter than needed.
int sm4EncryptEcb(const Sm4Context& context, const uint8_t* in, size_t len, uint8_t* out,
                  size_t out_capacity);
int sm4DecryptEcb(const Sm4Context& context, const uint8_t* in, size_t len, uint8_t* out,
                  size_t out_capacity);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_ENCRYPTION_SM4_H_
