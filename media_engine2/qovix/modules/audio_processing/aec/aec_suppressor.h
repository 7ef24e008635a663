#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_SUPPRESSOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_SUPPRESSOR_H_

// Nonlinear processor of the echo canceller: per 64-sample block it weighs
// the coherence between near end and linear-filter output against the
// coherence between near end and far end, decides between near-end speech,
// echo and neither, shapes per-bin gains with an adaptive overdrive, fills
// the removed energy with comfort noise shaped like the background and
// synthesises the output by overlap-add. Higher bands get one broadband
// gain.
//
//   AecSuppressor s;
//   aecSuppressorInit(&s, rate_multiplier);
//   per block: AecSuppressorInput in = {...};  aecSuppress(&s, in, out);
//
// A plain value embedded in the core; no allocation; the core's thread.

#include <cstdint>

#include "media_engine2/qovix/modules/audio_processing/aec/aec_adaptive_filter.h"

namespace webrtc {

struct AecDelayEstablish;

struct LevelTracker {
  int first = 1;
  int active = 0;
  int count = 0;  // low band: steady blocks while active; far end: blocks seen
  float rise_acc = 0.f;
  float fall_acc = 0.f;
  float rise_threshold = 0.f;
  float min_active_level = 0.f;
  float output = 0.f;
  float last = 0.f;
  float current = 0.f;
  float hysteresis = 0.f;
  float peak = 0.f;
  float floor = 0.f;
  int blocks = 0;  // low band: blocks since reset, gates its floor update
};

// Far-end activity: returns floor + 3.
float aecLevelTracker(LevelTracker* t, float level);
// Low-band activity (its own rules).
float aecLowBandTracker(LevelTracker* t, float level);
void aecFarTrackerInit(LevelTracker* t);
void aecLowBandTrackerInit(LevelTracker* t);

struct AecSuppressor {
  int rate_multiplier;
  float error_power[kAecBins];
  float noise_minimum[kAecBins];
  float noise_power[kAecBins];
  float noise_level;
  float sdd[kAecBins], see[kAecBins], sxx[kAecBins];
  float sde[kAecBins][2], sxd[kAecBins][2];
  float sxx_p[kAecMaxPartitions][kAecBins];
  float sxd_p[kAecMaxPartitions][kAecBins][2];
  float band_sums[4];
  LevelTracker far_activity;
  LevelTracker low_band;
  int16_t near_talk_state;
  int16_t echo_present;
  int16_t filter_diverged;
  float gain_min;
  float gain_local_min;
  float far_coherence_min;
  int new_minimum;
  int new_minimum_count;
  float overdrive;
  float overdrive_smoothed;
  int suppression_mode;
  float low_gain;
  float output_overlap[kAecBlockLength];
  float preview_buffer[kAecBlockLength];
  float previous_near_energy;
  uint32_t noise_seed;
  // Last block's levels in dB, for the metrics and tests.
  float far_level;
  float near_level;
  float gains[kAecBins];
  // The coherence pass over the far-history partitions runs four bins at a
  // time (SSE2) when set, with the portable loop's results.
  int use_sse2;
};

struct AecSuppressorInput {
  const float* near_buffer;   // 128: previous and current near block (band 0)
  const float* error_buffer;  // 128: previous and current linear output
  const float* near_block;    // 64: this block's near end (band 0)
  // Windowed far spectra (re[65] then im[65]), newest first, one per
  // partition.
  const float (*far_windowed)[2 * kAecBins];
  int partition_count;
  float error_to_near_ratio;
  bool music;
  bool echo_coherent;
  bool echo_dominant;
  int* double_talk_hold;    // counted down here
  int suppression_level;    // 0..2
  int suppression_variant;  // 2, 3 or 4
  int filter_mode;
  float erl_average;  // dB, of the metrics
  int delay_mode;
  AecDelayEstablish* establish;  // forcing around the first delay (delay mode 1)
  float smoothed_far_level;
  int num_bands;
  const float* high_band_previous[2];  // 64 each: previous block of bands 1, 2
};

// Picks SSE2 when the build and the processor have it.
void aecSuppressorInit(AecSuppressor* s, int rate_multiplier);
// SSE2 or portable coherence pass (SSE2 only where available).
void aecSuppressorUseSse2(AecSuppressor* s, bool on);

// One block: writes band 0's 64 output samples to `out` and, with more
// bands, theirs to high_out[b - 1]. Leaves the echo state in echo_present.
void aecSuppress(AecSuppressor* s, const AecSuppressorInput& in, float out[kAecBlockLength],
                 float high_out[2][kAecBlockLength]);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_SUPPRESSOR_H_
