// Computes B-163 shared points from arbitrary peer values (input: two
// 24-byte private keys, then a 48-byte peer point, zero-padded). A peer
// point accepted under both keys must give a shared value both sides agree
// on: d2·(d1·Q) = d1·(d2·Q).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qovix_universal_transport/zorvat/core/security/b163_curve.h"

using qovix::zorvat::tidh_compute_shared_point;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t input[96] = {};
  if (size > 0) memcpy(input, data, size < sizeof(input) ? size : sizeof(input));
  const uint8_t* d1 = input;
  const uint8_t* d2 = input + 24;
  const uint8_t* peer = input + 48;
  uint8_t r1[48];
  uint8_t r2[48];
  if (!tidh_compute_shared_point(d1, peer, r1) || !tidh_compute_shared_point(d2, peer, r2)) {
    return 0;
  }
  uint8_t s1[48];
  uint8_t s2[48];
  const int ok1 = tidh_compute_shared_point(d2, r1, s1);
  const int ok2 = tidh_compute_shared_point(d1, r2, s2);
  if (ok1 != ok2 || (ok1 && memcmp(s1, s2, sizeof(s1)) != 0)) abort();
  return 0;
}
