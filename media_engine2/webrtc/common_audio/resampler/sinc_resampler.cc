#include "media_engine2/webrtc/common_audio/resampler/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media_engine2/webrtc/common_audio/resampler/sinc_convolution.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

static_assert(SincResampler::kKernelSize == sinc_convolution::kKernelSize &&
                  SincResampler::kKernelOffsetCount == sinc_convolution::kKernelOffsetCount,
              "the output loops and the resampler share one kernel layout");

namespace {

// Whole AVX registers per kernel.
constexpr size_t kAlignment = 32;
constexpr double kPi = 3.14159265358979323846;

float* AllocateFloats(size_t count) {
  return static_cast<float*>(AlignedMalloc(sizeof(float) * count, kAlignment));
}

struct DefaultConvolver {
  static float Run(const float* input_ptr, const float* k1, const float* k2,
                   double kernel_interpolation_factor) {
    return SincResampler::Convolve(input_ptr, k1, k2, kernel_interpolation_factor);
  }
};

double ConvolveOutputsDefault(const float* input, const float* kernels, double virtual_source_idx,
                              double ratio, size_t count, float* destination) {
  return sinc_convolution::ConvolveOutputs<DefaultConvolver>(input, kernels, virtual_source_idx,
                                                             ratio, count, destination);
}

sinc_convolution::ConvolveOutputsFn ChooseConvolveOutputs() {
#if defined(QOVIX_SINC_AVX2)
  if (SincResampler::Avx2Supported()) return &sinc_convolution::ConvolveOutputsAvx2;
#endif
  return &ConvolveOutputsDefault;
}

}  // namespace

bool SincResampler::Avx2Supported() {
#if defined(QOVIX_SINC_AVX2)
  static const bool kSupported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return kSupported;
#else
  return false;
#endif
}

float SincResampler::ConvolveAvx2(const float* input_ptr, const float* k1, const float* k2,
                                  double kernel_interpolation_factor) {
#if defined(QOVIX_SINC_AVX2)
  if (Avx2Supported()) {
    return sinc_convolution::ConvolveAvx2(input_ptr, k1, k2, kernel_interpolation_factor);
  }
#endif
  return Convolve(input_ptr, k1, k2, kernel_interpolation_factor);
}

SincResampler::SincResampler(double io_sample_rate_ratio, size_t request_frames,
                             SincResamplerCallback* read_cb)
    : convolve_outputs_(ChooseConvolveOutputs()),
      io_sample_rate_ratio_(io_sample_rate_ratio),
      read_cb_(read_cb),
      request_frames_(request_frames),
      input_buffer_size_(request_frames_ + kKernelSize),
      kernel_storage_(AllocateFloats(kKernelStorageSize)),
      kernel_pre_sinc_storage_(AllocateFloats(kKernelStorageSize)),
      kernel_window_storage_(AllocateFloats(kKernelStorageSize)),
      input_buffer_(AllocateFloats(input_buffer_size_)),
      r1_(input_buffer_.get()),
      r2_(input_buffer_.get() + kKernelSize / 2) {
  RTC_CHECK_GT(request_frames_, kKernelSize);
  std::memset(input_buffer_.get(), 0, sizeof(float) * input_buffer_size_);
  UpdateRegions(false);
  InitializeKernel();
}

void SincResampler::UpdateRegions(bool second_load) {
  // The first load fills from half a kernel in, so that the output starts
  // with half a kernel of the zeros in front.
  r0_ = input_buffer_.get() + (second_load ? kKernelSize : kKernelSize / 2);
  r3_ = r0_ + request_frames_ - kKernelSize;
  r4_ = r0_ + request_frames_ - kKernelSize / 2;
  block_size_ = static_cast<size_t>(r4_ - r2_);
}

void SincResampler::InitializeKernel() {
  // Blackman window: 0.42 - 0.5 cos(2 pi x) + 0.08 cos(4 pi x).
  constexpr double kA0 = 0.42;
  constexpr double kA1 = 0.5;
  constexpr double kA2 = 0.08;
  // Below the lower Nyquist rate, with a 10% transition margin.
  const double scale = io_sample_rate_ratio_ > 1.0 ? 0.9 / io_sample_rate_ratio_ : 0.9;
  float* kernel = kernel_storage_.get();
  float* pre_sinc_storage = kernel_pre_sinc_storage_.get();
  float* window_storage = kernel_window_storage_.get();
  for (size_t offset_idx = 0; offset_idx <= kKernelOffsetCount; ++offset_idx) {
    const float subsample_offset =
        static_cast<float>(offset_idx) / static_cast<float>(kKernelOffsetCount);
    for (size_t i = 0; i < kKernelSize; ++i) {
      const size_t idx = i + offset_idx * kKernelSize;
      const float pre_sinc = static_cast<float>(
          kPi * (static_cast<int>(i) - static_cast<int>(kKernelSize / 2) - subsample_offset));
      pre_sinc_storage[idx] = pre_sinc;
      const float x = (static_cast<float>(i) - subsample_offset) / static_cast<float>(kKernelSize);
      const float window =
          static_cast<float>(kA0 - kA1 * std::cos(2.0 * kPi * x) + kA2 * std::cos(4.0 * kPi * x));
      window_storage[idx] = window;
      const double sinc = pre_sinc == 0 ? scale : std::sin(scale * pre_sinc) / pre_sinc;
      kernel[idx] = static_cast<float>(window * sinc);
    }
  }
}

