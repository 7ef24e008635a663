#include "media_engine2/qovix/modules/audio_processing/aec/aec_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media_engine2/qovix/modules/audio_processing/aec/aec_delay.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_rdft.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/system_wrappers/source/cpu_features.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kMinOverdrive[3] = {1.f, 2.f, 5.f};
constexpr float kTargetSuppression[3] = {-6.9f, -11.5f, -18.4f};
constexpr float kNoiseL1Threshold = 2048.f;
constexpr float kFarPowerFloor = 15.f;
constexpr float kFarLevelForcing = 40.f;

constexpr float kNoiseFloorTable[kAecBins] = {
    967526.875f, 395184.594f, 160397.906f, 77343.3438f, 41320.3281f, 24738.9805f, 15550.6504f,
    10304.3896f, 7162.87305f, 5220.81494f, 3965.72192f, 3120.73193f, 2527.23999f, 2109.6731f,
    1803.38403f, 1572.72302f, 1394.17395f, 1253.724f,   1143.04297f, 1056.87805f, 988.900085f,
    935.208313f, 893.500183f, 861.231018f, 836.837891f, 818.661316f, 805.740906f, 796.933105f,
    791.295105f, 787.965698f, 786.144714f, 785.016296f, 783.922485f, 782.650513f, 781.10553f,
    779.216309f, 776.895996f, 774.055908f, 770.630127f, 766.516907f, 761.671997f, 756.021301f,
    749.496216f, 741.986389f, 733.530212f, 723.98407f,  713.434021f, 701.781128f, 689.16217f,
    676.258301f, 663.892822f, 652.820496f, 643.698425f, 637.201782f, 633.985229f, 634.730591f,
    640.202576f, 651.293579f, 669.042114f, 694.857117f, 730.554626f, 778.125f,    840.812378f,
    922.709106f, 922.709106f};

// Curves and lookup tables, computed once and read-only afterwards.
struct Tables {
  float blend[kAecBins];
  float exponent[kAecBins];
  float log_table[101];    // log10(k / 100), [0] = -2
  float power_table[401];  // 10^((j - 400) / 100)
  float cos_table[101];
  float sin_table[101];
  float window[kAecFftLength + 1];  // sin(pi n / 128), w[128] = 0
  Tables() {
    for (int i = 0; i < kAecBins; ++i) {
      const double b = i == 0 ? 0.0 : 0.1 + 0.3 * std::sqrt((i - 1) / 63.0);
      blend[i] = static_cast<float>(std::round(b * 1e4) / 1e4);
      exponent[i] = static_cast<float>(std::round((1.0 + std::sqrt(i) / 8.0) * 1e4) / 1e4);
    }
    log_table[0] = -2.f;
    for (int k = 1; k <= 100; ++k) log_table[k] = static_cast<float>(std::log10(k / 100.0));
    for (int j = 0; j <= 400; ++j)
      power_table[j] = static_cast<float>(std::pow(10.0, (j - 400) / 100.0));
    for (int k = 0; k <= 100; ++k) {
      cos_table[k] = static_cast<float>(std::cos(2 * kPi * k / 100.0));
      sin_table[k] = static_cast<float>(std::sin(2 * kPi * k / 100.0));
    }
    for (int n = 0; n <= kAecFftLength; ++n) {
      window[n] = static_cast<float>(std::sin(kPi * n / kAecFftLength));
    }
  }
};

const Tables& GetTables() {
  static const Tables kTables;
  return kTables;
}

float Db(float power_sum, float count) {
  return 10.f * std::log10(std::sqrt(power_sum / count) + 1e-10f);
}

float SortedAt(float* values, int n, float fraction) {
  std::sort(values, values + n);
  return values[static_cast<int>(fraction * static_cast<float>(n - 1))];
}

float Saturate(float v) { return std::min(std::max(v, -32768.f), 32767.f); }

// Windowed transform of a 128-sample buffer.
void Windowed(const float* buffer, float re[kAecBins], float im[kAecBins]) {
  float time[kAecFftLength];
  std::memcpy(time, buffer, sizeof(time));
  aecTimeToFrequency(time, re, im, true);
}

