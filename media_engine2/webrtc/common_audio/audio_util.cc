#include "media_engine2/webrtc/common_audio/audio_util.h"

namespace webrtc {

void FloatS16ToS16(const float* src, size_t size, int16_t* dst) {
  for (size_t i = 0; i < size; ++i) {
    const float v = src[i];
    if (v > 0) {
      dst[i] = v >= 32766.5f ? int16_t{32767} : static_cast<int16_t>(v + 0.5f);
    } else if (v <= 0) {
      dst[i] = v <= -32767.5f ? int16_t{-32768} : static_cast<int16_t>(v - 0.5f);
    } else {
      dst[i] = 0;  // NaN
    }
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
