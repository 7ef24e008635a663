#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_ADAPTIVE_FILTER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_ADAPTIVE_FILTER_H_

// Linear echo subtraction of the echo canceller: a partitioned-block
// frequency-domain NLMS filter (12 partitions of 64 samples) on band 0. An
// adaptive filter learns every block; a backup copy, the last one accepted,
// produces the echo estimate that is subtracted. A clearly better adaptive
// filter replaces the backup (the estimate crossfades to it), a clearly
// worse one is restored from it. A misalignment controller sets the step
// size per bin; a time-domain coherence detector on the result flags strong
// echo and double talk for the suppressor.
//
//   AecAdaptiveFilter f;
//   aecFilterInit(&f);
//   per block: aecFilterProcessBlock(&f, near64, far_re, far_im, far_power_scaled,
//                                    far_energy, error64);
//
// A plain value embedded in the core; no allocation; the core's thread.

#include <cstdint>

namespace webrtc {

constexpr int kAecBlockLength = 64;
constexpr int kAecFftLength = 128;
constexpr int kAecBins = 65;
constexpr int kAecMaxPartitions = 32;
constexpr int kAecFilterPartitions = 12;

struct AecAdaptiveFilter {
  int partition_count;
  // Ring of partition_count + 1 far spectra scaled by 1/128.
  float far_history_re[kAecMaxPartitions * kAecBins];
  float far_history_im[kAecMaxPartitions * kAecBins];
  int history_position;
  float adaptive_re[kAecMaxPartitions * kAecBins];
  float adaptive_im[kAecMaxPartitions * kAecBins];
  float backup_re[kAecMaxPartitions * kAecBins];
  float backup_im[kAecMaxPartitions * kAecBins];
  float initial_step_sum;
  int adaptation_holdoff;  // blocks left without adaptation
  int reset_counter;
  float step_base;
  float misalignment;
  // Per-block signals, kept between the steps of one block.
  float echo_backup[kAecBlockLength];
  float error[kAecBlockLength];
  float near[kAecBlockLength];
  float echo_adaptive[kAecBlockLength];
  // Error spectrum of the previous block, scaled by 1/128.
  float error_re[kAecBins];
  float error_im[kAecBins];
  float far_power_smooth[kAecBins];
  float step_sizes[kAecBins];
  float hann[kAecFftLength];
  float partition_weights[kAecMaxPartitions];
  float q_y[kAecBins];
  float q_e[kAecBins];
  float g1;
  float g2;
  int main_phase;
  float compare[4];
  float error_to_near_ratio;
  float second_ratio;
  float coherence[5];
  int16_t echo_coherent;           // peak coherence above 0.6
  int16_t echo_dominant;           // peak coherence above 0.9
  int16_t double_talk_history[5];  // newest first
  int double_talk_hold;            // counted down by the suppressor
  // The per-bin products run four bins at a time (SSE2) when set; the
  // results are the same as the portable loops'.
  int use_sse2;
};

// Resets everything (also the restart of the controller). `partition_count`
// is clamped to 1..kAecMaxPartitions.
void aecFilterInit(AecAdaptiveFilter* f, int partition_count = kAecFilterPartitions);

// Chooses the SSE2 or the portable per-bin loops (SSE2 only where the
// build and the processor have it); aecFilterInit picks SSE2 when present
// and restarts keep the choice.
void aecFilterUseSse2(AecAdaptiveFilter* f, bool on);

// Unpacked forward transform of 128 samples (modified); with `windowed` the
// samples are first multiplied by sin(pi n / 128).
void aecTimeToFrequency(float time[kAecFftLength], float re[kAecBins], float im[kAecBins],
                        bool windowed);

// One block: `near` is band 0's near-end block, far_re/far_im the
// unwindowed spectrum of the far block aligned with it, far_power_scaled its
// power spectrum times 2^-14 and far_energy the sum of squares of its 64
// newest time samples. Writes the subtraction output to `out`; returns 1
// when the adaptive filter was restored from the backup, else 0.
int aecFilterProcessBlock(AecAdaptiveFilter* f, const float near[kAecBlockLength],
                          const float far_re[kAecBins], const float far_im[kAecBins],
                          const float far_power_scaled[kAecBins], float far_energy,
                          float out[kAecBlockLength]);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_ADAPTIVE_FILTER_H_
