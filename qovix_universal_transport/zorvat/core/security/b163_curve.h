#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_B163_CURVE_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_B163_CURVE_H_

// Key agreement on the binary curve B-163 (SEC 2 sect163r2), y^2 + xy =
// x^3 + x^2 + b over GF(2^163) with f(x) = x^163 + x^7 + x^6 + x^3 + 1,
// behind the key exchange "TIDH". It is kept only for peers that cannot do
// "P256": legacy-only and off by default, and it takes no side-channel
// measures (the multiplication branches on every scalar bit).
//
// Byte formats, each value's 32-bit words least significant first and each
// word little-endian (byte 0 is the least significant byte):
//   private key   24 bytes  d
//   public key    48 bytes  x then y of d·G
//   shared value  48 bytes  x then y of d·Q
//
//   uint8_t private_key[24];                  // filled with random bytes
//   uint8_t public_key[48], shared[48];
//   if (!tidh_generate_public_key(public_key, private_key)) { /* draw again */ }
//   if (!tidh_compute_shared_point(private_key, peer_public_key, shared)) { /* refused */ }
//
// A peer point is refused when a coordinate has any of bits 163-191 set, it
// is (0, 0), off the curve, or outside the subgroup of prime order n; a
// product at infinity is refused too. Temporaries are wiped.
// Thread: any; stateless, on separate buffers.

#include <cstdint>

namespace qovix {
namespace zorvat {

constexpr int kTidhPrivateKeySize = 24;
constexpr int kTidhPublicKeySize = 48;

// 0 when the private key's bit length is below 81 (the output then holds
// G). Otherwise clears bits 162-191 of `private_key` in place, writes the
// public key of the masked scalar and answers 1.
int tidh_generate_public_key(uint8_t* public_key, uint8_t* private_key);

// 1 when `output` holds d·Q; 0, with the output untouched, when the peer
// point or the product is refused (see above).
int tidh_compute_shared_point(const uint8_t* private_key, const uint8_t* peer_public_key,
                              uint8_t* output);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_B163_CURVE_H_
