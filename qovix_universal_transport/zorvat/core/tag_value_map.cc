#include "qovix_universal_transport/zorvat/core/tag_value_map.h"

#include <algorithm>

#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"

namespace qovix {
namespace zorvat {

namespace {

bool TagBelow(const std::pair<uint64_t, uint64_t>& entry, uint64_t tag) {
  return entry.first < tag;
}

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>>::const_iterator TagValueMap::Find(uint64_t tag) const {
  auto found = std::lower_bound(values_.begin(), values_.end(), tag, TagBelow);
  return found != values_.end() && found->first == tag ? found : values_.end();
}

bool TagValueMap::Set(uint64_t tag, uint64_t value) {
  // A tag is written as a VarInt62 too, so it must fit as well: the size
  // kept below would be wrong otherwise.
  if (value > kVarInt62MaxValue || tag > kVarInt62MaxValue) return false;
  if (values_.empty() || values_.back().first < tag) {
    values_.emplace_back(tag, value);  // In tag order: the common case.
  } else {
    auto at = std::lower_bound(values_.begin(), values_.end(), tag, TagBelow);
    if (at->first == tag) {
      encoded_size_ -= VarInt62Length(tag) + VarInt62Length(at->second);
      at->second = value;
    } else {
      values_.emplace(at, tag, value);
    }
  }
  encoded_size_ += VarInt62Length(tag) + VarInt62Length(value);
  return true;
}

bool TagValueMap::GetValue(uint64_t tag, uint64_t& value) const {
  auto found = Find(tag);
  if (found == values_.end()) return false;
  value = found->second;
  return true;
}

std::optional<uint64_t> TagValueMap::Get(uint64_t tag) const {
  auto found = Find(tag);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool TagValueMap::Serialize(std::vector<uint8_t>* out) const {
  if (out == nullptr) return false;
  out->resize(encoded_size_);
  DataWriter writer(out->size(), out->data());
  for (const auto& [tag, value] : values_) {
    if (!writer.WriteVarInt62(tag) || !writer.WriteVarInt62(value)) return false;
  }
  return writer.length() == encoded_size_;
}

std::vector<uint8_t> TagValueMap::Serialize() const {
  std::vector<uint8_t> out;
  Serialize(&out);
  return out;
}

bool TagValueMap::Parse(const uint8_t* data, size_t length) {
  DataReader reader(data, length);
  while (!reader.IsDoneReading()) {
    uint64_t tag = 0;
    uint64_t value = 0;
    if (!reader.ReadVarInt62(tag) || !reader.ReadVarInt62(value)) return false;
    Set(tag, value);
  }
  return true;
}

}  // namespace zorvat
}  // namespace qovix
