#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VAD_SPECTRAL_ANALYSIS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VAD_SPECTRAL_ANALYSIS_H_

// The spectral features of the voice detector: a 22-band cepstrum of the
// newest 20 ms at 24 kHz, the lower cepstrum summed over the last three
// frames with its differences, band cross-correlations with the frame one
// pitch period earlier, and a spectral variability over the last eight
// frames. A frame whose band energies sum below 0.04 is silent: nothing is
// computed and no state changes.
//
//   VadSpectralAnalysis analysis;
//   VadSpectralFeatures f;
//   bool silent = analysis.extract(reference, lagged, &f);  // 480 samples each
//
// Thread: the capture thread only, through the voice detector.

#include <array>
#include <complex>

#include "media_engine2/qovix/modules/audio_processing/agc2/mixed_radix_fft.h"

namespace webrtc {

constexpr int kVadBands = 22;
constexpr int kVadLowerBands = 6;
constexpr int kVadCepstralHistory = 8;
constexpr float kVadSilenceEnergy = 0.04f;

struct VadSpectralFeatures {
  std::array<float, kVadLowerBands> lower_average{};
  std::array<float, kVadBands - kVadLowerBands> higher_cepstrum{};
  std::array<float, kVadLowerBands> first_difference{};
  std::array<float, kVadLowerBands> second_difference{};
  std::array<float, kVadLowerBands> cross_correlation{};
  float variability = 0.0f;
};

using VadBandValues = std::array<float, kVadBands>;

// FFT bin of each band's lower edge for a frame of `frame_size` at `rate`.
std::array<int, kVadBands> vadBandBoundaries(int sample_rate_hz, int frame_size);
// Row n, column k: cos((n + 0.5) k pi / 22), column 0 times sqrt(1/2).
std::array<float, kVadBands * kVadBands> vadDctTable();
// Band-wise triangular sums of `values[j]` over bins 0..last_bin.
VadBandValues triangularBandSums(const std::array<int, kVadBands>& boundaries, const float* values,
                                 int last_bin);
VadBandValues smoothedLogBandEnergies(const VadBandValues& energies);

class VadSpectralAnalysis {
 public:
  static constexpr int kFrameSize = 480;

  VadSpectralAnalysis();

  // True when the reference frame is silent.
  bool extract(const float* reference, const float* lagged, VadSpectralFeatures* out);
  // Zeroes the cepstral history and the distances.
  void reset();

  int ringIndex() const { return ring_index_; }
  const VadBandValues& referenceBandEnergies() const { return reference_energies_; }

 private:
  using Spectrum = std::array<std::complex<float>, kFrameSize>;

  void windowedSpectrum(const float* frame, Spectrum* spectrum);
  void applyDct(const float* in, float* out, int outputs) const;
  float distanceAt(int a, int b) const;

  std::array<float, kFrameSize / 2> window_{};
  Spectrum fft_input_{};
  MixedRadixFft fft_;
  Spectrum reference_spectrum_{};
  Spectrum lagged_spectrum_{};
  VadBandValues reference_energies_{};
  VadBandValues lagged_energies_{};
  std::array<int, kVadBands> boundaries_{};
  std::array<float, kVadBands * kVadBands> dct_{};
  std::array<VadBandValues, kVadCepstralHistory> ring_{};
  int ring_index_ = 0;
  std::array<float, (kVadCepstralHistory - 1) * (kVadCepstralHistory - 1)> distances_{};
  std::array<float, kFrameSize> bin_values_{};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VAD_SPECTRAL_ANALYSIS_H_
