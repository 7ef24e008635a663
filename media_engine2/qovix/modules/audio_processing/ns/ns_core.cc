#include "media_engine2/qovix/modules/audio_processing/ns/ns_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "media_engine2/webrtc/common_audio/ooura_rdft.h"

namespace webrtc {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// Sine-tapered windows: w[i] = sin(pi i / 2R) over the first R samples, 1 in
// the middle, mirrored at the end. Squared, overlapping windows a block apart
// add up to 1, so analysis and synthesis with the same window reconstruct.
struct Windows {
  Windows() {
    Fill(short_window, 128, 48);
    Fill(long_window, 256, 96);
  }
  static void Fill(float* w, int n, int r) {
    for (int i = 0; i < n; ++i) {
      if (i < r) {
        w[i] = static_cast<float>(std::sin(kPi * i / (2.0 * r)));
      } else if (i < n - r) {
        w[i] = 1.0f;
      } else {
        w[i] = static_cast<float>(std::sin(kPi * (n - i) / (2.0 * r)));
      }
    }
  }
  float short_window[128];
  float long_window[256];
};

const Windows& GetWindows() {
  static const Windows kWindows;
  return kWindows;
}

float Clamp(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }

float ClampSample(float v) {
  // NaN compares false both ways and would pass through min/max unchanged.
  if (!(v == v)) return 0.0f;
  return Clamp(v, -32768.0f, 32767.0f);
}

float LogD(float x) { return static_cast<float>(std::log(static_cast<double>(x))); }
float ExpD(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float TanhD(float x) { return static_cast<float>(std::tanh(static_cast<double>(x))); }

void SetPolicySettings(NsCoreState* s) {
  int policy = s->policy;
  if (policy == -1) {
    // Music keeps its detail: automatic mode suppresses mildly while the
    // music value is high (or unknown).
    policy = s->music_value < 0.85f ? 2 : 0;
  }
  switch (policy) {
    case 0:
      s->noise_overestimate = 1.0f;
      s->gain_floor = 0.8f;
      s->energy_gain_map = 0;
      break;
    case 1:
      s->noise_overestimate = 1.0f;
      s->gain_floor = 0.35f;
      s->energy_gain_map = 1;
      break;
    case 2:
      s->noise_overestimate = 1.1f;
      s->gain_floor = 0.0625f;
      s->energy_gain_map = 1;
      break;
    case 3:
      s->noise_overestimate = 1.25f;
      s->gain_floor = 0.0488f;
      s->energy_gain_map = 1;
      break;
    default:
      break;
  }
}

// Forward transform of x (analysis length) into real and imaginary parts
// and magnitudes (+1, which keeps logarithms finite).
void Spectrum(NsCoreState* s, float* x, float* re, float* im, float* magnitude) {
  const size_t n = s->analysis_length;
  const size_t m = s->magnitude_length;
  oouraRdft(static_cast<int>(n), 1, x, s->fft_work, s->fft_table);
  re[0] = x[0];
  im[0] = 0.0f;
  re[m - 1] = x[1];
  im[m - 1] = 0.0f;
  magnitude[0] = std::fabs(re[0]) + 1.0f;
  magnitude[m - 1] = std::fabs(re[m - 1]) + 1.0f;
  for (size_t k = 1; k + 1 < m; ++k) {
    re[k] = x[2 * k];
    im[k] = x[2 * k + 1];
    magnitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) + 1.0f;
  }
}

// `log_magnitude` holds ln of each magnitude in double precision.
void UpdateQuantiles(NsCoreState* s, const double* log_magnitude_d, float* noise) {
  const size_t m = s->magnitude_length;
  if (s->quantile_updates < kNsStartupLong) ++s->quantile_updates;
  float log_magnitude[kNsMaxBins];
  for (size_t k = 0; k < m; ++k) log_magnitude[k] = static_cast<float>(log_magnitude_d[k]);
  for (size_t e = 0; e < kNsSimultaneous; ++e) {
    const int c = s->quantile_counter[e];
    const float step = 1.0f / static_cast<float>(c + 1);
    for (size_t k = 0; k < m; ++k) {
      float& q = s->log_quantile[e * m + k];
      float& d = s->quantile_density[e * m + k];
      const float delta = d > 1.0f ? 40.0f / d : 40.0f;
      if (log_magnitude[k] > q) {
        q += 0.25f * delta * step;
      } else {
        q -= 0.75f * delta * step;
      }
      if (std::fabs(log_magnitude[k] - q) < 0.01f) {
        d = (static_cast<float>(c) * d + 50.0f) * step;
      }
    }
    if (c >= kNsStartupLong) {
      s->quantile_counter[e] = 0;
      if (s->quantile_updates >= kNsStartupLong) {
        for (size_t k = 0; k < m; ++k) s->quantile[k] = ExpD(s->log_quantile[e * m + k]);
      }
    }
    ++s->quantile_counter[e];
  }
  if (s->quantile_updates < kNsStartupLong) {
    for (size_t k = 0; k < m; ++k) s->quantile[k] = ExpD(s->log_quantile[2 * m + k]);
  }
  for (size_t k = 0; k < m; ++k) noise[k] = s->quantile[k];
}

struct Peak {
  float position = 0.0f;
  int weight = 0;
};

// The two highest bins of `histogram`; ties keep the lower bin.
void FindPeaks(const int* histogram, float bin_size, Peak* first, Peak* second) {
  *first = Peak();
  *second = Peak();
  for (size_t i = 0; i < kNsHistogramBins; ++i) {
    const float mid = (static_cast<float>(i) + 0.5f) * bin_size;
    if (histogram[i] > first->weight) {
      *second = *first;
      first->position = mid;
      first->weight = histogram[i];
    } else if (histogram[i] > second->weight) {
      second->position = mid;
      second->weight = histogram[i];
    }
  }
}

void MergePeaks(Peak* first, const Peak& second, float distance, float ratio) {
  if (std::fabs(second.position - first->position) < distance &&
      static_cast<float>(second.weight) > ratio * static_cast<float>(first->weight)) {
    first->weight += second.weight;
    first->position = 0.5f * (first->position + second.position);
  }
}

void ExtractParameters(NsCoreState* s) {
  const NsFeatureSettings& f = s->features;
  // Likelihood ratio threshold from the low part of its histogram.
  float partial_sum = 0.0f;
  int partial_count = 0;
  float full_sum = 0.0f;
  float full_sum_squares = 0.0f;
  for (size_t i = 0; i < kNsHistogramBins; ++i) {
    const float mid = (static_cast<float>(i) + 0.5f) * f.lrt_bin_size;
    const float count = static_cast<float>(s->lrt_histogram[i]);
    if (mid <= f.lrt_averaging_range) {
      partial_sum += count * mid;
      partial_count += s->lrt_histogram[i];
    }
    full_sum_squares += count * mid * mid;
    full_sum += count * mid;
  }
  const float partial_mean =
      partial_count > 0 ? partial_sum / static_cast<float>(partial_count) : 0.0f;
  const float window = static_cast<float>(s->window_length);
  full_sum_squares /= window;
  full_sum /= window;
  const float fluctuation = full_sum_squares - partial_mean * full_sum;
  const bool fluctuates = fluctuation >= f.lrt_fluctuation_threshold;
  if (!fluctuates) {
    s->lrt_threshold = f.max_lrt_threshold;
  } else {
    s->lrt_threshold =
        Clamp(f.lrt_threshold_factor * partial_mean, f.min_lrt_threshold, f.max_lrt_threshold);
  }

  Peak first;
  Peak second;
  FindPeaks(s->flatness_histogram, f.flatness_bin_size, &first, &second);
  MergePeaks(&first, second, f.flatness_merge_distance, f.flatness_weight_ratio);
  const bool use_flatness =
      first.weight >= f.min_flatness_peak_weight && first.position >= f.min_flatness_peak_position;
  if (use_flatness) {
    s->flatness_threshold = Clamp(f.flatness_threshold_factor * first.position,
                                  f.min_flatness_threshold, f.max_flatness_threshold);
  }

  FindPeaks(s->difference_histogram, f.difference_bin_size, &first, &second);
  MergePeaks(&first, second, f.difference_merge_distance, f.difference_weight_ratio);
  s->difference_threshold = Clamp(f.lrt_threshold_factor * first.position,
                                  f.min_difference_threshold, f.max_difference_threshold);
  const bool use_difference = first.weight >= f.min_difference_peak_weight && fluctuates;

  const float u = 1.0f + (use_flatness ? 1.0f : 0.0f) + (use_difference ? 1.0f : 0.0f);
  s->lrt_weight = 1.0f / u;
  s->flatness_weight = (use_flatness ? 1.0f : 0.0f) / u;
  s->difference_weight = (use_difference ? 1.0f : 0.0f) / u;

  if (s->update_mode >= 1) {
    std::memset(s->lrt_histogram, 0, sizeof(s->lrt_histogram));
    std::memset(s->flatness_histogram, 0, sizeof(s->flatness_histogram));
    std::memset(s->difference_histogram, 0, sizeof(s->difference_histogram));
  }
}

void AddToHistogram(int* histogram, float value, float bin_size) {
  if (value >= 0.0f && value < static_cast<float>(kNsHistogramBins) * bin_size) {
    const size_t bin = static_cast<size_t>(value / bin_size);
    if (bin < kNsHistogramBins) ++histogram[bin];
  }
}

void SpeechProbability(NsCoreState* s, const float* prior_snr, const float* post_snr) {
  const size_t m = s->magnitude_length;
  float sum = 0.0f;
  for (size_t k = 0; k < m; ++k) {
    const float t = 1.0f + 2.0f * prior_snr[k];
    const float ratio = (post_snr[k] + 1.0f) * 2.0f * prior_snr[k] / (t + 0.0001f);
    s->log_lrt[k] += 0.5f * (ratio - LogD(t) - s->log_lrt[k]);
    sum += s->log_lrt[k];
  }
  s->average_log_lrt = sum / static_cast<float>(m);

  float width = s->average_log_lrt < s->lrt_threshold ? 8.0f : 4.0f;
  const float i0 = 0.5f * (TanhD(width * (s->average_log_lrt - s->lrt_threshold)) + 1.0f);

  const int sign = static_cast<int>(s->flatness_sign);
  width = 4.0f;
  if ((sign == 1 && s->spectral_flatness > s->flatness_threshold) ||
      (sign == -1 && s->spectral_flatness < s->flatness_threshold)) {
    width = 8.0f;
  }
  const float i1 =
      0.5f *
      (TanhD(static_cast<float>(sign) * width * (s->flatness_threshold - s->spectral_flatness)) +
       1.0f);

  width = s->spectral_difference < s->difference_threshold ? 8.0f : 4.0f;
  const float i2 =
      0.5f * (TanhD(width * (s->spectral_difference - s->difference_threshold)) + 1.0f);

  s->speech_prior += 0.1f * (s->lrt_weight * i0 + s->flatness_weight * i1 +
                             s->difference_weight * i2 - s->speech_prior);
  s->speech_prior = Clamp(s->speech_prior, 0.01f, 1.0f);

  const float odds = (1.0f - s->speech_prior) / (s->speech_prior + 0.0001f);
  for (size_t k = 0; k < m; ++k) {
    // Limited so that a vanishing odds factor never meets an infinite
    // exponential.
    const float e = ExpD(std::min(-s->log_lrt[k], 80.0f));
    s->speech_probability[k] = 1.0f / (1.0f + odds * e);
  }
}

}  // namespace

