#include "media_engine2/qovix/modules/audio_processing/aec/aec_frontend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "media_engine2/qovix/modules/audio_processing/aec/aec_core.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_resampler.h"
#include "media_engine2/webrtc/common_audio/ring_buffer.h"

namespace webrtc {
namespace {

constexpr int kStagingSize = kAecFftLength + 320;
constexpr int kMaxReportedDelayMs = 500;
constexpr int kDriftWarmupFrames = 25;

// Each instance dumps under its own index, so two cancellers never share
// dump files.
std::atomic<int> g_instance_index{0};

int ToInt(float v) { return static_cast<int>(v); }

void MapLevel(const LogRatioStat& s, AecMetricLevel* level) {
  level->instant = ToInt(s.instant);
  level->average = ToInt(s.average);
  level->max = ToInt(s.max);
  level->min =
      s.min < -kAecMetricOffsetLevel ? ToInt(s.min) : static_cast<int>(kAecMetricOffsetLevel);
}

// Keeps the known delay where the reported device delay says the far end
// leads, changing it only after 26 consistent frames.
void UpdateKnownDelay(AecInstance* aec, int current_delay) {
  const double smoothed = 0.8 * aec->filteredDelay + 0.2 * current_delay;
  aec->filteredDelay =
      static_cast<int16_t>(std::max(0, static_cast<int>(static_cast<int16_t>(smoothed))));
  const int diff = aec->filteredDelay - aec->knownDelay;
  if (diff >= 225) {
    aec->delayChangeCount = aec->lastDelayOffset >= 96 ? aec->delayChangeCount + 1 : 0;
  } else if (aec->knownDelay > 0 && diff <= 95) {
    aec->delayChangeCount = aec->lastDelayOffset <= 224 ? aec->delayChangeCount + 1 : 0;
  } else {
    aec->delayChangeCount = 0;
  }
  if (aec->delayChangeCount >= 26) {
    aec->knownDelay = aec->filteredDelay > 160 ? aec->filteredDelay - 160 : 0;
  }
  aec->lastDelayOffset = static_cast<int16_t>(diff);
}

// Reviewed delays: what the estimator says lies beyond the current
// alignment. A shift needs a sure estimate beyond 30 ms with a tight spread,
// twice in a row.
bool ReviewAsksForShift(const AecDelayReview& r, int quality, int estimate, int spread,
                        float fraction_poor) {
  if (quality >= 11001 && estimate > 30 && spread < 4) return true;
  if (quality >= 9001 && fraction_poor < 0.1f && estimate > 30 && spread < 4) return true;
  return quality >= 9001 && estimate >= 31 && spread <= 4 &&
         std::abs(estimate - r.lastEstimateMs) <= 4;
}

void ReviewDelay(AecInstance* aec) {
  AecDelayReview& r = aec->review;
  if (r.callCount < kAecReviewInterval) {
    ++r.callCount;
    return;
  }
  r.callCount = 0;
  int estimate = 0;
  int quality = 0;
  int ok = 0;
  aecCoreGetDelayEstimate(aec->core, &estimate, &quality, &ok);
  quality = static_cast<int>(aecCoreGetDelayQuality(aec->core) * kAecReviewQualityScale);
  int median = -1;
  int spread = -1;
  float fraction_poor = -1.f;
  if (aecCoreGetDelayMetrics(aec->core, &median, &spread, &fraction_poor) != 0) {
    // Without delay logging the estimator does not run: nothing to review.
    r.agreeing = 0;
    return;
  }
  const bool asks = ok != 0 && ReviewAsksForShift(r, quality, estimate, spread, fraction_poor);
  r.lastEstimateMs = estimate;
  r.lastSpread = spread;
  r.lastQuality = quality;
  r.lastFractionPoor = fraction_poor;
  if (aec->filterMode != r.lastFilterMode) {
    r.lastFilterMode = aec->filterMode;
    r.holdOff = std::max(r.holdOff, 1);
  }
  if (r.holdOff > 0) {
    --r.holdOff;
    r.agreeing = 0;
    return;
  }
  r.agreeing = asks ? r.agreeing + 1 : 0;
  if (r.agreeing < 2 || estimate < 20) return;
  r.agreeing = 0;
  const int shift_ms = std::min(estimate - 8, kAecMaxExtraDelayMs - aec->extraDelayMs);
  if (shift_ms <= 0) return;
  aec->extraDelayMs += shift_ms;
  const int shift = shift_ms * aec->rateFactor * 8;
  aec->filteredDelay = static_cast<int16_t>(aec->filteredDelay + shift);
  aec->knownDelay += shift;
  r.holdOff = 2;
}

}  // namespace

AecInstance* aecCreate() {
  AecInstance* aec = new (std::nothrow) AecInstance();
  if (aec == nullptr) return nullptr;
  aec->core = aecCoreCreate(g_instance_index.fetch_add(1, std::memory_order_relaxed));
  aec->resampler = aecResamplerCreate();
  aec->farStaging = RingBufferCreate(kStagingSize, sizeof(float));
  if (aec->core == nullptr || aec->resampler == nullptr || aec->farStaging == nullptr) {
    aecFree(aec);
    return nullptr;
  }
  aec->initState = 0;
  return aec;
}

void aecFree(AecInstance* aec) {
  if (aec == nullptr) return;
  RingBufferFree(aec->farStaging);
  aecCoreFree(aec->core);
  aecResamplerFree(aec->resampler);
  delete aec;
}

int aecInit(AecInstance* aec, int sample_rate, int device_rate) {
  if (aec == nullptr) return kAecNullArgumentError;
  aec->sampleRate = sample_rate;
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) {
    return kAecBadParameterError;
  }
  if (device_rate < 1 || device_rate > 96000) return kAecBadParameterError;
  if (aecCoreInit(aec->core, sample_rate) != 0) return kAecInitFailedError;
  if (aecResamplerInit(aec->resampler, device_rate) != 0) return kAecInitFailedError;
  RingBufferInit(aec->farStaging);
  RingBufferMoveReadPtr(aec->farStaging, -kAecBlockLength);

