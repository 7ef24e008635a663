#include "media_engine2/webrtc/modules/audio_processing/vad/vad_audio_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/common_audio/ooura_rdft.h"

namespace webrtc {
namespace {

constexpr float kHighPassNumerator[] = {0.974827f, -1.94965f, 0.974827f};
constexpr float kHighPassDenominator[] = {1.0f, -1.971999f, 0.972457f};

constexpr double kLpcLagWeights[17] = {1.0001,   0.985,    0.970225, 0.955672, 0.941337, 0.927217,
                                       0.913308, 0.899609, 0.886115, 0.872823, 0.85973,  0.846834,
                                       0.834132, 0.82162,  0.809296, 0.797156, 0.785199};

constexpr size_t kWindowSize = 240;
constexpr double kPi = 3.14159265358979323846;

// sin(pi n / 239) to 8 decimals, built once.
struct LpcWindow {
  double values[kWindowSize];
  LpcWindow() {
    for (size_t n = 0; n < kWindowSize; ++n) {
      values[n] = std::round(std::sin(kPi * static_cast<double>(n) / 239.0) * 1e8) / 1e8;
    }
  }
};

const double* lpcWindow() {
  static const LpcWindow kWindow;
  return kWindow.values;
}

constexpr double kSilenceFloor = 200.0;
constexpr double kSpeechContentFrames = 10.0;

}  // namespace

void InterpolatePitchParameters(int sampling_rate, double* gains, const double* lags, size_t num_in,
                                size_t num_out, double* last_log_gain, double* last_lag,
                                double* log_pitch_gains, double* pitch_hz) {
  constexpr double kA = 0.8333333333333334;   // 5/6
  constexpr double kB = 0.16666666666666666;  // 1/6
  for (size_t i = 0; i < num_in; ++i) gains[i] = std::log(gains[i] + 1e-12);
  log_pitch_gains[0] = kA * gains[0] + kB * *last_log_gain;
  log_pitch_gains[1] = kA * gains[1] + kB * gains[2];
  log_pitch_gains[2] = 0.5 * gains[2] + 0.5 * gains[3];
  *last_log_gain = gains[num_in - 1];
  pitch_hz[0] = kA * lags[0] + kB * *last_lag;
  pitch_hz[1] = kA * lags[1] + kB * lags[2];
  pitch_hz[2] = 0.5 * lags[2] + 0.5 * lags[3];
  *last_lag = lags[num_in - 1];
  for (size_t n = 0; n < num_out; ++n) pitch_hz[n] = sampling_rate / pitch_hz[n];
}

VadAudioProcessor::VadAudioProcessor()
    : pitch_(new PitchAnalysisState()),
      band_split_(new BandSplitState()),
      high_pass_(PoleZeroFilter::Create(kHighPassNumerator, 2, kHighPassDenominator, 2)) {
  pitchAnalysisInit(pitch_.get());
  bandSplitInit(band_split_.get());
  ip_[0] = 0;
  oouraRdft(static_cast<int>(kFftSize), 1, fft_scratch_, ip_, w_);
  lpcWindow();
}

VadAudioProcessor::~VadAudioProcessor() = default;

int VadAudioProcessor::ComputeFeatures(const int16_t* frame, size_t length, double audio_content,
                                       VadFeatures* features) {
  features->num_frames = 0;
  if (length != kChunkSize || frame == nullptr) return -1;
  if (high_pass_->Filter(frame, kChunkSize, audio_buffer_ + num_buffered_) != 0) return -1;
  num_buffered_ += kChunkSize;
  if (num_buffered_ < kBufferSize) return 0;

  features->num_frames = kNumFrames;
  features->silence = false;
  for (size_t k = 0; k < kNumFrames; ++k) {
    const float* s = audio_buffer_ + kHistory + k * kChunkSize;
    double energy = 0.0;
    for (size_t i = 0; i < kChunkSize; ++i) energy += static_cast<double>(s[i] * s[i]);
    features->rms[k] = std::sqrt(energy / kChunkSize);
  }
  if (audio_content > kSpeechContentFrames) {
    const double mean = (features->rms[0] + features->rms[1] + features->rms[2]) / 3.0;
    if (!silence_level_started_) {
      silence_level_started_ = true;
      silence_level_ = mean;
    } else {
      const double weight =
          mean > silence_level_ ? 0.9 : (1.5 * mean > silence_level_ ? 0.995 : 0.999);
      silence_level_ = mean * (1.0 - weight) + silence_level_ * weight;
    }
  }
  const double threshold = std::max(kSilenceFloor, 0.2 * silence_level_);
  for (size_t k = 0; k < kNumFrames; ++k) {
    if (features->rms[k] < threshold) features->silence = true;
  }
  if (!features->silence) {
    double lower_band[kPitchFrameSize];
    bandSplit(audio_buffer_ + kHistory, lower_band, band_split_.get());
    double lags[kPitchSubframes];
    double gains[kPitchSubframes];
    pitchAnalysis(lower_band, pitch_.get(), lags, gains);
    InterpolatePitchParameters(8000, gains, lags, kPitchSubframes, kNumFrames,
                               &last_log_pitch_gain_, &last_pitch_lag_, features->log_pitch_gain,
                               features->pitch_lag_hz);
    SpectralPeaks(features->spectral_peak);
  }
  std::memcpy(audio_buffer_, audio_buffer_ + kBufferSize - kHistory, kHistory * sizeof(float));
  num_buffered_ = kHistory;
  return 0;
}

void VadAudioProcessor::LpcPolynomials(double* lpc) {
  const double* window = lpcWindow();
  for (size_t k = 0; k < kNumFrames; ++k) {
    double x[kWindowSize];
    for (size_t n = 0; n < kWindowSize; ++n) {
      x[n] = static_cast<double>(audio_buffer_[k * kChunkSize + n]) * window[n];
    }
    double r[kLpcOrder + 1];
    lpcAutoCorrelation(r, x, kWindowSize, kLpcOrder);
    for (size_t j = 0; j <= kLpcOrder; ++j) r[j] *= kLpcLagWeights[j];
    double reflection[kLpcOrder];
    levinsonDurbinDouble(lpc + (kLpcOrder + 1) * k, reflection, r, kLpcOrder);
    lpc[(kLpcOrder + 1) * k] = 1.0;
  }
}

void VadAudioProcessor::SpectralPeaks(double* peaks) {
  double lpc[kNumFrames * (kLpcOrder + 1)];
  LpcPolynomials(lpc);
  for (size_t k = 0; k < kNumFrames; ++k) {
    float* data = fft_scratch_;
    for (size_t j = 0; j <= kLpcOrder; ++j)
      data[j] = static_cast<float>(lpc[(kLpcOrder + 1) * k + j]);
    std::fill(data + kLpcOrder + 1, data + kFftSize, 0.0f);
    oouraRdft(static_cast<int>(kFftSize), 1, data, ip_, w_);
    auto bin = [&](size_t j) -> float {
      if (j == 0) return data[0] * data[0];
      if (j == kFftSize / 2) return data[1] * data[1];
      return data[2 * j] * data[2 * j] + data[2 * j + 1] * data[2 * j + 1];
    };
    float prev = bin(0);
    float curr = bin(1);
    float next = 0.0f;
    size_t index = 0;
    bool found = false;
    for (size_t j = 2; j < kFftSize / 2; ++j) {
      next = bin(j);
      if (prev > curr && next > curr) {
        index = j - 1;
        found = true;
        break;
      }
      prev = curr;
      curr = next;
    }
    float offset = 0.0f;
    if (found) {
      // A minimum of the polynomial's power is a peak of the envelope: the
      // parabola goes through the envelope values, the reciprocals.
      const float a = 1.0f / prev;
      const float b = 1.0f / next;
      const float c = 1.0f / curr;
      offset = -0.5f * (b - a) / (a + b - 2.0f * c);
      offset = std::min(0.999f, std::max(-0.999f, offset));
    } else {
      index = (bin(254) > bin(255) && bin(256) > bin(255)) ? 256 : 0;
    }
    peaks[k] = static_cast<double>((static_cast<float>(index) + offset) * 31.25f);
  }
}

}  // namespace webrtc
