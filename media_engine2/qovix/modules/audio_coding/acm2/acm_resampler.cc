#include "media_engine2/qovix/modules/audio_coding/acm2/acm_resampler.h"

#include <cstring>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace acm2 {

ACMResampler::ACMResampler() = default;
ACMResampler::~ACMResampler() = default;

int ACMResampler::Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                                 size_t num_audio_channels, size_t out_capacity_samples,
                                 int16_t* out_audio) {
  if (in_freq_hz <= 0 || out_freq_hz <= 0 || num_audio_channels == 0) {
    RTC_LOG(LS_ERROR) << "InitializeIfNeeded(" << in_freq_hz << ", " << out_freq_hz << ", "
                      << num_audio_channels << ") failed.";
    return -1;
  }
  const size_t in_length = static_cast<size_t>(in_freq_hz) * num_audio_channels / 100;
  if (in_freq_hz == out_freq_hz) {
    if (out_capacity_samples < in_length) {
      return -1;
    }
    if (in_length > 0) {
      std::memcpy(out_audio, in_audio, in_length * sizeof(int16_t));
    }
    return static_cast<int>(in_length / num_audio_channels);
  }

  if (resampler_.InitializeIfNeeded(in_freq_hz, out_freq_hz, num_audio_channels) != 0) {
    RTC_LOG(LS_ERROR) << "InitializeIfNeeded(" << in_freq_hz << ", " << out_freq_hz << ", "
                      << num_audio_channels << ") failed.";
    return -1;
  }
  const int out_length = resampler_.Resample(in_audio, in_length, out_audio, out_capacity_samples);
  if (out_length == -1) {
    RTC_LOG(LS_ERROR) << "Resample(" << static_cast<const void*>(in_audio) << ", " << in_length
                      << ", " << static_cast<const void*>(out_audio) << ", " << out_capacity_samples
                      << ") failed.";
    return -1;
  }
  return out_length / static_cast<int>(num_audio_channels);
}

}  // namespace acm2
}  // namespace webrtc