// Inverse of an unpacked spectrum whose imaginary parts are negated, scaled
// back to samples.
void Synthesise(const float* re, const float* im, float time[kAecFftLength]) {
  constexpr float kScale = 1.f / 64.f;
  time[0] = re[0] * kScale;
  time[1] = re[kAecBins - 1] * kScale;
  for (int i = 1; i < kAecBins - 1; ++i) {
    time[2 * i] = re[i] * kScale;
    time[2 * i + 1] = -im[i] * kScale;
  }
  rdft128Inverse(time);
}

void SetActive(LevelTracker* t, int active) {
  if (t->active != active) {
    t->rise_acc = 0.f;
    t->fall_acc = 0.f;
  }
  t->active = active;
}

}  // namespace

void aecFarTrackerInit(LevelTracker* t) {
  *t = LevelTracker();
  t->rise_threshold = 16.f;
  t->min_active_level = 40.f;
  t->hysteresis = 4.f;
  t->output = 20.f;
}

void aecLowBandTrackerInit(LevelTracker* t) {
  *t = LevelTracker();
  t->rise_threshold = 10.f;
  t->min_active_level = 30.f;
  t->hysteresis = 3.f;
}

float aecLevelTracker(LevelTracker* t, float level) {
  t->current = level;
  if (t->first) {
    t->last = level;
    t->peak = level;
    t->floor = 50.f;
    t->rise_acc = 0.f;
    t->fall_acc = 0.f;
    t->first = 0;
    return t->floor + 3.f;
  }
  if (level < 55.f && level > t->peak) {
    t->peak = level;
  } else if (level > 18.f && level < t->floor) {
    t->floor = level;
  }
  const float mid = (t->floor + t->peak) / 2.f;
  if (t->active) {
    if (t->last > level) {
      t->fall_acc += t->last - level;
      if ((t->fall_acc >= t->rise_threshold && level < mid) ||
          (t->fall_acc >= t->rise_threshold / 2.f && level < (t->floor + t->peak) / 4.f) ||
          level < t->floor + t->hysteresis) {
        SetActive(t, 0);
      }
    } else {
      t->rise_acc += level - t->last;
      if (t->rise_acc > t->hysteresis) {
        t->rise_acc = 0.f;
        t->fall_acc = 0.f;
      }
    }
  } else {
    if (level > t->last) {
      t->rise_acc += level - t->last;
      if (t->peak - t->floor > t->rise_threshold &&
          ((t->rise_acc >= t->rise_threshold && level >= mid) ||
           (t->rise_acc >= t->rise_threshold / 2.f && level >= t->min_active_level &&
            level > mid))) {
        SetActive(t, 1);
      }
    } else {
      t->fall_acc += t->last - level;
      if (t->fall_acc > t->hysteresis) {
        t->rise_acc = 0.f;
        t->fall_acc = 0.f;
      }
    }
  }
  t->last = level;
  t->output = t->floor + 3.f;
  return t->output;
}

float aecLowBandTracker(LevelTracker* t, float level) {
  t->current = level;
  if (level < 0.f || t->first) {
    t->last = level;
    t->peak = level;
    t->floor = 50.f;
    t->count = 0;
    t->blocks = 0;
    t->first = 0;
    return t->floor + 3.f;
  }
  if (level > t->peak) t->peak = level;
  // The floor follows quiet blocks only after four seconds of history, so
  // a start in speech cannot pull it up to the speech level.
  if (t->blocks < 201) {
    ++t->blocks;
  } else if (level < t->floor && level > 20.f && level <= t->peak) {
    t->floor = level;
  }
  const float mid = (t->floor + t->peak) / 2.f;
  if (t->active) {
    if (std::fabs(level - t->last) < 3.f && level < mid) {
      ++t->count;
    } else {
      t->count = 0;
    }
    if (level < t->last) {
      t->fall_acc += t->last - level;
      if ((t->count > 50 || t->fall_acc >= t->rise_threshold) && level < mid) {
        t->active = 0;
        t->fall_acc = 0.f;
      }
    } else {
      t->rise_acc += level - t->last;
      if (t->rise_acc > t->hysteresis) {
        t->rise_acc = 0.f;
        t->fall_acc = 0.f;
        t->count = 0;
      }
    }
  } else {
    if (level > t->last) {
      t->rise_acc += level - t->last;
      if (level >= t->min_active_level && t->rise_acc >= t->rise_threshold &&
          t->peak - t->floor > t->rise_threshold) {
        t->active = 1;
        t->rise_acc = 0.f;
      }
    } else {
      t->fall_acc += t->last - level;
      if (t->fall_acc > t->hysteresis) {
        t->rise_acc = 0.f;
        t->fall_acc = 0.f;
      }
    }
  }
  t->last = level;
  t->output = t->floor + 3.f;
  return t->output;
}

