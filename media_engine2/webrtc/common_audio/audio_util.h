#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_AUDIO_UTIL_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_AUDIO_UTIL_H_

// Conversions between the three sample representations of the audio path:
// 16-bit integers, floats in 16-bit range ("FloatS16", -32768..32767) and
// floats in [-1, 1]; and the channel (de)interleaving helpers.

#include <cstddef>
#include <cstdint>

namespace webrtc {

// Rounds half away from zero and saturates: values at or above 32766.5 give
// 32767, at or below -32767.5 give -32768. A NaN gives 0.
void FloatS16ToS16(const float* src, size_t size, int16_t* dst);
// v * 32767 for v > 0, v * 32768 otherwise.
void FloatToFloatS16(const float* src, size_t size, float* dst);
// v / 32767 for v > 0, v / 32768 otherwise.
void FloatS16ToFloat(const float* src, size_t size, float* dst);

// Per frame: the channel samples summed in 32 bits, divided by the channel
// count (truncating toward zero).
void DownmixInterleavedToMono(const int16_t* interleaved, size_t num_frames, int num_channels,
                              int16_t* out);

// Splits interleaved samples into one array per channel.
template <typename T>
void Deinterleave(const T* interleaved, size_t samples_per_channel, size_t num_channels,
                  T* const* deinterleaved) {
  for (size_t ch = 0; ch < num_channels; ++ch) {
    T* channel = deinterleaved[ch];
    size_t index = ch;
    for (size_t i = 0; i < samples_per_channel; ++i, index += num_channels) {
      channel[i] = interleaved[index];
    }
  }
}

// Joins one array per channel into interleaved samples.
template <typename T>
void Interleave(const T* const* deinterleaved, size_t samples_per_channel, size_t num_channels,
                T* interleaved) {
  for (size_t ch = 0; ch < num_channels; ++ch) {
    const T* channel = deinterleaved[ch];
    size_t index = ch;
    for (size_t i = 0; i < samples_per_channel; ++i, index += num_channels) {
      interleaved[index] = channel[i];
    }
  }
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_AUDIO_UTIL_H_
