#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_

// Clock-drift compensation of the echo canceller's far end: a linear
// interpolating resampler with a one-sample delay, and an estimator that
// turns 400 raw drift readings into one drift figure (a robust regression
// slope).
//
//   AecResampler* r = aecResamplerCreate();
//   aecResamplerInit(r, 48000);
//   float out[kAecResamplerMaxOutput];
//   int n = 0;
//   aecResamplerProcess(r, frame, 160, skew, out, &n);
//   aecResamplerFree(r);
//
// One thread at a time (the canceller's, under the submodule's locks).

#include <cstddef>

namespace webrtc {

constexpr int kAecResamplerBufferSize = 320;
constexpr int kAecResamplerHistory = 80;
// Output never exceeds this; longer results are cut (and counted).
constexpr int kAecResamplerMaxOutput = 400;
// Input frames of at most this many samples fit the look-ahead buffer.
constexpr int kAecResamplerMaxInput = kAecResamplerBufferSize - kAecResamplerHistory - 1;
constexpr int kAecDriftHistorySize = 400;

struct AecResampler {
  float buffer[kAecResamplerBufferSize];
  float position;
  int device_rate;
  int drift_history[kAecDriftHistorySize];
  int drift_history_count;
  float drift_estimate;
  int cut_samples;  // outputs dropped by the output limit
};

AecResampler* aecResamplerCreate();
void aecResamplerFree(AecResampler* self);
int aecResamplerInit(AecResampler* self, int device_rate);

// Resamples `size` samples by 1 + skew (skew limited to [-0.5, 1.0]).
// Returns 0, or -1 (with no output) for a size above kAecResamplerMaxInput
// or null pointers.
int aecResamplerProcess(AecResampler* self, const float* input, size_t size, float skew,
                        float* output, size_t* output_count);

// Stores raw drift readings; on the 401st call estimates once. Returns 0, or
// -1 when that estimate failed (the estimate is then 0); *estimate is left
// alone while readings are being gathered.
int aecResamplerDrift(AecResampler* self, int raw_drift, float* estimate);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_
