#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_WEBRTC_VAD_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_WEBRTC_VAD_H_

// Fixed-point voice activity detector for 10, 20 and 30 ms frames of 16-bit
// audio at 8, 16, 32 or 48 kHz. The signal, brought to 8 kHz, is split into
// six sub-bands whose log energies are scored against adaptive two-Gaussian
// speech and noise models per band; a hangover extends speech decisions.
//
//   VadInst* vad = vadCreate();
//   if (vad == nullptr || vadInit(vad) != 0) ...;
//   vadSetMode(vad, 2);                         // 0 (quality) .. 3
//   int active = vadProcess(vad, 16000, frame, 320);  // 1, 0 or -1
//   FreeMemory(vad);
//
// An instance is used by one thread at a time.

#include <cstddef>
#include <cstdint>

namespace webrtc {

struct VadInst;

// A new, uninitialised instance (null when memory is exhausted).
VadInst* vadCreate();
// Releases an instance; null is ignored.
void FreeMemory(VadInst* handle);
// Resets all adaptation and applies mode 0. 0, or -1 for null.
int vadInit(VadInst* handle);
// Aggressiveness 0 (quality) to 3 (very aggressive). -1 (thresholds
// unchanged) for a null or uninitialised instance or another mode.
int vadSetMode(VadInst* handle, int mode);
// 1 speech, 0 noise, or -1 (no state changed) for a null instance or audio,
// an uninitialised instance, a rate other than 8000, 16000, 32000 or 48000,
// or a frame that is not 10, 20 or 30 ms at that rate.
int vadProcess(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
// 0 when the rate and frame length are accepted, -1 otherwise.
int vadValidRateAndFrameLength(int rate, size_t frame_length);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_WEBRTC_VAD_H_
