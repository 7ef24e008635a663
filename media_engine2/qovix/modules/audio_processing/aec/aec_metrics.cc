#include "media_engine2/qovix/modules/audio_processing/aec/aec_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr int kZeroDelayBin = 15;

}  // namespace

void aecPowerMeterInit(PowerMeter* meter) {
  meter->frame_level.reset();
  meter->average_level.reset();
  meter->min_level = 1e17f;
}

void aecUpdatePowerLevel(PowerMeter* meter, float power) {
  meter->frame_level.add(power);
  if (!meter->frame_level.isBlockEnd()) return;
  const float mean = meter->frame_level.latestMean();
  if (mean > 0.f) {
    if (mean < meter->min_level) {
      meter->min_level = mean;
    } else {
      // Let the floor creep up so that it follows a rising background.
      meter->min_level *= 1.001f;
    }
  }
  meter->average_level.add(mean);
}

void aecResetLogRatioStat(LogRatioStat* stat) { *stat = LogRatioStat(); }

void aecRestartLogRatioSums(LogRatioStat* stat) {
  stat->sum = 0.f;
  stat->hisum = 0.f;
  stat->counter = 0;
  stat->hicounter = 0;
  stat->himean = kAecMetricOffsetLevel;
}

void aecUpdateLogRatioMetric(LogRatioStat* stat, float numerator, float denominator) {
  RTC_CHECK(numerator >= 0);
  RTC_CHECK(denominator >= 0);
  const float log_numerator = std::log10(numerator + 1e-10f);
  const float log_denominator = std::log10(denominator + 1e-10f);
  stat->instant = 10.f * (log_numerator - log_denominator);
  stat->max = std::max(stat->max, stat->instant);
  stat->min = std::min(stat->min, stat->instant);
  ++stat->counter;
  RTC_CHECK_NE(0u, stat->counter);
  stat->sum += stat->instant;
  stat->average = stat->sum / static_cast<float>(stat->counter);
  if (stat->instant > stat->average) {
    ++stat->hicounter;
    RTC_CHECK_NE(0u, stat->hicounter);
    stat->hisum += stat->instant;
    stat->himean = stat->hisum / static_cast<float>(stat->hicounter);
  }
}

void aecUpdateDivergence(DivergentFilterFraction* d, float near_mean, float linear_mean,
                         float output_mean, float output_min) {
  if (output_mean > 40.f * output_min &&
      linear_mean - near_mean > std::max(0.01f * near_mean, 1.f)) {
    ++d->occurrences;
  }
  ++d->count;
  if (d->count == kAecDivergenceWindow) {
    d->fraction = static_cast<float>(d->occurrences) / kAecDivergenceWindow;
    d->count = 0;
    d->occurrences = 0;
  }
}

AecDelayMetrics aecComputeDelayMetrics(int histogram[kAecDelayHistogramSize], int* count,
                                       int ms_per_block, int partition_count) {
  AecDelayMetrics m;
  const int n = *count;
  if (n > 0) {
    int median = 0;
    int remaining = n / 2;
    for (int i = 0; i < kAecDelayHistogramSize; ++i) {
      remaining -= histogram[i];
      if (remaining < 0) {
        median = i;
        break;
      }
    }
    m.median = (median - kZeroDelayBin) * ms_per_block;
    int64_t deviation = 0;
    for (int k = 0; k < kAecDelayHistogramSize; ++k) {
      deviation += static_cast<int64_t>(std::abs(k - median)) * histogram[k];
    }
    m.spread = static_cast<int>((deviation + n / 2) / n) * ms_per_block;
    int usable = 0;
    for (int k = kZeroDelayBin;
         k < std::min(kZeroDelayBin + partition_count, kAecDelayHistogramSize); ++k) {
      usable += histogram[k];
    }
    m.fraction_poor = static_cast<float>(n - usable) / static_cast<float>(n);
  }
  std::memset(histogram, 0, sizeof(int) * kAecDelayHistogramSize);
  *count = 0;
  return m;
}

}  // namespace webrtc
