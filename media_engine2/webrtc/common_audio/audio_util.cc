#include "media_engine2/webrtc/common_audio/audio_util.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace webrtc {

namespace {

#if defined(__SSE2__)
// Four samples as the scalar loop below converts them, to 32-bit integers
// within the 16-bit range.
__m128i FloatS16ToS16Sse2(__m128 v) {
  const __m128 clamped = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(32767.f)), _mm_set1_ps(-32768.f));
  const __m128 positive = _mm_cmpgt_ps(clamped, _mm_setzero_ps());
  const __m128 half = _mm_or_ps(_mm_and_ps(positive, _mm_set1_ps(0.5f)),
                                _mm_andnot_ps(positive, _mm_set1_ps(-0.5f)));
  const __m128i value = _mm_cvttps_epi32(_mm_add_ps(clamped, half));
  return _mm_and_si128(value, _mm_castps_si128(_mm_cmpord_ps(v, v)));  // NaN gives 0
}
#endif

}  // namespace

void FloatS16ToS16(const float* src, size_t size, int16_t* dst) {
  size_t i = 0;
#if defined(__SSE2__)
  // Converts every frame of resampled audio: eight samples at a time, the
  // same values as the loop below.
  for (; i + 8 <= size; i += 8) {
    const __m128i low = FloatS16ToS16Sse2(_mm_loadu_ps(src + i));
    const __m128i high = FloatS16ToS16Sse2(_mm_loadu_ps(src + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(low, high));
  }
#endif
  // Branch-free so that the compiler vectorises it: clamp, add half away from
  // zero, truncate.
  for (; i < size; ++i) {
    // A NaN becomes 0 before the conversion, whose result would be undefined.
    const float v = src[i] == src[i] ? src[i] : 0.f;
    float clamped = v > 32767.f ? 32767.f : v;
    clamped = clamped < -32768.f ? -32768.f : clamped;
    const float rounded = clamped + (clamped > 0 ? 0.5f : -0.5f);
    const int16_t value = static_cast<int16_t>(static_cast<int32_t>(rounded));
    dst[i] = value;
  }
}

void FloatToFloatS16(const float* src, size_t size, float* dst) {
  for (size_t i = 0; i < size; ++i) {
    const float v = src[i];
    dst[i] = v > 0 ? v * 32767.f : v * 32768.f;
  }
}

void FloatS16ToFloat(const float* src, size_t size, float* dst) {
  constexpr float kScalePositive = 1.f / 32767.f;
  constexpr float kScaleNegative = 1.f / 32768.f;
  for (size_t i = 0; i < size; ++i) {
    const float v = src[i];
    dst[i] = v > 0 ? v * kScalePositive : v * kScaleNegative;
  }
}

void DownmixInterleavedToMono(const int16_t* interleaved, size_t num_frames, int num_channels,
                              int16_t* out) {
  if (num_channels <= 0) return;
  for (size_t i = 0; i < num_frames; ++i) {
    int32_t sum = 0;
    for (int ch = 0; ch < num_channels; ++ch) sum += interleaved[i * num_channels + ch];
    out[i] = static_cast<int16_t>(sum / num_channels);
  }
}

}  // namespace webrtc
