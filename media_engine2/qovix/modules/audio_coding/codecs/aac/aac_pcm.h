#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_AAC_PCM_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_AAC_PCM_H_

// The AAC decoder's last step: libavcodec's float samples in [-1, 1] to
// 16-bit PCM. Each value is scaled by 32768, saturated (a NaN gives -32768)
// and rounded to nearest, halves up. Any thread.

#include <cstddef>
#include <cstdint>

namespace webrtc {

// out[i] = s16(in[i] * scale), `count` samples.
void AacFloatToS16(const float* in, float scale, size_t count, int16_t* out);
// out[2i] = s16(left[i]), out[2i + 1] = s16(right[i]), `count` frames;
// `left` and `right` may be the same array.
void AacFloatToS16Interleaved(const float* left, const float* right, size_t count, int16_t* out);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_AAC_PCM_H_