#if defined(__SSE2__)
namespace {
// The coherence pass over bins [0, 64), four at a time: per partition the
// smoothed far power and cross spectrum, and the largest coherence over the
// partitions in m. The same operations as the portable loop, in its order
// per bin.
void FarCoherenceSse2(AecSuppressor* s, const AecSuppressorInput& in, int partitions,
                      const float* d_re, const float* d_im, float g0, float g1, float* m) {
  const __m128 keep = _mm_set1_ps(g0);
  const __m128 take = _mm_set1_ps(g1);
  const __m128 floor = _mm_set1_ps(kFarPowerFloor);
  const __m128 guard = _mm_set1_ps(1e-10f);
  for (int p = 0; p < partitions; ++p) {
    for (int i = 0; i + 4 <= kAecBins - 1; i += 4) {
      const __m128 xr = _mm_loadu_ps(in.far_windowed[p] + i);
      const __m128 xi = _mm_loadu_ps(in.far_windowed[p] + kAecBins + i);
      const __m128 dr = _mm_loadu_ps(d_re + i);
      const __m128 di = _mm_loadu_ps(d_im + i);
      const __m128 power = _mm_max_ps(_mm_add_ps(_mm_mul_ps(xr, xr), _mm_mul_ps(xi, xi)), floor);
      const __m128 sxx =
          _mm_add_ps(_mm_mul_ps(keep, _mm_loadu_ps(&s->sxx_p[p][i])), _mm_mul_ps(take, power));
      _mm_storeu_ps(&s->sxx_p[p][i], sxx);
      // Cross spectra are stored as (re, im) pairs.
      const __m128 lo = _mm_loadu_ps(&s->sxd_p[p][i][0]);
      const __m128 hi = _mm_loadu_ps(&s->sxd_p[p][i + 2][0]);
      __m128 re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      __m128 im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      re = _mm_add_ps(_mm_mul_ps(keep, re),
                      _mm_mul_ps(take, _mm_add_ps(_mm_mul_ps(dr, xr), _mm_mul_ps(di, xi))));
      im = _mm_add_ps(_mm_mul_ps(keep, im),
                      _mm_mul_ps(take, _mm_sub_ps(_mm_mul_ps(dr, xi), _mm_mul_ps(di, xr))));
      _mm_storeu_ps(&s->sxd_p[p][i][0], _mm_unpacklo_ps(re, im));
      _mm_storeu_ps(&s->sxd_p[p][i + 2][0], _mm_unpackhi_ps(re, im));
      const __m128 c = _mm_div_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)),
                                  _mm_add_ps(_mm_mul_ps(sxx, _mm_loadu_ps(s->sdd + i)), guard));
      _mm_storeu_ps(m + i, _mm_max_ps(_mm_loadu_ps(m + i), c));
    }
  }
}
}  // namespace
#endif

void aecSuppressorUseSse2(AecSuppressor* s, bool on) {
#if defined(__SSE2__)
  s->use_sse2 = on ? 1 : 0;
#else
  (void)on;
  s->use_sse2 = 0;
#endif
}

void aecSuppressorInit(AecSuppressor* s, int rate_multiplier) {
  rdft128Init();
  GetTables();
  *s = AecSuppressor();
  s->rate_multiplier = rate_multiplier == 1 ? 1 : 2;
  std::fill(s->noise_minimum, s->noise_minimum + kAecBins, 1e10f);
  std::fill(s->sdd, s->sdd + kAecBins, 1.f);
  std::fill(s->sxx, s->sxx + kAecBins, 1.f);
  for (auto& p : s->sxx_p) std::fill(p, p + kAecBins, 1.f);
  aecFarTrackerInit(&s->far_activity);
  aecLowBandTrackerInit(&s->low_band);
  s->gain_min = 1.f;
  s->gain_local_min = 1.f;
  s->far_coherence_min = 1.f;
  s->overdrive = 2.f;
  s->overdrive_smoothed = 2.f;
  s->previous_near_energy = 1.f;
  s->noise_seed = 777;
  aecSuppressorUseSse2(s, g_cpu_info_query(kSSE2) != 0);
}

