#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_SINC_CONVOLUTION_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_SINC_CONVOLUTION_H_

// Inside the sinc resampler: the output loop and the AVX2 build of it. This
// header is also compiled with AVX2 enabled, so it includes nothing that
// could emit shared inline code.

#include <cstddef>

namespace webrtc {
namespace sinc_convolution {

constexpr size_t kKernelSize = 32;
constexpr size_t kKernelOffsetCount = 32;

// Where one output reads: the input from its first tap, the kernels on both
// sides of the read position and the blend between them.
struct ReadPosition {
  const float* input;
  const float* k1;
  const float* k2;
  double kernel_interpolation_factor;
};

// `kernels` holds kKernelOffsetCount + 1 kernels of kKernelSize taps, 32-byte
// aligned; `virtual_source_idx` counts input samples from `input`. Templated
// on the caller's own (file-local) convolver, so that each file keeps its own
// copy, built for its own instruction set.
template <typename Convolver>
inline ReadPosition Locate(const float* input, const float* kernels, double virtual_source_idx) {
  const int source_idx = static_cast<int>(virtual_source_idx);
  const double virtual_offset_idx =
      (virtual_source_idx - source_idx) * static_cast<double>(kKernelOffsetCount);
  const int offset_idx = static_cast<int>(virtual_offset_idx);
  const float* k1 = kernels + static_cast<size_t>(offset_idx) * kKernelSize;
  return {input + source_idx, k1, k1 + kKernelSize, virtual_offset_idx - offset_idx};
}

// Writes `count` outputs to `destination`, the first at
// `virtual_source_idx`, each next one `ratio` further; returns the read
// position after the last. `Convolver::Run(input, k1, k2, factor)` blends
// the products with the two kernels around the read position.
template <typename Convolver>
inline double ConvolveOutputs(const float* input, const float* kernels, double virtual_source_idx,
                              double ratio, size_t count, float* destination) {
  for (size_t n = 0; n < count; ++n) {
    const ReadPosition at = Locate<Convolver>(input, kernels, virtual_source_idx);
    destination[n] = Convolver::Run(at.input, at.k1, at.k2, at.kernel_interpolation_factor);
    virtual_source_idx += ratio;
  }
  return virtual_source_idx;
}

using ConvolveOutputsFn = double (*)(const float* input, const float* kernels,
                                     double virtual_source_idx, double ratio, size_t count,
                                     float* destination);

// The AVX2 and FMA builds: eight lanes, fused multiply-adds. Only to be
// called where the CPU has both (see SincResampler::Avx2Supported).
float ConvolveAvx2(const float* input_ptr, const float* k1, const float* k2,
                   double kernel_interpolation_factor);
double ConvolveOutputsAvx2(const float* input, const float* kernels, double virtual_source_idx,
                           double ratio, size_t count, float* destination);

}  // namespace sinc_convolution
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_SINC_CONVOLUTION_H_
