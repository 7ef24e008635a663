#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_REED_SOLOMON_SHARDS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_REED_SOLOMON_SHARDS_H_

// Erasure coding of handshake data too long for one handshake packet (the
// compressed certificate chain): the data is cut into k equal data shards and
// m parity shards are added, so that any k of the k + m shards rebuild it.
// The code is the shared GF(2^8) Reed-Solomon code (common/reed_solomon/):
// data byte i of an offset is the coefficient of x^(m + i), parity byte j that
// of x^j, and every codeword vanishes at a^1 .. a^m.
//
//   std::vector<std::string> shards = ReedSolomonEncode(chain, 3, 3);
//   // ... any three of the six arrive, keyed by index:
//   std::string all = ReedSolomonDecode(received, 3, 3);   // 6 * n bytes
//   all.resize(chain_length);
//
// Shards come from the peer, so every size is checked before anything is
// allocated.
// Thread: any; stateless.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qovix {
namespace zorvat {

// Most shards one message may have (data and parity together).
constexpr int kMaxRsShardCount = 254;
// Longest shard: the sender picks k so that no shard exceeds it.
constexpr size_t kMaxRsShardLength = 800;

// Whether (k, m, shard length n) is a shape this code accepts: k >= 1,
// m >= 0, k + m <= kMaxRsShardCount and n <= kMaxRsShardLength.
bool IsValidRsShape(int k, int m, size_t n);

// Splits `message` into k data shards of n = ceil(len / k) bytes (the last
// ones filled up with zeros) and appends m parity shards. Empty for a shape
// IsValidRsShape refuses.
std::vector<std::string> ReedSolomonEncode(std::string_view message, int k, int m);

// Rebuilds the data from the shards held, keyed by shard index (indexes of k
// + m and above are ignored). Every shard must have the length n of the
// lowest-indexed one. Answers all k + m slots of n bytes, data first, with
// every missing data shard rebuilt (missing parity slots stay zero); empty
// when fewer than k shards are held, the lengths differ, the shape is refused
// or more than m shards are missing.
std::string ReedSolomonDecode(const std::map<uint8_t, std::string>& shards, int k, int m);

// What the in-place shard calls answer.
constexpr int kRsShardsDone = 0;
constexpr int kRsShardsRefused = -1;

// Fills the m parity buffers shards[k .. k + m - 1] from the k data buffers
// shards[0 .. k - 1], n bytes each. kRsShardsDone, or kRsShardsRefused for a
// refused shape.
int RsEncodeShards(uint8_t* const* shards, size_t n, int k, int m);

// Rebuilds in place every data shard whose `erased` flag is non-zero from the
// others; erased parity shards are left as they are. kRsShardsDone, or
// kRsShardsRefused for a refused shape or more than m erased shards.
int RsReconstruct(uint8_t* const* shards, size_t n, int k, int m, const uint8_t* erased);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_REED_SOLOMON_SHARDS_H_
