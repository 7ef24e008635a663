#include "media_engine2/webrtc/rtc_base/bit_buffer.h"

#include <algorithm>
#include <limits>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace rtc {

BitBuffer::BitBuffer(const uint8_t* bytes, size_t byte_count)
    : bytes_(bytes), byte_count_(byte_count) {
  RTC_DCHECK(bytes != nullptr || byte_count == 0);
}

uint64_t BitBuffer::BitsLeft() const {
  return (static_cast<uint64_t>(byte_count_) - byte_offset_) * 8 - bit_offset_;
}

bool BitBuffer::PeekBits(uint32_t* value, size_t bit_count) const {
  if (value == nullptr || bit_count > 32 || bit_count > BitsLeft()) return false;
  uint64_t bits = 0;
  size_t byte = byte_offset_;
  size_t bit = bit_offset_;
  for (size_t remaining = bit_count; remaining > 0;) {
    // Take as many bits as possible from the current byte.
    const size_t available = 8 - bit;
    const size_t take = std::min(available, remaining);
    const uint8_t current = bytes_[byte];
    const uint32_t chunk = (current >> (available - take)) & ((1u << take) - 1);
    bits = (bits << take) | chunk;
    remaining -= take;
    bit += take;
    if (bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  *value = static_cast<uint32_t>(bits);
  return true;
}

bool BitBuffer::ConsumeBits(size_t bit_count) {
  if (bit_count > BitsLeft()) return false;
  const uint64_t position = static_cast<uint64_t>(byte_offset_) * 8 + bit_offset_ + bit_count;
  byte_offset_ = static_cast<size_t>(position / 8);
  bit_offset_ = static_cast<size_t>(position % 8);
  return true;
}

bool BitBuffer::ReadBits(uint32_t* value, size_t bit_count) {
  return PeekBits(value, bit_count) && ConsumeBits(bit_count);
}

bool BitBuffer::ReadByte(uint8_t* value) {
  uint32_t bits = 0;
  if (value == nullptr || !ReadBits(&bits, 8)) return false;
  *value = static_cast<uint8_t>(bits);
  return true;
}

bool BitBuffer::ReadUInt16(uint16_t* value) {
  uint32_t bits = 0;
  if (value == nullptr || !ReadBits(&bits, 16)) return false;
  *value = static_cast<uint16_t>(bits);
  return true;
}

bool BitBuffer::SkipBits(size_t bit_count) { return ConsumeBits(bit_count); }

bool BitBuffer::SkipBytes(size_t byte_count) {
  if (byte_count > std::numeric_limits<size_t>::max() / 8) return false;
  return ConsumeBits(byte_count * 8);
}

bool BitBuffer::ReadExpGolomb(uint32_t* value) {
  if (value == nullptr) return false;
  const size_t original_byte_offset = byte_offset_;
  const size_t original_bit_offset = bit_offset_;

  // Count the leading zero bits, one at a time, up to the first 1 bit.
  size_t zero_count = 0;
  uint32_t bit = 0;
  bool ok = ReadBits(&bit, 1);
  while (ok && bit == 0 && zero_count < 32) {
    ++zero_count;
    ok = ReadBits(&bit, 1);
  }
  // The value is the 1 bit and the `zero_count` bits after it.
  uint32_t rest = 0;
  if (!ok || bit == 0 || zero_count + 1 > 32 || !ReadBits(&rest, zero_count)) {
    RTC_CHECK(Seek(original_byte_offset, original_bit_offset));
    return false;
  }
  const uint64_t code = (uint64_t{1} << zero_count) | rest;
  *value = static_cast<uint32_t>(code - 1);
  return true;
}

bool BitBuffer::ReadSignedExpGolomb(int32_t* value) {
  uint32_t code = 0;
  if (value == nullptr || !ReadExpGolomb(&code)) return false;
  const int64_t k = code;
  *value = static_cast<int32_t>((k & 1) ? (k + 1) / 2 : -(k / 2));
  return true;
}

bool BitBuffer::Seek(size_t byte_offset, size_t bit_offset) {
  if (bit_offset > 7 || byte_offset > byte_count_ ||
      (byte_offset == byte_count_ && bit_offset > 0)) {
    return false;
  }
  byte_offset_ = byte_offset;
  bit_offset_ = bit_offset;
  return true;
}

void BitBuffer::CurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset) const {
  RTC_CHECK(out_byte_offset != nullptr);
  RTC_CHECK(out_bit_offset != nullptr);
  *out_byte_offset = byte_offset_;
  *out_bit_offset = bit_offset_;
}

BitBufferWriter::BitBufferWriter(uint8_t* bytes, size_t byte_count)
    : BitBuffer(bytes, byte_count), writable_bytes_(bytes) {}

bool BitBufferWriter::WriteBits(uint64_t value, size_t bit_count) {
  if (bit_count == 0 || bit_count > 64 || bit_count > BitsLeft()) return false;
  size_t byte = byte_offset_;
  size_t bit = bit_offset_;
  for (size_t remaining = bit_count; remaining > 0;) {
    const size_t available = 8 - bit;
    const size_t take = std::min(available, remaining);
    const uint8_t chunk = static_cast<uint8_t>((value >> (remaining - take)) & ((1u << take) - 1));
    const unsigned shift = static_cast<unsigned>(available - take);
    const uint8_t mask = static_cast<uint8_t>(((1u << take) - 1) << shift);
    writable_bytes_[byte] =
        static_cast<uint8_t>((writable_bytes_[byte] & ~mask) | (chunk << shift));
    remaining -= take;
    bit += take;
    if (bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  return SkipBits(bit_count);
}

bool BitBufferWriter::WriteByte(uint8_t value) { return WriteBits(value, 8); }

bool BitBufferWriter::WriteUInt16(uint16_t value) { return WriteBits(value, 16); }

bool BitBufferWriter::WriteExpGolomb(uint32_t value) {
  if (value == std::numeric_limits<uint32_t>::max()) return false;
  const uint64_t w = static_cast<uint64_t>(value) + 1;
  size_t significant_bits = 0;
  for (uint64_t v = w; v != 0; v >>= 1) ++significant_bits;
  return WriteBits(w, 2 * significant_bits - 1);
}

bool BitBufferWriter::WriteSignedExpGolomb(int32_t value) {
  if (value == 0) return WriteExpGolomb(0);
  if (value == std::numeric_limits<int32_t>::min()) return false;
  const int64_t v = value;
  const uint64_t code = v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v);
  return WriteExpGolomb(static_cast<uint32_t>(code));
}

}  // namespace rtc
