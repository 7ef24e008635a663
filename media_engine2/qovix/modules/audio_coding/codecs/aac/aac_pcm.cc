#include "media_engine2/qovix/modules/audio_coding/codecs/aac/aac_pcm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/aliased_copy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QOVIX_AAC_PCM_AVX2 1
#endif

namespace webrtc {

namespace {

inline int16_t FloatToS16(float value) {
  const float scaled = std::min(32767.0f, std::max(-32768.0f, value * 32768.0f));
  return static_cast<int16_t>(static_cast<int>(scaled + 32768.5f) - 32768);
}

#if defined(__SSE2__)
// FloatToS16 on four lanes, bit-identical to it. Compilers keep the scalar
// form scalar: its comparisons may raise floating-point exceptions, which
// they do not assume away. The upper clamp is left to the saturating pack
// that follows: above 32767 the biased value truncates to 65535 or more, or
// to 0x80000000 when it exceeds int32 (+inf too), and subtracting 32768
// leaves a value of at least 32767 (0x80000000 wraps to 0x7FFF8000), which
// the pack saturates to 32767 as the clamp would.
inline __m128i FourToS32(__m128 value) {
  __m128 scaled = _mm_mul_ps(value, _mm_set1_ps(32768.0f));
  // maxps answers its second operand when either is a NaN, as std::max does.
  scaled = _mm_max_ps(scaled, _mm_set1_ps(-32768.0f));
  const __m128i biased = _mm_cvttps_epi32(_mm_add_ps(scaled, _mm_set1_ps(32768.5f)));
  return _mm_sub_epi32(biased, _mm_set1_epi32(32768));
}

// Eight samples as 16-bit values, saturated by the pack.
inline __m128i EightToS16(__m128 low, __m128 high) {
  return _mm_packs_epi32(FourToS32(low), FourToS32(high));
}
#endif

void BaselineToS16(const float* in, float scale, size_t count, int16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 factor = _mm_set1_ps(scale);
  for (; i + 8 <= count; i += 8) {
    const __m128i pcm = EightToS16(_mm_mul_ps(_mm_loadu_ps(in + i), factor),
                                   _mm_mul_ps(_mm_loadu_ps(in + i + 4), factor));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pcm);
  }
#endif
  for (; i < count; ++i) out[i] = FloatToS16(in[i] * scale);
}

void BaselineInterleaved(const float* left, const float* right, size_t count, int16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    const __m128i l = EightToS16(_mm_loadu_ps(left + i), _mm_loadu_ps(left + i + 4));
    const __m128i r = EightToS16(_mm_loadu_ps(right + i), _mm_loadu_ps(right + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
#endif
  for (; i < count; ++i) {
    out[2 * i] = FloatToS16(left[i]);
    out[2 * i + 1] = FloatToS16(right[i]);
  }
}

#if defined(QOVIX_AAC_PCM_AVX2)
#define QOVIX_AVX2 __attribute__((target("avx2")))

// FourToS32 on eight lanes: the same operations, the same results.
QOVIX_AVX2 inline __m256i EightToS32(__m256 value) {
  __m256 scaled = _mm256_mul_ps(value, _mm256_set1_ps(32768.0f));
  scaled = _mm256_max_ps(scaled, _mm256_set1_ps(-32768.0f));
  const __m256i biased = _mm256_cvttps_epi32(_mm256_add_ps(scaled, _mm256_set1_ps(32768.5f)));
  return _mm256_sub_epi32(biased, _mm256_set1_epi32(32768));
}

// Sixteen samples packed per 128-bit half: samples 0-3, 8-11 | 4-7, 12-15.
QOVIX_AVX2 inline __m256i SixteenToS16Halves(__m256 low, __m256 high) {
  return _mm256_packs_epi32(EightToS32(low), EightToS32(high));
}

QOVIX_AVX2 void Avx2ToS16(const float* in, float scale, size_t count, int16_t* out) {
  const __m256 factor = _mm256_set1_ps(scale);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i halves = SixteenToS16Halves(_mm256_mul_ps(_mm256_loadu_ps(in + i), factor),
                                              _mm256_mul_ps(_mm256_loadu_ps(in + i + 8), factor));
    // 64-bit groups 0, 2, 1, 3: samples 0-3, 4-7, 8-11, 12-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(halves, 0xD8));
  }
  // Clean upper halves before SSE code runs (the compiler leaves them to a
  // tail call).
  _mm256_zeroupper();
  BaselineToS16(in + i, scale, count - i, out + i);
}

QOVIX_AVX2 void Avx2Interleaved(const float* left, const float* right, size_t count, int16_t* out) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i l = SixteenToS16Halves(_mm256_loadu_ps(left + i), _mm256_loadu_ps(left + i + 8));
    const __m256i r =
        SixteenToS16Halves(_mm256_loadu_ps(right + i), _mm256_loadu_ps(right + i + 8));
    // Within each half the low words are frames 0-3 | 4-7 and the high
    // words frames 8-11 | 12-15, so both unpacks come out in frame order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_unpacklo_epi16(l, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 16), _mm256_unpackhi_epi16(l, r));
  }
  _mm256_zeroupper();
  BaselineInterleaved(left + i, right + i, count - i, out + i * 2);
}

bool HasAvx2() {
  static const bool kHasAvx2 = __builtin_cpu_supports("avx2");
  return kHasAvx2;
}
#endif

}  // namespace

bool AacPcmIsaSupported(AacPcmIsa isa) {
  switch (isa) {
    case AacPcmIsa::kBaseline:
      return true;
    case AacPcmIsa::kAvx2:
#if defined(QOVIX_AAC_PCM_AVX2)
      return HasAvx2();
#else
      return false;
#endif
  }
  return false;
}

void AacFloatToS16On(AacPcmIsa isa, const float* in, float scale, size_t count, int16_t* out) {
#if defined(QOVIX_AAC_PCM_AVX2)
  if (isa == AacPcmIsa::kAvx2 && HasAvx2()) return Avx2ToS16(in, scale, count, out);
#endif
  (void)isa;
  BaselineToS16(in, scale, count, out);
}

void AacFloatToS16InterleavedOn(AacPcmIsa isa, const float* left, const float* right, size_t count,
                                int16_t* out) {
#if defined(QOVIX_AAC_PCM_AVX2)
  if (isa == AacPcmIsa::kAvx2 && HasAvx2()) return Avx2Interleaved(left, right, count, out);
#endif
  (void)isa;
  BaselineInterleaved(left, right, count, out);
}

void AacFloatToS16(const float* in, float scale, size_t count, int16_t* out) {
  AacFloatToS16On(AacPcmIsa::kAvx2, in, scale, count, out);
}

void AacFloatToS16Interleaved(const float* left, const float* right, size_t count, int16_t* out) {
  AacFloatToS16InterleavedOn(AacPcmIsa::kAvx2, left, right, count, out);
}

void AacCopySamples(const int16_t* in, size_t count, int16_t* out) {
  rtc::CopyAvoidingAliasedStringMove(out, in, count * sizeof(int16_t));
}

}  // namespace webrtc
