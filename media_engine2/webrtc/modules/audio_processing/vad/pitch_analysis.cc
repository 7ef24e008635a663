#include "media_engine2/webrtc/modules/audio_processing/vad/pitch_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace webrtc {
namespace {

constexpr size_t kSubframeSize = 60;
constexpr size_t kDecimatedSize = 120;
constexpr size_t kDecimatedHistory = 72;
constexpr size_t kCorrelationLength = 60;

// Correlation surface: 25 rows of 69 columns (decimated lag of the first
// half against that of the second). The interpolation around a peak in the
// first or last rows reaches up to 143 entries beyond the surface: those
// reads take zeros from the padding.
constexpr int kRows = 25;
constexpr int kColumns = 69;
constexpr int kSurfacePadding = 160;
constexpr int kSurfaceSize = kSurfacePadding + kRows * kColumns + kSurfacePadding;
constexpr int kMaxPeaks = 10;

constexpr double kHalfSampleWindow[8] = {-0.0006755602864, 0.02184247643159, -0.12203175715679,
                                         0.6008648410116,  0.6008648410116,  -0.12203175715679,
                                         0.02184247643159, -0.0006755602864};

// Pre-filter.
constexpr int kStepsPerSubframe = 5;
constexpr int kStepSize = 12;
constexpr double kDampingFilter[5] = {-0.07, 0.25, 0.64, 0.25, -0.07};
constexpr double kInterpolationTable[8][9] = {
    {-0.02239172458614, 0.06653315052934, -0.16515880017569, 0.60701333734125, 0.64671399919202,
     -0.20249000396417, 0.09926548334755, -0.04765933793109, 0.01754159521746},
    {-0.01985640750434, 0.05816126837866, -0.13991265473714, 0.44560418147643, 0.79117042386876,
     -0.20266133815188, 0.09585268418555, -0.04533310458084, 0.01654127246314},
    {-0.01463300534216, 0.0422988847506, -0.09897034715253, 0.28284326017787, 0.90385267956632,
     -0.16976950138649, 0.07704272393639, -0.03584218578311, 0.01295781500709},
    {-0.00764851320885, 0.02184035544377, -0.04985561057281, 0.13083306574393, 0.97545011664662,
     -0.10177807997561, 0.04400901776474, -0.02010737175166, 0.00719783432422},
    {-0.0, 0.0, -1e-14, 1e-14, 0.99999999999999, 1e-14, -1e-14, 0.0, -0.0},
    {0.00719783432422, -0.02010737175166, 0.04400901776474, -0.10177807997562, 0.97545011664663,
     0.13083306574393, -0.0498556105728, 0.02184035544377, -0.00764851320885},
    {0.0129578150071, -0.03584218578312, 0.0770427239364, -0.1697695013865, 0.90385267956634,
     0.28284326017785, -0.09897034715252, 0.04229888475059, -0.01463300534216},
    {0.01654127246315, -0.04533310458085, 0.09585268418557, -0.2026613381519, 0.79117042386878,
     0.4456041814764, -0.13991265473712, 0.05816126837865, -0.01985640750433}};
constexpr double kFluctuationWeights[4][5] = {
    {-0.30857142857143, 0.67428571428571, -0.27142857142857, -0.14571428571429, 0.05142857142857},
    {-0.05714285714286, -0.27142857142857, 0.65714285714286, -0.27142857142857, -0.05714285714286},
    {0.05142857142857, -0.14571428571429, -0.27142857142857, 0.67428571428571, -0.30857142857143},
    {0.01714285714286, 0.05142857142857, -0.05714285714286, -0.30857142857143, 0.29714285714286}};
constexpr double kInitialGain = 0.27;
constexpr double kFluctuationPenalty = 3.0;
constexpr double kRangePenalty = 0.005;

constexpr size_t kGainFrameSize = kPitchFrameSize + kPitchLookahead;  // 264
constexpr size_t kSequenceSize = kPitchFilterBufferSize + kGainFrameSize;

// First-order all-pass section: v = c x + z, z = x - c v.
template <typename T>
T allPass(T x, T c, T* z) {
  const T v = c * x + *z;
  *z = x - c * v;
  return v;
}

// One frame of the pre-filter in progress.
struct FilterFrame {
  bool gain_mode = false;
  double sequence[kSequenceSize];
  double damping[5];
  size_t index = 0;
  long lag_offset = 0;
  double gain = 0.0;
  const double* coefficients = kInterpolationTable[0];
  int subframe = 0;
  double multipliers[4];
  double derivative_damping[4][5];
};

void filterSegment(const double* input, FilterFrame* f, size_t length, double* output,
                   double* derivatives) {
  for (size_t s = 0; s < length; ++s) {
    const size_t n = f->index;
    for (int i = 4; i > 0; --i) f->damping[i] = f->damping[i - 1];
    const long p = static_cast<long>(n) + static_cast<long>(kPitchFilterBufferSize) - f->lag_offset;
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) sum += f->sequence[p + i] * f->coefficients[i];
    f->damping[0] = f->gain * sum;
    if (f->gain_mode) {
      for (auto& row : f->derivative_damping) {
        for (int i = 4; i > 0; --i) row[i] = row[i - 1];
      }
      const long q = static_cast<long>(n) - f->lag_offset;
      const long i0 = std::max(0L, -q);
      for (int j = 0; j <= f->subframe; ++j) {
        double g = 0.0;
        for (long i = 8; i >= i0; --i)
          g += derivatives[j * kGainFrameSize + q + i] * f->coefficients[i];
        f->derivative_damping[j][0] = f->multipliers[j] * sum + f->gain * g;
      }
      for (int j = 0; j <= f->subframe; ++j) {
        double d = 0.0;
        for (int i = 0; i < 5; ++i) d += f->derivative_damping[j][i] * kDampingFilter[i];
        derivatives[j * kGainFrameSize + n] = -d;
      }
    }
    double d = 0.0;
    for (int i = 0; i < 5; ++i) d += f->damping[i] * kDampingFilter[i];
    output[n] = input[n] - d;
    f->sequence[n + kPitchFilterBufferSize] = input[n] + output[n];
    f->index = n + 1;
  }
}

