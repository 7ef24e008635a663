#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_LEGACY_LEGACY_AGC_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_LEGACY_LEGACY_AGC_H_

// The fixed-point gain control core: keeps the capture level near a target
// by recommending an analog microphone level (adaptive analog), emulating it
// digitally (adaptive digital, the virtual microphone) and compressing and
// limiting every frame.
//
//   LegacyAgcState* agc = legacyAgcCreate();
//   legacyAgcInit(agc, 0, 255, kLegacyAgcAdaptiveAnalog, 16000);
//   legacyAgcMeasureRender(agc, render, 160);             // per 10 ms
//   legacyAgcMeasureCapture(agc, bands, num_bands, 160);  // before echo control
//   legacyAgcProcess(agc, bands, num_bands, 160, bands, level, &new_level, 0, &sat);
//   legacyAgcFree(agc);
//
// One frame is 80 samples per band at 8 kHz and 160 at the other rates (32
// and 48 kHz come as two or three 16 kHz bands). Everything is integer
// arithmetic on 16-bit samples; nothing allocates per frame.
// Thread: one at a time per state (the capture thread of the module).

#include <cstddef>
#include <cstdint>

namespace webrtc {

constexpr int16_t kLegacyAgcUnchanged = 0;
constexpr int16_t kLegacyAgcAdaptiveAnalog = 1;
constexpr int16_t kLegacyAgcAdaptiveDigital = 2;
constexpr int16_t kLegacyAgcFixedDigital = 3;

constexpr int16_t kLegacyAgcInitialised = 42;
constexpr int16_t kLegacyAgcBadDefaultConfig = 18000;
constexpr int16_t kLegacyAgcUninitialised = 18002;
constexpr int16_t kLegacyAgcBadParameter = 18004;

constexpr size_t kLegacyAgcGainTableSize = 32;
constexpr size_t kLegacyAgcSubframes = 10;
constexpr size_t kLegacyAgcBlocks = 5;

struct LegacyAgcConfig {
  int16_t target_level_dbfs = 3;
  int16_t compression_gain_db = 9;
  uint8_t limiter_enable = 1;
};

struct LegacyAgcVad {
  int32_t downsample_state[8];
  int16_t high_pass_state;
  int16_t counter;
  int16_t log_ratio;        // Q10
  int16_t long_term_mean;   // Q10
  int32_t long_term_var;    // Q8
  int16_t long_term_dev;    // Q10
  int16_t short_term_mean;  // Q10
  int32_t short_term_var;   // Q8
  int16_t short_term_dev;   // Q10
};

struct LegacyAgcCompressor {
  int32_t slow_follower;
  int32_t fast_follower;
  int32_t gain;                                 // Q16, at the end of the last frame
  int32_t gain_table[kLegacyAgcGainTableSize];  // Q16
  int16_t previous_gate;
  int16_t mode;
  LegacyAgcVad near_vad;
  LegacyAgcVad far_vad;
};

struct LegacyAgcState {
  uint32_t sample_rate;
  int16_t compression_gain;
  int16_t target_level;
  int16_t mode;
  uint8_t limiter_enable;
  LegacyAgcConfig default_config;
  LegacyAgcConfig used_config;
  int16_t init_check;
  int16_t last_error;

  int32_t analog_target_level;
  int32_t start_upper_limit;
  int32_t start_lower_limit;
  int32_t upper_primary_limit;
  int32_t lower_primary_limit;
  int32_t upper_secondary_limit;
  int32_t lower_secondary_limit;
  uint16_t target_index;
  int16_t analog_target;

  int32_t downsample_state[8];
  int32_t upper_limit;
  int32_t lower_limit;
  int32_t frame_energy;
  int32_t short_term_energy;
  int32_t long_term_energy;
  int32_t largest_short_term_energy;
  int32_t block_energy_history[10];
  int32_t block_energies[2][kLegacyAgcBlocks];
  int32_t envelopes[2][kLegacyAgcSubframes];
  int16_t history_position;
  int16_t saturation_sum;
  int16_t vad_threshold;

  int16_t ms_too_low;
  int16_t ms_too_high;
  int16_t slow_mode_counter;
  int16_t first_call;
  int16_t ms_zero;
  int16_t outer_change_interval;
  int16_t inner_change_interval;
  int16_t active_speech;
  int16_t mute_guard_ms;
  int16_t queue_count;

  int32_t mic_reference;
  uint16_t analog_gain_index;
  int32_t virtual_gain_index;
  int32_t mic_volume;
  int32_t max_level;
  int32_t max_analog;
  int32_t max_init;
  int32_t min_level;
  int32_t min_output;
  int32_t zero_control_max;
  int32_t last_in_mic_level;
  int16_t scale;
  LegacyAgcVad mic_vad;
  LegacyAgcCompressor compressor;
  int16_t low_level_signal;
};

// ---- Core --------------------------------------------------------------------

// Null when memory is exhausted; init check 0 until legacyAgcInit.
LegacyAgcState* legacyAgcCreate();
void legacyAgcFree(LegacyAgcState* state);
int legacyAgcInit(LegacyAgcState* state, int32_t min_level, int32_t max_level, int16_t mode,
                  uint32_t sample_rate);
int legacyAgcSetConfig(LegacyAgcState* state, const LegacyAgcConfig& config);
int legacyAgcMeasureRender(LegacyAgcState* state, const int16_t* render, size_t samples);
int legacyAgcMeasureCapture(LegacyAgcState* state, int16_t* const* bands, size_t num_bands,
                            size_t samples);
int legacyAgcEmulateMicLevel(LegacyAgcState* state, int16_t* const* bands, size_t num_bands,
                             size_t samples, int32_t mic_level_in, int32_t* mic_level_out);
int legacyAgcProcess(LegacyAgcState* state, const int16_t* const* in_bands, size_t num_bands,
                     size_t samples, int16_t* const* out_bands, int32_t mic_level_in,
                     int32_t* mic_level_out, int16_t echo, uint8_t* saturation_warning);

// ---- Voice activity ------------------------------------------------------------

void legacyAgcInitVad(LegacyAgcVad* vad);
// One frame of 80 or 160 samples; returns the log ratio (Q10).
int16_t legacyAgcVadUpdate(LegacyAgcVad* vad, const int16_t* samples, size_t count);

// ---- Compressor and limiter ---------------------------------------------------

int legacyAgcInitCompressor(LegacyAgcCompressor* compressor, int16_t mode);
// Fills `table` (32 Q16 gains) from the compression gain, target level,
// limiter switch and analog target (dB); -1 (table untouched) for a
// compression gain whose difference gain leaves 0..127.
int legacyAgcBuildGainTable(int32_t* table, int16_t compression_gain, int16_t target_level,
                            uint8_t limiter_enable, int16_t analog_target);
int legacyAgcCompress(LegacyAgcCompressor* compressor, const int16_t* const* in_bands,
                      size_t num_bands, int16_t* const* out_bands, uint32_t sample_rate,
                      int16_t low_level_signal);

// Tables, exposed for tests.
extern const uint16_t kLegacyAgcGainFunction[128];  // Q8
extern const uint16_t kLegacyAgcAnalogGain[32];     // Q12
extern const uint16_t kLegacyAgcVirtualGain[128];   // Q10
extern const uint16_t kLegacyAgcSuppression[128];   // Q10

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_LEGACY_LEGACY_AGC_H_
