#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_CORE_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_CORE_H_

// The detector behind the function interface of webrtc_vad.h: instance
// layout, the 8 kHz decision with its Gaussian mixture models, minimum
// tracking and the aggressiveness modes.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"

namespace webrtc {

constexpr int kVadNumChannels = 6;   // sub-bands
constexpr int kVadNumGaussians = 2;  // per band and model
constexpr int kVadTableSize = kVadNumChannels * kVadNumGaussians;
// Frames with a total energy at or below this do not update the models.
constexpr int16_t kVadMinEnergy = 10;
// The init flag's value once an instance is initialised.
constexpr int kVadInitCheck = 42;

// One detector (736 bytes, one heap block). Model tables are indexed by
// channel + 6 * gaussian.
struct VadInst {
  int vad;                                // last decision: 0, 1 or 2 + hangover
  int32_t downsampling_filter_states[4];  // 2, 3: 32 -> 16 kHz; 0, 1: 16 -> 8 kHz
  Resample48To8State state_48_to_8;
  int16_t noise_means[kVadTableSize];              // Q7
  int16_t speech_means[kVadTableSize];             // Q7
  int16_t noise_stds[kVadTableSize];               // Q7
  int16_t speech_stds[kVadTableSize];              // Q7
  int32_t frame_counter;                           // frames that updated the models
  int16_t over_hang;                               // hangover frames left
  int16_t num_of_speech;                           // consecutive speech frames, at most 6
  int16_t index_vector[16 * kVadNumChannels];      // ages of the stored minima
  int16_t low_value_vector[16 * kVadNumChannels];  // smallest features of 100 frames
  int16_t mean_value[kVadNumChannels];             // smoothed minimum per channel (Q4)
  int16_t upper_state[5];                          // band-split all-pass states, Q(-1)
  int16_t lower_state[5];
  int16_t hp_filter_state[4];  // 80 Hz high-pass
  int16_t over_hang_max_1[3];  // per frame length 10/20/30 ms
  int16_t over_hang_max_2[3];
  int16_t individual[3];  // local thresholds
  int16_t total[3];       // global thresholds
  int init_flag;          // kVadInitCheck once initialised
};

// Resets every state and model and applies mode 0. 0, or -1 for null.
int vadInitCore(VadInst* self);
// Thresholds of mode 0..3; -1 (thresholds unchanged) for other modes.
int vadSetModeCore(VadInst* self, int mode);

// The 8 kHz decision on 80, 160 or 240 samples: 0 noise, 1 speech, or
// 2 + hangover count during a hangover.
int vadCalcVad8khz(VadInst* self, const int16_t* speech_frame, size_t frame_length);

// Q20 probability of a Q4 `input` under a Gaussian of Q7 mean and standard
// deviation; `delta` receives (input - mean) / std^2 in Q11.
int32_t vadGaussianProbability(int16_t input, int16_t mean, int16_t std, int16_t* delta);

// Tracks the smallest feature values of the last 100 frames of `channel` and
// returns the smoothed minimum (Q4).
int16_t vadTrackMinimum(VadInst* self, int16_t feature_value, int channel);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_CORE_H_