// Pre mode (`derivatives` null) filters 240 samples and updates the state;
// gain mode filters 264 and fills the derivatives.
void filterFrame(const double* input, const PitchFilterState& state, const double* lags,
                 const double* gains, double* output, double* derivatives, FilterFrame* f) {
  f->gain_mode = derivatives != nullptr;
  std::memcpy(f->sequence, state.buffer, sizeof(state.buffer));
  std::fill(f->sequence + kPitchFilterBufferSize, f->sequence + kSequenceSize, 0.0);
  std::memcpy(f->damping, state.damping, sizeof(f->damping));
  f->index = 0;
  f->lag_offset = 0;
  f->coefficients = kInterpolationTable[0];
  f->gain = 0.0;
  if (f->gain_mode) {
    std::fill(f->multipliers, f->multipliers + 4, 0.0);
    for (auto& row : f->derivative_damping) std::fill(row, row + 5, 0.0);
    std::fill(derivatives, derivatives + 4 * kGainFrameSize, 0.0);
  }
  double old_lag = state.last_lag;
  double old_gain = state.last_gain;
  if (lags[0] > 1.5 * old_lag || lags[0] < 0.67 * old_lag) {
    old_lag = lags[0];
    old_gain = gains[0];
    if (f->gain_mode) f->multipliers[0] = 1.0;
  }
  for (int m = 0; m < 4; ++m) {
    const double lag_step = (lags[m] - old_lag) / kStepsPerSubframe;
    const double gain_step = (gains[m] - old_gain) / kStepsPerSubframe;
    double lag = old_lag;
    double gain = old_gain;
    old_lag = lags[m];
    old_gain = gains[m];
    f->subframe = m;
    for (int step = 0; step < kStepsPerSubframe; ++step) {
      gain += gain_step;
      lag += lag_step;
      f->lag_offset = std::lrint(lag + 1.5 + 0.5);
      // When lag + 1.5 is an odd integer the rounding reaches 8: the last
      // row is the nearest fraction there is.
      const long row =
          std::min(7L, std::max(0L, std::lrint((f->lag_offset - (lag + 1.5)) * 8 - 0.5)));
      f->coefficients = kInterpolationTable[row];
      f->gain = gain;
      if (f->gain_mode) {
        f->multipliers[m] = std::min(1.0, f->multipliers[m] + 0.2);
        if (m > 0) f->multipliers[m - 1] -= 0.2;
      }
      filterSegment(input, f, kStepSize, output, derivatives);
    }
  }
  if (f->gain_mode) {
    // The lookahead, as part of subframe 3 with its last lag and gain.
    filterSegment(input, f, kPitchLookahead, output, derivatives);
  }
}

