#include "sek_sdk/src/utils/packer/packer.h"

#include <algorithm>
#include <cstring>

namespace qovix {
namespace commons {

void ApAddressEntry::marshal(Packer& out) const {
  out.putUint16(kind).putUint8Vector(ip).putUint16(port).putString(ticket);
}

void ApAddressEntry::unmarshal(Unpacker& in) {
  kind = in.getUint16();
  ip.clear();
  in.getUint8Vector(ip);
  port = in.getUint16();
  ticket = in.getString();
}

Packer::Packer(size_t initialSize, uint16_t position)
    : buffer_(initialSize, 0), position_(std::min<size_t>(position, initialSize)) {}

void Packer::grow(size_t n, size_t at) {
  size_t size = buffer_.size();
  if (size >= at && size - at >= n) return;
  size_t wanted = at + n;
  buffer_.resize(size * 4 >= wanted ? size * 4 : wanted, 0);
}

bool Packer::reserve(size_t n) {
  if (!ok_) return false;
  if (n > kMaxPackedLength || position_ > kMaxPackedLength - n) {
    ok_ = false;
    return false;
  }
  grow(n, position_);
  return true;
}

bool Packer::putCount(size_t count) {
  if (count > kMaxPackedLength) {
    ok_ = false;
    return false;
  }
  storeLe(count, 2);
  return ok_;
}

Packer& Packer::putBytesChecked(const void* data, size_t size) {
  if (!putCount(size) || size == 0) return *this;
  if (!reserve(size)) return *this;
  std::memcpy(buffer_.data() + position_, data, size);
  position_ += size;
  return *this;
}

Packer& Packer::putUint32StringEntry(uint32_t key, const std::string& value) {
  return putUint32(key).putString(value);
}

Packer& Packer::putStringU16Entry(const std::string& text, uint16_t value) {
  return putString(text).putUint16(value);
}

Packer& Packer::putStringPair(const std::string& first, const std::string& second) {
  return putString(first).putString(second);
}

Packer& Packer::putAddressEntry(const ApAddressEntry& entry) {
  entry.marshal(*this);
  return *this;
}

int Packer::finishChecked() {
  if (!ok_) {
    length_ = 0;
    return kPackTooBig;
  }
  length_ = static_cast<uint16_t>(position_);
  grow(2, 0);
  buffer_[0] = static_cast<uint8_t>(length_);
  buffer_[1] = static_cast<uint8_t>(length_ >> 8);
  return 0;
}

void Packer::resetChecked() {
  // Writes go at the position, which only moves forward, and finish()
  // writes the two bytes at 0: past both every byte is still zero.
  const size_t written = std::min(buffer_.size(), std::max<size_t>(position_, 2));
  std::fill(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(written), 0);
  position_ = std::min<size_t>(2, buffer_.size());
  length_ = 0;
  ok_ = true;
}

Unpacker::Unpacker(const void* data, size_t size, size_t position)
    : data_(static_cast<const uint8_t*>(data)),
      size_(data == nullptr ? 0 : size),
      position_(position) {
  if (position_ > size_) {
    position_ = size_;
    ok_ = false;
  }
}

Unpacker::Unpacker(std::string bytes, size_t position) : owned_(std::move(bytes)) {
  data_ = reinterpret_cast<const uint8_t*>(owned_.data());
  size_ = owned_.size();
  position_ = position;
  if (position_ > size_) {
    position_ = size_;
    ok_ = false;
  }
}

bool Unpacker::have(size_t n) {
  if (ok_ && n <= size_ - position_) return true;
  ok_ = false;
  return false;
}

uint64_t Unpacker::loadLe(size_t width) {
  if (!have(width)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(data_[position_ + i]) << (8 * i);
  position_ += width;
  return v;
}

uint8_t Unpacker::getUint8() { return static_cast<uint8_t>(loadLe(1)); }
uint16_t Unpacker::getUint16() { return static_cast<uint16_t>(loadLe(2)); }
uint32_t Unpacker::getUint32() { return static_cast<uint32_t>(loadLe(4)); }
uint64_t Unpacker::getUint64() { return loadLe(8); }

std::string Unpacker::getString() {
  uint16_t count = getUint16();
  if (count == 0 || !have(count)) return std::string();
  std::string s(reinterpret_cast<const char*>(data_ + position_), count);
  position_ += count;
  return s;
}

Unpacker& Unpacker::getUint8Vector(std::vector<uint8_t>& out) {
  uint16_t count = getUint16();
  if (!have(count)) return *this;
  out.insert(out.end(), data_ + position_, data_ + position_ + count);
  position_ += count;
  return *this;
}

ApAddressEntry Unpacker::getAddressEntry() {
  ApAddressEntry entry;
  entry.unmarshal(*this);
  return entry;
}

bool Unpacker::skip(size_t n) {
  if (!have(n)) return false;
  position_ += n;
  return true;
}

}  // namespace commons
}  // namespace qovix
