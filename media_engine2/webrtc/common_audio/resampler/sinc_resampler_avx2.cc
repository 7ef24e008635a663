// Compiled with AVX2 and FMA enabled: reached only through the run-time CPU
// check in sinc_resampler.cc.
#include <immintrin.h>

#include "media_engine2/webrtc/common_audio/resampler/sinc_convolution.h"

namespace webrtc {
namespace sinc_convolution {

namespace {

// The two kernels' lane sums for one output, blended: eight partial sums
// whose total is the output. Lane l sums taps l, l + 8, l + 16, l + 24.
inline __m256 BlendedLanes(const float* input_ptr, const float* k1, const float* k2,
                           double kernel_interpolation_factor) {
  __m256 sum1 = _mm256_setzero_ps();
  __m256 sum2 = _mm256_setzero_ps();
  for (size_t i = 0; i < kKernelSize; i += 8) {
    const __m256 input = _mm256_loadu_ps(input_ptr + i);
    sum1 = _mm256_fmadd_ps(input, _mm256_load_ps(k1 + i), sum1);
    sum2 = _mm256_fmadd_ps(input, _mm256_load_ps(k2 + i), sum2);
  }
  const __m256 w1 = _mm256_set1_ps(static_cast<float>(1.0 - kernel_interpolation_factor));
  const __m256 w2 = _mm256_set1_ps(static_cast<float>(kernel_interpolation_factor));
  return _mm256_fmadd_ps(sum2, w2, _mm256_mul_ps(sum1, w1));
}

struct Avx2Convolver {
  static float Run(const float* input_ptr, const float* k1, const float* k2,
                   double kernel_interpolation_factor) {
    const __m256 blended = BlendedLanes(input_ptr, k1, k2, kernel_interpolation_factor);
    // Eight lanes to four, then pairwise as the four-lane paths do.
    const __m128 quad =
        _mm_add_ps(_mm256_castps256_ps128(blended), _mm256_extractf128_ps(blended, 1));
    const __m128 pair = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));  // (0+2), (1+3)
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
  }
};

// Eight outputs at once: their lane sums are reduced together (three rounds
// of pairwise adds across the eight registers) instead of one horizontal
// reduction per output, which is most of an output's cost otherwise.
double ConvolveEightAtATime(const float* input, const float* kernels, double virtual_source_idx,
                            double ratio, size_t count, float* destination) {
  size_t n = 0;
  for (; n + 8 <= count; n += 8) {
    __m256 lanes[8];
    for (__m256& blended : lanes) {
      const ReadPosition at = Locate<Avx2Convolver>(input, kernels, virtual_source_idx);
      blended = BlendedLanes(at.input, at.k1, at.k2, at.kernel_interpolation_factor);
      virtual_source_idx += ratio;
    }
    // hadd adds neighbouring lanes within each 128-bit half: after two
    // rounds each half holds four outputs' sums over that half.
    const __m256 h01 = _mm256_hadd_ps(lanes[0], lanes[1]);
    const __m256 h23 = _mm256_hadd_ps(lanes[2], lanes[3]);
    const __m256 h45 = _mm256_hadd_ps(lanes[4], lanes[5]);
    const __m256 h67 = _mm256_hadd_ps(lanes[6], lanes[7]);
    const __m256 q0123 = _mm256_hadd_ps(h01, h23);
    const __m256 q4567 = _mm256_hadd_ps(h45, h67);
    const __m256 low = _mm256_permute2f128_ps(q0123, q4567, 0x20);
    const __m256 high = _mm256_permute2f128_ps(q0123, q4567, 0x31);
    _mm256_storeu_ps(destination + n, _mm256_add_ps(low, high));
  }
  return ConvolveOutputs<Avx2Convolver>(input, kernels, virtual_source_idx, ratio, count - n,
                                        destination + n);
}

}  // namespace

float ConvolveAvx2(const float* input_ptr, const float* k1, const float* k2,
                   double kernel_interpolation_factor) {
  return Avx2Convolver::Run(input_ptr, k1, k2, kernel_interpolation_factor);
}

double ConvolveOutputsAvx2(const float* input, const float* kernels, double virtual_source_idx,
                           double ratio, size_t count, float* destination) {
  return ConvolveEightAtATime(input, kernels, virtual_source_idx, ratio, count, destination);
}

}  // namespace sinc_convolution
}  // namespace webrtc
