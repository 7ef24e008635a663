#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_AGC2_COMMON_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_AGC2_COMMON_H_

// Shared pieces of gain controller 2: the voice detector's per-frame result
// and levels in dBFS of floats in 16-bit scale (32768 is 0 dBFS).

#include <cmath>
#include <cstddef>

#include "media_engine2/qovix/modules/audio_processing/agc2/limiter.h"

namespace webrtc {

struct VoiceResult {
  float speech_probability = 0.0f;
  float speech_rms_dbfs = 0.0f;
  float speech_peak_dbfs = 0.0f;
};

constexpr float kAgc2MinDbfs = -90.309f;
// A probability above this counts as speech.
constexpr float kAgc2SpeechThreshold = 0.4f;

inline float floatS16ToDbfs(float magnitude) {
  if (magnitude <= 1.0f) return kAgc2MinDbfs;
  return 20.0f * std::log10(magnitude) + kAgc2MinDbfs;
}

// True for the frames gain controller 2 analyses: 10 ms at 8, 16, 32 or
// 48 kHz with at least one channel.
inline bool agc2AcceptsFrame(const FloatFrameView& frame) {
  const size_t n = frame.samples_per_channel;
  return frame.channels != nullptr && frame.num_channels > 0 &&
         (n == 80 || n == 160 || n == 320 || n == 480);
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_AGC2_COMMON_H_
