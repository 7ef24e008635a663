#include "media_engine2/qovix/modules/audio_processing/aec/aec_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "media_engine2/qovix/modules/audio_processing/aec/aec_delay.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_rdft.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_suppressor.h"
#include "media_engine2/qovix/modules/audio_processing/aec/delay_estimator.h"
#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/common_audio/ring_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {
constexpr int kFrameBufferSize = 144;
constexpr int kSpectrumFloats = 2 * kAecBins;
constexpr int kDelayHistory = kAecDelayHistogramSize;
constexpr int kDelayMetricsInterval = 1250;
constexpr float kFarPowerScale = 1.f / 16384.f;
}  // namespace

// Used by the capture thread, and by the render thread for far-end
// buffering, under the echo cancellation submodule's locks.
struct AecCore {
  std::unique_ptr<ApmDataDumper> data_dumper;
  float near_buffer[kAecMaxBands][kAecFftLength];  // previous and current block per band
  float error_buffer[kAecFftLength];
  RingBuffer* near_frames[kAecMaxBands] = {};
  RingBuffer* out_frames[kAecMaxBands] = {};
  RingBuffer* far_spectrum = nullptr;
  RingBuffer* far_windowed = nullptr;
  RingBuffer* far_time = nullptr;
  int core_known_delay;
  float far_power[kAecBins];
  float near_power[kAecBins];
  float far_power_scaled[kAecBins];
  float far_level;
  float smoothed_far_level;
  float far_windowed_history[kAecMaxPartitions][kSpectrumFloats];  // newest first
  int system_delay;
  int suppression_level;
  int rate_multiplier;
  int num_bands;
  int sample_rate;
  // Metrics.
  int metrics_enabled;
  PowerMeter far_meter, near_meter, linear_meter, output_meter;
  LogRatioStat erl, erle, a_nlp, rerl;
  DivergentFilterFraction divergence;
  int metrics_block_count;
  // Delay logging.
  int delay_histogram[kAecDelayHistogramSize];
  int delay_count;
  AecDelayMetrics delay_metrics;
  int delay_logging_enabled;
  DelayEstimatorFarend* delay_farend = nullptr;
  DelayEstimator* delay_estimator = nullptr;
  int last_delay_estimate;
  int delay_metrics_delivered;
  int delay_ok;
  // Modes.
  int filter_mode;
  int delay_mode;
  int suppression_override;
  int suppression_variant;
  int music_flag;
  int second_capture_flag;
  int previous_filter_mode;
  int partition_count;
  AecDelayEstablish establish;
  AecAdaptiveFilter filter;
  AecSuppressor suppressor;
};