// Solves H x = -g for a symmetric positive definite 4 x 4 H by an LDL^T
// factorisation (no square roots).
void solveNewtonStep(const double h[4][4], const double* grad, double* delta) {
  double l[4][4] = {};
  double d[4] = {};
  for (int j = 0; j < 4; ++j) {
    double dj = h[j][j];
    for (int k = 0; k < j; ++k) dj -= l[j][k] * l[j][k] * d[k];
    d[j] = dj;
    l[j][j] = 1.0;
    for (int i = j + 1; i < 4; ++i) {
      double v = h[i][j];
      for (int k = 0; k < j; ++k) v -= l[i][k] * l[j][k] * d[k];
      l[i][j] = v / dj;
    }
  }
  double y[4];
  for (int i = 0; i < 4; ++i) {
    double v = -grad[i];
    for (int k = 0; k < i; ++k) v -= l[i][k] * y[k];
    y[i] = v;
  }
  for (int i = 0; i < 4; ++i) y[i] /= d[i];
  for (int i = 3; i >= 0; --i) {
    double v = y[i];
    for (int k = i + 1; k < 4; ++k) v -= l[k][i] * delta[k];
    delta[i] = v;
  }
}

}  // namespace

void bandSplitInit(BandSplitState* state) { *state = BandSplitState{}; }

void bandSplit(const float* input, double* lower_band, BandSplitState* state) {
  float y[2 * kPitchFrameSize];
  for (size_t n = 0; n < 2 * kPitchFrameSize; ++n) {
    const float x = input[n];
    y[n] = x + (-0.05101826f) * state->hp_s0 + 0.05015484f * state->hp_s1;
    const float t = x + 1.9489596f * state->hp_s0 + (-0.94984514f) * state->hp_s1;
    state->hp_s1 = state->hp_s0;
    state->hp_s0 = t;
  }
  for (size_t k = 0; k < kPitchFrameSize; ++k) {
    float u = allPass(y[2 * k + 1], 0.0347f, &state->upper[0]);
    u = allPass(u, 0.3826f, &state->upper[1]);
    float l = allPass(y[2 * k], 0.1544f, &state->lower[0]);
    l = allPass(l, 0.744f, &state->lower[1]);
    lower_band[k] = static_cast<double>(0.5f * (u + l));
  }
}

void pitchAnalysisInit(PitchAnalysisState* state) {
  *state = PitchAnalysisState{};
  state->filter.last_lag = 50.0;
  for (size_t k = 0; k < kPitchFrameSize; ++k) {
    const double t = k + 0.5;
    const double s = std::sin(
        ((t * 0.3) * 0.004166666666666667 + ((t * 0.7) * t) * 1.736111111111111e-05) * 3.14159265);
    state->weighting.window[k] = s * s;
  }
}

