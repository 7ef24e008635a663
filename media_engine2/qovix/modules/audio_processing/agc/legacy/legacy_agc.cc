// State, configuration and analog level control of the gain control core.

#include "media_engine2/qovix/modules/audio_processing/agc/legacy/legacy_agc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {
namespace {

// Energy thresholds at the target index 20 (dB below full scale: 20, 19,
// 21, 18, 22, 15, 25).
constexpr int32_t kAnalogTargetLevel = 13420950;
constexpr int32_t kStartUpperLimit = 16895980;
constexpr int32_t kStartLowerLimit = 10660640;
constexpr int32_t kUpperPrimaryLimit = 21270780;
constexpr int32_t kLowerPrimaryLimit = 8468050;
constexpr int32_t kUpperSecondaryLimit = 42440780;
constexpr int32_t kLowerSecondaryLimit = 4244080;

// Raise curves: Q13 slopes and Q14 offsets of the level weight.
constexpr int16_t kOuterSlope[8] = {21793, 12517, 7189, 4129, 2372, 1362, 472, 78};
constexpr int16_t kOuterOffset[8] = {25395, 23911, 22206, 20737, 19612, 18805, 17951, 17367};
constexpr int16_t kInnerSlope[8] = {2063, 1731, 1452, 1218, 1021, 857, 597, 337};
constexpr int16_t kInnerOffset[8] = {18432, 18379, 18290, 18177, 18052, 17920, 17670, 17286};

// Frames are refused before initialisation too: the state's tables and
// limits are not set up yet.
bool ValidFrame(const LegacyAgcState* state, size_t samples) {
  if (state->init_check != kLegacyAgcInitialised) return false;
  return state->sample_rate == 8000 ? samples == 80 : samples == 160;
}

// Gain of the virtual microphone at `index` (0..255, clamped before use).
// The first pick of a frame reads the raise table one entry lower (offset
// 1) than the steps taken down after a clipped sample (offset 0).
uint16_t VirtualGain(int32_t index, int32_t offset) {
  if (index >= 127 + offset) {
    return kLegacyAgcVirtualGain[std::min<int32_t>(index - 127 - offset, 127)];
  }
  return kLegacyAgcSuppression[std::min<int32_t>(127 - std::max<int32_t>(index, 0), 127)];
}

int CurveIndex(int32_t n) {
  if (n < 1312) return 0;
  if (n < 2622) return 1;
  if (n <= 3932) return 2;
  if (n < 5244) return 3;
  if (n <= 6554) return 4;
  if (n < 7865) return 5;
  if (n <= 12124) return 6;
  return 7;
}

// Position of the level in the range, Q14, as the raise curves read it.
int32_t LevelPosition(const LegacyAgcState* s, int32_t level) {
  if (s->max_init == s->min_level) return 16384;
  return static_cast<int32_t>((static_cast<int64_t>(level - s->min_level) << 14) /
                              (s->max_init - s->min_level));
}

int32_t Scaled(int32_t level, int32_t minimum, int64_t factor, int shift) {
  const int64_t span = std::max<int64_t>(level - minimum, 0);
  return WrapW32(minimum + ((span * factor) >> shift));
}

bool SaturationCheck(LegacyAgcState* s) {
  bool saturated = false;
  for (size_t i = 0; i < kLegacyAgcSubframes; ++i) {
    const int32_t high = s->envelopes[0][i] >> 20;
    if (high > 875) s->saturation_sum = static_cast<int16_t>(s->saturation_sum + high);
    if (s->saturation_sum > 25000) {
      saturated = true;
      s->saturation_sum = 0;
    }
  }
  s->saturation_sum = static_cast<int16_t>((s->saturation_sum * 32440) >> 15);
  return saturated;
}

void ZeroCheck(LegacyAgcState* s, int32_t* level) {
  int64_t sum = 0;
  for (size_t i = 0; i < kLegacyAgcSubframes; ++i) sum += s->envelopes[0][i];
  s->ms_zero = sum < 500 ? static_cast<int16_t>(s->ms_zero + 10) : 0;
  if (s->mute_guard_ms > 0) s->mute_guard_ms = static_cast<int16_t>(s->mute_guard_ms - 10);
  if (s->ms_zero > 500) {
    s->ms_zero = 0;
    if (*level < (s->max_analog + s->min_level + 1) / 2) {
      *level = std::min<int32_t>(static_cast<int32_t>((int64_t{1126} * *level) >> 10),
                                 s->zero_control_max);
      s->mic_volume = *level;
    }
    // Half a second of zeros, whatever the level: the speech measurement
    // starts over, and the level is not raised for 8 s (the talker may come
    // back any time).
    s->active_speech = 0;
    s->largest_short_term_energy = 0;
    s->mute_guard_ms = 8000;
  }
}

void SpeakerInactivity(LegacyAgcState* s) {
  const int32_t dev = s->mic_vad.long_term_dev;
  if (dev < 2500) {
    s->vad_threshold = 1500;
    return;
  }
  const int32_t target = dev < 4500 ? 400 + (4500 - dev) / 2 : 400;
  s->vad_threshold = static_cast<int16_t>((target + 31 * s->vad_threshold) >> 5);
}

void Lower(LegacyAgcState* s, int32_t* level, int32_t last, bool outer) {
  s->ms_too_high = static_cast<int16_t>(s->ms_too_high + 2);
  s->ms_too_low = 0;
  s->slow_mode_counter = 0;
  if (s->ms_too_high <= (outer ? s->outer_change_interval : s->inner_change_interval)) return;
  s->ms_too_high = 0;
  s->long_term_energy = outer ? (s->long_term_energy >> 6) * 53 : s->long_term_energy / 64 * 53;
  s->max_level = std::max((s->mic_volume + 15 * s->max_level) / 16, s->max_analog);
  s->zero_control_max = s->mic_volume;
  s->mic_volume = Scaled(*level, s->min_level, outer ? 31130 : 31621, 15);
  s->mic_volume = std::min(s->mic_volume, last - 1);
  *level = s->mic_volume;
  if (outer) {
    s->active_speech = 0;
    s->largest_short_term_energy = 0;
  }
}

void Raise(LegacyAgcState* s, int32_t* level, int32_t last, bool outer) {
  s->ms_too_high = 0;
  s->slow_mode_counter = 0;
  s->ms_too_low = static_cast<int16_t>(s->ms_too_low + 2);
  if (s->ms_too_low <= (outer ? s->outer_change_interval : s->inner_change_interval)) return;
  s->ms_too_low = 0;
  const int32_t n = LevelPosition(s, *level);
  const int index = s->max_init == s->min_level ? 7 : CurveIndex(n);
  const int16_t* slope = outer ? kOuterSlope : kInnerSlope;
  const int16_t* offset = outer ? kOuterOffset : kInnerOffset;
  const int16_t weight = static_cast<int16_t>(offset[index] - ((slope[index] * n) >> 13));
  s->long_term_energy = s->long_term_energy / 64 * 67;
  s->mic_volume = Scaled(*level, s->min_level, weight, 14);
  s->mic_volume = std::max(s->mic_volume, last + (outer ? 2 : 1));
  *level = s->mic_volume;
}

int AdaptMicLevel(LegacyAgcState* s, int32_t level_in, int32_t* level_out, int16_t echo,
                  uint8_t* saturation_warning) {
  int32_t level = level_in;
  if (level > s->max_analog || level < s->min_level) return -1;
  const int32_t mid = s->min_level + (((s->max_level - s->min_level) * 51) >> 9);
  if (s->first_call == 0) {
    if (s->mode == kLegacyAgcAdaptiveAnalog && level < mid) level = mid;
    s->mic_volume = level;
    s->first_call = 1;
  }
  if (level == s->max_analog && s->mic_volume > s->max_analog) level = s->mic_volume;
  if (level != s->mic_volume && level < s->min_output) {
    level = mid;
    s->mic_volume = mid;
  } else if (level != s->mic_volume) {
    if (level_in == s->last_in_mic_level) {
      level = s->mic_volume;  // the requested change did not happen
    } else {
      s->mic_volume = level;
    }
  }
  if (level > s->max_level) s->max_level = level;
  s->last_in_mic_level = level_in;
  const int32_t last = s->mic_volume;

  if (SaturationCheck(s)) {
    s->long_term_energy = s->long_term_energy / 8 * 7;
    s->zero_control_max = s->mic_volume;
    s->mic_volume = Scaled(level, s->min_level, 29591, 15);
    s->mic_volume = std::min(s->mic_volume, last - 2);
    level = s->mic_volume;
    if (s->mic_volume < s->min_output) *saturation_warning = 1;
    s->ms_too_high = -100;
    s->slow_mode_counter = 0;
    s->active_speech = 0;
    s->largest_short_term_energy = 0;
    s->mute_guard_ms = 0;
    s->outer_change_interval = 340;
    s->inner_change_interval = 520;
    s->upper_limit = s->start_upper_limit;
    s->lower_limit = s->start_lower_limit;
  }

  ZeroCheck(s, &level);
  SpeakerInactivity(s);

  for (size_t b = 0; b < kLegacyAgcBlocks; ++b) {
    const int32_t energy = s->block_energies[0][b];
    s->frame_energy = AddWrap(s->frame_energy,
                              SubWrap(energy, s->block_energy_history[s->history_position]) >> 3);
    s->block_energy_history[s->history_position] = energy;
    s->history_position = static_cast<int16_t>((s->history_position + 1) % 10);
    s->short_term_energy =
        AddWrap(s->short_term_energy, SubWrap(energy, s->short_term_energy) >> 6);
    if (s->mic_vad.log_ratio <= s->vad_threshold) continue;

    if (s->active_speech < 250) {
      s->active_speech = static_cast<int16_t>(s->active_speech + 2);
      s->largest_short_term_energy = std::max(s->largest_short_term_energy, s->short_term_energy);
    } else if (s->active_speech == 250) {
      s->active_speech = 252;
      s->long_term_energy = WrapW32(int64_t{s->largest_short_term_energy >> 3} * 10);
    }
    s->long_term_energy =
        AddWrap(s->long_term_energy, SubWrap(s->frame_energy, s->long_term_energy) >> 10);

    if (s->long_term_energy > s->upper_secondary_limit) {
      Lower(s, &level, last, true);
    } else if (s->long_term_energy > s->upper_limit) {
      Lower(s, &level, last, false);
    } else if (s->long_term_energy < s->lower_secondary_limit) {
      Raise(s, &level, last, true);
    } else if (s->long_term_energy < s->lower_limit) {
      Raise(s, &level, last, false);
    } else {
      if (s->slow_mode_counter > 4000) {
        s->inner_change_interval = 1000;
        s->outer_change_interval = 500;
        s->upper_limit = s->upper_primary_limit;
        s->lower_limit = s->lower_primary_limit;
      } else {
        s->slow_mode_counter = static_cast<int16_t>(s->slow_mode_counter + 2);
      }
      s->ms_too_low = 0;
      s->ms_too_high = 0;
      s->mic_volume = level;
    }
  }

  if ((echo == 1 || (s->mute_guard_ms > 0 && s->mute_guard_ms < 8000)) && s->mic_volume > last) {
    s->mic_volume = last;
  }
  if (s->mic_volume > s->max_level) s->mic_volume = s->max_level;
  if (s->mic_volume < s->min_output) s->mic_volume = s->min_output;
  *level_out = std::min(s->mic_volume, s->max_analog);
  return 0;
}

}  // namespace