NsCoreState* nsCoreCreate() {
  NsCoreState* state = new (std::nothrow) NsCoreState();
  if (state != nullptr) state->initialized = 0;
  return state;
}

void nsCoreFree(NsCoreState* state) { delete state; }

int nsCoreInit(NsCoreState* state, uint32_t sample_rate_hz) {
  if (state == nullptr) return -1;
  if (sample_rate_hz != 8000 && sample_rate_hz != 16000 && sample_rate_hz != 32000 &&
      sample_rate_hz != 48000) {
    return -1;
  }
  NsCoreState& s = *state;
  s = NsCoreState();
  s.sample_rate = sample_rate_hz;
  const bool narrow = sample_rate_hz == 8000;
  s.block_length = narrow ? 80 : 160;
  s.window_shift = 0;
  s.analysis_length = narrow ? 128 : 256;
  s.magnitude_length = s.analysis_length / 2 + 1;
  s.window = narrow ? GetWindows().short_window : GetWindows().long_window;
  std::memset(s.analysis_buffer, 0, sizeof(s.analysis_buffer));
  std::memset(s.process_buffer, 0, sizeof(s.process_buffer));
  std::memset(s.synthesis_buffer, 0, sizeof(s.synthesis_buffer));
  std::memset(s.high_band_buffer, 0, sizeof(s.high_band_buffer));
  std::fill(std::begin(s.quantile_density), std::end(s.quantile_density), 0.3f);
  std::fill(std::begin(s.log_quantile), std::end(s.log_quantile), 8.0f);
  std::fill(std::begin(s.quantile), std::end(s.quantile), 0.0f);
  for (size_t e = 0; e < kNsSimultaneous; ++e) {
    s.quantile_counter[e] = static_cast<int>(kNsStartupLong * (e + 1) / kNsSimultaneous);
  }
  std::fill(std::begin(s.smoothed_gain), std::end(s.smoothed_gain), 1.0f);
  std::memset(s.fft_work, 0, sizeof(s.fft_work));
  std::memset(s.fft_table, 0, sizeof(s.fft_table));
  std::fill(std::begin(s.noise), std::end(s.noise), 0.0f);
  std::fill(std::begin(s.previous_noise), std::end(s.previous_noise), 0.0f);
  std::fill(std::begin(s.previous_analysis_magnitude), std::end(s.previous_analysis_magnitude),
            0.0f);
  std::fill(std::begin(s.previous_process_magnitude), std::end(s.previous_process_magnitude), 0.0f);
  std::fill(std::begin(s.log_lrt), std::end(s.log_lrt), 0.5f);
  std::fill(std::begin(s.pause_magnitude), std::end(s.pause_magnitude), 0.0f);
  std::fill(std::begin(s.initial_magnitude), std::end(s.initial_magnitude), 0.0f);
  std::fill(std::begin(s.parametric_noise), std::end(s.parametric_noise), 0.0f);
  std::memset(s.lrt_histogram, 0, sizeof(s.lrt_histogram));
  std::memset(s.flatness_histogram, 0, sizeof(s.flatness_histogram));
  std::memset(s.difference_histogram, 0, sizeof(s.difference_histogram));
  std::fill(std::begin(s.speech_probability), std::end(s.speech_probability), 0.0f);
  // Builds the transform tables once, so no frame pays for them.
  float scratch[kNsMaxAnalysisLength];
  std::memcpy(scratch, s.process_buffer, sizeof(scratch));
  oouraRdft(static_cast<int>(s.analysis_length), 1, scratch, s.fft_work, s.fft_table);
  s.initialized = 1;
  return 0;
}

