#include "media_engine2/qovix/modules/audio_processing/aec/aec_adaptive_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media_engine2/qovix/modules/audio_processing/aec/aec_rdft.h"
#include "media_engine2/webrtc/system_wrappers/source/cpu_features.h"

namespace webrtc {
namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kSpectrumScale = 1.f / 128.f;
constexpr float kRestartMargin = 640000.f;
constexpr int kRestartBlocks = 50;
constexpr float kClipLevel = 32000.f;
constexpr float kMinErrorEnergy = 12800.f;
constexpr float kInitialFarEnergy = 64000.f;
constexpr float kCoherenceKeep = 0.99f;
constexpr float kCoherenceTake = 0.00999999f;
constexpr float kDoubleTalkEnergy = 1e8f;
constexpr int kDoubleTalkHoldBlocks = 100;

int Slot(const AecAdaptiveFilter* f, int offset) {
  int slot = f->history_position + offset;
  if (slot > f->partition_count) slot -= f->partition_count + 1;
  return slot;
}

void Pack(const float* re, const float* im, float packed[kAecFftLength]) {
  packed[0] = re[0];
  packed[1] = re[kAecBins - 1];
  for (int i = 1; i < kAecBins - 1; ++i) {
    packed[2 * i] = re[i];
    packed[2 * i + 1] = im[i];
  }
}

// y += x * w over bins [0, 64), four at a time; the same products and sums
// as the portable loop, so the same results.
#if defined(__SSE2__)
void MultiplyAccumulateSse2(const float* x_re, const float* x_im, const float* w_re,
                            const float* w_im, float* y_re, float* y_im) {
  for (int i = 0; i + 4 <= kAecBins - 1; i += 4) {
    const __m128 xr = _mm_loadu_ps(x_re + i);
    const __m128 xi = _mm_loadu_ps(x_im + i);
    const __m128 wr = _mm_loadu_ps(w_re + i);
    const __m128 wi = _mm_loadu_ps(w_im + i);
    const __m128 re = _mm_sub_ps(_mm_mul_ps(xr, wr), _mm_mul_ps(xi, wi));
    const __m128 im = _mm_add_ps(_mm_mul_ps(xr, wi), _mm_mul_ps(xi, wr));
    _mm_storeu_ps(y_re + i, _mm_add_ps(_mm_loadu_ps(y_re + i), re));
    _mm_storeu_ps(y_im + i, _mm_add_ps(_mm_loadu_ps(y_im + i), im));
  }
}

// g = conj(x) * e * mu over bins [0, 64), four at a time.
void GradientSse2(const float* x_re, const float* x_im, const float* e_re, const float* e_im,
                  const float* step, float weight, float* g_re, float* g_im) {
  const __m128 w = _mm_set1_ps(weight);
  for (int i = 0; i + 4 <= kAecBins - 1; i += 4) {
    const __m128 xr = _mm_loadu_ps(x_re + i);
    const __m128 xi = _mm_loadu_ps(x_im + i);
    const __m128 er = _mm_loadu_ps(e_re + i);
    const __m128 ei = _mm_loadu_ps(e_im + i);
    const __m128 mu = _mm_mul_ps(_mm_loadu_ps(step + i), w);
    const __m128 re = _mm_add_ps(_mm_mul_ps(xr, er), _mm_mul_ps(xi, ei));
    const __m128 im = _mm_sub_ps(_mm_mul_ps(xr, ei), _mm_mul_ps(xi, er));
    _mm_storeu_ps(g_re + i, _mm_mul_ps(re, mu));
    _mm_storeu_ps(g_im + i, _mm_mul_ps(im, mu));
  }
}
#endif

// Echo estimate of `w` over the far history: 64 time samples.
void FilterFar(const AecAdaptiveFilter* f, const float* w_re, const float* w_im,
               float estimate[kAecBlockLength]) {
  float y_re[kAecBins] = {};
  float y_im[kAecBins] = {};
  for (int k = 0; k < f->partition_count; ++k) {
    const int x = Slot(f, k) * kAecBins;
    const int p = k * kAecBins;
    int first = 0;
#if defined(__SSE2__)
    if (f->use_sse2) {
      MultiplyAccumulateSse2(f->far_history_re + x, f->far_history_im + x, w_re + p, w_im + p, y_re,
                             y_im);
      first = kAecBins - 1;
    }
#endif
    for (int i = first; i < kAecBins; ++i) {
      const float xr = f->far_history_re[x + i];
      const float xi = f->far_history_im[x + i];
      y_re[i] += xr * w_re[p + i] - xi * w_im[p + i];
      y_im[i] += xr * w_im[p + i] + xi * w_re[p + i];
    }
  }
  float packed[kAecFftLength];
  Pack(y_re, y_im, packed);
  rdft128Inverse(packed);
  for (int n = 0; n < kAecBlockLength; ++n) estimate[n] = 2.f * packed[kAecBlockLength + n];
}

void UpdatePartitionWeights(AecAdaptiveFilter* f) {
  float v[kAecMaxPartitions];
  float total = 1.f;
  for (int k = 0; k < f->partition_count; ++k) {
    float norm = 1.f;
    const int p = k * kAecBins;
    for (int i = 0; i < kAecBins; ++i) {
      norm += f->adaptive_re[p + i] * f->adaptive_re[p + i] +
              f->adaptive_im[p + i] * f->adaptive_im[p + i];
    }
    const float n_k = std::sqrt(norm);
    v[k] = n_k + 0.1f * std::max(n_k, 1.f);
    total += v[k];
  }
  for (int k = 0; k < f->partition_count; ++k) f->partition_weights[k] = v[k] * 0.99f / total;
}

// Adds the constrained gradient of the previous block's error to the
// adaptive filter.
void Adapt(AecAdaptiveFilter* f) {
  for (int k = 0; k < f->partition_count; ++k) {
    const int x = Slot(f, k + 1) * kAecBins;
    const int p = k * kAecBins;
    const float weight = f->partition_weights[k];
    float g_re[kAecBins];
    float g_im[kAecBins];
    int first = 0;
#if defined(__SSE2__)
    if (f->use_sse2) {
      GradientSse2(f->far_history_re + x, f->far_history_im + x, f->error_re, f->error_im,
                   f->step_sizes, weight, g_re, g_im);
      first = kAecBins - 1;
    }
#endif
    for (int i = first; i < kAecBins; ++i) {
      const float xr = f->far_history_re[x + i];
      const float xi = f->far_history_im[x + i];
      const float er = f->error_re[i];
      const float ei = f->error_im[i];
      const float mu = f->step_sizes[i] * weight;
      g_re[i] = (xr * er + xi * ei) * mu;
      g_im[i] = (xr * ei - xi * er) * mu;
    }
    float packed[kAecFftLength];
    Pack(g_re, g_im, packed);
    rdft128Inverse(packed);
    // Keep the gradient causal within one partition.
    for (int n = 0; n < kAecBlockLength; ++n) packed[n] *= 1.f / 64.f;
    std::fill(packed + kAecBlockLength, packed + kAecFftLength, 0.f);
    rdft128Forward(packed);
    f->adaptive_re[p] += packed[0];
    f->adaptive_re[p + kAecBins - 1] += packed[1];
    for (int i = 1; i < kAecBins - 1; ++i) {
      f->adaptive_re[p + i] += packed[2 * i];
      f->adaptive_im[p + i] += packed[2 * i + 1];
    }
  }
}

// Returns 1 when the adaptive filter was restored from the backup.
int CompareFilters(AecAdaptiveFilter* f, float eb, float ea, float d) {
  float* s = f->compare;
  const float de = eb - ea;
  const float ebd = eb * d;
  s[0] = 0.6f * s[0] + 0.4f * de;
  s[1] = 0.85f * s[1] + 0.15f * de;
  s[2] = 0.36f * s[2] + 0.16f * ebd;
  s[3] = 0.7225f * s[3] + 0.0225f * ebd;
  if (de * std::fabs(de) > ebd || s[0] * std::fabs(s[0]) > 0.5f * s[2] ||
      s[1] * std::fabs(s[1]) > 0.25f * s[3]) {
    std::fill(s, s + 4, 0.f);
    std::memcpy(f->backup_re, f->adaptive_re, sizeof(f->backup_re));
    std::memcpy(f->backup_im, f->adaptive_im, sizeof(f->backup_im));
    for (int n = 0; n < kAecBlockLength; ++n) {
      f->echo_backup[n] =
          f->echo_adaptive[n] * f->hann[n] + f->echo_backup[n] * f->hann[kAecBlockLength + n];
    }
    return 0;
  }
  if (-de * std::fabs(de) > 4.f * ebd || -s[0] * std::fabs(s[0]) > 4.f * s[2] ||
      -s[1] * std::fabs(s[1]) > 4.f * s[3]) {
    std::fill(s, s + 4, 0.f);
    std::memcpy(f->adaptive_re, f->backup_re, sizeof(f->adaptive_re));
    std::memcpy(f->adaptive_im, f->backup_im, sizeof(f->adaptive_im));
    std::memcpy(f->echo_adaptive, f->echo_backup, sizeof(f->echo_adaptive));
    for (int n = 0; n < kAecBlockLength; ++n) f->error[n] = f->near[n] - f->echo_backup[n];
    return 1;
  }
  return 0;
}

void EchoCoherence(AecAdaptiveFilter* f, const float* out, float error_energy) {
  float* c = f->coherence;
  int double_talk = error_energy > kDoubleTalkEnergy ? 1 : 0;
  float peak = 0.f;
  for (int n = 0; n < kAecBlockLength; ++n) {
    const float d = f->near[n];
    const float y = f->echo_backup[n];
    const float e = out[n];
    c[0] = kCoherenceKeep * c[0] + kCoherenceTake * d * y;
    c[1] = kCoherenceKeep * c[1] + kCoherenceTake * y * y;
    c[2] = kCoherenceKeep * c[2] + kCoherenceTake * d * d;
    c[3] = kCoherenceKeep * c[3] + kCoherenceTake * d * e;
    c[4] = kCoherenceKeep * c[4] + kCoherenceTake * e * e;
    const float l = c[0] * c[0] / (c[1] * c[2] + 0.1f);
    const float m = c[3] * c[3] / (c[2] * c[4] + 0.1f);
    if (!(l < 0.65f && m > 0.5f)) double_talk = 0;
    peak = std::max(peak, l);
  }
  f->echo_coherent = peak > 0.6f ? 1 : 0;
  f->echo_dominant = peak > 0.9f ? 1 : 0;
  for (int i = 4; i > 0; --i) f->double_talk_history[i] = f->double_talk_history[i - 1];
  f->double_talk_history[0] = static_cast<int16_t>(double_talk);
  bool all = true;
  for (int i = 0; i < 5; ++i) all = all && f->double_talk_history[i] == 1;
  if (all) f->double_talk_hold = kDoubleTalkHoldBlocks;
}

void UpdateStepSize(AecAdaptiveFilter* f, float eb, float ee, float far_energy,
                    const float* far_power_scaled) {
  float e_time[kAecFftLength] = {};
  float y_time[kAecFftLength] = {};
  float sum_ey = 0.f;
  float sum_yy = 0.f;
  float sum_dd = 0.f;
  for (int n = 0; n < kAecBlockLength; ++n) {
    e_time[kAecBlockLength + n] = f->error[n];
    y_time[kAecBlockLength + n] = f->echo_adaptive[n];
    sum_ey += f->error[n] * f->echo_adaptive[n];
    sum_yy += f->echo_adaptive[n] * f->echo_adaptive[n];
    sum_dd += f->near[n] * f->near[n];
  }
  f->error_to_near_ratio = ee / (1.f + sum_dd);

  float y_re[kAecBins];
  float y_im[kAecBins];
  aecTimeToFrequency(y_time, y_re, y_im, false);
  aecTimeToFrequency(e_time, f->error_re, f->error_im, false);
  float p_y[kAecBins];
  float p_e[kAecBins];
  for (int i = 0; i < kAecBins; ++i) {
    y_re[i] *= kSpectrumScale;
    y_im[i] *= kSpectrumScale;
    f->error_re[i] *= kSpectrumScale;
    f->error_im[i] *= kSpectrumScale;
    p_y[i] = y_re[i] * y_re[i] + y_im[i] * y_im[i];
    p_e[i] = f->error_re[i] * f->error_re[i] + f->error_im[i] * f->error_im[i];
  }

  // A backup filter far worse than no filter for a second: start over.
  if (eb > sum_dd + kRestartMargin) {
    if (++f->reset_counter >= kRestartBlocks) {
      const int use_sse2 = f->use_sse2;
      aecFilterInit(f, f->partition_count);
      f->use_sse2 = use_sse2;
      return;
    }
  } else {
    f->reset_counter = 0;
  }

  const float a = 0.5f / static_cast<float>(f->partition_count);
  for (int i = 0; i < kAecBins; ++i) {
    f->far_power_smooth[i] = (1.f - a) * f->far_power_smooth[i] + a * far_power_scaled[i] + 1.f;
  }

  const float ef = 2.f * far_energy;
  const float em = std::max(ee, kMinErrorEnergy);

  float sxx = 1.f;
  float sxy = 1.f;
  for (int i = 0; i < kAecBins; ++i) {
    const float dy = p_y[i] - f->q_y[i];
    sxx += dy * dy;
    sxy += dy * (p_e[i] - f->q_e[i]);
    f->q_y[i] = (1.f - f->step_base) * f->q_y[i] + f->step_base * p_y[i];
    f->q_e[i] = (1.f - f->step_base) * f->q_e[i] + f->step_base * p_e[i];
  }
  const float r = std::sqrt(sxx);
  const float alpha = std::min(2.f * f->step_base * sum_yy, 0.5f * f->step_base * em) / em;
  f->g1 = (1.f - alpha) * f->g1 + alpha * sxy / r;
  f->g2 = std::max(1.f, (1.f - alpha) * f->g2 + alpha * r);
  f->g1 = std::min(std::max(f->g1, 0.005f * f->g2), f->g2);
  f->misalignment = f->g1 / f->g2;

  if (f->misalignment > 0.03f && f->initial_step_sum > 0.1f) f->main_phase = 1;

  if (f->main_phase) {
    const float c = std::max((3.f * f->misalignment * sum_yy + 0.0001f * ef) / em,
                             sum_ey * sum_ey / (sum_yy * em + 1.f));
    const float beta = 0.3f * std::min(0.5f, c);
    for (int i = 0; i < kAecBins; ++i) {
      const float pe = p_e[i] + 1.f;
      f->step_sizes[i] = (beta * pe + 0.7f * std::min(0.5f * pe, f->misalignment * p_y[i])) /
                         (f->far_power_smooth[i] * pe + 10.f);
    }
  } else {
    float v = 0.f;
    if (ef > kInitialFarEnergy) v = std::min(0.25f * ef, 0.25f * em) / (em + 1.f);
    for (int i = 0; i < kAecBins; ++i) f->step_sizes[i] = v / (f->far_power_smooth[i] + 10.f);
    f->initial_step_sum += v;
  }
}

}  // namespace

