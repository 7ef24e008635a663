#include "qovix_universal_transport/zorvat/core/data_reader.h"

#include <cstring>

namespace qovix {
namespace zorvat {

const uint8_t* DataReader::Take(size_t n) {
  if (n > length_ - position_) {
    position_ = length_;
    return nullptr;
  }
  const uint8_t* bytes = data_ + position_;
  position_ += n;
  return bytes;
}

bool DataReader::ReadBytes(void* destination, size_t n) {
  const uint8_t* bytes = Take(n);
  if (bytes == nullptr) return false;
  if (n > 0) memcpy(destination, bytes, n);
  return true;
}

bool DataReader::ReadVarInt62(uint64_t& value) {
  if (position_ == length_) return false;
  const uint8_t first = data_[position_];
  const size_t n = size_t{1} << (first >> 6);
  if (n > length_ - position_) return false;
  uint64_t result = first & 0x3F;
  for (size_t i = 1; i < n; ++i) result = (result << 8) | data_[position_ + i];
  position_ += n;
  value = result;
  return true;
}

bool DataReader::ReadSlice(std::string_view* view, size_t n) {
  if (view == nullptr) {
    position_ = length_;
    return false;
  }
  const uint8_t* bytes = Take(n);
  if (bytes == nullptr) return false;
  *view = std::string_view(reinterpret_cast<const char*>(bytes), n);
  return true;
}

bool DataReader::ReadStringPiece16(std::string* value) {
  uint16_t size = 0;
  if (value == nullptr || !ReadUInt16(size)) {
    position_ = length_;
    return false;
  }
  const uint8_t* bytes = Take(size);
  if (bytes == nullptr) return false;
  value->assign(reinterpret_cast<const char*>(bytes), size);
  return true;
}

}  // namespace zorvat
}  // namespace qovix