void lpcAutoCorrelation(double* r, const double* x, size_t n, size_t order) {
  for (size_t lag = 0; lag <= order; ++lag) {
    double sum = 0.0;
    for (size_t i = 0; i + lag < n; ++i) sum += x[i] * x[i + lag];
    r[lag] = sum;
  }
}

double levinsonDurbinDouble(double* a, double* k, const double* r, size_t order) {
  a[0] = 1.0;
  if (r[0] < 1e-10) {
    for (size_t i = 1; i <= order; ++i) a[i] = 0.0;
    for (size_t i = 0; i < order; ++i) k[i] = 0.0;
    return 0.0;
  }
  a[1] = k[0] = -r[1] / r[0];
  double alpha = r[0] + r[1] * k[0];
  for (size_t m = 1; m < order; ++m) {
    double sum = r[m + 1];
    for (size_t i = 1; i <= m; ++i) sum += a[i] * r[m + 1 - i];
    k[m] = -sum / alpha;
    alpha += k[m] * sum;
    for (size_t i = 0; i < (m + 1) / 2; ++i) {
      const double t = a[i + 1] + k[m] * a[m - i];
      a[m - i] += k[m] * a[i + 1];
      a[i + 1] = t;
    }
    a[m + 1] = k[m];
  }
  return alpha;
}

void pitchZeroPoleFilter(const double* input, const double* zeros, const double* poles,
                         size_t count, double* output) {
  for (size_t n = 0; n < count; ++n) {
    double v = 0.0;
    for (size_t k = 0; k <= 6; ++k)
      v += zeros[k] * input[static_cast<long>(n) - static_cast<long>(k)];
    output[n] = v;
    if (poles[0] > 0.9999 && poles[0] < 1.0001) {
      double feedback = 0.0;
      for (size_t k = 1; k <= 6; ++k)
        feedback += poles[k] * output[static_cast<long>(n) - static_cast<long>(k)];
      output[n] = output[n] - feedback;
    } else {
      output[n] = output[n] / poles[0];
      for (size_t k = 1; k <= 6; ++k) {
        output[n] -= (poles[k] / poles[0]) * output[static_cast<long>(n) - static_cast<long>(k)];
      }
    }
  }
}

void pitchWeightingFilter(const double* input, double* weighted, double* whitened,
                          WeightingFilterState* state) {
  double buffer[2 * kPitchFrameSize];
  std::memcpy(buffer, state->input_history, sizeof(state->input_history));
  std::memcpy(buffer + kPitchFrameSize, input, kPitchFrameSize * sizeof(double));
  std::memcpy(state->input_history, input, kPitchFrameSize * sizeof(double));
  double weighted_buffer[6 + kPitchFrameSize];
  double whitened_buffer[6 + kPitchFrameSize];
  std::memcpy(weighted_buffer, state->weighted_history, sizeof(state->weighted_history));
  std::memcpy(whitened_buffer, state->whitened_history, sizeof(state->whitened_history));
  const double unit_poles[7] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (size_t n = 0; n < kPitchSubframes; ++n) {
    double e[kPitchFrameSize];
    for (size_t k = 0; k < kPitchFrameSize; ++k) {
      e[k] = state->window[k] * buffer[kSubframeSize + kSubframeSize * n + k];
    }
    double r[7];
    lpcAutoCorrelation(r, e, kPitchFrameSize, 6);
    r[0] = 1.01 * r[0] + 1.0;
    double a[7];
    double reflection[6];
    levinsonDurbinDouble(a, reflection, r, 6);
    double ar[7];
    ar[0] = a[0];
    double factor = 1.0;
    for (size_t k = 1; k <= 6; ++k) {
      factor *= 0.9;
      ar[k] = a[k] * factor;
    }
    const double* subframe = buffer + kPitchFrameSize + kSubframeSize * n;
    pitchZeroPoleFilter(subframe, a, ar, kSubframeSize, weighted_buffer + 6 + kSubframeSize * n);
    pitchZeroPoleFilter(subframe, ar, unit_poles, kSubframeSize,
                        whitened_buffer + 6 + kSubframeSize * n);
  }
  std::memcpy(weighted, weighted_buffer + 6, kPitchFrameSize * sizeof(double));
  std::memcpy(whitened, whitened_buffer + 6, kPitchFrameSize * sizeof(double));
  std::memcpy(state->weighted_history, weighted_buffer + kPitchFrameSize,
              sizeof(state->weighted_history));
  std::memcpy(state->whitened_history, whitened_buffer + kPitchFrameSize,
              sizeof(state->whitened_history));
}

