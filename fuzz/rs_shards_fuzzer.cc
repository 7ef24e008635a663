// Drives the handshake shard coder with arbitrary shapes, messages and loss
// patterns: whatever encodes must decode again when at most m shards are
// lost and fail when more are; and arbitrary shard sets handed to the decoder
// (any indexes, any lengths) must be refused or decoded without reading or
// writing outside their bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qovix_universal_transport/zorvat/core/reed_solomon_shards.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const int k = data[0];
  const int m = data[1];
  uint32_t state = data[2] * 2654435761u + 1;
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);

  const std::vector<std::string> shards = ReedSolomonEncode(rest, k, m);
  const size_t n = k > 0 ? (rest.size() + k - 1) / k : 0;
  if (shards.empty() != !IsValidRsShape(k, m, n)) abort();
  if (!shards.empty()) {
    std::map<uint8_t, std::string> held;
    int lost = 0;
    for (int s = 0; s < k + m; ++s) {
      state = state * 1103515245u + 12345u;
      if ((state >> 16) % 3 == 0) {
        ++lost;
      } else {
        held[static_cast<uint8_t>(s)] = shards[s];
      }
    }
    const std::string out = ReedSolomonDecode(held, k, m);
    if (lost <= m && (out.size() != static_cast<size_t>(k + m) * n ||
                      std::string_view(out).substr(0, rest.size()) != rest)) {
      abort();
    }
    if (lost > m && !out.empty()) abort();
  }

  // The same bytes as shards from a peer: index, length, bytes, repeated.
  std::map<uint8_t, std::string> peer;
  for (size_t at = 0; at + 2 <= rest.size();) {
    const uint8_t index = static_cast<uint8_t>(rest[at]);
    const size_t length = static_cast<uint8_t>(rest[at + 1]);
    at += 2;
    const std::string_view bytes = rest.substr(at, length);
    peer[index] = std::string(bytes);
    at += bytes.size();
  }
  const std::string out = ReedSolomonDecode(peer, k, m);
  if (!out.empty() && (out.size() % static_cast<size_t>(k + m)) != 0) abort();
  return 0;
}
