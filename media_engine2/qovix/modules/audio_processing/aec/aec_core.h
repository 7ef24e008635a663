#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_

// Signal-processing half of the desktop echo canceller. It keeps the far end
// in block-aligned spectral and time buffers, cuts each 10 ms near-end frame
// into 64-sample blocks and runs per block: spectra and powers, the optional
// echo-path delay establishment, delay logging, the linear subtraction, the
// suppressor with comfort noise and the metrics; the output leaves as 10 ms
// frames again. Work runs at the band rate (8 or 16 kHz); bands 1 and 2 of
// 32/48 kHz input are only delayed by a block and scaled.
//
//   AecCore* core = aecCoreCreate(0);
//   aecCoreInit(core, 16000);
//   render side: aecCoreBufferFarendBlock(core, far128);  // newest 64 last
//   capture side: aecCoreProcessFrames(core, near, 1, 160, known_delay, out);
//   aecCoreFree(core);
//
// Everything is allocated at creation. No locking: the echo cancellation
// submodule serialises the render and capture calls with its locks.

#include <cstdint>

#include "media_engine2/qovix/modules/audio_processing/aec/aec_adaptive_filter.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_metrics.h"

namespace webrtc {

struct AecCore;
struct LogRatioStat;

constexpr int kAecFrameStep = 80;
constexpr int kAecFarBufferBlocks = 250;
constexpr int kAecDelayLookahead = 15;
constexpr int kAecMaxBands = 3;

AecCore* aecCoreCreate(int instance_index);
void aecCoreFree(AecCore* core);
// Sample rate 8000, 16000, 32000 or 48000; always 0.
int aecCoreInit(AecCore* core, int sample_rate);
void aecCoreSetConfig(AecCore* core, int suppression_level, int metrics_enabled, int delay_logging);
void aecCoreSetModes(AecCore* core, int filter_mode, int delay_mode, int suppression_override);
// Byte 0 is the music flag, byte 2 a second capture flag.
void aecCoreSetCaptureFlags(AecCore* core, const uint8_t flags[3]);
// The music flag the last capture flags set.
int aecCoreMusicFlag(const AecCore* core);
// 128 far samples, the newest 64 in the second half.
void aecCoreBufferFarendBlock(AecCore* core, const float far[kAecFftLength]);
// Moves the three far buffers' read positions; returns the blocks moved.
int aecCoreMoveFarReadPosition(AecCore* core, int blocks);
// Processes 80 or 160 samples per band toward `known_delay` (samples);
// returns the far moves it made, in ms (4 per block). Fewer bands than the
// rate needs, or a count not a multiple of 80, process nothing.
int aecCoreProcessFrames(AecCore* core, const float* const* near, int num_bands, int num_samples,
                         int known_delay, float* const* out);
int aecCoreSystemDelay(const AecCore* core);
void aecCoreSetSystemDelay(AecCore* core, int delay);
int16_t aecCoreEchoState(const AecCore* core);
void aecCoreGetEchoStats(const AecCore* core, LogRatioStat* erl, LogRatioStat* erle,
                         LogRatioStat* a_nlp, float* divergent_filter_fraction);
// -1 when delay logging is off, else 0.
int aecCoreGetDelayMetrics(AecCore* core, int* median, int* spread, float* fraction_poor);
void aecCoreGetDelayEstimate(const AecCore* core, int* ms, int* quality, int* ok);
// The estimator's quality of its last delay, 0..1.
float aecCoreGetDelayQuality(const AecCore* core);
int aecCoreEstablishedDelay(const AecCore* core);
// The linear filter's state, for tests and the front end's diagnostics.
const AecAdaptiveFilter* aecCoreFilter(const AecCore* core);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_
