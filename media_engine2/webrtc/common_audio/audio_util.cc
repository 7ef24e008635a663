#include "media_engine2/webrtc/common_audio/audio_util.h"

namespace webrtc {

void FloatS16ToS16(const float* src, size_t size, int16_t* dst) {
  // Branch-free so that the compiler vectorises it: clamp, add half away from
  // zero, truncate.
  for (size_t i = 0; i < size; ++i) {
    const float v = src[i];
    float clamped = v > 32767.f ? 32767.f : v;
    clamped = clamped < -32768.f ? -32768.f : clamped;
    const float rounded = clamped + (clamped > 0 ? 0.5f : -0.5f);
    const int16_t value = static_cast<int16_t>(static_cast<int32_t>(rounded));
    dst[i] = v == v ? value : int16_t{0};  // NaN gives 0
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
