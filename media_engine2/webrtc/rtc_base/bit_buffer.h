#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_BIT_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_BIT_BUFFER_H_

#include <cstddef>
#include <cstdint>

namespace rtc {

// Reads bits, most significant first, from bytes the caller owns (for
// example untrusted parameter sets). No read goes past the buffer: a read
// that does not fit answers false and leaves the position unchanged.
class BitBuffer {
 public:
  BitBuffer(const uint8_t* bytes, size_t byte_count);
  BitBuffer(const BitBuffer&) = delete;
  BitBuffer& operator=(const BitBuffer&) = delete;

  // Bits after the current position.
  uint64_t BitsLeft() const;
  // Reads `bit_count` (at most 32) bits as an unsigned number.
  bool ReadBits(uint32_t* value, size_t bit_count);
  bool ReadByte(uint8_t* value);
  bool ReadUInt16(uint16_t* value);
  bool SkipBits(size_t bit_count);
  bool SkipBytes(size_t byte_count);
  // Unsigned and signed Exp-Golomb codes (as in H.264 and H.265 headers).
  bool ReadExpGolomb(uint32_t* value);
  bool ReadSignedExpGolomb(int32_t* value);
  // Moves to a byte and bit offset (bit 0 is the top bit of the byte).
  bool Seek(size_t byte_offset, size_t bit_offset);
  void CurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset) const;

 protected:
  const uint8_t* const bytes_;
  const size_t byte_count_;
  size_t byte_offset_ = 0;
  size_t bit_offset_ = 0;

 private:
  bool PeekBits(uint32_t* value, size_t bit_count) const;
  bool ConsumeBits(size_t bit_count);
};

// Writes bits into a buffer the caller owns; reads work as in BitBuffer.
class BitBufferWriter : public BitBuffer {
 public:
  BitBufferWriter(uint8_t* bytes, size_t byte_count);

  // Writes the low `bit_count` (1 to 64) bits of `value`, keeping the other
  // bits of partly written bytes. False when fewer bits are left.
  bool WriteBits(uint64_t value, size_t bit_count);
  bool WriteByte(uint8_t value);
  bool WriteUInt16(uint16_t value);
  // 4294967295 has no code here and answers false.
  bool WriteExpGolomb(uint32_t value);
  // -2147483648 has no code here and answers false.
  bool WriteSignedExpGolomb(int32_t value);

 private:
  uint8_t* const writable_bytes_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_BIT_BUFFER_H_
