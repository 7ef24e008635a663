#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_FRONTEND_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_FRONTEND_H_

// The handle through which the echo cancellation submodule drives one
// desktop echo canceller: it checks arguments, cuts the far end into
// overlapping 128-sample blocks for the core (resampled first when clock
// drift compensation finds a drift), turns the delay the audio device
// reports into the known delay the core aligns to, hands each 10 ms
// near-end frame to the core and maps its statistics to integer metrics.
//
//   AecInstance* aec = aecCreate();
//   aecInit(aec, 16000, 48000);
//   aecBufferFarend(aec, render, 160);                           // render side
//   aecProcess(aec, near, 1, out, 160, delay_ms, 0, flags);      // capture side
//   aecFree(aec);
//
// Results are the numeric codes below. An instance is not safe for
// concurrent calls: the submodule serialises them under its locks.

#include <cstddef>
#include <cstdint>

namespace webrtc {

struct AecCore;
struct AecResampler;
struct RingBuffer;

constexpr int kAecInitFailedError = 12000;
constexpr int kAecFeatureOffError = 12001;
constexpr int kAecNotInitialisedError = 12002;
constexpr int kAecNullArgumentError = 12003;
constexpr int kAecBadParameterError = 12004;
constexpr int kAecDriftWarning = 12050;
constexpr int16_t kAecInitialised = 42;

struct AecConfig {
  int16_t suppressionLevel = 1;  // 0 conservative, 1 moderate, 2 aggressive
  int16_t driftCompensation = 0;
  int16_t metricsEnabled = 0;
  int32_t delayLogging = 0;
  int16_t filterMode = 1;  // 0..3, passed to the core
  int16_t delayMode = 0;   // 1: the core establishes the echo-path delay
  int16_t suppressionOverride = 0;
};

struct AecMetricLevel {
  int instant;
  int average;
  int max;
  int min;
};

struct AecMetrics {
  AecMetricLevel residualEchoLoss;
  AecMetricLevel erl;
  AecMetricLevel erle;
  AecMetricLevel nlpAttenuation;
  float divergentFilterFraction;
};

// The periodic delay review: every 501st frame it reads the core's delay
// estimate, and two convincing reviews in a row shift the far end by the
// estimate less 8 ms (delay-agnostic correction of the reported delay).
struct AecDelayReview {
  int callCount;
  int holdOff;   // reviews still skipped after a shift or mode change
  int agreeing;  // consecutive reviews that asked for a shift
  int lastEstimateMs;
  int lastSpread;
  int lastQuality;
  float lastFractionPoor;
  int lastFilterMode;
};

// The review's quality scale: the delay estimator's quality (0..1) in parts
// per ten thousand.
constexpr int kAecReviewQualityScale = 15000;
constexpr int kAecReviewInterval = 500;
// Shifts never take the far end further than this past the reported delay.
constexpr int kAecMaxExtraDelayMs = 500;

struct AecInstance {
  int sampleRate;
  int bandSampleRate;
  int deviceRate;
  float deviceRateRatio;
  int16_t driftCompensation;
  int knownDelay;         // samples at the band rate
  int delayAdjustmentMs;  // lowered by the far-end moves the core makes
  int rateFactor;
  int16_t initState;
  int16_t deviceBufferMs;
  int16_t filteredDelay;
  int delayChangeCount;
  int16_t lastDelayOffset;
  int extraDelayMs;
  AecDelayReview review;
  AecResampler* resampler;
  int driftWarmupCount;
  int resampling;
  float skew;
  RingBuffer* farStaging;
  int filterMode;
  int previousFilterMode;
  int delayMode;
  AecCore* core;
};

// Null when memory is short.
AecInstance* aecCreate();
void aecFree(AecInstance* aec);
int aecInit(AecInstance* aec, int sample_rate, int device_rate);
int aecSetConfig(AecInstance* aec, AecConfig config);
// Band 0 of the far end at the band rate; 80 or 160 samples.
int aecBufferFarend(AecInstance* aec, const float* far, size_t count);
// `near` and `out` hold num_bands arrays of `count` (80 or 160) samples.
int aecProcess(AecInstance* aec, const float* const* near, size_t num_bands, float* const* out,
               size_t count, int16_t reported_delay_ms, int32_t raw_drift,
               const uint8_t* capture_flags);
int aecGetEchoState(AecInstance* aec, int* echo_state);
int aecGetMetrics(AecInstance* aec, AecMetrics* metrics);
int aecGetDelayMetrics(AecInstance* aec, int* median, int* spread, float* fraction_poor);
AecCore* aecCore(AecInstance* aec);
int aecDelayAdjustmentMs(const AecInstance* aec);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_FRONTEND_H_
