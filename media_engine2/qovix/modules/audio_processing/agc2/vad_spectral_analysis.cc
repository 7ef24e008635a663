#include "media_engine2/qovix/modules/audio_processing/agc2/vad_spectral_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBandEdgesHz[kVadBands] = {0,    200,  400,  600,   800,   1000, 1200, 1400,
                                         1600, 2000, 2400, 2800,  3200,  4000, 4800, 5600,
                                         6800, 8000, 9600, 12000, 15600, 20000};
constexpr float kDctScale = 0.30151135f;  // sqrt(2 / 22)
constexpr int kHistorySide = kVadCepstralHistory - 1;

}  // namespace

std::array<int, kVadBands> vadBandBoundaries(int sample_rate_hz, int frame_size) {
  std::array<int, kVadBands> boundaries{};
  for (int i = 0; i < kVadBands; ++i) {
    boundaries[static_cast<size_t>(i)] = frame_size * kBandEdgesHz[i] / sample_rate_hz;
  }
  return boundaries;
}

std::array<float, kVadBands * kVadBands> vadDctTable() {
  std::array<float, kVadBands * kVadBands> table{};
  for (int n = 0; n < kVadBands; ++n) {
    for (int k = 0; k < kVadBands; ++k) {
      double v = std::cos((n + 0.5) * k * kPi / kVadBands);
      if (k == 0) v *= 0.7071067811865476;
      table[n * kVadBands + k] = static_cast<float>(v);
    }
  }
  return table;
}

VadBandValues triangularBandSums(const std::array<int, kVadBands>& boundaries, const float* values,
                                 int last_bin) {
  VadBandValues out{};
  for (int i = 0; i + 1 < kVadBands; ++i) {
    const int first = boundaries[static_cast<size_t>(i)];
    const int last = std::min(boundaries[i + 1] - 1, last_bin);
    if (first >= last) break;
    const float size = static_cast<float>(last - first + 1);
    for (int j = first; j <= last; ++j) {
      const float t = static_cast<float>(j - first) / size;
      out[static_cast<size_t>(i)] += (1.0f - t) * values[j];
      out[i + 1] += t * values[j];
    }
  }
  out[0] *= 2.0f;
  out[kVadBands - 1] *= 2.0f;
  return out;
}

VadBandValues smoothedLogBandEnergies(const VadBandValues& energies) {
  VadBandValues out{};
  float log_max = -2.0f;
  float follow = -2.0f;
  for (size_t i = 0; i < out.size(); ++i) {
    float x = std::log10(0.01f + energies[i]);
    x = std::max(log_max - 7.0f, std::max(follow - 1.5f, x));
    log_max = std::max(log_max, x);
    follow = std::max(follow - 1.5f, x);
    out[i] = x;
  }
  return out;
}

VadSpectralAnalysis::VadSpectralAnalysis()
    : boundaries_(vadBandBoundaries(24000, kFrameSize)), dct_(vadDctTable()) {
  const size_t half = window_.size();
  for (size_t i = 0; i < half; ++i) {
    const double s =
        std::sin((static_cast<double>(i) + 0.5) * (kPi / 2.0) / static_cast<double>(half));
    window_[i] = static_cast<float>(std::sin((kPi / 2.0) * s * s));
  }
  fft_.initialise(kFrameSize);
}

void VadSpectralAnalysis::reset() {
  for (VadBandValues& entry : ring_) entry.fill(0.0f);
  distances_.fill(0.0f);
}

void VadSpectralAnalysis::windowedSpectrum(const float* frame, Spectrum* spectrum) {
  const size_t half = window_.size();
  for (size_t j = 0; j < half; ++j) {
    fft_input_[j] = std::complex<float>(frame[j] * window_[j], 0.0f);
    const size_t mirrored = kFrameSize - 1 - j;
    fft_input_[mirrored] = std::complex<float>(frame[mirrored] * window_[j], 0.0f);
  }
  fft_.forward(fft_input_.data(), spectrum->data());
}

void VadSpectralAnalysis::applyDct(const float* in, float* out, int outputs) const {
  for (int k = 0; k < outputs; ++k) {
    float sum = 0.0f;
    for (int i = 0; i < kVadBands; ++i) sum += in[i] * dct_[i * kVadBands + k];
    out[k] = kDctScale * sum;
  }
}