LegacyAgcState* legacyAgcCreate() {
  auto* state = new (std::nothrow) LegacyAgcState();
  if (state == nullptr) return nullptr;
  state->init_check = 0;
  state->last_error = 0;
  return state;
}

void legacyAgcFree(LegacyAgcState* state) { delete state; }

int legacyAgcInit(LegacyAgcState* state, int32_t min_level, int32_t max_level, int16_t mode,
                  uint32_t sample_rate) {
  if (state == nullptr) return -1;
  if (legacyAgcInitCompressor(&state->compressor, mode) != 0) {
    state->last_error = kLegacyAgcUninitialised;
    return -1;
  }
  state->saturation_sum = 0;
  if (mode < kLegacyAgcUnchanged || mode > kLegacyAgcFixedDigital) return -1;
  state->mode = mode;
  state->sample_rate = sample_rate;
  legacyAgcInitVad(&state->mic_vad);
  state->scale = 0;
  if (mode == kLegacyAgcAdaptiveDigital) {
    min_level = 0;
    max_level = 255;
  }
  const int32_t quarter = (max_level - min_level) / 4;
  state->min_level = min_level;
  state->max_analog = max_level;
  state->max_level = max_level + quarter;
  state->max_init = state->max_level;
  state->zero_control_max = max_level;
  state->last_in_mic_level = 0;
  state->mic_volume = mode == kLegacyAgcAdaptiveDigital ? 127 : max_level;
  state->mic_reference = state->mic_volume;
  state->virtual_gain_index = 127;
  state->min_output = min_level + (((max_level + quarter - min_level) * 10) >> 8);

  state->ms_too_low = 0;
  state->ms_too_high = 0;
  state->slow_mode_counter = 0;
  state->first_call = 0;
  state->ms_zero = 0;
  state->active_speech = 0;
  state->mute_guard_ms = 0;
  state->largest_short_term_energy = 0;
  state->analog_gain_index = 0;
  state->outer_change_interval = 340;
  state->inner_change_interval = 520;
  state->vad_threshold = 400;
  for (int32_t& e : state->block_energy_history) e = 1000;
  state->frame_energy = 1250;
  state->history_position = 0;
  state->short_term_energy = 16284;
  std::memset(state->block_energies, 0, sizeof(state->block_energies));
  std::memset(state->envelopes, 0, sizeof(state->envelopes));
  state->queue_count = 0;
  std::memset(state->downsample_state, 0, sizeof(state->downsample_state));

  state->init_check = kLegacyAgcInitialised;
  state->default_config = LegacyAgcConfig();
  if (legacyAgcSetConfig(state, state->default_config) != 0) {
    state->last_error = kLegacyAgcBadDefaultConfig;
    return -1;
  }
  state->long_term_energy = state->analog_target_level;
  state->low_level_signal = 0;
  if ((static_cast<uint32_t>(max_level) & 0xFC000000u) != 0 || min_level >= max_level) return -1;
  return 0;
}

