// Computes P-256 shared secrets from arbitrary peer values and private keys
// (input: 64 bytes of peer point, then 32 bytes of key, zero-padded), with
// BoringSSL's ECDH as the oracle: what we accept BoringSSL accepts with the
// same secret, and what BoringSSL accepts we refuse only for the three keys
// whose ladder meets the point at infinity (1, n-2, n-1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/security/p256_curve.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/nid.h>

namespace {

const uint8_t kOrderMinusTwo[32] = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x4f};

bool LadderMeetsInfinity(const uint8_t* key) {
  uint8_t one[32] = {};
  one[31] = 1;
  if (memcmp(key, one, 32) == 0) return true;
  if (memcmp(key, kOrderMinusTwo, 31) != 0) return false;
  return key[31] == 0x4f || key[31] == 0x50;
}

// BoringSSL's secret, or false when it refuses the point or the key.
bool Reference(const uint8_t* peer, const uint8_t* key, uint8_t* secret) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY* ec_key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* point = EC_POINT_new(group);
  BIGNUM* d = BN_bin2bn(key, 32, nullptr);
  BIGNUM* order = BN_new();
  uint8_t octets[65] = {0x04};
  memcpy(octets + 1, peer, 64);
  bool ok = EC_GROUP_get_order(group, order, nullptr) && !BN_is_zero(d) && BN_cmp(d, order) < 0 &&
            EC_KEY_set_private_key(ec_key, d) &&
            EC_POINT_oct2point(group, point, octets, sizeof(octets), nullptr) &&
            ECDH_compute_key(secret, 32, point, ec_key, nullptr) == 32;
  BN_free(order);
  BN_free(d);
  EC_POINT_free(point);
  EC_KEY_free(ec_key);
  EC_GROUP_free(group);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t input[96] = {};
  if (size > 0) memcpy(input, data, size < sizeof(input) ? size : sizeof(input));
  const uint8_t* peer = input;
  const uint8_t* key = input + 64;
  uint8_t ours[32];
  uint8_t reference[32];
  const int accepted = qovix::zorvat::uECC_compute_shared_secret(
      peer, key, ours, qovix::zorvat::uECC_p256(), nullptr);
  const bool reference_accepted = Reference(peer, key, reference);
  if (accepted && (!reference_accepted || memcmp(ours, reference, 32) != 0)) abort();
  if (!accepted && reference_accepted && !LadderMeetsInfinity(key)) abort();
  return 0;
}
