#include "qovix_universal_transport/zorvat/core/reed_solomon_shards.h"

#include <algorithm>
#include <cstring>

#include "common/reed_solomon/reed_solomon.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

bool IsValidRsShape(int k, int m, size_t n) {
  return k >= 1 && m >= 0 && k + m <= kMaxRsShardCount && n <= kMaxRsShardLength;
}

int RsEncodeShards(uint8_t* const* shards, size_t n, int k, int m) {
  if (shards == nullptr || !IsValidRsShape(k, m, n)) return kRsShardsRefused;
  if (m == 0 || n == 0) return kRsShardsDone;
  return rs::encodeShards(shards, k, shards + k, m, n) == 0 ? kRsShardsDone : kRsShardsRefused;
}

int RsReconstruct(uint8_t* const* shards, size_t n, int k, int m, const uint8_t* erased) {
  if (shards == nullptr || erased == nullptr || !IsValidRsShape(k, m, n)) return kRsShardsRefused;
  const int total = k + m;
  int missing = 0;
  int missing_data = 0;
  bool present[kMaxRsShardCount];
  for (int s = 0; s < total; ++s) {
    present[s] = erased[s] == 0;
    if (!present[s]) {
      ++missing;
      if (s < k) ++missing_data;
    }
  }
  if (missing_data == 0) return kRsShardsDone;
  if (missing > m) return kRsShardsRefused;
  if (n == 0) return kRsShardsDone;
  return rs::reconstructShards(shards, present, k, m, n, /*data_only=*/true) == 0
             ? kRsShardsDone
             : kRsShardsRefused;
}

std::vector<std::string> ReedSolomonEncode(std::string_view message, int k, int m) {
  if (k < 1) return {};
  const size_t n = (message.size() + static_cast<size_t>(k) - 1) / static_cast<size_t>(k);
  if (!IsValidRsShape(k, m, n)) return {};
  std::vector<std::string> shards(static_cast<size_t>(k + m), std::string(n, '\0'));
  uint8_t* pointers[kMaxRsShardCount];
  for (int s = 0; s < k + m; ++s) {
    std::string& shard = shards[static_cast<size_t>(s)];
    const size_t offset = static_cast<size_t>(s) * n;
    if (s < k && offset < message.size()) {
      shard.replace(0, std::min(n, message.size() - offset), message.substr(offset, n));
    }
    pointers[s] = reinterpret_cast<uint8_t*>(shard.data());
  }
  if (RsEncodeShards(pointers, n, k, m) != kRsShardsDone) return {};
  return shards;
}

std::string ReedSolomonDecode(const std::map<uint8_t, std::string>& shards, int k, int m) {
  if (k < 1 || m < 0 || k + m > kMaxRsShardCount) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "rs decode fail";
    return {};
  }
  const int total = k + m;
  // The map is ordered, so the in-range entries come first.
  int held = 0;
  size_t n = 0;
  for (const auto& [index, bytes] : shards) {
    if (index >= total) break;
    if (held == 0) n = bytes.size();
    if (bytes.size() != n) {
      ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "rs decode fail: unequal shard lengths";
      return {};
    }
    ++held;
  }
  if (held < k) return {};
  if (n > kMaxRsShardLength) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "rs decode fail: shard of " << n << " bytes";
    return {};
  }
  std::string out(static_cast<size_t>(total) * n, '\0');
  uint8_t* pointers[kMaxRsShardCount];
  uint8_t erased[kMaxRsShardCount];
  for (int s = 0; s < total; ++s) {
    pointers[s] = reinterpret_cast<uint8_t*>(out.data()) + static_cast<size_t>(s) * n;
    const auto it = shards.find(static_cast<uint8_t>(s));
    erased[s] = it == shards.end() ? 1 : 0;
    if (it != shards.end() && n > 0) std::memcpy(pointers[s], it->second.data(), n);
  }
  if (RsReconstruct(pointers, n, k, m, erased) != kRsShardsDone) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo) << "rs decode fail";
    return {};
  }
  return out;
}

}  // namespace zorvat
}  // namespace qovix