int legacyAgcSetConfig(LegacyAgcState* state, const LegacyAgcConfig& config) {
  if (state == nullptr) return -1;
  if (state->init_check != kLegacyAgcInitialised) {
    state->last_error = kLegacyAgcUninitialised;
    return -1;
  }
  if (config.limiter_enable > 1 || config.target_level_dbfs < 0 || config.target_level_dbfs > 31) {
    state->last_error = kLegacyAgcBadParameter;
    return -1;
  }
  state->limiter_enable = config.limiter_enable;
  state->compression_gain = config.compression_gain_db;
  state->target_level = config.target_level_dbfs;
  if (state->mode == kLegacyAgcFixedDigital) {
    state->compression_gain = static_cast<int16_t>(state->compression_gain + state->target_level);
  }
  int16_t analog_target =
      static_cast<int16_t>(4 + static_cast<int16_t>(5 * state->compression_gain + 5) / 11);
  analog_target = std::max<int16_t>(analog_target, 4);
  if (state->mode == kLegacyAgcFixedDigital) analog_target = state->compression_gain;
  state->analog_target = analog_target;
  state->target_index = 20;
  state->analog_target_level = kAnalogTargetLevel;
  state->start_upper_limit = kStartUpperLimit;
  state->start_lower_limit = kStartLowerLimit;
  state->upper_primary_limit = kUpperPrimaryLimit;
  state->lower_primary_limit = kLowerPrimaryLimit;
  state->upper_secondary_limit = kUpperSecondaryLimit;
  state->lower_secondary_limit = kLowerSecondaryLimit;
  state->upper_limit = state->start_upper_limit;
  state->lower_limit = state->start_lower_limit;
  if (legacyAgcBuildGainTable(state->compressor.gain_table, state->compression_gain,
                              config.target_level_dbfs, config.limiter_enable,
                              state->analog_target) != 0) {
    return -1;
  }
  state->used_config = config;
  return 0;
}

