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

// out[i] = in[i], `count` samples, the two not overlapping. A plain memcpy
// of a few KB runs several times slower on some AMD processors when the
// destination lies a few bytes past the source modulo 4096; this copy does
// not.
void AacCopySamples(const int16_t* in, size_t count, int16_t* out);

// The conversions above run on the widest instruction set the processor
// has; these name one, for tests. kBaseline is always supported.
enum class AacPcmIsa { kBaseline, kAvx2 };
bool AacPcmIsaSupported(AacPcmIsa isa);
void AacFloatToS16On(AacPcmIsa isa, const float* in, float scale, size_t count, int16_t* out);
void AacFloatToS16InterleavedOn(AacPcmIsa isa, const float* left, const float* right, size_t count,
                                int16_t* out);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_AAC_AAC_PCM_H_