  aec->initState = kAecInitialised;
  aec->bandSampleRate = sample_rate >= 32000 ? 16000 : sample_rate;
  aec->deviceRate = device_rate;
  aec->deviceRateRatio = static_cast<float>(device_rate) / static_cast<float>(aec->bandSampleRate);
  aec->rateFactor = aec->bandSampleRate / 8000;
  aec->knownDelay = 0;
  aec->delayAdjustmentMs = 0;
  aec->deviceBufferMs = 0;
  aec->filteredDelay = 0;
  aec->delayChangeCount = 0;
  aec->lastDelayOffset = 0;
  aec->extraDelayMs = 0;
  aec->review = AecDelayReview();
  aec->review.lastFilterMode = 1;
  aec->driftWarmupCount = 0;
  aec->resampling = 0;
  aec->skew = 0.f;
  aec->filterMode = 1;
  aec->previousFilterMode = 1;
  aec->delayMode = 0;
  aec->driftCompensation = 0;
  aecCoreSetModes(aec->core, 1, 0, 0);
  aecCoreSetConfig(aec->core, 1, 0, 0);
  return 0;
}

int aecSetConfig(AecInstance* aec, AecConfig config) {
  if (aec == nullptr) return kAecNullArgumentError;
  if (aec->initState != kAecInitialised) return kAecNotInitialisedError;
  if (static_cast<uint16_t>(config.driftCompensation) > 1) return kAecBadParameterError;
  aec->driftCompensation = config.driftCompensation;
  if (static_cast<uint16_t>(config.suppressionLevel) > 2 ||
      static_cast<uint16_t>(config.metricsEnabled) > 1 ||
      static_cast<uint32_t>(config.delayLogging) > 1) {
    return kAecBadParameterError;
  }
  aec->filterMode = config.filterMode;
  aec->delayMode = config.delayMode;
  aecCoreSetModes(aec->core, config.filterMode, config.delayMode, config.suppressionOverride);
  aecCoreSetConfig(aec->core, config.suppressionLevel, config.metricsEnabled, config.delayLogging);
  return 0;
}

int aecBufferFarend(AecInstance* aec, const float* far, size_t count) {
  if (aec == nullptr || far == nullptr) return kAecNullArgumentError;
  if (aec->initState != kAecInitialised) return kAecNotInitialisedError;
  if (count != 80 && count != 160) return kAecBadParameterError;
  const float* samples = far;
  size_t n = count;
  float resampled[kAecResamplerMaxOutput];
  if (aec->driftCompensation == 1 && aec->resampling == 1) {
    size_t out_count = 0;
    if (aecResamplerProcess(aec->resampler, far, count, aec->skew, resampled, &out_count) == 0) {
      samples = resampled;
      n = out_count;
    }
  }
  aecCoreSetSystemDelay(aec->core, aecCoreSystemDelay(aec->core) + static_cast<int>(n));
  RingBufferWrite(aec->farStaging, samples, n);
  while (RingBufferAvailableRead(aec->farStaging) >= static_cast<size_t>(kAecFftLength)) {
    float block[kAecFftLength];
    void* view = nullptr;
    RingBufferRead(aec->farStaging, &view, block, kAecFftLength);
    aecCoreBufferFarendBlock(aec->core, static_cast<const float*>(view));
    RingBufferMoveReadPtr(aec->farStaging, -kAecBlockLength);
  }
  return 0;
}