int nsCoreSetPolicy(NsCoreState* state, int mode) {
  state->policy = mode;
  return 0;
}

int nsCoreSetScenarioLevel(NsCoreState* state, int level) {
  state->scenario_level = level;
  return 0;
}

int nsCoreSetMusicValue(NsCoreState* state, const float* value) {
  state->music_value = *value;
  return 0;
}

void nsCoreAnalyze(NsCoreState* state, const float* low_band) {
  NsCoreState& s = *state;
  SetPolicySettings(&s);
  const int update_mode = s.update_mode;
  const size_t n = s.analysis_length;
  const size_t m = s.magnitude_length;
  const size_t b = s.block_length;

  std::memmove(s.analysis_buffer, s.analysis_buffer + b, (n - b) * sizeof(float));
  if (low_band != nullptr) {
    std::memcpy(s.analysis_buffer + n - b, low_band, b * sizeof(float));
  } else {
    std::memset(s.analysis_buffer + n - b, 0, b * sizeof(float));
  }

  float x[kNsMaxAnalysisLength];
  float energy = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    x[i] = s.window[i] * s.analysis_buffer[i];
    energy += x[i] * x[i];
  }
  if (energy == 0.0f) {
    // Silence teaches nothing.
    s.signal_energy = 0.0f;
    return;
  }
  ++s.block_index;

  float re[kNsMaxBins];
  float im[kNsMaxBins];
  float magnitude[kNsMaxBins];
  Spectrum(&s, x, re, im, magnitude);

  float signal_energy = 0.0f;
  float magnitude_sum = 0.0f;
  for (size_t k = 0; k < m; ++k) {
    signal_energy += re[k] * re[k] + im[k] * im[k];
    magnitude_sum += magnitude[k];
  }
  signal_energy /= static_cast<float>(m);
  s.signal_energy = signal_energy;
  s.magnitude_sum = magnitude_sum;

  // Log-log fit sums of the magnitude for the startup noise model.
  float sum_log_index = 0.0f;
  float sum_log_index_sq = 0.0f;
  float sum_log_magnitude = 0.0f;
  float sum_log_index_magnitude = 0.0f;
  if (s.block_index < kNsStartupShort) {
    for (size_t k = 5; k < m; ++k) {
      const float l = std::log(static_cast<float>(k));
      const float lm = std::log(magnitude[k]);
      sum_log_index += l;
      sum_log_index_sq += l * l;
      sum_log_magnitude += lm;
      sum_log_index_magnitude += l * lm;
    }
  }

  // One double-precision logarithm per bin serves the quantile trackers and
  // the spectral flatness.
  double log_magnitude[kNsMaxBins];
  for (size_t k = 0; k < m; ++k) log_magnitude[k] = std::log(static_cast<double>(magnitude[k]));

  float noise[kNsMaxBins];
  const bool paused =
      s.block_index >= kNsStartupLong && (!(s.music_value < 0.9f));  // NaN pauses too
  if (paused) {
    // Music would teach the trackers its own spectrum as noise.
    std::memcpy(noise, s.previous_noise, m * sizeof(float));
  } else {
    UpdateQuantiles(&s, log_magnitude, noise);

    if (s.block_index < kNsStartupShort) {
      s.white_noise_level += magnitude_sum / static_cast<float>(m) * s.noise_overestimate;
      const float a = static_cast<float>(m - 5);
      const float det = sum_log_index_sq * a - sum_log_index * sum_log_index;
      float numerator_term =
          (sum_log_index_sq * sum_log_magnitude - sum_log_index * sum_log_index_magnitude) / det;
      numerator_term = std::max(numerator_term, 0.0f);
      s.pink_noise_numerator += numerator_term;
      float exponent_term = (sum_log_index * sum_log_magnitude - a * sum_log_index_magnitude) / det;
      exponent_term = Clamp(exponent_term, 0.0f, 1.0f);
      s.pink_noise_exponent += exponent_term;

      const float blocks = static_cast<float>(s.block_index + 1);
      float p = 0.0f;
      float e = 0.0f;
      if (s.pink_noise_exponent > 0.0f) {
        p = std::exp(s.pink_noise_numerator / blocks) * blocks;
        e = s.pink_noise_exponent / blocks;
      }
      const float bi = static_cast<float>(s.block_index);
      for (size_t k = 0; k < m; ++k) {
        if (s.pink_noise_exponent == 0.0f) {
          s.parametric_noise[k] = s.white_noise_level;
        } else {
          const float index = static_cast<float>(std::max<size_t>(k, 5));
          s.parametric_noise[k] = p / std::pow(index, e);
        }
        noise[k] = (noise[k] * bi +
                    s.parametric_noise[k] * (static_cast<float>(kNsStartupShort) - bi) / blocks) /
                   static_cast<float>(kNsStartupShort);
      }
    }

    if (s.block_index < kNsStartupLong) {
      s.difference_normalizer =
          (s.difference_normalizer * static_cast<float>(s.block_index) + signal_energy) /
          static_cast<float>(s.block_index + 1);
    }
  }

  float post_snr[kNsMaxBins];
  float prior_snr[kNsMaxBins];
  for (size_t k = 0; k < m; ++k) {
    const float previous_estimate =
        s.previous_analysis_magnitude[k] / (s.previous_noise[k] + 0.0001f) * s.smoothed_gain[k];
    post_snr[k] = magnitude[k] > noise[k] ? magnitude[k] / (noise[k] + 0.0001f) - 1.0f : 0.0f;
    prior_snr[k] = 0.98f * previous_estimate + (1.0f - 0.98f) * post_snr[k];
  }

  // Spectral flatness: geometric over arithmetic mean of the magnitudes
  // above DC.
  bool positive = true;
  double sum_log = 0.0;
  for (size_t k = 1; k < m; ++k) {
    if (!(magnitude[k] > 0.0f)) {
      positive = false;
      break;
    }
    sum_log += log_magnitude[k];
  }
  if (!positive) {
    s.spectral_flatness -= 0.3f * s.spectral_flatness;
  } else {
    const float geometric = static_cast<float>(std::exp(sum_log / static_cast<double>(m)));
    const float arithmetic = (magnitude_sum - magnitude[0]) / static_cast<float>(m);
    s.spectral_flatness += 0.3f * (geometric / arithmetic - s.spectral_flatness);
  }

  // Spectral difference from the pause spectrum.
  float pause_mean = 0.0f;
  for (size_t k = 0; k < m; ++k) pause_mean += s.pause_magnitude[k];
  pause_mean /= static_cast<float>(m);
  const float magnitude_mean = magnitude_sum / static_cast<float>(m);
  float covariance = 0.0f;
  float pause_variance = 0.0f;
  float magnitude_variance = 0.0f;
  for (size_t k = 0; k < m; ++k) {
    const float dm = magnitude[k] - magnitude_mean;
    const float dp = s.pause_magnitude[k] - pause_mean;
    covariance += dm * dp;
    pause_variance += dp * dp;
    magnitude_variance += dm * dm;
  }
  covariance /= static_cast<float>(m);
  pause_variance /= static_cast<float>(m);
  magnitude_variance /= static_cast<float>(m);
  s.energy_accumulator += signal_energy;
  const float difference =
      (magnitude_variance - covariance * covariance / (pause_variance + 0.0001f)) /
      (s.difference_normalizer + 0.0001f);
  s.spectral_difference += 0.3f * (difference - s.spectral_difference);

  if (update_mode >= 1) {
    --s.frames_left;
    if (s.frames_left > 0) {
      AddToHistogram(s.lrt_histogram, s.average_log_lrt, s.features.lrt_bin_size);
      AddToHistogram(s.flatness_histogram, s.spectral_flatness, s.features.flatness_bin_size);
      AddToHistogram(s.difference_histogram, s.spectral_difference, s.features.difference_bin_size);
    } else if (s.frames_left == 0) {
      ExtractParameters(&s);
      s.frames_left = s.window_length;
      if (update_mode == 1) {
        s.update_mode = 0;
      } else {
        s.energy_accumulator /= static_cast<float>(s.window_length);
        s.difference_normalizer = 0.5f * (s.energy_accumulator + s.difference_normalizer);
        s.energy_accumulator = 0.0f;
      }
    }
  }

  SpeechProbability(&s, prior_snr, post_snr);

  float rate = 0.9f;
  for (size_t k = 0; k < m; ++k) {
    const float p = s.speech_probability[k];
    const float blend = (1.0f - p) * magnitude[k] + p * s.previous_noise[k];
    const float trial = rate * s.previous_noise[k] + (1.0f - rate) * blend;
    const float new_rate = p > 0.2f ? 0.99f : 0.9f;
    if (p < 0.2f) s.pause_magnitude[k] += 0.05f * (magnitude[k] - s.pause_magnitude[k]);
    if (new_rate == rate) {
      noise[k] = trial;
    } else {
      noise[k] = new_rate * s.previous_noise[k] + (1.0f - new_rate) * blend;
      noise[k] = std::min(noise[k], trial);
    }
    rate = new_rate;
  }

  std::memcpy(s.noise, noise, m * sizeof(float));
  std::memcpy(s.previous_analysis_magnitude, magnitude, m * sizeof(float));
}

