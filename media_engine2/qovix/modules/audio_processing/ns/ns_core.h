#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_NS_NS_CORE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_NS_NS_CORE_H_

// The noise suppression core: removes stationary background noise from one
// channel by spectral weighting. Per 10 ms frame the low band is analysed
// (noise estimate from three quantile trackers and a startup noise model,
// speech probability from a likelihood ratio, spectral flatness and spectral
// difference with self-learned thresholds), then all bands are processed: a
// Wiener gain per bin for the low band, resynthesised by overlap-add, and one
// gain for the high bands.
//
//   NsCoreState* ns = nsCoreCreate();
//   if (ns == nullptr || nsCoreInit(ns, 32000) != 0) ...;
//   nsCoreSetPolicy(ns, 2);
//   nsCoreAnalyze(ns, bands[0]);                   // before echo processing
//   nsCoreProcess(ns, bands, num_bands, bands);    // in place is fine
//   nsCoreFree(ns);
//
// Signals are floats in 16-bit scale; the output is limited to
// [-32768, 32767] and lags the input by the analysis length minus the
// block length (96 samples, 48 at 8 kHz). No allocation per frame. One
// thread at a time per state (the recording thread in the module).

#include <cstddef>
#include <cstdint>

namespace webrtc {

constexpr size_t kNsMaxAnalysisLength = 256;
constexpr size_t kNsMaxBins = 129;
constexpr size_t kNsSimultaneous = 3;
constexpr int kNsStartupShort = 50;
constexpr int kNsStartupLong = 200;
constexpr size_t kNsHistogramBins = 1000;
constexpr size_t kNsMaxHighBands = 2;

struct NsFeatureSettings {
  float lrt_bin_size = 0.1f;
  float flatness_bin_size = 0.05f;
  float difference_bin_size = 0.1f;
  float lrt_averaging_range = 1.0f;
  float lrt_threshold_factor = 1.2f;  // also for the difference threshold
  float flatness_threshold_factor = 0.9f;
  float min_flatness_peak_position = 0.6f;
  float flatness_merge_distance = 0.1f;
  float difference_merge_distance = 0.2f;
  float flatness_weight_ratio = 0.5f;
  float difference_weight_ratio = 0.5f;
  float lrt_fluctuation_threshold = 0.05f;
  float max_lrt_threshold = 1.0f;
  float min_lrt_threshold = 0.2f;
  float max_flatness_threshold = 0.95f;
  float min_flatness_threshold = 0.1f;
  float max_difference_threshold = 1.0f;
  float min_difference_threshold = 0.16f;
  int min_flatness_peak_weight = 150;
  int min_difference_peak_weight = 150;
};

struct NsCoreState {
  uint32_t sample_rate = 0;
  uint32_t block_length = 0;  // 80 at 8 kHz, else 160
  uint32_t window_shift = 0;
  uint32_t analysis_length = 0;   // 128 at 8 kHz, else 256
  uint32_t magnitude_length = 0;  // analysis_length / 2 + 1
  int policy = 0;
  const float* window = nullptr;
  float analysis_buffer[kNsMaxAnalysisLength];
  float process_buffer[kNsMaxAnalysisLength];
  float synthesis_buffer[kNsMaxAnalysisLength];
  int initialized = 0;
  int scenario_level = 0;
  float music_value = 0.0f;

  float quantile_density[kNsSimultaneous * kNsMaxBins];
  float log_quantile[kNsSimultaneous * kNsMaxBins];
  float quantile[kNsMaxBins];
  int quantile_counter[kNsSimultaneous];
  int quantile_updates = 0;
  float smoothed_gain[kNsMaxBins];

  // Set from the policy at the start of every analysis.
  float noise_overestimate = 1.0f;
  float gain_floor = 0.8f;
  int energy_gain_map = 0;

  int fft_work[kNsMaxAnalysisLength / 2];
  float fft_table[kNsMaxAnalysisLength / 2];

  int block_index = -1;  // analysed non-silent blocks - 1
  int update_mode = 2;   // 2 learn every window, 1 once, 0 never
  int window_length = 500;
  int frames_left = 500;

  float lrt_threshold = 0.5f;
  float flatness_threshold = 0.5f;
  float flatness_sign = 1.0f;
  float difference_threshold = 0.5f;
  float lrt_weight = 1.0f;
  float flatness_weight = 0.0f;
  float difference_weight = 0.0f;

  float noise[kNsMaxBins];
  float previous_noise[kNsMaxBins];
  float previous_analysis_magnitude[kNsMaxBins];
  float previous_process_magnitude[kNsMaxBins];
  float log_lrt[kNsMaxBins];
  float speech_prior = 0.5f;
  float spectral_flatness = 0.5f;
  float average_log_lrt = 0.5f;
  float spectral_difference = 0.5f;
  float difference_normalizer = 0.0f;
  float energy_accumulator = 0.0f;
  float pause_magnitude[kNsMaxBins];
  float signal_energy = 0.0f;
  float magnitude_sum = 0.0f;
  float white_noise_level = 0.0f;
  float initial_magnitude[kNsMaxBins];
  float pink_noise_numerator = 0.0f;
  float pink_noise_exponent = 0.0f;
  float parametric_noise[kNsMaxBins];
  NsFeatureSettings features;
  int lrt_histogram[kNsHistogramBins];
  int flatness_histogram[kNsHistogramBins];
  int difference_histogram[kNsHistogramBins];
  float speech_probability[kNsMaxBins];
  float high_band_buffer[kNsMaxHighBands][kNsMaxAnalysisLength];
};

// A new, uninitialised state; null when memory is exhausted.
NsCoreState* nsCoreCreate();
void nsCoreFree(NsCoreState* state);  // accepts null
// 0, or -1 (the state untouched) for a null state or a rate other than
// 8000, 16000, 32000 and 48000.
int nsCoreInit(NsCoreState* state, uint32_t sample_rate_hz);
// -1 automatic (strength from the music value), 0 mild to 3 aggressive.
int nsCoreSetPolicy(NsCoreState* state, int mode);
int nsCoreSetScenarioLevel(NsCoreState* state, int level);
int nsCoreSetMusicValue(NsCoreState* state, const float* value);
// One block (block_length samples) of the low band; null counts as silence.
void nsCoreAnalyze(NsCoreState* state, const float* low_band);
// One block of each of `num_bands` bands (at most 3; null bands count as
// silence, null outputs are skipped), after the analysis of the same frame.
void nsCoreProcess(NsCoreState* state, const float* const* bands, size_t num_bands,
                   float* const* out_bands);
// The speech prior; -1 for a null or uninitialised state.
float nsCoreSpeechProbability(const NsCoreState* state);
// The noise spectrum (magnitude_length valid bins of kNsMaxBins); null for a
// null or uninitialised state.
const float* nsCoreNoiseEstimate(const NsCoreState* state);
size_t nsCoreNoiseEstimateLength();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_NS_NS_CORE_H_
