#include "media_engine2/qovix/modules/audio_coding/codecs/aac/aac_pcm.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webrtc {

namespace {

inline int16_t FloatToS16(float value) {
  const float scaled = std::min(32767.0f, std::max(-32768.0f, value * 32768.0f));
  return static_cast<int16_t>(static_cast<int>(scaled + 32768.5f) - 32768);
}

#if defined(__SSE2__)
// The same operations as FloatToS16 on four lanes, so the results are
// bit-identical. Compilers keep the scalar form scalar: its comparisons may
// raise floating-point exceptions, which they do not assume away.
inline __m128i FourToS32(__m128 value) {
  __m128 scaled = _mm_mul_ps(value, _mm_set1_ps(32768.0f));
  // maxps answers its second operand when either is a NaN, as std::max does.
  scaled = _mm_max_ps(scaled, _mm_set1_ps(-32768.0f));
  scaled = _mm_min_ps(scaled, _mm_set1_ps(32767.0f));
  const __m128i biased = _mm_cvttps_epi32(_mm_add_ps(scaled, _mm_set1_ps(32768.5f)));
  return _mm_sub_epi32(biased, _mm_set1_epi32(32768));
}

// Eight samples as 16-bit values (in range, so the saturating pack is exact).
inline __m128i EightToS16(__m128 low, __m128 high) {
  return _mm_packs_epi32(FourToS32(low), FourToS32(high));
}
#endif

}  // namespace

void AacFloatToS16(const float* in, float scale, size_t count, int16_t* out) {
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

void AacFloatToS16Interleaved(const float* left, const float* right, size_t count, int16_t* out) {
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

}  // namespace webrtc
