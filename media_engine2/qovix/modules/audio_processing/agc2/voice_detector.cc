#include "media_engine2/qovix/modules/audio_processing/agc2/voice_detector.h"

#include <algorithm>
#include <cmath>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr int kLpcOrder = 4;
constexpr size_t kReferenceStart = kVadBufferSize - kVadFrameSize24k;  // 384
constexpr float kPreEmphasis = 0.8f;

}  // namespace

std::array<float, 5> lpcForPitchBuffer(const float* x) {
  std::array<float, kLpcOrder + 1> a{};
  for (int k = 0; k <= kLpcOrder; ++k) {
    float sum = 0.0f;
    for (int i = 0; i + k < kVadBufferSize; ++i) sum += x[i] * x[i + k];
    a[static_cast<size_t>(k)] = sum;
  }
  std::array<float, 5> c{};
  if (a[0] == 0.0f) return c;
  a[0] *= 1.0001f;
  for (int k = 1; k <= kLpcOrder; ++k) {
    const float w = 0.008f * static_cast<float>(k);
    a[static_cast<size_t>(k)] -= a[static_cast<size_t>(k)] * w * w;
  }

  std::array<float, kLpcOrder> p{};
  float error = a[0];
  for (int i = 0; i < kLpcOrder; ++i) {
    float r = 0.0f;
    for (int j = 0; j < i; ++j) r += p[static_cast<size_t>(j)] * a[i - j];
    r += a[i + 1];
    if (std::fabs(error) < 1e-6f) error = std::copysign(1e-6f, error);
    r /= -error;
    p[static_cast<size_t>(i)] = r;
    for (int j = 0; j < (i + 1) / 2; ++j) {
      const float pj = p[static_cast<size_t>(j)];
      const float pk = p[i - 1 - j];
      p[static_cast<size_t>(j)] = pj + r * pk;
      p[i - 1 - j] = pk + r * pj;
    }
    error -= r * r * error;
    if (error < 0.001f * a[0]) break;
  }
  float factor = 0.9f;
  for (float& v : p) {
    v *= factor;
    factor *= 0.9f;
  }
  c[0] = p[0] + kPreEmphasis;
  c[1] = p[1] + kPreEmphasis * p[0];
  c[2] = p[2] + kPreEmphasis * p[1];
  c[3] = p[3] + kPreEmphasis * p[2];
  c[4] = kPreEmphasis * p[3];
  return c;
}

void inverseFilterResidual(const std::array<float, 5>& c, const float* x, float* y) {
  for (int i = 0; i < kVadBufferSize; ++i) {
    float sum = x[i];
    for (int k = 0; k < 5 && i - 1 - k >= 0; ++k) sum += c[static_cast<size_t>(k)] * x[i - 1 - k];
    y[i] = sum;
  }
}

bool VadFeatureExtractor::extract(const float* frame_24k, VadFeatureVector* features) {
  std::copy(pitch_buffer_.begin() + kVadFrame24k, pitch_buffer_.end(), pitch_buffer_.begin());
  std::copy(frame_24k, frame_24k + kVadFrame24k, pitch_buffer_.end() - kVadFrame24k);
  inverseFilterResidual(lpcForPitchBuffer(pitch_buffer_.data()), pitch_buffer_.data(),
                        residual_.data());
  last_pitch_ = pitch_search_.search(residual_.data());
  (*features)[40] = static_cast<float>(last_pitch_.period_48k - 300) * 0.01f;

  const int lag = last_pitch_.period_48k / 2;
  RTC_DCHECK(last_pitch_.period_48k <= 767);
  const float* reference = pitch_buffer_.data() + kReferenceStart;
  const float* lagged = reference - std::min(lag, static_cast<int>(kReferenceStart));
  if (spectral_.extract(reference, lagged, &spectral_features_)) return true;

  const VadSpectralFeatures& f = spectral_features_;
  std::copy(f.lower_average.begin(), f.lower_average.end(), features->begin());
  std::copy(f.higher_cepstrum.begin(), f.higher_cepstrum.end(), features->begin() + 6);
  std::copy(f.first_difference.begin(), f.first_difference.end(), features->begin() + 22);
  std::copy(f.second_difference.begin(), f.second_difference.end(), features->begin() + 28);
  std::copy(f.cross_correlation.begin(), f.cross_correlation.end(), features->begin() + 34);
  (*features)[41] = f.variability;
  return false;
}

Agc2VoiceDetector::Agc2VoiceDetector() = default;

Agc2VoiceDetector::Agc2VoiceDetector(const VadModelData& model) : network_(model) {}

VoiceResult Agc2VoiceDetector::measure(const FloatFrameView& frame) {
  VoiceResult result;
  result.speech_rms_dbfs = kAgc2MinDbfs;
  result.speech_peak_dbfs = kAgc2MinDbfs;
  if (!agc2AcceptsFrame(frame)) return result;
  const size_t n = frame.samples_per_channel;
  const float* x = frame.channels[0];
  if (resampler_.InitializeIfNeeded(static_cast<int>(n) * 100, 24000, 1) != 0 ||
      resampler_.Resample(x, n, frame_24k_.data(), frame_24k_.size()) != kVadFrame24k) {
    return result;
  }
  const bool silent = extractor_.extract(frame_24k_.data(), &features_);
  result.speech_probability = network_.speechProbability(features_.data(), silent);

  float energy = 0.0f;
  float peak = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    energy += x[i] * x[i];
    peak = std::max(peak, std::fabs(x[i]));
  }
  result.speech_rms_dbfs = floatS16ToDbfs(std::sqrt(energy / static_cast<float>(n)));
  result.speech_peak_dbfs = floatS16ToDbfs(peak);
  return result;
}

}  // namespace webrtc
