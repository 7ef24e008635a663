#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_

// The coding module's 10 ms resampler: one interleaved block of 16-bit
// samples from one rate to another (equal rates copy).
// Thread: one at a time (the receiver's lock, or the send side's).

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"

namespace webrtc {
namespace acm2 {

class ACMResampler {
 public:
  ACMResampler();
  ACMResampler(const ACMResampler&) = delete;
  ACMResampler& operator=(const ACMResampler&) = delete;
  ~ACMResampler();

  // Resamples in_freq_hz / 100 frames of `num_audio_channels` channels into
  // `out_audio` (room for `out_capacity_samples`). Returns the frames
  // written, or -1 (logged) when the output does not fit or the rates or
  // channel count cannot be served.
  int Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                     size_t num_audio_channels, size_t out_capacity_samples, int16_t* out_audio);

 private:
  PushResampler<int16_t> resampler_;
};

}  // namespace acm2
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_ACM_RESAMPLER_H_