int aecProcess(AecInstance* aec, const float* const* near, size_t num_bands, float* const* out,
               size_t count, int16_t reported_delay_ms, int32_t raw_drift,
               const uint8_t* capture_flags) {
  if (aec == nullptr || near == nullptr || out == nullptr || capture_flags == nullptr) {
    return kAecNullArgumentError;
  }
  if (aec->initState != kAecInitialised) return kAecNotInitialisedError;
  if (count != 160 && count != 80) return kAecBadParameterError;
  if ((aec->sampleRate == 32000 && num_bands != 2) ||
      (aec->sampleRate == 48000 && num_bands != 3) ||
      (aec->sampleRate <= 16000 && num_bands != 1)) {
    return kAecNullArgumentError;
  }
  for (size_t b = 0; b < num_bands; ++b) {
    if (near[b] == nullptr || out[b] == nullptr) return kAecNullArgumentError;
  }
  aecCoreSetCaptureFlags(aec->core, capture_flags);
  const int delay = std::max<int>(reported_delay_ms, 0);

  int result = 0;
  aec->deviceBufferMs = static_cast<int16_t>(std::min(delay, kMaxReportedDelayMs) + 10);
  if (aec->driftCompensation == 1) {
    if (aec->driftWarmupCount < kDriftWarmupFrames) {
      ++aec->driftWarmupCount;
    } else {
      if (aecResamplerDrift(aec->resampler, raw_drift, &aec->skew) == -1) {
        aec->skew = 0.f;
        result = kAecDriftWarning;
      }
      aec->skew /= static_cast<float>(count) * aec->deviceRateRatio;
      aec->resampling = aec->skew > -0.001f && aec->skew < 0.001f ? 0 : 1;
      aec->skew = std::min(std::max(aec->skew, -0.5f), 1.f);
    }
  }
  ReviewDelay(aec);
  aec->deviceBufferMs = static_cast<int16_t>(aec->deviceBufferMs + aec->extraDelayMs);

  int current = aec->deviceBufferMs * 8 * aec->rateFactor - aecCoreSystemDelay(aec->core) +
                80 * aec->rateFactor;
  if (aec->driftCompensation == 1 && aec->resampling == 1) current -= 1;
  if (current < kAecBlockLength) {
    current += kAecBlockLength * aecCoreMoveFarReadPosition(aec->core, 1);
  }
  UpdateKnownDelay(aec, current);
  if (aec->delayMode == 1) aec->knownDelay = aecCoreEstablishedDelay(aec->core) * 16;

  aec->previousFilterMode = aec->filterMode;
  aec->delayAdjustmentMs -= aecCoreProcessFrames(aec->core, near, static_cast<int>(num_bands),
                                                 static_cast<int>(count), aec->knownDelay, out);
  return result;
}

int aecGetEchoState(AecInstance* aec, int* echo_state) {
  if (aec == nullptr || echo_state == nullptr) return kAecNullArgumentError;
  if (aec->initState != kAecInitialised) return kAecNotInitialisedError;
  *echo_state = aecCoreEchoState(aec->core);
  return 0;
}

int aecGetMetrics(AecInstance* aec, AecMetrics* metrics) {
  if (aec == nullptr || metrics == nullptr) return kAecNullArgumentError;
  if (aec->initState != kAecInitialised) return kAecNotInitialisedError;
  LogRatioStat erl, erle, a_nlp;
  float fraction = -1.f;
  aecCoreGetEchoStats(aec->core, &erl, &erle, &a_nlp, &fraction);
  MapLevel(erl, &metrics->erl);
  MapLevel(erle, &metrics->erle);
  MapLevel(a_nlp, &metrics->nlpAttenuation);
  const int offset = static_cast<int>(kAecMetricOffsetLevel);
  const int rerl = metrics->erl.average <= offset || metrics->erle.average <= offset
                       ? offset
                       : metrics->erl.average + metrics->erle.average;
  metrics->residualEchoLoss = {rerl, rerl, rerl, rerl};
  metrics->divergentFilterFraction = fraction;
  return 0;
}

int aecGetDelayMetrics(AecInstance* aec, int* median, int* spread, float* fraction_poor) {
  if (aec == nullptr || median == nullptr || spread == nullptr || fraction_poor == nullptr) {
    return kAecNullArgumentError;
  }
  if (aec->initState != kAecInitialised) return kAecNotInitialisedError;
  if (aecCoreGetDelayMetrics(aec->core, median, spread, fraction_poor) == -1) {
    return kAecFeatureOffError;
  }
  return 0;
}

AecCore* aecCore(AecInstance* aec) { return aec == nullptr ? nullptr : aec->core; }

int aecDelayAdjustmentMs(const AecInstance* aec) {
  return aec == nullptr ? 0 : aec->delayAdjustmentMs;
}

}  // namespace webrtc
