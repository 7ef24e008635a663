#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_PUSH_RESAMPLER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_PUSH_RESAMPLER_H_

// Resampling of interleaved mono or stereo 10 ms blocks between two rates,
// for 16-bit (T = int16_t) or float samples in 16-bit range:
//
//   PushResampler<int16_t> resampler;
//   if (resampler.InitializeIfNeeded(48000, 16000, 2) != 0) return;
//   int written = resampler.Resample(src, 960, dst, 320);  // 320, or -1
//
// Equal rates copy. The output lags the input by about half a sinc kernel
// (16 source samples, rounded up to whole destination samples). No
// allocation per block once set up.
// Thread: one at a time; a call that finds another under way is refused
// (-1) rather than corrupt the set-up or the stream.

#include <atomic>
#include <cstddef>
#include <memory>

namespace webrtc {

class PushSincResampler;

template <typename T>
class PushResampler {
 public:
  PushResampler();
  ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // 0 without any change when the three values are those already set.
  // -1, keeping the previous set-up, for a rate of 0 or less, a channel
  // count other than 1 or 2, rates that differ while one of them gives
  // blocks the sinc kernel cannot serve (a source block of 32 frames or
  // fewer, or an empty destination block), or while another call is under
  // way. Otherwise sets up new resamplers (their history is lost) and
  // returns 0.
  int InitializeIfNeeded(int src_rate_hz, int dst_rate_hz, size_t num_channels);

  // Resamples one interleaved 10 ms block and returns the samples written.
  // -1 (nothing written) before a set-up, when `src_length` is not
  // channels x src_rate / 100, when `dst_capacity` is below
  // channels x dst_rate / 100 or while another call is under way. With
  // equal rates any `src_length` up to `dst_capacity` is copied.
  int Resample(const T* src, size_t src_length, T* dst, size_t dst_capacity);

 private:
  int InitializeUnlocked(int src_rate_hz, int dst_rate_hz, size_t num_channels);
  int ResampleUnlocked(const T* src, size_t src_length, T* dst, size_t dst_capacity);

  // A call is under way.
  std::atomic<bool> busy_{false};
  std::unique_ptr<PushSincResampler> sinc_resampler_;
  std::unique_ptr<PushSincResampler> sinc_resampler_right_;
  int src_sample_rate_hz_ = 0;
  int dst_sample_rate_hz_ = 0;
  size_t num_channels_ = 0;
  std::unique_ptr<T[]> src_left_;
  std::unique_ptr<T[]> src_right_;
  std::unique_ptr<T[]> dst_left_;
  std::unique_ptr<T[]> dst_right_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_RESAMPLER_PUSH_RESAMPLER_H_
