#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_P256_CURVE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_P256_CURVE_H_

// Self-contained arithmetic on the curve P-256 (SEC 2 secp256r1) behind the
// key exchange "MECC": key pairs, public keys and the ECDH shared secret (the
// x coordinate of d·Q). 32-bit words, fixed arrays, no heap, no big-number
// library; randomness only through a process-wide hook.
//
// Byte formats, big-endian throughout, no format byte:
//   private key    32 bytes  d
//   public key     64 bytes  x then y
//   shared secret  32 bytes  x of d·Q
//
//   uECC_set_random_hook(&FillFromRandomSource);   // once per process
//   uint8_t public_key[64], private_key[32], secret[32];
//   uECC_generate_key_pair(public_key, private_key, uECC_p256(), random_source);
//   if (!uECC_compute_shared_secret(peer_public_key, private_key, secret, uECC_p256(),
//                                   nullptr)) { /* refused */ }
//
// The shared secret refuses (answers 0, before multiplying) a peer point
// with a coordinate not below p, off the curve or all zero, and an own key
// outside [1, n-1]. Side-channel measures: scalars are regularised to 257
// bits and every ladder step performs the same two co-Z operations; a random
// initial Z is used when a random context is given. The inversion and the
// modular corrections are not constant time. Scalars and intermediates are
// wiped.
// Thread: any, any number at once; every operation works on its own stack.

#include <cstdint>

namespace qovix {
namespace zorvat {

// Fills `length` bytes at `destination` from the random source `context`;
// nonzero when it did.
using uECC_RandomHook = int (*)(uint8_t* destination, unsigned length, void* context);

struct uECC_CurveRecord {
  int8_t num_words;    // 8
  int8_t num_bytes;    // 32
  int16_t num_n_bits;  // 256
  uint32_t p[8];
  uint32_t n[8];
  uint32_t G[16];  // x then y
  uint32_t b[8];
  // Doubles the Jacobian point (X, Y, Z) in place (a = -3).
  void (*double_jacobian)(uint32_t* X, uint32_t* Y, uint32_t* Z, const uECC_CurveRecord* curve);
  // Reduces a 16-word product modulo p into 8 words.
  void (*mmod_fast)(uint32_t* result, const uint32_t* product);
};
using uECC_Curve = const uECC_CurveRecord*;

// Replaces the process-wide random hook (empty at start).
void uECC_set_random_hook(uECC_RandomHook hook);
uECC_Curve uECC_p256();
int uECC_private_key_length(uECC_Curve curve);
int uECC_public_key_length(uECC_Curve curve);

// 1 when both outputs are written; 0 when `random_context` is null, no hook
// is installed, the hook fails, or 64 draws in a row fall outside [1, n-1].
int uECC_generate_key_pair(uint8_t* public_key, uint8_t* private_key, uECC_Curve curve,
                           void* random_context);
// 1 when the output is written; 0 for a private key 0 or not below n, or one
// whose product is the point at infinity (1, n-2 and n-1 in this ladder).
int uECC_compute_public_key(const uint8_t* private_key, uint8_t* public_key, uECC_Curve curve);
// 1 on success. 0 for a refused peer point or own key (output untouched), a
// failed random draw (output untouched), or a product at infinity (the
// output then holds 32 zero bytes).
int uECC_compute_shared_secret(const uint8_t* public_key, const uint8_t* private_key,
                               uint8_t* secret, uECC_Curve curve, void* random_context);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_P256_CURVE_H_
