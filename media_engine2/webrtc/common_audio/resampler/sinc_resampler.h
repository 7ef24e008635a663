#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_SINC_RESAMPLER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_SINC_RESAMPLER_H_

#include <cstddef>
#include <memory>

#include "media_engine2/webrtc/system_wrappers/source/aligned_malloc.h"

namespace webrtc {

// Supplies input frames to a SincResampler.
class SincResamplerCallback {
 public:
  virtual ~SincResamplerCallback() = default;
  // Writes exactly `frames` frames to `destination`.
  virtual void Run(size_t frames, float* destination) = 0;
};

// Windowed-sinc interpolator of arbitrary ratio that pulls its input through
// a callback, `request_frames` at a time (more than 32). Kernels of 32 taps
// at 32 sub-sample offsets are interpolated linearly. The convolution takes
// the widest path the CPU offers, chosen once per resampler: AVX2 with FMA,
// else SSE, else plain C++. Used by one thread at a time.
class SincResampler {
 public:
  static constexpr size_t kKernelSize = 32;
  static constexpr size_t kKernelOffsetCount = 32;
  static constexpr size_t kKernelStorageSize = kKernelSize * (kKernelOffsetCount + 1);

  // `io_sample_rate_ratio` is the input rate divided by the output rate.
  SincResampler(double io_sample_rate_ratio, size_t request_frames, SincResamplerCallback* read_cb);
  SincResampler(const SincResampler&) = delete;
  SincResampler& operator=(const SincResampler&) = delete;

  // Produces exactly `frames` output samples.
  void Resample(size_t frames, float* destination);
  // Output frames that one callback request yields.
  size_t ChunkSize() const;
  size_t request_frames() const { return request_frames_; }

  // Four-lane product of 32 input samples with the kernels on both sides of
  // the read position, blended by `kernel_interpolation_factor`. The kernels
  // are 32-byte aligned. Convolve takes the SSE path where there is one and
  // gives exactly the floats of ConvolveScalar.
  static float Convolve(const float* input_ptr, const float* k1, const float* k2,
                        double kernel_interpolation_factor);
  static float ConvolveScalar(const float* input_ptr, const float* k1, const float* k2,
                              double kernel_interpolation_factor);
  // The eight-lane path: the same products and blend summed in another
  // order, so within float rounding of ConvolveScalar. Only where
  // Avx2Supported().
  static float ConvolveAvx2(const float* input_ptr, const float* k1, const float* k2,
                            double kernel_interpolation_factor);
  // True where the build has the AVX2 path and the CPU (and OS) run it.
  static bool Avx2Supported();

 private:
  void InitializeKernel();
  void UpdateRegions(bool second_load);

  // The output loop of the path chosen for this CPU.
  // (see sinc_convolution.h)
  double (*const convolve_outputs_)(const float* input, const float* kernels,
                                    double virtual_source_idx, double ratio, size_t count,
                                    float* destination);
  const double io_sample_rate_ratio_;
  double virtual_source_idx_ = 0;
  bool buffer_primed_ = false;
  SincResamplerCallback* const read_cb_;
  const size_t request_frames_;
  size_t block_size_ = 0;
  const size_t input_buffer_size_;

  // 33 kernels of 32 taps, 32-byte aligned.
  const std::unique_ptr<float, AlignedFreeDeleter> kernel_storage_;
  const std::unique_ptr<float, AlignedFreeDeleter> kernel_pre_sinc_storage_;
  const std::unique_ptr<float, AlignedFreeDeleter> kernel_window_storage_;
  const std::unique_ptr<float, AlignedFreeDeleter> input_buffer_;

  // Regions of the input buffer: r1_ start, r2_ half a kernel in, r0_ where
  // new input lands, r3_/r4_ the tail copied back to r1_/r2_.
  float* r0_ = nullptr;
  float* const r1_;
  float* const r2_;
  float* r3_ = nullptr;
  float* r4_ = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_SINC_RESAMPLER_H_