namespace {

// Reads one element; an empty buffer is first moved back two elements, so
// a stalled far end reuses older data instead of stopping the canceller.
void ReadReusing(RingBuffer* buffer, void* dst, size_t element_size) {
  if (RingBufferAvailableRead(buffer) == 0) RingBufferMoveReadPtr(buffer, -2);
  void* view = nullptr;
  if (RingBufferRead(buffer, &view, dst, 1) == 1 && view != dst) {
    std::memcpy(dst, view, element_size);
  }
}

float BlockPower(const float* block) {
  float sum = 0.f;
  for (int n = 0; n < kAecBlockLength; ++n) sum += block[n] * block[n];
  return sum / kAecBlockLength;
}

void InitMetrics(AecCore* core) {
  aecPowerMeterInit(&core->far_meter);
  aecPowerMeterInit(&core->near_meter);
  aecPowerMeterInit(&core->linear_meter);
  aecPowerMeterInit(&core->output_meter);
  core->metrics_block_count = 0;
  aecResetLogRatioStat(&core->erl);
  aecResetLogRatioStat(&core->erle);
  aecResetLogRatioStat(&core->a_nlp);
  aecResetLogRatioStat(&core->rerl);
  core->divergence = DivergentFilterFraction();
}

void UpdateMetrics(AecCore* core, const float* linear, const float* output) {
  aecUpdatePowerLevel(&core->linear_meter, BlockPower(linear));
  aecUpdatePowerLevel(&core->output_meter, BlockPower(output));
  if (core->suppressor.echo_present == 1) ++core->metrics_block_count;
  if (core->linear_meter.frame_level.isBlockEnd()) {
    aecUpdateDivergence(&core->divergence, core->near_meter.frame_level.latestMean(),
                        core->linear_meter.frame_level.latestMean(),
                        core->output_meter.frame_level.latestMean(), core->output_meter.min_level);
  }
  if (core->far_meter.average_level.isBlockEnd() && core->far_meter.frame_level.isBlockEnd()) {
    if (core->metrics_block_count > 100 && core->suppressor.far_activity.active) {
      const float far = core->far_meter.average_level.latestMean();
      const float near = core->near_meter.average_level.latestMean();
      const float linear = core->linear_meter.average_level.latestMean();
      const float out = core->output_meter.average_level.latestMean();
      aecUpdateLogRatioMetric(&core->erl, far, near);
      aecUpdateLogRatioMetric(&core->a_nlp, near, linear);
      aecUpdateLogRatioMetric(&core->erle, near, out);
    }
    core->metrics_block_count = 0;
  }
}

void DumpBlock(AecCore* core, const char* name, const float* block) {
  if (!ApmDataDumper::dumpingEnabled()) return;
  core->data_dumper->dumpRateTaggedWav(name, block, kAecBlockLength,
                                       std::min(core->sample_rate, 16000), 1);
}

void ProcessBlock(AecCore* core) {
  if (core->suppression_override != 0) {
    core->suppression_variant = core->suppression_override;
  } else {
    core->suppression_variant =
        core->filter_mode == 0 || core->filter_mode == 2 || core->second_capture_flag ? 2 : 3;
  }

  float near[kAecMaxBands][kAecBlockLength];
  for (int b = 0; b < core->num_bands; ++b) {
    void* view = nullptr;
    if (RingBufferRead(core->near_frames[b], &view, near[b], kAecBlockLength) !=
        static_cast<size_t>(kAecBlockLength)) {
      std::fill(near[b], near[b] + kAecBlockLength, 0.f);
    } else if (view != near[b]) {
      std::memcpy(near[b], view, sizeof(near[b]));
    }
  }
  float far_block[kAecBlockLength];
  ReadReusing(core->far_time, far_block, sizeof(far_block));
  DumpBlock(core, "aec_nearin", near[0]);
  DumpBlock(core, "aec_farin", far_block);

  for (int b = 0; b < core->num_bands; ++b) {
    std::memcpy(core->near_buffer[b] + kAecBlockLength, near[b], sizeof(near[b]));
  }
  float d_time[kAecFftLength];
  std::memcpy(d_time, core->near_buffer[0], sizeof(d_time));
  float d_re[kAecBins];
  float d_im[kAecBins];
  aecTimeToFrequency(d_time, d_re, d_im, false);

  if (core->delay_mode == 1) {
    float far_copy[kAecBlockLength];
    float near_copy[kAecBlockLength];
    std::memcpy(far_copy, far_block, sizeof(far_copy));
    std::memcpy(near_copy, near[0], sizeof(near_copy));
    aecDelayEstablish(&core->establish, far_copy, near_copy,
                      core->filter_mode == 0 || core->filter_mode == 2);
  }

  float x[kSpectrumFloats];
  ReadReusing(core->far_spectrum, x, sizeof(x));
  const float* x_re = x;
  const float* x_im = x + kAecBins;

  if (core->metrics_enabled) {
    aecUpdatePowerLevel(&core->far_meter, BlockPower(far_block));
    aecUpdatePowerLevel(&core->near_meter, BlockPower(near[0]));
  }

  float far_magnitude[kAecBins];
  float near_magnitude[kAecBins];
  float far_sum = 0.f;
  for (int i = 0; i < kAecBins; ++i) {
    const float p = x_re[i] * x_re[i] + x_im[i] * x_im[i];
    core->far_power_scaled[i] = p * kFarPowerScale;
    core->far_power[i] =
        0.9f * core->far_power[i] + 0.1f * static_cast<float>(core->partition_count) * p;
    far_sum += core->far_power[i];
    far_magnitude[i] = std::sqrt(p);
    const float pd = d_re[i] * d_re[i] + d_im[i] * d_im[i];
    core->near_power[i] = 0.9f * core->near_power[i] + 0.1f * pd;
    near_magnitude[i] = std::sqrt(pd);
  }
  core->far_level = 10.f * std::log10(std::sqrt(far_sum / 64.f) + 1.f);
  if (core->delay_mode == 1) {
    const float rate = core->far_level > core->smoothed_far_level ? 0.5f : 0.01f;
    core->smoothed_far_level = rate * core->far_level + (1.f - rate) * core->smoothed_far_level;
  }

  if (core->delay_logging_enabled && core->delay_mode == 0) {
    if (DelayEstimatorFarendAddSpectrumFloat(core->delay_farend, far_magnitude, kAecBins) == 0) {
      const int estimate =
          DelayEstimatorProcessFloat(core->delay_estimator, near_magnitude, kAecBins);
      core->last_delay_estimate = estimate;
      if (estimate >= 0 && estimate < kAecDelayHistogramSize) {
        ++core->delay_histogram[estimate];
        ++core->delay_count;
      }
      if (core->delay_metrics_delivered && core->delay_count >= kDelayMetricsInterval) {
        core->delay_metrics =
            aecComputeDelayMetrics(core->delay_histogram, &core->delay_count,
                                   64 / (8 * core->rate_multiplier), core->partition_count);
      }
    }
  }

  float far_energy = 0.f;
  for (float v : far_block) far_energy += v * v;
  float linear[kAecBlockLength];
  aecFilterProcessBlock(&core->filter, near[0], x_re, x_im, core->far_power_scaled, far_energy,
                        linear);
  std::memcpy(core->error_buffer + kAecBlockLength, linear, sizeof(linear));
  DumpBlock(core, "aec_linear", linear);

  // The newest windowed far spectrum joins the history the suppressor reads.
  ReadReusing(core->far_windowed, core->far_windowed_history[0],
              sizeof(core->far_windowed_history[0]));
  AecSuppressorInput in;
  in.near_buffer = core->near_buffer[0];
  in.error_buffer = core->error_buffer;
  in.near_block = near[0];
  in.far_windowed = core->far_windowed_history;
  in.partition_count = core->partition_count;
  in.error_to_near_ratio = core->filter.error_to_near_ratio;
  in.music = core->music_flag != 0;
  in.echo_coherent = core->filter.echo_coherent != 0;
  in.echo_dominant = core->filter.echo_dominant != 0;
  in.double_talk_hold = &core->filter.double_talk_hold;
  in.suppression_level = core->suppression_level;
  in.suppression_variant = core->suppression_variant;
  in.filter_mode = core->filter_mode;
  in.erl_average = core->erl.average;
  in.delay_mode = core->delay_mode;
  in.establish = &core->establish;
  in.smoothed_far_level = core->smoothed_far_level;
  in.num_bands = core->num_bands;
  in.high_band_previous[0] = core->near_buffer[1];
  in.high_band_previous[1] = core->near_buffer[2];
  float out[kAecMaxBands][kAecBlockLength];
  aecSuppress(&core->suppressor, in, out[0], &out[1]);

  for (int b = 0; b < core->num_bands; ++b) {
    std::memmove(core->near_buffer[b], core->near_buffer[b] + kAecBlockLength,
                 sizeof(float) * kAecBlockLength);
  }
  std::memmove(core->error_buffer, core->error_buffer + kAecBlockLength,
               sizeof(float) * kAecBlockLength);
  std::memmove(core->far_windowed_history[1], core->far_windowed_history[0],
               sizeof(core->far_windowed_history[0]) * (kAecMaxPartitions - 1));

  if (core->metrics_enabled) {
    UpdateMetrics(core, linear, out[0]);
    if (core->filter_mode != core->previous_filter_mode) {
      aecRestartLogRatioSums(&core->erl);
      aecRestartLogRatioSums(&core->erle);
      aecRestartLogRatioSums(&core->a_nlp);
      aecRestartLogRatioSums(&core->rerl);
    }
  }
  core->previous_filter_mode = core->filter_mode;
  DumpBlock(core, "aec_nearout", out[0]);

  for (int b = 0; b < core->num_bands; ++b) {
    RingBufferWrite(core->out_frames[b], out[b], kAecBlockLength);
  }
}

}  // namespace

