#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"

#include <cstdint>
#include <cstring>

#include "media_engine2/webrtc/common_audio/audio_util.h"
#include "media_engine2/webrtc/common_audio/resampler/push_sinc_resampler.h"

namespace webrtc {

template <typename T>
PushResampler<T>::PushResampler() = default;

template <typename T>
PushResampler<T>::~PushResampler() = default;

template <typename T>
int PushResampler<T>::InitializeIfNeeded(int src_rate_hz, int dst_rate_hz, size_t num_channels) {
  if (busy_.exchange(true)) return -1;
  const int result = InitializeUnlocked(src_rate_hz, dst_rate_hz, num_channels);
  busy_.store(false);
  return result;
}

template <typename T>
int PushResampler<T>::Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity) {
  if (busy_.exchange(true)) return -1;
  const int result = ResampleUnlocked(src, src_length, dst, dst_capacity);
  busy_.store(false);
  return result;
}

template <typename T>
int PushResampler<T>::InitializeUnlocked(int src_rate_hz, int dst_rate_hz, size_t num_channels) {
  if (src_rate_hz == src_sample_rate_hz_ && dst_rate_hz == dst_sample_rate_hz_ &&
      num_channels == num_channels_) {
    return 0;
  }
  if (src_rate_hz <= 0 || dst_rate_hz <= 0 || num_channels < 1 || num_channels > 2) return -1;
  const size_t src_frames = static_cast<size_t>(src_rate_hz / 100);
  const size_t dst_frames = static_cast<size_t>(dst_rate_hz / 100);
  const bool resampling = src_rate_hz != dst_rate_hz;
  if (resampling && (src_frames <= SincResampler::kKernelSize || dst_frames == 0)) return -1;

  src_sample_rate_hz_ = src_rate_hz;
  dst_sample_rate_hz_ = dst_rate_hz;
  num_channels_ = num_channels;
  sinc_resampler_.reset();
  sinc_resampler_right_.reset();
  src_left_.reset();
  src_right_.reset();
  dst_left_.reset();
  dst_right_.reset();
  // Equal rates only copy: no resampler to set up.
  if (!resampling) return 0;
  sinc_resampler_ = std::make_unique<PushSincResampler>(src_frames, dst_frames);
  if (num_channels == 2) {
    src_left_.reset(new T[src_frames]);
    src_right_.reset(new T[src_frames]);
    dst_left_.reset(new T[dst_frames]);
    dst_right_.reset(new T[dst_frames]);
    sinc_resampler_right_ = std::make_unique<PushSincResampler>(src_frames, dst_frames);
  }
  return 0;
}

template <typename T>
int PushResampler<T>::ResampleUnlocked(const T* src, size_t src_length, T* dst,
                                       size_t dst_capacity) {
  if (num_channels_ == 0) return -1;
  if (src_sample_rate_hz_ == dst_sample_rate_hz_) {
    if (src_length > dst_capacity) return -1;
    if (src_length > 0) std::memcpy(dst, src, src_length * sizeof(T));
    return static_cast<int>(src_length);
  }
  const size_t src_frames = static_cast<size_t>(src_sample_rate_hz_ / 100);
  const size_t dst_frames = static_cast<size_t>(dst_sample_rate_hz_ / 100);
  if (src_length != src_frames * num_channels_ || dst_capacity < dst_frames * num_channels_) {
    return -1;
  }
  if (num_channels_ == 1) {
    return sinc_resampler_->Resample(src, src_length, dst, dst_capacity);
  }
  T* source_channels[] = {src_left_.get(), src_right_.get()};
  Deinterleave(src, src_frames, 2, source_channels);
  const int frames =
      sinc_resampler_->Resample(src_left_.get(), src_frames, dst_left_.get(), dst_frames);
  const int right =
      sinc_resampler_right_->Resample(src_right_.get(), src_frames, dst_right_.get(), dst_frames);
  if (frames < 0 || right != frames) return -1;
  const T* destination_channels[] = {dst_left_.get(), dst_right_.get()};
  Interleave(destination_channels, static_cast<size_t>(frames), 2, dst);
  return frames * 2;
}

template class PushResampler<int16_t>;
template class PushResampler<float>;

}  // namespace webrtc