void SincResampler::Resample(size_t frames, float* destination) {
  size_t remaining_frames = frames;
  // Prime the input buffer at the start of the stream.
  if (!buffer_primed_ && remaining_frames) {
    read_cb_->Run(request_frames_, r0_);
    buffer_primed_ = true;
  }
  const double ratio = io_sample_rate_ratio_;
  while (remaining_frames) {
    // Outputs whose kernel still fits before the end of the block; zero or
    // negative when the last call ended past it.
    const double fitting =
        std::ceil((static_cast<double>(block_size_) - virtual_source_idx_) / ratio);
    if (fitting > 0) {
      const size_t count = std::min(remaining_frames, static_cast<size_t>(fitting));
      virtual_source_idx_ = convolve_outputs_(r1_, kernel_storage_.get(), virtual_source_idx_,
                                              ratio, count, destination);
      destination += count;
      remaining_frames -= count;
      if (!remaining_frames) return;
    }
    // Wrap around to the start of the buffer: the last kernel's worth of
    // input moves in front of the next request. With requests under 48
    // frames the two ranges overlap on the first wrap.
    virtual_source_idx_ -= static_cast<double>(block_size_);
    std::memmove(r1_, r3_, sizeof(float) * kKernelSize);
    if (r0_ == r2_) UpdateRegions(true);
    read_cb_->Run(request_frames_, r0_);
  }
}

size_t SincResampler::ChunkSize() const {
  return static_cast<size_t>(static_cast<double>(block_size_) / io_sample_rate_ratio_);
}

float SincResampler::ConvolveScalar(const float* input_ptr, const float* k1, const float* k2,
                                    double kernel_interpolation_factor) {
  // Lane l adds taps l, l + 4, ... in increasing order, as a four-float SIMD
  // register would; the lanes are blended, then joined pairwise.
  float sum1[4] = {0.f, 0.f, 0.f, 0.f};
  float sum2[4] = {0.f, 0.f, 0.f, 0.f};
  for (size_t i = 0; i < kKernelSize; i += 4) {
    for (size_t l = 0; l < 4; ++l) {
      sum1[l] += input_ptr[i + l] * k1[i + l];
      sum2[l] += input_ptr[i + l] * k2[i + l];
    }
  }
  const float w1 = static_cast<float>(1.0 - kernel_interpolation_factor);
  const float w2 = static_cast<float>(kernel_interpolation_factor);
  float lane[4];
  for (size_t l = 0; l < 4; ++l) lane[l] = sum1[l] * w1 + sum2[l] * w2;
  return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

float SincResampler::Convolve(const float* input_ptr, const float* k1, const float* k2,
                              double kernel_interpolation_factor) {
#if defined(__SSE2__)
  // The same operations as ConvolveScalar, one register per four lanes: the
  // results are bit-identical (compilers left alone vectorise the scalar form
  // across taps and join the lanes one by one, at twice the cost).
  __m128 sum1 = _mm_setzero_ps();
  __m128 sum2 = _mm_setzero_ps();
  for (size_t i = 0; i < kKernelSize; i += 4) {
    const __m128 input = _mm_loadu_ps(input_ptr + i);
    sum1 = _mm_add_ps(sum1, _mm_mul_ps(input, _mm_load_ps(k1 + i)));
    sum2 = _mm_add_ps(sum2, _mm_mul_ps(input, _mm_load_ps(k2 + i)));
  }
  const __m128 w1 = _mm_set1_ps(static_cast<float>(1.0 - kernel_interpolation_factor));
  const __m128 w2 = _mm_set1_ps(static_cast<float>(kernel_interpolation_factor));
  float lane[4];
  _mm_storeu_ps(lane, _mm_add_ps(_mm_mul_ps(sum1, w1), _mm_mul_ps(sum2, w2)));
  return (lane[0] + lane[2]) + (lane[1] + lane[3]);
#else
  return ConvolveScalar(input_ptr, k1, k2, kernel_interpolation_factor);
#endif
}

}  // namespace webrtc
