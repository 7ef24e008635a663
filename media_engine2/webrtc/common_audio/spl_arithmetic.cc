// Table set-up, divisions, square roots, scaling and energy, random numbers
// and the Hanning window of the fixed-point library.
#include <mutex>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/common_audio/spl_tables.h"

namespace webrtc {

namespace {

SplFunctionTable g_spl_table = {};
std::once_flag g_spl_once;

void FillTable() {
  g_spl_table.SplPeakAbsW16 = &SplPeakAbsW16;
  g_spl_table.SplPeakAbsW32 = &SplPeakAbsW32;
  g_spl_table.SplPeakW16 = &SplPeakW16;
  g_spl_table.SplPeakW32 = &SplPeakW32;
  g_spl_table.SplLowestW16 = &SplLowestW16;
  g_spl_table.SplLowestW32 = &SplLowestW32;
  g_spl_table.SplCrossCorrelate = &SplCrossCorrelate;
  g_spl_table.SplDecimateFir = &SplDecimateFir;
  g_spl_table.SplWeightedSumWithRound = &SplWeightedSumWithRound;
}

// The hi/low split of a W32 value: hi * 2^16 + low * 2.
struct HiLow {
  int16_t hi;
  int16_t low;
};
HiLow Split(int32_t value) {
  const int16_t hi = static_cast<int16_t>(value >> 16);
  const int16_t low = static_cast<int16_t>((value & 0xFFFF) >> 1);
  return {hi, low};
}

// sqrt(1 + x) around 1 for a normalised input in [0.5, 1) of Q31, by its
// Taylor series in x/2 (terms up to the fifth power), in Q31.
int32_t SqrtSeries(int32_t in) {
  int32_t b = in / 2 - 0x40000000;  // x/2 = (in - 1) / 2
  const int16_t x_half = static_cast<int16_t>(b >> 16);
  b += 0x40000000;
  b += 0x40000000;                         // 1 + x/2 (1.0 is not in Q31)
  const int32_t x2 = x_half * x_half * 2;  // (x/2)^2
  b += (-x2) >> 1;                         // - 0.5 (x/2)^2
  int32_t a = (-x2) >> 16;
  a = a * a * 2;  // (x/2)^4
  int16_t t = static_cast<int16_t>(a >> 16);
  b += -20480 * t * 2;  // - 0.625 (x/2)^4
  a = x_half * t * 2;   // (x/2)^5
  t = static_cast<int16_t>(a >> 16);
  b += 28672 * t * 2;  // + 0.875 (x/2)^5
  t = static_cast<int16_t>(x2 >> 16);
  a = x_half * t * 2;  // (x/2)^3
  b += a >> 1;         // + 0.5 (x/2)^3
  b += 32768;          // rounding
  return b;
}

}  // namespace

void SplInitOnce() { std::call_once(g_spl_once, FillTable); }

const SplFunctionTable& SplFunctions() { return g_spl_table; }

uint32_t SplDivU32ByU16(uint32_t num, uint16_t den) { return den == 0 ? 0xFFFFFFFFu : num / den; }

int32_t SplDivW32W16(int32_t num, int16_t den) {
  if (den == 0) return 0x7FFFFFFF;
  // -2^31 / -1 does not fit (and traps on x86): saturate it.
  if (num == INT32_MIN && den == -1) return 0x7FFFFFFF;
  return num / den;
}

int16_t divideWithSaturation(int32_t num, int16_t den) {
  if (den == 0) return 0x7FFF;
  return WrapW16(WrapW32(static_cast<int64_t>(num) / den));
}

int32_t SplDivByHiLow(int32_t num, int16_t den_hi, int16_t den_low) {
  // Q14 estimate of 1 / den.
  const int16_t approx = WrapW16(SplDivW32W16(0x1FFFFFFF, den_hi));
  // 2 - den * approx in Q30.
  int32_t t = SubWrap(0x7FFFFFFF, ShlW32(den_hi * approx, 1));
  t = SubWrap(t, ShlW32((den_low * approx) >> 15, 1));
  HiLow s = Split(t);
  // approx * (2 - den * approx): 1 / den in Q29.
  t = ShlW32(AddWrap(s.hi * approx, (s.low * approx) >> 15), 1);
  s = Split(t);
  const HiLow n = Split(num);
  // num * (1 / den) in Q31.
  int32_t r = AddWrap(n.hi * s.hi, (n.hi * s.low) >> 15);
  r = AddWrap(r, (n.low * s.hi) >> 15);
  return ShlW32(r, 3);
}

int32_t SplSqrt(int32_t value) {
  int32_t a = value == INT32_MIN ? 0x7FFFFFFF : (value < 0 ? -value : value);
  if (a == 0) return 0;
  const int sh = SplNormW32(a);
  a <<= sh;  // a > 0, so the shift stays within range
  if (a < 0x7FFF8000) {
    a += 32768;
  } else {
    a = 0x7FFFFFFF;
  }
  const int16_t x_norm = static_cast<int16_t>(a >> 16);
  const int nshift = sh / 2;
  a = static_cast<int32_t>(x_norm) << 16;  // x_norm > 0
  a = SqrtSeries(a);
  if (2 * nshift == sh) {
    // Even normalisation: one more factor of 1/sqrt(2) (23170 in Q15).
    const int16_t t = static_cast<int16_t>(a >> 16);
    a = 23170 * t * 2 + 32768;
    a &= 0x7FFF0000;
    a >>= 15;
  } else {
    a >>= 16;
  }
  a &= 0xFFFF;
  return a >> nshift;
}

int32_t SplSqrtFloor(int32_t value) {
  int64_t rest = value;
  int64_t root = 0;
  for (int n = 15; n >= 0; --n) {
    const int64_t attempt = (root + (int64_t{1} << n)) << n;
    if (rest >= attempt) {
      rest -= attempt;
      root |= int64_t{2} << n;
    }
  }
  return static_cast<int32_t>(root >> 1);
}

int16_t SplScalingForSquares(const int16_t* vector, size_t length, size_t times) {
  int16_t smax = -1;
  for (size_t i = 0; i < length; ++i) {
    // The magnitude is formed in 16 bits: -32768 stays -32768.
    const int16_t magnitude = vector[i] < 0 ? WrapW16(-vector[i]) : vector[i];
    if (magnitude > smax) smax = magnitude;
  }
  const int t = SplNormW32(smax * smax);
  if (smax == 0) return 0;
  const int nbits = SplGetSizeInBits(static_cast<uint32_t>(times));
  return static_cast<int16_t>(t > nbits ? 0 : nbits - t);
}

int32_t SplEnergyScaled(const int16_t* vector, size_t length, int* scale_factor) {
  const int scaling = SplScalingForSquares(vector, length, length);
  uint32_t energy = 0;  // 32-bit sum, wrapping like the definition
  for (size_t i = 0; i < length; ++i) {
    energy += static_cast<uint32_t>((vector[i] * vector[i]) >> scaling);
  }
  *scale_factor = scaling;
  return static_cast<int32_t>(energy);
}

int16_t SplRandUniform(uint32_t* seed) {
  *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
  return static_cast<int16_t>(*seed >> 16);
}

int16_t SplRandGaussian(uint32_t* seed) {
  *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
  return kSplGaussianTable[*seed >> 23];
}

void SplRandGaussianArray(int16_t* vector, size_t length, uint32_t* seed) {
  // Four steps taken from one seed: step k multiplies by 69069^k and adds
  // 1 + 69069 + ... + 69069^(k-1); the 31-bit mask may come last since 2^31
  // divides 2^32. The four draws need no wait on each other.
  constexpr uint32_t kA1 = 69069u;
  constexpr uint32_t kA2 = kA1 * kA1;
  constexpr uint32_t kA3 = kA2 * kA1;
  constexpr uint32_t kA4 = kA3 * kA1;
  constexpr uint32_t kC2 = kA1 + 1u;
  constexpr uint32_t kC3 = kA2 + kC2;
  constexpr uint32_t kC4 = kA3 + kC3;
  constexpr uint32_t kMask = 0x7FFFFFFFu;
  uint32_t s = *seed;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const uint32_t s1 = (s * kA1 + 1u) & kMask;
    const uint32_t s2 = (s * kA2 + kC2) & kMask;
    const uint32_t s3 = (s * kA3 + kC3) & kMask;
    s = (s * kA4 + kC4) & kMask;
    vector[i] = kSplGaussianTable[s1 >> 23];
    vector[i + 1] = kSplGaussianTable[s2 >> 23];
    vector[i + 2] = kSplGaussianTable[s3 >> 23];
    vector[i + 3] = kSplGaussianTable[s >> 23];
  }
  *seed = s;
  for (; i < length; ++i) vector[i] = SplRandGaussian(seed);
}

int16_t SplRandUniformArray(int16_t* vector, int16_t length, uint32_t* seed) {
  for (int i = 0; i < length; ++i) vector[i] = SplRandUniform(seed);
  return length;
}

void SplHanningWindow(int16_t* v, size_t size) {
  if (size == 0) return;
  // 0x40000000 / size; sizes beyond 16 bits divide in full precision.
  const int32_t factor = static_cast<int32_t>(INT64_C(0x40000000) / static_cast<int64_t>(size));
  int32_t index = size <= 512 ? -0x200000 : -0x100000;
  for (size_t j = 0; j < size; ++j) {
    index += factor;
    // Above 1024 samples the first steps stay below zero: they take the
    // table's first entry instead of reading in front of it.
    v[j] = kSplHanningTable[index < 0 ? 0 : index >> 22];
  }
}

}  // namespace webrtc
