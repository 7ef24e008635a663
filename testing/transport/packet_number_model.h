#ifndef TESTING_TRANSPORT_PACKET_NUMBER_MODEL_H_
#define TESTING_TRANSPORT_PACKET_NUMBER_MODEL_H_

// Plain models of the transport's packet-number containers for tests and
// fuzzers: numbers are unwrapped to 64 bits around a moving cursor, so that
// std::set and std::map can stand for the interval set and the map across
// the 2^24 wrap.

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"

namespace qovix {
namespace testing {

// The 64-bit number nearest `reference` whose low 24 bits are `pn`.
inline int64_t unwrapPacketNumber(zorvat::PacketNumber pn, int64_t reference) {
  const uint32_t delta =
      (pn.value() - static_cast<uint32_t>(reference)) & zorvat::PacketNumber::kMask;
  return reference + (delta >= 0x800000 ? static_cast<int64_t>(delta) - 0x1000000 : delta);
}

inline zorvat::PacketNumber wrapPacketNumber(int64_t n) {
  return zorvat::PacketNumber(static_cast<uint32_t>(n));
}

// Half-open runs of consecutive numbers.
inline std::vector<std::pair<int64_t, int64_t>> numberRuns(const std::set<int64_t>& numbers) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (int64_t n : numbers) {
    if (!runs.empty() && runs.back().second == n) {
      ++runs.back().second;
    } else {
      runs.emplace_back(n, n + 1);
    }
  }
  return runs;
}

// The intervals of `set`, unwrapped around `reference`.
inline std::vector<std::pair<int64_t, int64_t>> intervalRuns(
    const zorvat::PacketNumberIntervalSet& set, int64_t reference) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (const zorvat::PacketNumberInterval& interval : set) {
    const int64_t min = unwrapPacketNumber(interval.min(), reference);
    runs.emplace_back(min, min + interval.Length());
  }
  return runs;
}

// Whether AddRange(a, b) is taken (at either end of the set).
inline bool addRangeFits(const std::set<int64_t>& model, int64_t a, int64_t b) {
  return model.empty() || a >= *model.rbegin() + 1 || b <= *model.begin();
}

// The present entries of `map`, unwrapped around `reference`.
inline std::map<int64_t, int64_t> presentEntries(const zorvat::PacketNumberMap<int64_t>& map,
                                                 int64_t reference) {
  std::map<int64_t, int64_t> out;
  map.ForEach([&](zorvat::PacketNumber pn, const zorvat::PacketNumberMap<int64_t>::Entry& entry) {
    if (entry.present) out[unwrapPacketNumber(pn, reference)] = entry.value;
  });
  return out;
}

// The receive-time expiry on the plain map of present entries: drops the
// lowest numbers while the lowest arrived `expiry_ms` or more before
// `now_ms`. Returns the number after the last one dropped, or `none`.
inline int64_t expireModel(std::map<int64_t, int64_t>& model, int64_t now_ms, int64_t expiry_ms,
                           int64_t none) {
  int64_t least_acceptable = none;
  while (!model.empty() && now_ms >= model.begin()->second + expiry_ms) {
    least_acceptable = model.begin()->first + 1;
    model.erase(model.begin());
  }
  return least_acceptable;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_PACKET_NUMBER_MODEL_H_
