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

// The set bits of a 16-bit field (NACK bitmasks, feedback status chunks),
// by halves, nibbles and bytes: no call into the compiler's runtime on
// targets built without a population-count instruction.
inline unsigned CountSetBits16(unsigned value) {
  unsigned bits = (value & 0xFFFFu) - ((value >> 1) & 0x5555u);
  bits = (bits & 0x3333u) + ((bits >> 2) & 0x3333u);
  bits = (bits + (bits >> 4)) & 0x0F0Fu;
  return (bits + (bits >> 8)) & 0x1Fu;
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_BYTE_IO_H_