void aecFilterInit(AecAdaptiveFilter* f, int partition_count) {
  rdft128Init();
  const int n = std::min(std::max(partition_count, 1), kAecMaxPartitions);
  std::memset(f, 0, sizeof(*f));
  f->partition_count = n;
  aecFilterUseSse2(f, g_cpu_info_query(kSSE2) != 0);
  f->step_base = 64.f / 16000.f;
  std::fill(f->adaptive_re, f->adaptive_re + kAecMaxPartitions * kAecBins, 0.01f);
  std::fill(f->adaptive_im, f->adaptive_im + kAecMaxPartitions * kAecBins, 0.01f);
  std::fill(f->backup_re, f->backup_re + kAecMaxPartitions * kAecBins, 0.01f);
  std::fill(f->backup_im, f->backup_im + kAecMaxPartitions * kAecBins, 0.01f);
  std::fill(f->step_sizes, f->step_sizes + kAecBins, 1.f);
  for (int i = 0; i < kAecFftLength; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / kAecFftLength);
    f->hann[i] = static_cast<float>(std::round(w * 1e6) / 1e6);
  }
  // Earlier partitions (shorter echo paths) start with more weight.
  const float d = std::exp(-1.f / static_cast<float>(n));
  float sum = 0.f;
  for (int i = 0; i < n; ++i) sum += 0.7f * std::pow(d, static_cast<float>(i));
  for (int i = 0; i < n; ++i) {
    f->partition_weights[i] = 0.8f * 0.7f * std::pow(d, static_cast<float>(i)) / sum;
  }
  f->g1 = 1.f;
  f->g2 = 1.f;
  f->error_to_near_ratio = 1.f;
  f->second_ratio = 1.f;
}

