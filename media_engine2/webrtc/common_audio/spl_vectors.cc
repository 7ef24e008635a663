// Minimum and maximum searches and element-wise vector operations of the
// fixed-point library.
#include <cstring>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

int16_t SplPeakAbsW16(const int16_t* vector, size_t length) {
  int32_t peak = 0;
  for (size_t i = 0; i < length; ++i) {
    const int32_t magnitude = vector[i] < 0 ? -vector[i] : vector[i];
    if (magnitude > peak) peak = magnitude;
  }
  return static_cast<int16_t>(peak > 32767 ? 32767 : peak);
}

int32_t SplPeakAbsW32(const int32_t* vector, size_t length) {
  uint32_t peak = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t value = static_cast<uint32_t>(vector[i]);
    const uint32_t magnitude = vector[i] < 0 ? 0u - value : value;
    if (magnitude > peak) peak = magnitude;
  }
  return static_cast<int32_t>(peak > 0x7FFFFFFFu ? 0x7FFFFFFFu : peak);
}

int16_t SplPeakW16(const int16_t* vector, size_t length) {
  int16_t peak = INT16_MIN;
  for (size_t i = 0; i < length; ++i) {
    if (vector[i] > peak) peak = vector[i];
  }
  return peak;
}

int32_t SplPeakW32(const int32_t* vector, size_t length) {
  int32_t peak = INT32_MIN;
  for (size_t i = 0; i < length; ++i) {
    if (vector[i] > peak) peak = vector[i];
  }
  return peak;
}

int16_t SplLowestW16(const int16_t* vector, size_t length) {
  int16_t lowest = INT16_MAX;
  for (size_t i = 0; i < length; ++i) {
    if (vector[i] < lowest) lowest = vector[i];
  }
  return lowest;
}

int32_t SplLowestW32(const int32_t* vector, size_t length) {
  int32_t lowest = INT32_MAX;
  for (size_t i = 0; i < length; ++i) {
    if (vector[i] < lowest) lowest = vector[i];
  }
  return lowest;
}

size_t SplPeakIndexW16(const int16_t* vector, size_t length) {
  size_t index = 0;
  for (size_t i = 1; i < length; ++i) {
    if (vector[i] > vector[index]) index = i;
  }
  return index;
}

size_t SplPeakIndexW32(const int32_t* vector, size_t length) {
  size_t index = 0;
  for (size_t i = 1; i < length; ++i) {
    if (vector[i] > vector[index]) index = i;
  }
  return index;
}

void SplFillW16(int16_t* vector, int16_t value, size_t length) {
  for (size_t i = 0; i < length; ++i) vector[i] = value;
}

void SplFillW32(int32_t* vector, int32_t value, size_t length) {
  for (size_t i = 0; i < length; ++i) vector[i] = value;
}

void SplCopyTailW16(const int16_t* in, size_t in_length, size_t n, int16_t* out) {
  if (n == 0) return;
  std::memmove(out, in + (in_length - n), n * sizeof(*out));
}

void SplShiftVectorW16(int16_t* out, size_t length, const int16_t* in, int16_t shift) {
  for (size_t i = 0; i < length; ++i) out[i] = WrapW16(ShiftW32(in[i], shift));
}

void shiftW32ToW16(int16_t* out, size_t length, const int32_t* in, int shift) {
  for (size_t i = 0; i < length; ++i) out[i] = SatW32ToW16(ShiftW32(in[i], shift));
}

void SplScaleVectorShifted(const int16_t* in, int16_t* out, int16_t gain, size_t length,
                           int shift) {
  for (size_t i = 0; i < length; ++i) out[i] = WrapW16(ShiftW32(in[i] * gain, shift));
}

void scaleVectorWithRound(int16_t* out, const int16_t* in, int16_t gain, int32_t add, int shift,
                          size_t length) {
  for (size_t i = 0; i < length; ++i) {
    out[i] = WrapW16(ShiftW32(AddWrap(in[i] * gain, add), shift));
  }
}

void SplMultiplyVectorsShifted(int16_t* out, const int16_t* a, const int16_t* b, size_t length,
                               int shift) {
  for (size_t i = 0; i < length; ++i) out[i] = WrapW16(ShiftW32(a[i] * b[i], shift));
}

int SplWeightedSumWithRound(const int16_t* a, int16_t gain_a, const int16_t* b, int16_t gain_b,
                            int shift, int16_t* out, size_t length) {
  if (shift < 0 || a == nullptr || b == nullptr || out == nullptr || length == 0) return -1;
  const int32_t round = ShlW32(1, shift) >> 1;
  for (size_t i = 0; i < length; ++i) {
    const int32_t sum = AddWrap(AddWrap(a[i] * gain_a, b[i] * gain_b), round);
    out[i] = WrapW16(ShiftW32(sum, shift));
  }
  return 0;
}

int32_t SplDotProductWithScale(const int16_t* a, const int16_t* b, size_t length, int shift) {
  int64_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += ShiftW32(a[i] * b[i], shift);
  return SatW64ToW32(sum);
}

}  // namespace webrtc