AecCore* aecCoreCreate(int instance_index) {
  std::unique_ptr<AecCore> core(new (std::nothrow) AecCore());
  if (!core) return nullptr;
  core->data_dumper = std::make_unique<ApmDataDumper>(instance_index);
  bool ok = true;
  for (int b = 0; b < kAecMaxBands; ++b) {
    core->near_frames[b] = RingBufferCreate(kFrameBufferSize, sizeof(float));
    core->out_frames[b] = RingBufferCreate(kFrameBufferSize, sizeof(float));
    ok = ok && core->near_frames[b] && core->out_frames[b];
  }
  core->far_spectrum = RingBufferCreate(kAecFarBufferBlocks, sizeof(float) * kSpectrumFloats);
  core->far_windowed = RingBufferCreate(kAecFarBufferBlocks, sizeof(float) * kSpectrumFloats);
  core->far_time = RingBufferCreate(kAecFarBufferBlocks, sizeof(float) * kAecBlockLength);
  core->delay_farend = DelayEstimatorFarendCreate(kAecBins, kDelayHistory);
  if (core->delay_farend) {
    core->delay_estimator = DelayEstimatorCreate(core->delay_farend, kAecDelayLookahead);
  }
  ok = ok && core->far_spectrum && core->far_windowed && core->far_time && core->delay_farend &&
       core->delay_estimator;
  if (!ok) {
    aecCoreFree(core.release());
    return nullptr;
  }
  return core.release();
}

