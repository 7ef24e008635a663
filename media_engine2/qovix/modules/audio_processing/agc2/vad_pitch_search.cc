#include "media_engine2/qovix/modules/audio_processing/agc2/vad_pitch_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media_engine2/webrtc/common_audio/real_fourier.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr int kFftOrder = 9;
constexpr int kFftLength = 512;
constexpr int kFrameSize12k = kVadFrameSize24k / 2;
constexpr float kInterpolationFactor = 0.7f;
constexpr int kSubMultipliers[] = {3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2};

// -1, 0 or +1: towards the neighbour whose correlation is close enough to
// the peak's.
int pseudoInterpolationOffset(float prev, float curr, float next) {
  if (next - prev > kInterpolationFactor * (curr - prev)) return 1;
  if (prev - next > kInterpolationFactor * (curr - next)) return -1;
  return 0;
}

}  // namespace

float vadCrossCorrelation24k(const float* y, int t) {
  RTC_DCHECK(t >= 0 && t <= kVadMaxPeriod24k);
  const float* a = y + kVadMaxPeriod24k;
  const float* b = y + kVadMaxPeriod24k - t;
  float sum = 0.0f;
  for (int j = 0; j < kVadFrameSize24k; ++j) sum += a[j] * b[j];
  return sum;
}

TwoLags pickTwoStrongestLags(const float* c, int count, const float* z, int frame_size) {
  float energy = 1.0f;
  for (int i = 0; i <= frame_size; ++i) energy += z[i] * z[i];
  struct Candidate {
    int lag;
    float num;
    float den;
  };
  Candidate best{0, -1.0f, 0.0f};
  Candidate second{1, -1.0f, 0.0f};
  for (int k = 0; k < count; ++k) {
    if (c[k] > 0.0f) {
      const Candidate cand{k, c[k] * c[k], energy};
      if (cand.num * second.den > second.num * cand.den) {
        if (cand.num * best.den > best.num * cand.den) {
          second = best;
          best = cand;
        } else {
          second = cand;
        }
      }
    }
    energy = std::max(0.0f, energy - z[k] * z[k] + z[k + frame_size] * z[k + frame_size]);
  }
  return TwoLags{best.lag, second.lag};
}

VadPitchSearch::VadPitchSearch()
    : fft_(RealFourier::Create(kFftOrder)),
      time_a_(kFftLength),
      time_b_(kFftLength),
      spec_a_(RealFourier::ComplexLength(kFftOrder)),
      spec_b_(RealFourier::ComplexLength(kFftOrder)) {}

VadPitchSearch::~VadPitchSearch() = default;

int VadPitchSearch::refineLagAt24k(const float* y, int l0, int l1) const {
  std::array<float, kVadLags24k> r{};
  for (int i = 0; i < kVadLags24k; ++i) {
    if (std::abs(i - l0) <= 2 || std::abs(i - l1) <= 2) {
      r[static_cast<size_t>(i)] = vadCrossCorrelation24k(y, kVadMaxPeriod24k - i);
    }
  }
  const int b = pickTwoStrongestLags(r.data(), kVadLags24k, y, kVadFrameSize24k).best;
  int offset = 0;
  if (b >= 1 && b <= kVadLags24k - 2) {
    offset = pseudoInterpolationOffset(r[b + 1], r[static_cast<size_t>(b)], r[b - 1]);
  }
  return 2 * b + offset;
}

