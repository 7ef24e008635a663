#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_METRICS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_METRICS_H_

// Building blocks of the echo canceller's self-measurement: block power
// meters, running log-ratio statistics in dB (echo return loss and its
// enhancements), the fraction of blocks with a diverged linear filter, and
// the summary of logged delay-estimator positions.
//
//   PowerMeter far;  aecPowerMeterInit(&far);
//   aecUpdatePowerLevel(&far, block_power);
//   LogRatioStat erl;  aecResetLogRatioStat(&erl);
//   aecUpdateLogRatioMetric(&erl, far_average, near_average);
//
// Plain values embedded in the core and used by its thread.

#include "media_engine2/qovix/modules/audio_processing/aec/aec_kernels.h"

namespace webrtc {

constexpr float kAecMetricOffsetLevel = -50.f;
constexpr int kAecDelayHistogramSize = 140;
constexpr int kAecDivergenceWindow = 50;

struct PowerMeter {
  BlockMean frame_level{5};
  BlockMean average_level{51};
  float min_level = 1e17f;
};

struct LogRatioStat {
  float instant = kAecMetricOffsetLevel;
  float average = kAecMetricOffsetLevel;
  float min = -kAecMetricOffsetLevel;
  float max = kAecMetricOffsetLevel;
  float sum = 0.f;
  float hisum = 0.f;
  float himean = kAecMetricOffsetLevel;
  unsigned counter = 0;
  unsigned hicounter = 0;
};

struct DivergentFilterFraction {
  int count = 0;
  int occurrences = 0;
  float fraction = -1.f;  // until the first window completes
};

void aecPowerMeterInit(PowerMeter* meter);
// Adds one block power (sum of squares / 64).
void aecUpdatePowerLevel(PowerMeter* meter, float power);

void aecResetLogRatioStat(LogRatioStat* stat);
// Restart after a filter mode change: sums, counters and the high mean only.
void aecRestartLogRatioSums(LogRatioStat* stat);
// Adds 10 log10(numerator / denominator); negative inputs stop the process.
void aecUpdateLogRatioMetric(LogRatioStat* stat, float numerator, float denominator);

// One completed linear-output frame: the filter counts as diverged when the
// final output is well above its floor and the linear output exceeds the
// near end. The fraction is refreshed every 50 frames.
void aecUpdateDivergence(DivergentFilterFraction* d, float near_mean, float linear_mean,
                         float output_mean, float output_min);

struct AecDelayMetrics {
  int median = -1;  // ms
  int spread = -1;  // ms
  float fraction_poor = -1.f;
};

// Summarises `count` logged delay positions (histogram of 140 bins, bin 15
// being zero delay) and clears the histogram; `partition_count` bins from 15
// on count as usable delays.
AecDelayMetrics aecComputeDelayMetrics(int histogram[kAecDelayHistogramSize], int* count,
                                       int ms_per_block, int partition_count);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_METRICS_H_