void aecCoreFree(AecCore* core) {
  if (core == nullptr) return;
  for (int b = 0; b < kAecMaxBands; ++b) {
    RingBufferFree(core->near_frames[b]);
    RingBufferFree(core->out_frames[b]);
  }
  RingBufferFree(core->far_spectrum);
  RingBufferFree(core->far_windowed);
  RingBufferFree(core->far_time);
  DelayEstimatorFree(core->delay_estimator);  // before its far end
  DelayEstimatorFarendFree(core->delay_farend);
  delete core;
}

int aecCoreInit(AecCore* core, int sample_rate) {
  rdft128Init();
  core->data_dumper->startNewRecordingSet();
  core->sample_rate = sample_rate;
  core->num_bands = sample_rate == 8000 ? 1 : std::min(std::max(sample_rate / 16000, 1), 3);
  for (int b = 0; b < kAecMaxBands; ++b) {
    RingBufferInit(core->near_frames[b]);
    RingBufferInit(core->out_frames[b]);
  }
  RingBufferInit(core->far_spectrum);
  RingBufferInit(core->far_windowed);
  RingBufferInit(core->far_time);
  core->system_delay = 0;
  core->core_known_delay = 0;
  DelayEstimatorFarendInit(core->delay_farend);
  DelayEstimatorInit(core->delay_estimator);
  core->delay_logging_enabled = 1;
  core->delay_metrics_delivered = 0;
  core->delay_metrics = AecDelayMetrics();
  std::memset(core->delay_histogram, 0, sizeof(core->delay_histogram));
  core->delay_count = 0;
  core->last_delay_estimate = 0;
  core->suppression_level = 1;
  core->delay_ok = 1;
  core->partition_count = kAecFilterPartitions;
  DelayEstimatorSetAllowedOffset(core->delay_estimator, core->partition_count / 2);
  DelayEstimatorEnableRobustValidation(core->delay_estimator, 0);
  core->rate_multiplier = sample_rate >= 32000 ? 2 : std::max(sample_rate / 8000, 1);

  std::memset(core->near_buffer, 0, sizeof(core->near_buffer));
  std::memset(core->error_buffer, 0, sizeof(core->error_buffer));
  std::memset(core->far_power, 0, sizeof(core->far_power));
  std::memset(core->near_power, 0, sizeof(core->near_power));
  std::memset(core->far_power_scaled, 0, sizeof(core->far_power_scaled));
  std::memset(core->far_windowed_history, 0, sizeof(core->far_windowed_history));
  core->far_level = 0.f;
  core->smoothed_far_level = 0.f;
  core->previous_filter_mode = 1;
  core->music_flag = 0;
  core->second_capture_flag = 0;
  core->metrics_enabled = 0;
  InitMetrics(core);
  aecSuppressorInit(&core->suppressor, core->rate_multiplier);
  aecDelayEstablishInit(&core->establish);
  aecFilterInit(&core->filter, core->partition_count);
  return 0;
}

void aecCoreSetConfig(AecCore* core, int suppression_level, int metrics_enabled,
                      int delay_logging) {
  core->suppression_level = suppression_level;
  core->metrics_enabled = metrics_enabled;
  if (metrics_enabled == 1) InitMetrics(core);
  core->delay_logging_enabled = delay_logging;
  if (delay_logging == 1) {
    std::memset(core->delay_histogram, 0, sizeof(core->delay_histogram));
    core->delay_count = 0;
  }
}

void aecCoreSetModes(AecCore* core, int filter_mode, int delay_mode, int suppression_override) {
  core->filter_mode = filter_mode;
  core->delay_mode = delay_mode;
  core->suppression_override = suppression_override;
}

void aecCoreSetCaptureFlags(AecCore* core, const uint8_t flags[3]) {
  core->music_flag = flags[0];
  core->second_capture_flag = flags[2];
}

int aecCoreMusicFlag(const AecCore* core) { return core->music_flag; }

void aecCoreBufferFarendBlock(AecCore* core, const float far[kAecFftLength]) {
  if (RingBufferAvailableWrite(core->far_spectrum) < 1) {
    aecCoreMoveFarReadPosition(core, 1);
  }
  RingBufferWrite(core->far_time, far + kAecBlockLength, 1);
  float time[kAecFftLength];
  float spectrum[kSpectrumFloats];
  std::memcpy(time, far, sizeof(time));
  aecTimeToFrequency(time, spectrum, spectrum + kAecBins, false);
  RingBufferWrite(core->far_spectrum, spectrum, 1);
  std::memcpy(time, far, sizeof(time));
  aecTimeToFrequency(time, spectrum, spectrum + kAecBins, true);
  RingBufferWrite(core->far_windowed, spectrum, 1);
}

