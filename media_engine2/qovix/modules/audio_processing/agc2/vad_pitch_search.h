#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VAD_PITCH_SEARCH_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VAD_PITCH_SEARCH_H_

// Pitch period and gain of the voice detector's 24 kHz LP residual: a full
// search at 12 kHz keeps two candidates, a local search at 24 kHz refines
// the better one, and sub-multiples of the period are tried so that a
// multiple of the true period is not picked.
//
//   VadPitchSearch search;
//   PitchResult pitch = search.search(residual);  // 864 samples
//
// Thread: the capture thread only, through the voice detector.

#include <array>
#include <complex>
#include <memory>
#include <vector>

namespace webrtc {

class RealFourier;

struct PitchResult {
  int period_48k = 0;
  float gain = 0.0f;
};

constexpr int kVadBufferSize = 864;  // 36 ms at 24 kHz
constexpr int kVadMaxPeriod24k = 384;
constexpr int kVadFrameSize24k = 480;  // 20 ms at 24 kHz
constexpr int kVadMinPeriod24k = 30;
constexpr int kVadMinPeriod48k = 60;
constexpr int kVadLags12k = 147;
constexpr int kVadLags24k = 294;

struct TwoLags {
  int best = 0;
  int second = 1;
};

// The two inverted lags whose correlation, squared over the energy of the
// window it was taken on, is largest. `z` holds count + frame_size samples.
TwoLags pickTwoStrongestLags(const float* correlations, int count, const float* z, int frame_size);

// sum over j < 480 of y[384 + j] · y[384 - t + j], 0 <= t <= 384.
float vadCrossCorrelation24k(const float* y, int t);

class VadPitchSearch {
 public:
  VadPitchSearch();
  ~VadPitchSearch();
  VadPitchSearch(const VadPitchSearch&) = delete;
  VadPitchSearch& operator=(const VadPitchSearch&) = delete;

  PitchResult search(const float* residual);
  const PitchResult& lastPitch() const { return last_; }

 private:
  int refineLagAt24k(const float* y, int l0, int l1) const;

  PitchResult last_;
  std::unique_ptr<RealFourier> fft_;
  std::array<float, kVadBufferSize / 2> decimated_{};
  std::array<float, kVadLags12k> correlations_{};
  std::vector<float> time_a_;
  std::vector<float> time_b_;
  std::vector<std::complex<float>> spec_a_;
  std::vector<std::complex<float>> spec_b_;
};

// The period at 48 kHz and its gain, from an initial period at 48 kHz.
PitchResult testSubMultiplePeriods(const float* y, int initial_period_48k, const PitchResult& last);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VAD_PITCH_SEARCH_H_