void aecFilterUseSse2(AecAdaptiveFilter* f, bool on) {
#if defined(__SSE2__)
  f->use_sse2 = on ? 1 : 0;
#else
  (void)on;
  f->use_sse2 = 0;
#endif
}

void aecTimeToFrequency(float time[kAecFftLength], float re[kAecBins], float im[kAecBins],
                        bool windowed) {
  if (windowed) {
    for (int n = 0; n < kAecFftLength; ++n) {
      time[n] *= std::sin(kPi * static_cast<float>(n) / static_cast<float>(kAecFftLength));
    }
  }
  rdft128Forward(time);
  re[0] = time[0];
  im[0] = 0.f;
  re[kAecBins - 1] = time[1];
  im[kAecBins - 1] = 0.f;
  for (int i = 1; i < kAecBins - 1; ++i) {
    re[i] = time[2 * i];
    im[i] = time[2 * i + 1];
  }
}

int aecFilterProcessBlock(AecAdaptiveFilter* f, const float near[kAecBlockLength],
                          const float far_re[kAecBins], const float far_im[kAecBins],
                          const float far_power_scaled[kAecBins], float far_energy,
                          float out[kAecBlockLength]) {
  std::memcpy(f->near, near, sizeof(f->near));
  if (f->history_position-- == 0) f->history_position = f->partition_count;
  const int slot = f->history_position * kAecBins;
  for (int i = 0; i < kAecBins; ++i) {
    f->far_history_re[slot + i] = far_re[i] * kSpectrumScale;
    f->far_history_im[slot + i] = far_im[i] * kSpectrumScale;
  }

  FilterFar(f, f->backup_re, f->backup_im, f->echo_backup);
  float eb = 0.f;
  for (int n = 0; n < kAecBlockLength; ++n) {
    const float e = near[n] - f->echo_backup[n];
    eb += e * e;
  }

  if (f->main_phase == 1) UpdatePartitionWeights(f);
  if (f->adaptation_holdoff > 0) {
    --f->adaptation_holdoff;
  } else {
    Adapt(f);
  }

  FilterFar(f, f->adaptive_re, f->adaptive_im, f->echo_adaptive);
  float ea = 0.f;
  float diff = 0.f;
  for (int n = 0; n < kAecBlockLength; ++n) {
    f->error[n] = near[n] - f->echo_adaptive[n];
    ea += f->error[n] * f->error[n];
    const float dy = f->echo_backup[n] - f->echo_adaptive[n];
    diff += dy * dy;
  }

  const int restored = CompareFilters(f, eb, ea, diff + 10.f);

  bool clipped = false;
  for (int n = 0; n < kAecBlockLength; ++n) {
    out[n] = near[n] - f->echo_backup[n];
    clipped = clipped || near[n] <= -kClipLevel || near[n] >= kClipLevel;
  }
  // A clipped near end would teach the filter a wrong echo path.
  if (clipped) f->adaptation_holdoff = 1;
  const float error_energy = restored ? eb : ea;

  EchoCoherence(f, out, error_energy);
  UpdateStepSize(f, eb, error_energy, far_energy, far_power_scaled);
  return restored;
}

}  // namespace webrtc
