#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TAG_VALUE_MAP_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TAG_VALUE_MAP_H_

// An ordered map from 64-bit tags to 64-bit values that travels as a run of
// VarInt62 pairs (tag, value) in ascending tag order, with no count and no end
// mark: the enclosing structure gives its length. Handshake parameters,
// control frames and stream properties use it.
//
//   TagValueMap map;
//   map.Set(3, 250);                       // false for a value of 2^62 or more
//   std::vector<uint8_t> bytes = map.Serialize();   // 03 40 FA
//
// Thread: one thread; a plain value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qovix {
namespace zorvat {

class TagValueMap {
 public:
  TagValueMap() = default;

  // Stores `value` under `tag`, replacing an earlier value. False, with the
  // map unchanged, when either is above the VarInt62 range.
  bool Set(uint64_t tag, uint64_t value);
  bool GetValue(uint64_t tag, uint64_t& value) const;
  std::optional<uint64_t> Get(uint64_t tag) const;

  // Resizes `*out` to exactly the encoded size and writes every pair from its
  // start. False for a null `out`. An empty map gives an empty vector.
  bool Serialize(std::vector<uint8_t>* out) const;
  std::vector<uint8_t> Serialize() const;

  // Reads pairs until the bytes are used up, adding them to what the map
  // holds (a repeated tag keeps its last value). False at the first pair that
  // cannot be read, a tag without a value included; the pairs read before it
  // stay. Empty input gives true.
  bool Parse(const uint8_t* data, size_t length);
  bool Parse(const std::vector<uint8_t>& bytes) { return Parse(bytes.data(), bytes.size()); }

  // Bytes of the encoding: the VarInt62 lengths of every tag and value.
  size_t encoded_size() const { return encoded_size_; }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  // The entries in ascending tag order.
  const std::vector<std::pair<uint64_t, uint64_t>>& values() const { return values_; }

 private:
  // Sorted by tag: maps are small and mostly built in tag order, so a flat
  // vector beats a tree on every operation.
  std::vector<std::pair<uint64_t, uint64_t>> values_;
  std::vector<std::pair<uint64_t, uint64_t>>::const_iterator Find(uint64_t tag) const;
  size_t encoded_size_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TAG_VALUE_MAP_H_