float VadSpectralAnalysis::distanceAt(int a, int b) const {
  const int row = std::min(kHistorySide - a, kHistorySide - b);
  const int col = std::max(kHistorySide - a, kHistorySide - b) - 1;
  return distances_[row * kHistorySide + col];
}

bool VadSpectralAnalysis::extract(const float* reference, const float* lagged,
                                  VadSpectralFeatures* out) {
  windowedSpectrum(reference, &reference_spectrum_);
  for (int j = 0; j < kFrameSize; ++j)
    bin_values_[static_cast<size_t>(j)] = std::norm(reference_spectrum_[static_cast<size_t>(j)]);
  reference_energies_ = triangularBandSums(boundaries_, bin_values_.data(), kFrameSize - 1);
  float total = 0.0f;
  for (float e : reference_energies_) total += e;
  if (total < kVadSilenceEnergy) return true;

  windowedSpectrum(lagged, &lagged_spectrum_);
  for (int j = 0; j < kFrameSize; ++j)
    bin_values_[static_cast<size_t>(j)] = std::norm(lagged_spectrum_[static_cast<size_t>(j)]);
  lagged_energies_ = triangularBandSums(boundaries_, bin_values_.data(), kFrameSize - 1);

  VadBandValues cepstrum{};
  const VadBandValues log_energies = smoothedLogBandEnergies(reference_energies_);
  applyDct(log_energies.data(), cepstrum.data(), kVadBands);
  cepstrum[0] -= 12.0f;
  cepstrum[1] -= 4.0f;
  const int newest = ring_index_;
  ring_[static_cast<size_t>(newest)] = cepstrum;
  ring_index_ = (ring_index_ + 1) % kVadCepstralHistory;

  // Both delays of every stored distance grow by one frame.
  std::copy(distances_.begin() + kHistorySide + 1, distances_.end(), distances_.begin());
  for (int d = 1; d < kVadCepstralHistory; ++d) {
    const VadBandValues& older = ring_[(newest - d + kVadCepstralHistory) % kVadCepstralHistory];
    float distance = 0.0f;
    for (int k = 0; k < kVadBands; ++k) {
      const float diff = cepstrum[static_cast<size_t>(k)] - older[static_cast<size_t>(k)];
      distance += diff * diff;
    }
    distances_[48 - 7 * (d - 1)] = distance;
  }

  std::copy(cepstrum.begin() + kVadLowerBands, cepstrum.end(), out->higher_cepstrum.begin());
  const VadBandValues& c1 = ring_[(newest + kVadCepstralHistory - 1) % kVadCepstralHistory];
  const VadBandValues& c2 = ring_[(newest + kVadCepstralHistory - 2) % kVadCepstralHistory];
  for (size_t k = 0; k < kVadLowerBands; ++k) {
    out->lower_average[k] = cepstrum[k] + c1[k] + c2[k];
    out->first_difference[k] = cepstrum[k] - c2[k];
    out->second_difference[k] = cepstrum[k] - 2.0f * c1[k] + c2[k];
  }

  for (int j = 0; j <= kFrameSize / 2; ++j) {
    const std::complex<float>& r = reference_spectrum_[static_cast<size_t>(j)];
    const std::complex<float>& l = lagged_spectrum_[static_cast<size_t>(j)];
    bin_values_[static_cast<size_t>(j)] = r.real() * l.real() + r.imag() * l.imag();
  }
  VadBandValues correlation = triangularBandSums(boundaries_, bin_values_.data(), kFrameSize / 2);
  for (size_t i = 0; i < correlation.size(); ++i) {
    correlation[i] /= std::sqrt(0.001f + reference_energies_[i] * lagged_energies_[i]);
  }
  applyDct(correlation.data(), out->cross_correlation.data(), kVadLowerBands);
  out->cross_correlation[0] -= 1.3f;
  out->cross_correlation[1] -= 0.9f;

  float minima = 0.0f;
  for (int a = 0; a < kVadCepstralHistory; ++a) {
    float smallest = std::numeric_limits<float>::max();
    for (int b = 0; b < kVadCepstralHistory; ++b) {
      if (b != a) smallest = std::min(smallest, distanceAt(a, b));
    }
    minima += smallest;
  }
  out->variability = minima * 0.125f - 2.1f;
  return false;
}

}  // namespace webrtc
