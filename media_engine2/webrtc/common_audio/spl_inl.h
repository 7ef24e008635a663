#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPL_INL_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPL_INL_H_

// Small inline helpers of the fixed-point signal-processing library.
//
// The fixed-point routines are specified with 32-bit wrap-around and with
// shifts of negative values. Signed overflow and left shifts of negative
// values are undefined in C++17, so every such step goes through these
// helpers: they compute in unsigned or 64-bit arithmetic and convert back,
// which gives the two's-complement result without undefined behaviour.
// Right shifts of negative values are arithmetic on every supported compiler.

#include <cstdint>

namespace webrtc {

// Two's-complement conversions (wrap-around, never undefined).
inline int32_t WrapW32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}
inline int16_t WrapW16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
}

// 32-bit arithmetic that wraps like the hardware does.
inline int32_t AddWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t SubWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t MulWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t NegWrap(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// abs(-2^31) stays -2^31, as in 32-bit hardware.
inline int32_t AbsWrap(int32_t a) { return a < 0 ? NegWrap(a) : a; }

// value << shift in 32 bits; also for negative values. Shifts of 32 or more
// give 0.
inline int32_t ShlW32(int32_t value, int shift) {
  if (shift >= 32) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(value) << shift);
}

// Arithmetic shift by a signed count: right for shift >= 0, left (wrapping)
// for shift < 0. Counts beyond the word fill with the sign (right) or give 0
// (left), so no count is undefined.
inline int32_t ShiftW32(int32_t value, int shift) {
  if (shift >= 0) return value >> (shift > 31 ? 31 : shift);
  return ShlW32(value, -shift);
}
inline int64_t ShiftRightW64(int64_t value, int shift) {
  return value >> (shift < 0 ? 0 : (shift > 63 ? 63 : shift));
}

inline int16_t SatW32ToW16(int32_t value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return static_cast<int16_t>(value);
}
inline int16_t SatW64ToW16(int64_t value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return static_cast<int16_t>(value);
}
inline int32_t SatW64ToW32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}
inline int32_t SatSubW32(int32_t a, int32_t b) { return SatW64ToW32(static_cast<int64_t>(a) - b); }

// Leading zero bits of a 32-bit value; 32 for 0.
inline int CountLeadingZeros32(uint32_t n) { return n == 0 ? 32 : __builtin_clz(n); }

// Normalisation count: the left shifts that bring |value| (the complement of
// a negative value) just below bit 31; 0 for 0 (31 for -1).
inline int16_t SplNormW32(int32_t value) {
  if (value == 0) return 0;
  const uint32_t magnitude =
      value < 0 ? ~static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return static_cast<int16_t>(CountLeadingZeros32(magnitude) - 1);
}
// Left shifts that bring an unsigned value to bit 31; 0 for 0.
inline int16_t SplNormU32(uint32_t value) {
  return value == 0 ? 0 : static_cast<int16_t>(CountLeadingZeros32(value));
}
// Bits needed to hold an unsigned value; 0 for 0.
inline int16_t SplGetSizeInBits(uint32_t value) {
  return static_cast<int16_t>(32 - CountLeadingZeros32(value));
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SPL_INL_H_
