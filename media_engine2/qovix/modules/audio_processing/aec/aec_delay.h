#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_DELAY_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_DELAY_H_

// Time-domain search for the echo-path delay, run once per 64-sample block
// when the canceller is told the delay is unknown. Both blocks are
// band-passed, the near end is correlated against 512 far-end samples taken
// every 16 samples (512 ms at 16 kHz), and strong correlation peaks per lag
// turn into an established delay in units of 16 samples, kept 12 steps
// short of the peak. First it searches (the delay follows the best-scored
// lag); once a lag has scored above 3500 it tracks, moving only on a clear
// 250-block histogram decision.
//
//   AecDelayEstablish state;
//   aecDelayEstablishInit(&state);
//   per block: int delay = aecDelayEstablish(&state, far_copy, near_copy, use_set_b);
//
// The state is embedded in the echo canceller core and used by its thread.

#include "media_engine2/qovix/modules/audio_processing/aec/aec_kernels.h"

namespace webrtc {

constexpr int kDelayEstablishLags = 512;
constexpr int kDelayEstablishStep = 16;     // samples per lag
constexpr int kDelayEstablishWindow = 250;  // blocks per tracking window
constexpr int kDelayEstablishOffset = 12;   // lags kept short of the peak
// How long the suppressor mutes the near end for an echo path not yet found
// (blocks of a loud far end): an echo path shows itself within a window or
// so (about 220 blocks for a loudspeaker's), so a far end loud for twice
// that without it has no echo to find (a headset, no acoustic coupling),
// and muting on would lose the near-end talker while the far end plays.
constexpr int kMaxUnfoundMuteBlocks = 2 * kDelayEstablishWindow;

struct AecDelayEstablish {
  // Far and near instances of both band-pass coefficient sets.
  EchoBiquadSection far_a[3];
  EchoBiquadSection near_a[3];
  EchoBiquadSection far_b[3];
  EchoBiquadSection near_b[3];
  int filters_built = 0;
  float far_history[kDelayEstablishLags] = {};           // newest at 0
  float far_envelope_history[kDelayEstablishLags] = {};  // newest at 0
  float cross_correlation[kDelayEstablishLags] = {};
  float peak_score[kDelayEstablishLags] = {};    // strong peaks since initialisation
  int peak_histogram[kDelayEstablishLags] = {};  // strong peaks in this window
  int far_activity_count = 0;
  int first_time_search = 1;
  int establish_block_counter = 0;
  int established_delay = 0;  // in lags of 16 samples
  int delay_found_once = 0;
  int post_establish_countdown = 0;  // counted down by the suppressor
  int unfound_mute_blocks = 0;       // counted up by the suppressor
};

// Clears everything and returns to searching.
void aecDelayEstablishInit(AecDelayEstablish* self);

// Processes one block pair (both copies are modified) and returns the
// established delay. `use_set_b` selects the band-pass of filter modes 0
// and 2.
int aecDelayEstablish(AecDelayEstablish* self, float far[kBiquadBlockLength],
                      float near[kBiquadBlockLength], bool use_set_b);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_DELAY_H_