PitchResult VadPitchSearch::search(const float* y) {
  for (size_t i = 0; i < decimated_.size(); ++i) decimated_[i] = y[2 * i];
  const float* x = decimated_.data();

  // Correlation of the newest 240 samples with every earlier window, as one
  // linear convolution through 512-point transforms.
  std::fill(time_a_.begin(), time_a_.end(), 0.0f);
  std::fill(time_b_.begin(), time_b_.end(), 0.0f);
  for (int i = 0; i < kFrameSize12k; ++i) time_a_[static_cast<size_t>(i)] = x[431 - i];
  for (int i = 0; i < kVadLags12k + kFrameSize12k; ++i) {
    time_b_[static_cast<size_t>(i)] = x[i];
  }
  fft_->Forward(time_a_.data(), spec_a_.data());
  fft_->Forward(time_b_.data(), spec_b_.data());
  for (size_t k = 0; k < spec_a_.size(); ++k) spec_a_[k] *= spec_b_[k];
  fft_->Inverse(spec_a_.data(), time_a_.data());
  for (int k = 0; k < kVadLags12k; ++k) {
    correlations_[static_cast<size_t>(k)] = time_a_[kFrameSize12k - 1 + k];
  }

  const TwoLags lags = pickTwoStrongestLags(correlations_.data(), kVadLags12k, x, kFrameSize12k);
  const int inverted_48k = refineLagAt24k(y, 2 * lags.best, 2 * lags.second);
  const int period_48k = 2 * kVadMaxPeriod24k - inverted_48k;
  last_ = testSubMultiplePeriods(y, period_48k, last_);
  return last_;
}

PitchResult testSubMultiplePeriods(const float* y, int initial_period_48k,
                                   const PitchResult& last) {
  std::array<float, kVadMaxPeriod24k + 1> e{};
  for (int j = kVadMaxPeriod24k; j < kVadBufferSize; ++j) e[0] += y[j] * y[j];
  for (int i = 1; i <= kVadMaxPeriod24k; ++i) {
    const float out = y[kVadBufferSize - i];
    const float in = y[kVadMaxPeriod24k - i];
    e[static_cast<size_t>(i)] = std::max(0.0f, e[i - 1] - out * out + in * in);
  }
  const float xx = e[0];

  const int t0 = std::min(initial_period_48k / 2, kVadMaxPeriod24k - 1);
  const float xy0 = vadCrossCorrelation24k(y, t0);
  const float g0 = xy0 / std::sqrt(1.0f + xx * e[static_cast<size_t>(t0)]);
  int best_period = t0;
  float best_gain = g0;
  float best_xy = xy0;
  float best_yy = e[static_cast<size_t>(t0)];

  const int previous_period = last.period_48k / 2;
  for (int k = 2; k <= 15; ++k) {
    const int t1 = (2 * t0 + k) / (2 * k);
    if (t1 < kVadMinPeriod24k) break;
    int t2 = (2 * kSubMultipliers[k - 2] * t0 + k) / (2 * k);
    if (k == 2 && t2 > kVadMaxPeriod24k) t2 = t0;
    RTC_DCHECK(t2 <= kVadMaxPeriod24k);
    const float xy = 0.5f * (vadCrossCorrelation24k(y, t1) + vadCrossCorrelation24k(y, t2));
    const float yy = 0.5f * (e[static_cast<size_t>(t1)] + e[static_cast<size_t>(t2)]);
    const float g = xy / std::sqrt(1.0f + xx * yy);
    float tracking = 0.0f;
    const int distance = std::abs(t1 - previous_period);
    if (distance <= 1) {
      tracking = last.gain;
    } else if (distance == 2 && 5 * k * k < t0) {
      tracking = 0.5f * last.gain;
    }
    const float threshold =
        t1 < 90 ? std::max(0.4f, 0.85f * g0 - tracking) : std::max(0.3f, 0.7f * g0 - tracking);
    if (g > threshold) {
      best_period = t1;
      best_gain = g;
      best_xy = xy;
      best_yy = yy;
    }
  }

  const float xy = std::max(0.0f, best_xy);
  float gain = best_yy <= xy ? 1.0f : xy / (best_yy + 1.0f);
  gain = std::min(best_gain, gain);

  int offset = 0;
  if (best_period >= 1 && best_period < kVadMaxPeriod24k) {
    offset = pseudoInterpolationOffset(vadCrossCorrelation24k(y, best_period - 1),
                                       vadCrossCorrelation24k(y, best_period),
                                       vadCrossCorrelation24k(y, best_period + 1));
  }
  PitchResult result;
  result.period_48k = std::max(kVadMinPeriod48k, 2 * best_period + offset);
  result.gain = gain;
  return result;
}

}  // namespace webrtc
