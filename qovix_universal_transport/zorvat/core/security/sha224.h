#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_SHA224_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_SHA224_H_

// The hash stack behind the transport's key derivation: SHA-224 (FIPS 180-4),
// HMAC-SHA-224 (RFC 2104; 64-byte blocks, 28-byte output) and HKDF (RFC 5869)
// over it. Self-contained: no allocation, no crypto library.
//
//   uint8_t keys[80];
//   HkdfSha224(keys, sizeof(keys), secret, secret_length, nonces, nonces_length,
//              nullptr, 0);
//
// HkdfSha224's extract step is keyed with its key input over its data input;
// key derivation passes the shared secret as the key input and the nonces as
// the data input, so the roles are swapped against RFC 5869's extract (keyed
// with the salt over the secret). Both ends derive in this order.
//
// Finishing a hash or a MAC wipes the working state; one-shot functions wipe
// everything they used, the PRK included. Pure functions over caller-owned
// contexts.
// Thread: any; one context per thread.

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace zorvat {

constexpr size_t kSha224DigestSize = 28;
constexpr size_t kSha224BlockSize = 64;
// Largest HKDF output: 255 blocks of 28 bytes.
constexpr size_t kHkdfSha224MaxOutput = 255 * kSha224DigestSize;

struct Sha224Context {
  uint64_t total;                       // Bytes already compressed (whole blocks).
  uint32_t buffered;                    // Bytes waiting in block, 0 to 63.
  uint8_t block[2 * kSha224BlockSize];  // The second block only for the final padding.
  uint32_t state[8];
};

void Sha224Init(Sha224Context* context);
void Sha224Update(Sha224Context* context, const void* data, size_t length);
// Pads, compresses and writes the 28-byte digest; the context is wiped and
// must be initialised again before further use.
void Sha224Final(Sha224Context* context, uint8_t* digest);
// Compresses `count` 64-byte blocks into the state, on the CPU's SHA
// extensions where it has them (x86), in plain C otherwise.
void Sha224Transform(Sha224Context* context, const uint8_t* blocks, size_t count);
// Makes every thread take the plain C compression (true) or the fastest one
// (false, the default).
void Sha224UsePortableForTest(bool portable);
void Sha224(const void* data, size_t length, uint8_t* digest);

struct HmacSha224Context {
  Sha224Context inner;
  Sha224Context outer;
  // Both hashes right after absorbing the padded keys, for Reset.
  Sha224Context keyed_inner;
  Sha224Context keyed_outer;
  uint8_t inner_pad[kSha224BlockSize];  // Key XOR 0x36.
  uint8_t outer_pad[kSha224BlockSize];  // Key XOR 0x5C.
};

// A key longer than a block is hashed first.
void HmacSha224Init(HmacSha224Context* context, const void* key, size_t key_length);
void HmacSha224Update(HmacSha224Context* context, const void* data, size_t length);
// Writes the first `length` bytes (at most 28) of the MAC.
void HmacSha224Final(HmacSha224Context* context, uint8_t* mac, size_t length);
// Back to the state right after Init, for another message under the same key.
void HmacSha224Reset(HmacSha224Context* context);
// Wipes the context with its keyed states and pads.
void HmacSha224Wipe(HmacSha224Context* context);
void HmacSha224(const void* key, size_t key_length, const void* data, size_t data_length,
                uint8_t* mac, size_t length);

// Writes `length` bytes of key material. False, writing nothing, for more
// than kHkdfSha224MaxOutput bytes; 0 bytes give true.
bool HkdfSha224(uint8_t* output, size_t length, const void* key_input, size_t key_input_length,
                const void* data_input, size_t data_input_length, const void* info,
                size_t info_length);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_SHA224_H_