void nsCoreProcess(NsCoreState* state, const float* const* bands, size_t num_bands,
                   float* const* out_bands) {
  NsCoreState& s = *state;
  const size_t n = s.analysis_length;
  const size_t m = s.magnitude_length;
  const size_t b = s.block_length;
  if (num_bands == 0) return;
  const bool lift = s.policy == -1 && s.music_value >= 0.85f && s.scenario_level > 2;
  const size_t high_bands = std::min(num_bands - 1, kNsMaxHighBands);

  auto push = [n, b](float* buffer, const float* block) {
    std::memmove(buffer, buffer + b, (n - b) * sizeof(float));
    if (block != nullptr) {
      std::memcpy(buffer + n - b, block, b * sizeof(float));
    } else {
      std::memset(buffer + n - b, 0, b * sizeof(float));
    }
  };
  push(s.process_buffer, bands != nullptr ? bands[0] : nullptr);
  for (size_t h = 0; h < high_bands; ++h) {
    push(s.high_band_buffer[h], bands != nullptr ? bands[h + 1] : nullptr);
  }
  auto write = [b](float* out, const float* values, float gain) {
    if (out == nullptr) return;
    for (size_t i = 0; i < b; ++i) out[i] = ClampSample(gain * values[i]);
  };
  float* out0 = out_bands != nullptr ? out_bands[0] : nullptr;

  float x[kNsMaxAnalysisLength];
  float energy = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    x[i] = s.window[i] * s.process_buffer[i];
    energy += x[i] * x[i];
  }
  if (energy == 0.0f || s.signal_energy == 0.0f) {
    // Nothing learned from this frame: only the pending tail leaves.
    write(out0, s.synthesis_buffer, 1.0f);
    std::memmove(s.synthesis_buffer, s.synthesis_buffer + b, (n - b) * sizeof(float));
    std::memset(s.synthesis_buffer + n - b, 0, b * sizeof(float));
    for (size_t h = 0; h < high_bands; ++h) {
      write(out_bands != nullptr ? out_bands[h + 1] : nullptr, s.high_band_buffer[h], 1.0f);
    }
    return;
  }

  float re[kNsMaxBins];
  float im[kNsMaxBins];
  float magnitude[kNsMaxBins];
  Spectrum(&s, x, re, im, magnitude);

  if (s.block_index < kNsStartupShort) {
    for (size_t k = 0; k < m; ++k) s.initial_magnitude[k] += magnitude[k];
  }

  const float bi = static_cast<float>(s.block_index);
  for (size_t k = 0; k < m; ++k) {
    const float previous =
        s.previous_process_magnitude[k] / (s.previous_noise[k] + 0.0001f) * s.smoothed_gain[k];
    const float current =
        magnitude[k] > s.noise[k] ? magnitude[k] / (s.noise[k] + 0.0001f) - 1.0f : 0.0f;
    const float prior = 0.98f * previous + (1.0f - 0.98f) * current;
    float gain = prior / (s.noise_overestimate + prior);
    if (lift) gain += 0.5f;
    gain = Clamp(gain, s.gain_floor, 1.0f);
    if (s.block_index < kNsStartupShort) {
      const float start =
          Clamp((s.initial_magnitude[k] - s.noise_overestimate * s.parametric_noise[k]) /
                    (s.initial_magnitude[k] + 0.0001f),
                s.gain_floor, 1.0f);
      gain = (gain * bi + start * (static_cast<float>(kNsStartupShort) - bi)) /
             static_cast<float>(kNsStartupShort);
    }
    s.smoothed_gain[k] = gain;
    re[k] *= gain;
    im[k] *= gain;
  }
  std::memcpy(s.previous_process_magnitude, magnitude, m * sizeof(float));
  std::memcpy(s.previous_noise, s.noise, m * sizeof(float));

  float y[kNsMaxAnalysisLength];
  y[0] = re[0];
  y[1] = re[m - 1];
  for (size_t k = 1; k + 1 < m; ++k) {
    y[2 * k] = re[k];
    y[2 * k + 1] = im[k];
  }
  oouraRdft(static_cast<int>(n), -1, y, s.fft_work, s.fft_table);
  const float scale = 2.0f / static_cast<float>(n);
  for (size_t i = 0; i < n; ++i) y[i] *= scale;

  float factor = 1.0f;
  if (s.energy_gain_map == 1 && s.block_index > kNsStartupLong) {
    float energy_out = 0.0f;
    for (size_t i = 0; i < n; ++i) energy_out += y[i] * y[i];
    float g = std::sqrt(energy_out / (energy + 1.0f));
    float f1 = 1.0f;
    float f2 = 1.0f;
    if (g > 0.5f) {
      f1 = 1.0f + 1.3f * (g - 0.5f);
      if (g * f1 > 1.0f) f1 = 1.0f / g;
    }
    if (g < 0.5f) {
      if (g <= s.gain_floor) g = s.gain_floor;
      f2 = 1.0f - 0.3f * (0.5f - g);
    }
    factor = s.speech_prior * f1 + (1.0f - s.speech_prior) * f2;
  }

  for (size_t i = 0; i < n; ++i) s.synthesis_buffer[i] += factor * s.window[i] * y[i];
  write(out0, s.synthesis_buffer, 1.0f);
  std::memmove(s.synthesis_buffer, s.synthesis_buffer + b, (n - b) * sizeof(float));
  std::memset(s.synthesis_buffer + n - b, 0, b * sizeof(float));

  if (high_bands > 0) {
    const size_t d = m / 4;
    float h = 0.0f;
    for (size_t k = m - d - 1; k <= m - 2; ++k) h += s.smoothed_gain[k];
    h /= static_cast<float>(d);
    if (s.scenario_level > 2) h *= 0.5f;
    h = Clamp(h, s.gain_floor, 1.0f);
    for (size_t band = 0; band < high_bands; ++band) {
      write(out_bands != nullptr ? out_bands[band + 1] : nullptr, s.high_band_buffer[band], h);
    }
  }
}

float nsCoreSpeechProbability(const NsCoreState* state) {
  if (state == nullptr || state->initialized != 1) return -1.0f;
  return state->speech_prior;
}

const float* nsCoreNoiseEstimate(const NsCoreState* state) {
  if (state == nullptr || state->initialized != 1) return nullptr;
  return state->noise;
}

size_t nsCoreNoiseEstimateLength() { return kNsMaxBins; }

}  // namespace webrtc