void pitchCorrelation(const double* signal, double* correlations) {
  const double* x = signal + kDecimatedHistory;
  double energy = 1e-13;
  for (size_t n = 0; n < kCorrelationLength; ++n) energy += signal[n] * signal[n];
  double sum = 0.0;
  for (size_t n = 0; n < kCorrelationLength; ++n) sum += x[n] * signal[n];
  correlations[64] = sum / std::sqrt(energy);
  for (size_t k = 1; k <= 64; ++k) {
    energy = (energy - signal[k - 1] * signal[k - 1]) + signal[59 + k] * signal[59 + k];
    sum = 0.0;
    for (size_t n = 0; n < kCorrelationLength; ++n) sum += x[n] * signal[k + n];
    // Rounding can leave the running energy a hair below zero after a loud
    // stretch ends; the square root must not see that.
    correlations[64 - k] = sum / std::sqrt(std::max(energy, 1e-13));
  }
}

void pitchLagSearch(const double* weighted, double old_lag, double old_gain,
                    PitchAnalysisState* state, double* lags) {
  // Decimation to 4 kHz by two all-pass branches.
  double data[kPitchFrameSize];
  data[0] = state->decimator[4];
  std::memcpy(data + 1, weighted, (kPitchFrameSize - 1) * sizeof(double));
  state->decimator[4] = weighted[kPitchFrameSize - 1];
  for (size_t n = 1; n < kPitchFrameSize; n += 2) {
    data[n] = allPass(data[n], 0.0347, &state->decimator[0]);
    data[n] = allPass(data[n], 0.3826, &state->decimator[1]);
  }
  for (size_t n = 0; n < kPitchFrameSize; n += 2) {
    data[n] = allPass(data[n], 0.1544, &state->decimator[2]);
    data[n] = allPass(data[n], 0.744, &state->decimator[3]);
  }
  double buf[kDecimatedHistory + kDecimatedSize];
  std::memcpy(buf, state->decimated_history, sizeof(state->decimated_history));
  for (size_t n = 0; n < kDecimatedSize; ++n)
    buf[kDecimatedHistory + n] = data[2 * n] + data[2 * n + 1];
  for (size_t k = kDecimatedHistory; k < kDecimatedHistory + kDecimatedSize; ++k) {
    buf[k] = buf[k] + 0.75 * buf[k - 1] - 0.25 * buf[k - 2];
  }
  std::memcpy(state->decimated_history, buf + kDecimatedSize, sizeof(state->decimated_history));

  double c1[kPitchCorrelationLags];
  double c2[kPitchCorrelationLags];
  pitchCorrelation(buf, c1);
  pitchCorrelation(buf + kCorrelationLength, c2);

  const double bias = std::min(0.8, 4.0 * old_gain * old_gain);
  const double log_half_lag = std::log(0.5 * old_lag);
  for (size_t j = 0; j < kPitchCorrelationLags; ++j) {
    const double r = std::log(static_cast<double>(j + 8)) - log_half_lag;
    c1[j] = c1[j] * (1.0 + bias * std::exp(-5.0 * r * r));
  }
  constexpr double kTaper[3] = {0.2, 0.5, 0.98};
  for (size_t j = 0; j < 3; ++j) {
    c1[j] *= kTaper[j];
    c2[j] *= kTaper[j];
    c1[64 - j] *= kTaper[j];
    c2[64 - j] *= kTaper[j];
  }

  double surface_storage[kSurfaceSize] = {};
  double* surface = surface_storage + kSurfacePadding;  // S(0) is row 0, column 0
  double maximum = 0.0;
  int max_index = 0;
  auto put = [&](int row, int col, double value) {
    const int q = row * kColumns + col;
    surface[q] = value;
    if (value > maximum) {
      maximum = value;
      max_index = q;
    }
  };
  for (int j = 0; j < 65; ++j) put(11, j + 2, c1[j] + c2[j]);
  for (int d = 11; d >= 1; --d) {
    const double f = d == 11 ? 0.2 : (d == 10 ? 0.9 : 1.0);
    for (int j = 0; j <= 64 - d; ++j) {
      const double ratio = static_cast<double>(j + 12) / static_cast<double>(j + d + 12);
      const double adj = f * ratio * (2.0 - ratio);
      put(11 - d, j + 2, adj * (c1[j] + c2[j + d]));
      put(11 + d, j + d + 2, adj * (c1[j + d] + c2[j]));
    }
  }
  auto s = [&](int q) { return surface[q]; };
  auto at = [&](int row, int col) { return surface[row * kColumns + col]; };

  const double threshold = 0.6 * maximum;
  int peaks[kMaxPeaks];
  int peak_count = 0;
  auto consider = [&](int row, int col) {
    if (peak_count >= kMaxPeaks) return;
    const double v = at(row, col);
    if (v > threshold && v > at(row - 1, col - 1) && v > at(row - 1, col) && v > at(row + 1, col) &&
        v > at(row + 1, col + 1)) {
      peaks[peak_count++] = row * kColumns + col;
    }
  };
  for (int row = 1; row <= 11; ++row) {
    for (int col = 4; col <= 53 + row; ++col) consider(row, col);
  }
  for (int row = 12; row <= 21; ++row) {
    for (int col = row - 7; col <= 64; ++col) consider(row, col);
  }

  // The position the search keeps when nothing better turns up.
  const int max_row = max_index / kColumns;
  const int max_col = max_index % kColumns;
  double best_l1 = max_col + 6;
  double best_l2 = best_l1 + 11 - max_row;
  if (peak_count > 0) {
    auto interp = [&](int q) {
      double v = 0.0;
      for (int i = 0; i < 8; ++i) v += kHalfSampleWindow[i] * s(q - 3 + i);
      return v;
    };
    double best_score = 0.0;
    // Without a positive score the search keeps the initial position.
    best_l1 = 6.0;
    best_l2 = 17.0;
    for (int n = 0; n < peak_count; ++n) {
      const int p = peaks[n];
      const int row = p / kColumns;
      const int col = p % kColumns;
      const double a = interp(p - 70);
      const double b = interp(p - 1);
      const double c = interp(p);
      const double d = interp(p + 69);
      const double v = s(p);
      const double m = std::max(std::max(a, b), std::max(c, d));
      double l1 = col + 6;
      double l2 = l1 + 11 - row;
      double t[3][3];
      if (v > m) {
        const double tt[3][3] = {{s(p - 70), b, s(p + 69)}, {a, v, d}, {s(p - 69), c, s(p + 70)}};
        std::memcpy(t, tt, sizeof(t));
      } else if (a == m) {
        l1 -= 0.5;
        l2 += 0.5;
        const double tt[3][3] = {
            {interp(p - 140), s(p - 70), b}, {s(p - 139), a, v}, {interp(p - 139), s(p - 69), c}};
        std::memcpy(t, tt, sizeof(t));
      } else if (b == m) {
        l1 -= 0.5;
        l2 -= 0.5;
        const double tt[3][3] = {
            {interp(p - 71), s(p - 1), interp(p + 68)}, {s(p - 70), b, s(p + 69)}, {a, v, d}};
        std::memcpy(t, tt, sizeof(t));
      } else if (c == m) {
        l1 += 0.5;
        l2 += 0.5;
        const double tt[3][3] = {
            {a, v, d}, {s(p - 69), c, s(p + 70)}, {interp(p - 69), s(p + 1), interp(p + 70)}};
        std::memcpy(t, tt, sizeof(t));
      } else {
        l1 += 0.5;
        l2 -= 0.5;
        const double tt[3][3] = {
            {b, s(p + 69), interp(p + 138)}, {v, d, s(p + 139)}, {c, s(p + 70), interp(p + 139)}};
        std::memcpy(t, tt, sizeof(t));
      }
      const double e = t[1][1];
      const double t1 = 0.5 * (t[0][0] + t[2][2]) - e;
      const double t2 = 0.5 * (t[2][0] + t[0][2]) - e;
      const double q = (t[0][1] + t[1][2] + t[1][0] + t[2][1]) - 4.0 * e - t1 - t2;
      const double a00 = -t1 - 0.5 * q;
      const double a11 = -t2 - 0.5 * q;
      const double a01 = -0.5 * (t[0][1] + t[2][1] - t[1][0] - t[1][2]);
      const double b0 = 0.5 * (t[1][2] + t[2][1] - t[0][1] - t[1][0]);
      const double b1 = 0.5 * (t[1][0] + t[2][1] - t[0][1] - t[1][2]);
      double peak = e;
      if (!(a00 < 1e-7 || a00 * a11 - a01 * a01 < 1e-7)) {
        const double s00 = std::sqrt(a00);
        const double s01 = a01 / s00;
        const double s11 = std::sqrt(a11 - s01 * s01);
        const double u = b0 / s00;
        const double w2 = ((b1 - u * s01) / s11) / s11;
        double d1 = 0.5 * (u - w2 * s01) / s00;
        double d2 = 0.5 * w2;
        const double norm = d1 * d1 + d2 * d2;
        if (norm > 1.0) {
          d1 /= norm;
          d2 /= norm;
        }
        peak = e + 0.5 * (b0 * d1 + b1 * d2);
        l1 += d1;
        l2 += d2;
      }
      const double score = peak * std::pow(0.85, std::log(l1 + l2));
      if (score > best_score) {
        best_score = score;
        best_l1 = l1;
        best_l2 = l2;
      }
    }
  }
  const double lag1 = std::min(kPitchMaxLag, std::max(kPitchMinLag, 2.0 * best_l1));
  const double lag2 = std::min(kPitchMaxLag, std::max(kPitchMinLag, 2.0 * best_l2));
  lags[0] = lag1;
  lags[1] = lag1;
  lags[2] = lag2;
  lags[3] = lag2;
}

