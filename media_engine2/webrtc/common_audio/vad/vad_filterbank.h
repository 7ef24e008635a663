#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_FILTERBANK_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_FILTERBANK_H_

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/common_audio/vad/vad_core.h"

namespace webrtc {

// Halves the rate of `in_length` samples with an all-pass pair (two W32
// states); writes in_length / 2 samples.
void vadHalveRate(const int16_t* in, int16_t* out, int32_t* state, size_t in_length);

// Splits an 8 kHz frame of 80, 160 or 240 samples into six sub-bands and
// writes their log energies (Q4 dB, with per-band offsets) to `features`.
// Returns the frame's approximate total energy, which stops growing once it
// exceeds kVadMinEnergy.
int16_t vadBandFeatures(VadInst* self, const int16_t* data_in, size_t data_length,
                        int16_t* features);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_FILTERBANK_H_