int aecCoreMoveFarReadPosition(AecCore* core, int blocks) {
  const int moved = RingBufferMoveReadPtr(core->far_spectrum, blocks);
  RingBufferMoveReadPtr(core->far_windowed, blocks);
  RingBufferMoveReadPtr(core->far_time, blocks);
  core->system_delay -= moved * kAecBlockLength;
  return moved;
}

int aecCoreProcessFrames(AecCore* core, const float* const* near, int num_bands, int num_samples,
                         int known_delay, float* const* out) {
  // Every band the core was initialised for must be there.
  if (num_bands < core->num_bands || num_samples % kAecFrameStep != 0) return 0;
  const int bands = core->num_bands;
  int moved_ms = 0;
  for (int j = 0; j + kAecFrameStep <= num_samples; j += kAecFrameStep) {
    if (core->system_delay < kAecFrameStep) {
      aecCoreMoveFarReadPosition(core, -(core->rate_multiplier + 1));
    }
    const int move = (core->core_known_delay - known_delay - 32) / 64;
    if (move != 0) {
      RTC_LOG(LS_INFO) << "[AEC_Delay] aec->knownDelay = " << core->core_known_delay
                       << ", knownDelay = " << known_delay << ", move_elements = " << move * 4
                       << "(ms)";
      const int moved = RingBufferMoveReadPtr(core->far_spectrum, move);
      RingBufferMoveReadPtr(core->far_windowed, move);
      core->core_known_delay -= moved * kAecBlockLength;
    }
    moved_ms += move * 4;
    for (int b = 0; b < bands; ++b) {
      RingBufferWrite(core->near_frames[b], near[b] + j, kAecFrameStep);
    }
    while (RingBufferAvailableRead(core->near_frames[0]) >= static_cast<size_t>(kAecBlockLength)) {
      ProcessBlock(core);
    }
    core->system_delay -= kAecFrameStep;
    const int available = static_cast<int>(RingBufferAvailableRead(core->out_frames[0]));
    if (available < kAecFrameStep) {
      for (int b = 0; b < bands; ++b) {
        RingBufferMoveReadPtr(core->out_frames[b], available - kAecFrameStep);
      }
    }
    for (int b = 0; b < bands; ++b) {
      RingBufferRead(core->out_frames[b], nullptr, out[b] + j, kAecFrameStep);
    }
  }
  return moved_ms;
}

int aecCoreSystemDelay(const AecCore* core) { return core->system_delay; }
void aecCoreSetSystemDelay(AecCore* core, int delay) { core->system_delay = delay; }
int16_t aecCoreEchoState(const AecCore* core) { return core->suppressor.echo_present; }

void aecCoreGetEchoStats(const AecCore* core, LogRatioStat* erl, LogRatioStat* erle,
                         LogRatioStat* a_nlp, float* divergent_filter_fraction) {
  *erl = core->erl;
  *erle = core->erle;
  *a_nlp = core->a_nlp;
  *divergent_filter_fraction = core->divergence.fraction;
}

int aecCoreGetDelayMetrics(AecCore* core, int* median, int* spread, float* fraction_poor) {
  if (!core->delay_logging_enabled) return -1;
  if (!core->delay_metrics_delivered) {
    core->delay_metrics =
        aecComputeDelayMetrics(core->delay_histogram, &core->delay_count,
                               64 / (8 * core->rate_multiplier), core->partition_count);
    core->delay_metrics_delivered = 1;
  }
  *median = core->delay_metrics.median;
  *spread = core->delay_metrics.spread;
  *fraction_poor = core->delay_metrics.fraction_poor;
  return 0;
}

void aecCoreGetDelayEstimate(const AecCore* core, int* ms, int* quality, int* ok) {
  *ms = 64 / (8 * core->rate_multiplier) *
        (DelayEstimatorLastDelay(core->delay_estimator) - kAecDelayLookahead);
  *quality = static_cast<int>(DelayEstimatorLastDelayQuality(core->delay_estimator));
  *ok = core->delay_ok;
}

float aecCoreGetDelayQuality(const AecCore* core) {
  return DelayEstimatorLastDelayQuality(core->delay_estimator);
}

int aecCoreEstablishedDelay(const AecCore* core) { return core->establish.established_delay; }

const AecAdaptiveFilter* aecCoreFilter(const AecCore* core) { return &core->filter; }

}  // namespace webrtc