void pitchPreFilter(const double* input, double* output, PitchFilterState* state,
                    const double* lags, const double* gains) {
  FilterFrame frame;
  filterFrame(input, *state, lags, gains, output, nullptr, &frame);
  std::memcpy(state->buffer, frame.sequence + kPitchFrameSize, sizeof(state->buffer));
  std::memcpy(state->damping, frame.damping, sizeof(state->damping));
  // The lag and gain of the last step are those of subframe 3.
  state->last_lag = lags[3];
  state->last_gain = gains[3];
}

void pitchPreFilterGains(const double* input, double* output, double* derivatives,
                         const PitchFilterState& state, const double* lags, const double* gains) {
  FilterFrame frame;
  filterFrame(input, state, lags, gains, output, derivatives, &frame);
}

void pitchGainSearch(const double* whitened, const double* lags, double previous_gain,
                     const PitchFilterState& state, double* gains) {
  double energy = 0.0;
  for (size_t n = 0; n < kGainFrameSize; ++n) energy += whitened[n] * whitened[n];
  if (!(energy > 0.0) || !std::isfinite(energy)) {
    // Nothing to predict: no pitch gain.
    std::fill(gains, gains + 4, 0.0);
    return;
  }
  const double e = 1.0 / energy;
  std::fill(gains, gains + 4, kInitialGain);
  double output[kGainFrameSize];
  double derivatives[4 * kGainFrameSize];
  for (int iteration = 0; iteration < 2; ++iteration) {
    pitchPreFilterGains(whitened, output, derivatives, state, lags, gains);
    double grad[4];
    double h[4][4];
    for (int k = 0; k < 4; ++k) {
      const double* dk = derivatives + k * kGainFrameSize;
      double g = 0.0;
      for (size_t n = 0; n < kGainFrameSize; ++n) g += output[n] * dk[n];
      grad[k] = e * g;
      for (int m = 0; m <= k; ++m) {
        const double* dm = derivatives + m * kGainFrameSize;
        double v = 0.0;
        for (size_t n = 0; n < kGainFrameSize; ++n) v += dm[n] * dk[n];
        h[k][m] = e * v;
      }
    }
    for (int k = 0; k < 4; ++k) {
      double fluctuation = kFluctuationWeights[k][0] * previous_gain;
      for (int m = 0; m < 4; ++m) fluctuation += kFluctuationWeights[k][m + 1] * gains[m];
      grad[k] += kFluctuationPenalty * fluctuation;
      for (int m = 0; m <= k; ++m) h[k][m] += kFluctuationPenalty * kFluctuationWeights[k][m + 1];
    }
    for (int k = 0; k < 3; ++k) {
      const double t = 1.0 / (1.0 - gains[k]);
      grad[k] += t * t * kRangePenalty;
      h[k][k] += 2.0 * t * (t * t * kRangePenalty);
    }
    const double t = 1.0 / (1.0 - gains[3]);
    grad[3] += 1.33 * (t * t * kRangePenalty);
    h[3][3] += 2.66 * t * (t * t * kRangePenalty);
    for (int k = 0; k < 4; ++k) {
      for (int m = k + 1; m < 4; ++m) h[k][m] = h[m][k];
    }
    double delta[4] = {};
    solveNewtonStep(h, grad, delta);
    for (int k = 0; k < 4; ++k) {
      double g = gains[k] + delta[k];
      if (!std::isfinite(g)) g = 0.0;  // a degenerate step predicts nothing
      gains[k] = std::min(kPitchMaxGain, std::max(0.0, g));
    }
  }
}

