#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_TEST_SIGNALS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_TEST_SIGNALS_H_

// Deterministic signals for the echo canceller tests: white noise, a
// speech-like signal (coloured noise in syllable bursts), a synthetic room
// response with exponential decay, and the echo they make together.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace webrtc {
namespace aec_test {

inline std::vector<float> WhiteNoise(size_t n, float amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.f, amplitude);
  std::vector<float> out(n);
  for (float& v : out) v = dist(rng);
  return out;
}

// Two resonances (formant-like) over noise, switched on and off about four
// times a second with smooth edges, at roughly `amplitude` RMS while on.
inline std::vector<float> SpeechLike(size_t n, int rate, float amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.f, 1.f);
  std::uniform_real_distribution<float> syllable(0.12f, 0.3f);
  const double kPi = 3.14159265358979323846;
  auto resonator = [&](double freq, double r, double* a1, double* a2) {
    *a1 = 2 * r * std::cos(2 * kPi * freq / rate);
    *a2 = -r * r;
  };
  double a1, a2, b1, b2;
  resonator(500, 0.97, &a1, &a2);
  resonator(1500, 0.95, &b1, &b2);
  std::vector<float> out(n);
  double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  size_t next_switch = 0;
  bool on = false;
  double gain = 0;
  std::vector<double> raw(n);
  double power = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i == next_switch) {
      on = !on;
      next_switch = i + static_cast<size_t>(syllable(rng) * rate);
    }
    gain += ((on ? 1.0 : 0.05) - gain) * 0.005;
    const double x = dist(rng);
    const double y = x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    const double z = x + b1 * z1 + b2 * z2;
    z2 = z1;
    z1 = z;
    raw[i] = gain * (y + 0.5 * z);
    power += raw[i] * raw[i];
  }
  const double scale = amplitude / std::sqrt(power / static_cast<double>(n) + 1e-12) * 0.8;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(raw[i] * scale);
  return out;
}

// `signal` with a pause of `pause_s` seconds (40 dB down, smooth edges)
// after every `talk_s` seconds, as between phrases of real speech.
inline std::vector<float> WithPauses(std::vector<float> signal, int rate, float talk_s,
                                     float pause_s) {
  const size_t talk = static_cast<size_t>(talk_s * static_cast<float>(rate));
  const size_t period = talk + static_cast<size_t>(pause_s * static_cast<float>(rate));
  float gain = 1.f;
  for (size_t i = 0; i < signal.size(); ++i) {
    gain += ((i % period < talk ? 1.f : 0.01f) - gain) * 0.005f;
    signal[i] *= gain;
  }
  return signal;
}

// `delay` zeros, then random taps decaying by 60 dB over `length` samples,
// scaled to `gain` at the first tap.
inline std::vector<float> RoomResponse(size_t delay, size_t length, float gain, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.f, 1.f);
  std::vector<float> h(delay + length, 0.f);
  for (size_t i = 0; i < length; ++i) {
    const float decay = std::pow(10.f, -3.f * static_cast<float>(i) / static_cast<float>(length));
    h[delay + i] = gain * decay * (i == 0 ? 1.f : 0.5f * dist(rng));
  }
  return h;
}

inline std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
  // Rooms start with their delay: only the non-zero taps cost time.
  size_t first = 0;
  while (first < h.size() && h[first] == 0.f) ++first;
  std::vector<float> y(x.size(), 0.f);
  for (size_t n = first; n < x.size(); ++n) {
    double acc = 0;
    const size_t taps = std::min(h.size(), n + 1);
    for (size_t k = first; k < taps; ++k) acc += static_cast<double>(h[k]) * x[n - k];
    y[n] = static_cast<float>(acc);
  }
  return y;
}

inline double EnergyOf(const float* v, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(v[i]) * v[i];
  return e;
}

// 10 log10 of the ratio of two energies, both floored.
inline double RatioDb(double num, double den) {
  return 10.0 * std::log10((num + 1e-3) / (den + 1e-3));
}

}  // namespace aec_test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_AEC_TEST_SIGNALS_H_