int legacyAgcMeasureRender(LegacyAgcState* state, const int16_t* render, size_t samples) {
  if (state == nullptr || render == nullptr) return -1;
  const uint32_t rate = state->sample_rate;
  const bool ok = state->init_check == kLegacyAgcInitialised &&
                  ((rate == 8000 && samples == 80) ||
                   ((rate == 16000 || rate == 32000 || rate == 48000) && samples == 160));
  if (!ok) return -1;
  legacyAgcVadUpdate(&state->compressor.far_vad, render, samples);
  return 0;
}

int legacyAgcMeasureCapture(LegacyAgcState* state, int16_t* const* bands, size_t num_bands,
                            size_t samples) {
  if (state == nullptr || bands == nullptr || num_bands == 0 || !ValidFrame(state, samples)) {
    return -1;
  }
  const size_t per_ms = state->sample_rate == 8000 ? 8 : 16;

  if (state->mic_volume > state->max_analog) {
    const int32_t span = static_cast<int16_t>(state->max_level - state->max_analog);
    int32_t target = 31;
    if (span > 0) {
      target = 31 * static_cast<int16_t>(state->mic_volume - state->max_analog) / span;
    }
    target = std::min(31, std::max(0, target));
    if (state->analog_gain_index < target) {
      ++state->analog_gain_index;
    } else if (state->analog_gain_index > target) {
      --state->analog_gain_index;
    }
    const int32_t gain = kLegacyAgcAnalogGain[std::min<uint16_t>(state->analog_gain_index, 31)];
    for (size_t b = 0; b < num_bands; ++b) {
      for (size_t i = 0; i < samples; ++i) {
        bands[b][i] = SatW32ToW16((bands[b][i] * gain) >> 12);
      }
    }
  } else {
    state->analog_gain_index = 0;
  }

  const int slot = state->queue_count > 0 ? 1 : 0;
  const int16_t* low = bands[0];
  for (size_t k = 0; k < kLegacyAgcSubframes; ++k) {
    int32_t peak = 0;
    for (size_t i = 0; i < per_ms; ++i) {
      const int32_t x = low[k * per_ms + i];
      peak = std::max(peak, x * x);
    }
    state->envelopes[slot][k] = peak;
  }
  for (size_t b = 0; b < kLegacyAgcBlocks; ++b) {
    int16_t halved[16];
    const int16_t* values = low + 16 * b;
    if (state->sample_rate == 16000) {
      ResampleDown2(low + 32 * b, 32, halved, state->downsample_state);
      values = halved;
    }
    int32_t energy = 0;
    for (size_t i = 0; i < 16; ++i) energy += (values[i] * values[i]) >> 4;
    state->block_energies[slot][b] = energy;
  }
  state->queue_count = state->queue_count > 0 ? 2 : 1;
  legacyAgcVadUpdate(&state->mic_vad, low, samples);
  return 0;
}