void pitchAnalysis(const double* input, PitchAnalysisState* state, double* lags, double* gains) {
  double high_passed[kPitchFrameSize];
  for (size_t n = 0; n < kPitchFrameSize; ++n) {
    const double x = input[n];
    const double h = x + state->hp[1];
    state->hp[1] = state->hp[0] + (-1.9952459171827) * x + 1.86864659625574 * h;
    state->hp[0] = 0.996004 * x + (-0.8836) * h;
    high_passed[n] = h;
  }
  double weighted[kPitchFrameSize];
  double whitened[kGainFrameSize];
  std::memcpy(whitened, state->whitened_tail, sizeof(state->whitened_tail));
  pitchWeightingFilter(high_passed, weighted, whitened + kPitchLookahead, &state->weighting);
  std::memcpy(state->whitened_tail, whitened + kPitchFrameSize, sizeof(state->whitened_tail));

  const double old_lag = state->filter.last_lag;
  const double old_gain = state->filter.last_gain;
  pitchLagSearch(weighted, old_lag, old_gain, state, lags);
  pitchGainSearch(whitened, lags, old_gain, state->filter, gains);
  double unused[kPitchFrameSize];
  pitchPreFilter(whitened, unused, &state->filter, lags, gains);
}

}  // namespace webrtc
