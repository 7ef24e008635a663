#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_

// Big-endian (network order) reads and writes of RTP and RTCP fields. The
// caller has checked that the bytes are there.

#include <cstdint>

namespace webrtc {

inline uint16_t ReadBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t ReadBigEndian24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

inline uint32_t ReadBigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | ReadBigEndian24(p + 1);
}

inline uint64_t ReadBigEndian64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadBigEndian32(p)) << 32 | ReadBigEndian32(p + 4);
}

inline void WriteBigEndian16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

// The low 24 bits of `value`.
inline void WriteBigEndian24(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 16);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value);
}

inline void WriteBigEndian32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  WriteBigEndian24(p + 1, value);
}

inline void WriteBigEndian64(uint8_t* p, uint64_t value) {
  WriteBigEndian32(p, static_cast<uint32_t>(value >> 32));
  WriteBigEndian32(p + 4, static_cast<uint32_t>(value));
}

namespace byte_io_internal {

// The set bits of every byte value.
struct BitCounts {
  constexpr BitCounts() : of() {
    for (int i = 1; i < 256; ++i) of[i] = static_cast<uint8_t>((i & 1) + of[i / 2]);
  }
  uint8_t of[256];
};
inline constexpr BitCounts kBitCounts{};

}  // namespace byte_io_internal

// The set bits of a 16-bit field (NACK bitmasks, feedback status chunks),
// a byte at a time from a table: fewer steps than adding up halves and
// nibbles, and no call into the compiler's runtime on targets built
// without a population-count instruction.
inline unsigned CountSetBits16(unsigned value) {
  return unsigned{byte_io_internal::kBitCounts.of[value & 0xFFu]} +
         byte_io_internal::kBitCounts.of[(value >> 8) & 0xFFu];
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