int legacyAgcEmulateMicLevel(LegacyAgcState* state, int16_t* const* bands, size_t num_bands,
                             size_t samples, int32_t mic_level_in, int32_t* mic_level_out) {
  if (state == nullptr || bands == nullptr || mic_level_out == nullptr || num_bands == 0 ||
      !ValidFrame(state, samples)) {
    return -1;
  }
  const int32_t limit = state->sample_rate == 8000 ? 5500 : 11000;
  const int16_t* low = bands[0];
  int32_t energy = low[0] * low[0];
  int sign_changes = 0;
  for (size_t i = 1; i < samples; ++i) {
    if (energy < limit) energy += low[i] * low[i];
    if ((low[i] < 0) != (low[i - 1] < 0)) ++sign_changes;
  }
  state->low_level_signal = 1;
  if (energy >= 500 && sign_changes > 5 &&
      (sign_changes <= 15 || (energy > limit && sign_changes < 20))) {
    state->low_level_signal = 0;
  }

  int32_t index = 0;
  if (mic_level_in != state->mic_reference) {
    state->mic_reference = mic_level_in;
    state->mic_volume = 127;
    *mic_level_out = 127;
    state->virtual_gain_index = 127;
    index = 127;
  } else {
    index = std::min(state->mic_volume, state->max_analog);
  }
  index = std::min(255, std::max(0, index));
  int32_t gain = VirtualGain(index, 1);

  for (size_t i = 0; i < samples; ++i) {
    const int32_t applied = gain;
    const int32_t y = (bands[0][i] * applied) >> 10;
    if (y > 32767 || y < -32768) {
      bands[0][i] = y > 0 ? 32767 : -32768;
      index = std::max(0, index - 1);
      gain = VirtualGain(index, 0);
    } else {
      bands[0][i] = static_cast<int16_t>(y);
    }
    for (size_t b = 1; b < num_bands; ++b) {
      bands[b][i] = SatW32ToW16((bands[b][i] * applied) >> 10);
    }
  }
  state->virtual_gain_index = index;
  *mic_level_out = index;
  return legacyAgcMeasureCapture(state, bands, num_bands, samples);
}

int legacyAgcProcess(LegacyAgcState* state, const int16_t* const* in_bands, size_t num_bands,
                     size_t samples, int16_t* const* out_bands, int32_t mic_level_in,
                     int32_t* mic_level_out, int16_t echo, uint8_t* saturation_warning) {
  if (state == nullptr || in_bands == nullptr || out_bands == nullptr || mic_level_out == nullptr ||
      saturation_warning == nullptr || num_bands == 0 || !ValidFrame(state, samples)) {
    return -1;
  }
  *saturation_warning = 0;
  *mic_level_out = mic_level_in;
  if (legacyAgcCompress(&state->compressor, in_bands, num_bands, out_bands, state->sample_rate,
                        state->low_level_signal) != 0) {
    return -1;
  }
  if (state->mode <= kLegacyAgcAdaptiveDigital &&
      !(state->mode == kLegacyAgcAdaptiveDigital && state->low_level_signal != 0)) {
    if (AdaptMicLevel(state, mic_level_in, mic_level_out, echo, saturation_warning) != 0) {
      return -1;
    }
  }
  if (state->queue_count > 1) {
    std::memcpy(state->envelopes[0], state->envelopes[1], sizeof(state->envelopes[0]));
    std::memcpy(state->block_energies[0], state->block_energies[1],
                sizeof(state->block_energies[0]));
  }
  if (state->queue_count > 0) --state->queue_count;
  return 0;
}

}  // namespace webrtc