void aecSuppress(AecSuppressor* s, const AecSuppressorInput& in, float out[kAecBlockLength],
                 float high_out[2][kAecBlockLength]) {
  const Tables& tab = GetTables();
  const int rm = s->rate_multiplier;
  const float g0 = rm == 1 ? 0.9f : 0.93f;
  const float g1 = rm == 1 ? 0.1f : 0.07f;
  const int band_first = 4 / rm;
  const int band_count = 24 / rm;
  const int level = std::min(std::max(in.suppression_level, 0), 2);
  const int partitions = std::min(std::max(in.partition_count, 1), kAecMaxPartitions);

  // 1-2. Background noise from the unwindowed error spectrum.
  float e0[kAecFftLength];
  std::memcpy(e0, in.error_buffer, sizeof(e0));
  rdft128Forward(e0);
  float l1 = 0.f;
  for (float v : e0) l1 += std::fabs(v);
  float e0_power[kAecBins];
  e0_power[0] = e0[0] * e0[0];
  e0_power[kAecBins - 1] = e0[1] * e0[1];
  for (int i = 1; i < kAecBins - 1; ++i) {
    e0_power[i] = e0[2 * i] * e0[2 * i] + e0[2 * i + 1] * e0[2 * i + 1];
  }
  for (int i = 0; i < kAecBins; ++i)
    s->error_power[i] = 0.9f * s->error_power[i] + 0.1f * e0_power[i];
  if (l1 >= kNoiseL1Threshold) {
    // Track the minimum only while the filter removes little (no echo to
    // mistake for noise) and no music plays.
    if (in.error_to_near_ratio > 0.8f && !in.music) {
      for (int i = 0; i < kAecBins; ++i) {
        if (s->noise_minimum[i] > s->error_power[i]) {
          s->noise_minimum[i] =
              s->error_power[i] + 0.1875f * (s->noise_minimum[i] - s->error_power[i]);
        }
        s->noise_minimum[i] *= 1.0003f;
      }
    }
    for (int i = 0; i < kAecBins; ++i) {
      s->noise_power[i] =
          std::min(std::max(s->noise_minimum[i], kNoiseFloorTable[i]), s->error_power[i]);
    }
  } else {
    std::memcpy(s->noise_power, e0_power, sizeof(e0_power));
  }
  float noise_sum = 0.f;
  for (float v : s->noise_power) noise_sum += v;
  s->noise_level = Db(noise_sum, 64.f);

  // 3. Windowed spectra.
  const float* x_re = in.far_windowed[0];
  const float* x_im = in.far_windowed[0] + kAecBins;
  float d_re[kAecBins], d_im[kAecBins], e_re[kAecBins], e_im[kAecBins];
  Windowed(in.near_buffer, d_re, d_im);
  Windowed(in.error_buffer, e_re, e_im);

  // 4. Coherence spectra.
  float see_new[kAecBins];
  float see_sum = 0.f;
  float sdd_sum = 0.f;
  float pd[kAecBins];
  float pe[kAecBins];
  for (int i = 0; i < kAecBins; ++i) {
    pd[i] = d_re[i] * d_re[i] + d_im[i] * d_im[i];
    pe[i] = e_re[i] * e_re[i] + e_im[i] * e_im[i];
    s->sdd[i] = g0 * s->sdd[i] + g1 * pd[i];
    see_new[i] = g0 * s->see[i] + g1 * pe[i];
    see_sum += see_new[i];
    sdd_sum += s->sdd[i];
  }
  s->filter_diverged = (s->filter_diverged ? 1.05f : 1.f) * see_sum > sdd_sum ? 1 : 0;
  if (s->filter_diverged) {
    // A diverged filter adds echo: fall back to the near end where it did.
    for (int i = 0; i < kAecBins; ++i) {
      if (pe[i] > pd[i]) {
        e_re[i] = d_re[i];
        e_im[i] = d_im[i];
        pe[i] = pd[i];
      }
      s->see[i] = g0 * s->see[i] + g1 * pe[i];
    }
  } else {
    std::memcpy(s->see, see_new, sizeof(see_new));
  }
  for (int i = 0; i < kAecBins; ++i) {
    s->sxx[i] =
        g0 * s->sxx[i] + g1 * std::max(x_re[i] * x_re[i] + x_im[i] * x_im[i], kFarPowerFloor);
    s->sde[i][0] = g0 * s->sde[i][0] + g1 * (d_re[i] * e_re[i] + d_im[i] * e_im[i]);
    s->sde[i][1] = g0 * s->sde[i][1] + g1 * (d_re[i] * e_im[i] - d_im[i] * e_re[i]);
    s->sxd[i][0] = g0 * s->sxd[i][0] + g1 * (d_re[i] * x_re[i] + d_im[i] * x_im[i]);
    s->sxd[i][1] = g0 * s->sxd[i][1] + g1 * (d_re[i] * x_im[i] - d_im[i] * x_re[i]);
  }

  // 5. Band levels and trackers.
  float sums[4] = {0.f, 0.f, 0.f, s->sdd[0] + s->sdd[1]};
  for (int i = 3; i <= 37; ++i) {
    sums[0] += s->sxx[i];
    sums[1] += s->sdd[i];
    sums[2] += s->see[i];
  }
  for (int k = 0; k < 4; ++k) s->band_sums[k] = 0.9f * s->band_sums[k] + 0.1f * sums[k];
  const float l_far = Db(s->band_sums[0], 38.f);
  const float l_near = Db(s->band_sums[1], 38.f);
  const float l_err = Db(s->band_sums[2], 38.f);
  const float l_low = Db(s->band_sums[3], 2.f);
  s->far_level = l_far;
  s->near_level = l_near;
  aecLevelTracker(&s->far_activity, l_far);
  aecLowBandTracker(&s->low_band, l_low);

  // 6-7. Coherences, the far one over every far-history partition.
  float cde[kAecBins];
  float cxd[kAecBins];
  float far_max[kAecBins] = {};
  int first = 0;
#if defined(__SSE2__)
  if (s->use_sse2) {
    FarCoherenceSse2(s, in, partitions, d_re, d_im, g0, g1, far_max);
    first = kAecBins - 1;
  }
#endif
  for (int i = first; i < kAecBins; ++i) {
    float m = 0.f;
    for (int p = 0; p < partitions; ++p) {
      const float xr = in.far_windowed[p][i];
      const float xi = in.far_windowed[p][kAecBins + i];
      s->sxx_p[p][i] = g0 * s->sxx_p[p][i] + g1 * std::max(xr * xr + xi * xi, kFarPowerFloor);
      s->sxd_p[p][i][0] = g0 * s->sxd_p[p][i][0] + g1 * (d_re[i] * xr + d_im[i] * xi);
      s->sxd_p[p][i][1] = g0 * s->sxd_p[p][i][1] + g1 * (d_re[i] * xi - d_im[i] * xr);
      const float c =
          (s->sxd_p[p][i][0] * s->sxd_p[p][i][0] + s->sxd_p[p][i][1] * s->sxd_p[p][i][1]) /
          (s->sxx_p[p][i] * s->sdd[i] + 1e-10f);
      m = std::max(m, c);
    }
    far_max[i] = m;
  }
  for (int i = 0; i < kAecBins; ++i) {
    const float m = far_max[i];
    cde[i] = (s->sde[i][0] * s->sde[i][0] + s->sde[i][1] * s->sde[i][1]) /
             (s->sdd[i] * s->see[i] + 1e-10f);
    const float c = (s->sxd[i][0] * s->sxd[i][0] + s->sxd[i][1] * s->sxd[i][1]) /
                    (s->sxx[i] * s->sdd[i] + 1e-10f);
    cxd[i] = std::max(c, m);
  }

  // 8. Mean coherences over the preferred band.
  float mxd = 0.f;
  float mde = 0.f;
  for (int i = band_first; i < band_first + band_count; ++i) {
    mxd += cxd[i];
    mde += cde[i];
  }
  mxd = 1.f - mxd / static_cast<float>(band_count);
  mde /= static_cast<float>(band_count);
  if (mxd < 0.75f && mxd < s->far_coherence_min) s->far_coherence_min = mxd;

  // 9. State and raw gains.
  float* g = s->gains;
  float gref = 0.f;
  float glow = 0.f;
  enum { kNear, kDecide } path;
  if (mxd > 0.9f && mde > 0.98f) {
    s->near_talk_state = 1;
    s->echo_present = 0;
    path = kNear;
  } else if (mxd < 0.8f || mde < 0.95f) {
    s->near_talk_state = 0;
    s->echo_present = 1;
    path = kDecide;
  } else {
    s->echo_present = s->near_talk_state == 0 ? 1 : 0;
    path = s->near_talk_state == 1 ? kNear : kDecide;
  }
  if (path == kNear) {
    std::memcpy(g, cde, sizeof(cde));
    gref = glow = mde;
  } else {
    for (int i = 0; i < kAecBins; ++i) g[i] = std::min(cde[i], 1.f - cxd[i]);
    const bool no_echo =
        (s->far_coherence_min == 1.f && in.suppression_variant < 3) || !s->far_activity.active;
    if (no_echo) {
      s->overdrive = kMinOverdrive[level];
      gref = glow = mde;
    } else {
      float band[kAecBins];
      std::memcpy(band, g + band_first, sizeof(float) * band_count);
      std::sort(band, band + band_count);
      gref = band[static_cast<int>(0.75f * static_cast<float>(band_count - 1))];
      glow = band[static_cast<int>(0.5f * static_cast<float>(band_count - 1))];
    }
  }

  // 10. Minimum tracking and overdrive.
  if (glow < 0.6f && glow < s->gain_local_min) {
    s->gain_local_min = s->gain_min = glow;
    s->new_minimum = 1;
    s->new_minimum_count = 0;
  }
  s->gain_local_min = std::min(s->gain_local_min + 0.0008f / static_cast<float>(rm), 1.f);
  s->far_coherence_min = std::min(s->far_coherence_min + 0.0006f / static_cast<float>(rm), 1.f);
  if (s->new_minimum) {
    if (++s->new_minimum_count == 2) {
      s->new_minimum = 0;
      s->new_minimum_count = 0;
      s->overdrive = std::max(kTargetSuppression[level] / (std::log(s->gain_min + 1e-10f) + 1e-10f),
                              kMinOverdrive[level]);
    }
  }
  if (s->overdrive_smoothed > s->overdrive) {
    s->overdrive_smoothed = 0.99f * s->overdrive_smoothed + 0.01f * s->overdrive;
  } else {
    s->overdrive_smoothed = 0.9f * s->overdrive_smoothed + 0.1f * s->overdrive;
  }

  // 11. Suppression mode (variant 4).
  const bool a = std::pow(glow, s->overdrive_smoothed) < (l_near - l_err > 2.f ? 0.8f : 0.6f);
  const bool c =
      l_far > 30.f && s->far_activity.active && (l_far - l_near < 10.f || in.erl_average < 10.f);
  bool b;
  if (l_near > 30.f && l_low - s->noise_level > 10.f) {
    b = false;
  } else {
    b = !s->low_band.active;
  }
  s->suppression_mode = a && c ? (b ? 2 : 1) : 0;
  --*in.double_talk_hold;
  for (int i = 0; i < kAecBins; ++i) g[i] = std::min(std::max(g[i], 0.f), 1.f);

  // 12. Gain shaping.
  bool overdrive_rule;
  switch (in.suppression_variant) {
    case 2:
      overdrive_rule = in.filter_mode == 3 && s->echo_present == 1 && in.echo_dominant;
      break;
    case 3:
      overdrive_rule = s->echo_present == 1 && in.echo_coherent;
      break;
    default:
      overdrive_rule = true;
      break;
  }
  for (int i = 0; i < kAecBins; ++i) {
    if (overdrive_rule) {
      if (g[i] > gref) g[i] = tab.blend[i] * gref + (1.f - tab.blend[i]) * g[i];
      g[i] = std::pow(g[i], tab.exponent[i] * s->overdrive_smoothed);
    } else {
      const int k = std::min(std::max(static_cast<int>(g[i] * 100.f + 0.5f), 0), 100);
      if (k == 0) {
        g[i] = 0.f;
      } else {
        const int j = static_cast<int>(tab.exponent[i] * tab.log_table[k] * 100.f + 0.5f + 400.f);
        g[i] = tab.power_table[std::min(std::max(j, 0), 400)];
      }
    }
  }

  // 13. Low-band gain and quantiles.
  float low_sum = 0.f;
  for (int i = 0; i < 8; ++i) low_sum += g[i];
  s->low_gain = (s->low_gain + low_sum) / 8.f;
  float band[kAecBins];
  std::memcpy(band, g + band_first, sizeof(float) * band_count);
  const float q50 = SortedAt(band, band_count, 0.5f);
  const float q25 = band[static_cast<int>(0.25f * static_cast<float>(band_count - 1))];

  // 14. Forcing.
  if (in.suppression_variant == 3 || in.suppression_variant == 4) {
    if (in.suppression_variant == 4 && in.erl_average < 30.f) {
      int force = 0;
      if (s->suppression_mode == 2) {
        force = (q50 < 0.8f && s->low_gain < 0.4f) || q25 < 0.2f ? 2 : 0;
      } else if (s->suppression_mode == 1) {
        force = (q50 < 0.2f && s->low_gain < 0.2f) || q25 < 0.1f ? 1 : 0;
      }
      if (force != 0) std::fill(g, g + kAecBins, force == 1 ? q25 : 0.1f * q25);
    }
    if (in.delay_mode == 1 && in.establish != nullptr) {
      AecDelayEstablish* est = in.establish;
      // Mute while the echo path is still unknown (for a bounded time: see
      // kMaxUnfoundMuteBlocks), and briefly after.
      bool mute = false;
      if (est->delay_found_once == 0) {
        mute = in.smoothed_far_level > kFarLevelForcing &&
               est->unfound_mute_blocks < kMaxUnfoundMuteBlocks;
        if (mute) ++est->unfound_mute_blocks;
      } else {
        mute = est->post_establish_countdown > 0;
      }
      if (mute) std::fill(g, g + kAecBins, 0.f);
      if (est->post_establish_countdown > 0) --est->post_establish_countdown;
    }
  }

  // 15. Apply; the imaginary parts are negated for synthesis.
  for (int i = 0; i < kAecBins; ++i) {
    e_re[i] *= g[i];
    e_im[i] = -e_im[i] * g[i];
  }

  // 16. Muting preview.
  if (in.suppression_variant == 3 && *in.double_talk_hold <= 0) {
    float y[kAecFftLength];
    Synthesise(e_re, e_im, y);
    float energy = 0.f;
    for (int n = 0; n < kAecBlockLength; ++n) {
      const float v = y[n] * tab.window[n] + s->preview_buffer[n] * tab.window[kAecBlockLength - n];
      energy += v * v;
    }
    std::memcpy(s->preview_buffer, y + kAecBlockLength, sizeof(s->preview_buffer));
    if (s->near_talk_state == 0 && energy / (s->previous_near_energy + 0.0001f) < 0.1f) {
      std::fill(g, g + kAecBins, 0.f);
      std::fill(e_re, e_re + kAecBins, 0.f);
      std::fill(e_im, e_im + kAecBins, 0.f);
    }
    float near_energy = 0.f;
    for (int n = 0; n < kAecBlockLength; ++n) near_energy += in.near_block[n] * in.near_block[n];
    s->previous_near_energy = near_energy;
  }

  // 17. Comfort noise in place of what was removed.
  int16_t random[kAecBlockLength];
  SplRandUniformArray(random, kAecBlockLength, &s->noise_seed);
  e_re[0] += std::sqrt(std::max(1.f - g[0] * g[0], 0.f)) * std::sqrt(s->noise_power[0]);
  for (int i = 1; i < kAecBins; ++i) {
    const float u = static_cast<float>(random[i - 1]) / 32768.f;
    const int k = std::min(std::max(static_cast<int>(u * 100.f + 0.5f), 0), 100);
    const float amp = std::sqrt(s->noise_power[i]) * std::sqrt(std::max(1.f - g[i] * g[i], 0.f));
    e_re[i] += amp * tab.cos_table[k];
    if (i < kAecBins - 1) e_im[i] += amp * -tab.sin_table[k];
  }

  // 18. Synthesis by overlap-add.
  float y[kAecFftLength];
  Synthesise(e_re, e_im, y);
  for (int n = 0; n < kAecBlockLength; ++n) {
    out[n] =
        Saturate(y[n] * tab.window[n] + s->output_overlap[n] * tab.window[kAecBlockLength - n]);
  }
  std::memcpy(s->output_overlap, y + kAecBlockLength, sizeof(s->output_overlap));

  // 19. Higher bands: one gain from the upper half of band 0.
  if (in.num_bands > 1) {
    float gh = 0.f;
    for (int i = 32; i < 64; ++i) gh += g[i];
    gh /= 32.f;
    for (int b = 0; b < in.num_bands - 1 && b < 2; ++b) {
      const float scale = b == 0 ? gh * 0.9f : gh;
      for (int n = 0; n < kAecBlockLength; ++n) {
        high_out[b][n] = Saturate(in.high_band_previous[b][n] * scale);
      }
    }
  }
}

}  // namespace webrtc
