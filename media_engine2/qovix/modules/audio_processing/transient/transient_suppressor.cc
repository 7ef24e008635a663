#include "media_engine2/qovix/modules/audio_processing/transient/transient_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/common_audio/ooura_rdft.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr float kPi = 3.14159265358979323846f;
// Each key press adds this much; one chunk takes one away. Suppression turns
// on when the counter goes above it, so it needs two presses close together.
constexpr int kKeypressPenalty = 100;
// Four seconds of chunks without a key press turn detection off.
constexpr int kChunksUntilNotTyping = 400;
constexpr int kHardRestorationOffsetDelay = 3;
constexpr int kHardRestorationOnsetDelay = 80;
constexpr float kVoiceThreshold = 0.02f;
constexpr float kMeanIIRCoefficient = 0.5f;
constexpr uint32_t kInitialSeed = 182;

// Bins 3..59 set the soft restoration's block mean.
constexpr size_t kMinVoiceBin = 3;
constexpr size_t kMaxVoiceBin = 60;

bool SupportedRate(int rate) {
  return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// The analysis window of length n: a flat top with sine ramps of `ramp`
// samples, or for 1024 a sine arch over samples 32..992.
std::vector<float> MakeWindow(size_t n) {
  std::vector<float> w(n, 0.0f);
  if (n == 1024) {
    for (size_t i = 32; i <= 992; ++i) w[i] = std::sin(kPi * static_cast<float>(i - 32) / 960.0f);
    return w;
  }
  const size_t ramp = n * 3 / 8;  // 48, 96, 192 for 128, 256, 512
  for (size_t i = 0; i < n; ++i) {
    if (i < ramp) {
      w[i] = std::sin(kPi * static_cast<float>(i) / (2.0f * static_cast<float>(ramp)));
    } else if (i > n - ramp) {
      w[i] = std::sin(kPi * static_cast<float>(n - i) / (2.0f * static_cast<float>(ramp)));
    } else {
      w[i] = 1.0f;
    }
  }
  return w;
}

}  // namespace

TransientSuppressor::TransientSuppressor() = default;
TransientSuppressor::~TransientSuppressor() = default;

int TransientSuppressor::Initialize(int sample_rate_hz, int detection_rate_hz,
                                    size_t num_channels) {
  if (!SupportedRate(sample_rate_hz) || !SupportedRate(detection_rate_hz) || num_channels == 0) {
    // Zero lengths make every later Suppress fail its checks.
    data_length_ = 0;
    detection_length_ = 0;
    num_channels_ = 0;
    detector_.reset();
    return -1;
  }
  switch (sample_rate_hz) {
    case 8000:
      analysis_length_ = 128;
      break;
    case 16000:
      analysis_length_ = 256;
      break;
    case 32000:
      analysis_length_ = 512;
      break;
    default:
      analysis_length_ = 1024;
      break;
  }
  window_ = MakeWindow(analysis_length_);
  detector_ = std::make_unique<TransientDetector>(detection_rate_hz);
  data_length_ = static_cast<size_t>(sample_rate_hz / 100);
  detection_length_ = static_cast<size_t>(detection_rate_hz / 100);
  buffer_delay_ = analysis_length_ - data_length_;
  complex_analysis_length_ = analysis_length_ / 2 + 1;
  num_channels_ = num_channels;

  in_buffer_.assign(analysis_length_ * num_channels_, 0.0f);
  out_buffer_.assign(analysis_length_ * num_channels_, 0.0f);
  // Zeroed work areas make the first transform build its tables.
  ip_.assign(2 + static_cast<size_t>(std::sqrt(static_cast<float>(analysis_length_))), 0);
  wfft_.assign(complex_analysis_length_ - 1, 0.0f);
  spectral_mean_.assign(complex_analysis_length_ * num_channels_, 0.0f);
  fft_buffer_.assign(analysis_length_ + 2, 0.0f);
  magnitudes_.assign(complex_analysis_length_, 0.0f);
  mean_factor_.assign(complex_analysis_length_, 0.0f);
  // Lowest between bins 3 and 60, where speech lives, so soft restoration
  // spares voiced peaks there.
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    const float bin = static_cast<float>(i);
    mean_factor_[i] =
        10.0f / (1.0f + std::exp(bin - 3.0f)) + 10.0f / (1.0f + std::exp(0.3f * (60.0f - bin)));
  }
  detector_smoothed_ = 0.0f;
  keypress_counter_ = 0;
  chunks_since_keypress_ = 0;
  detection_enabled_ = false;
  suppression_enabled_ = false;
  use_hard_restoration_ = false;
  chunks_since_voice_change_ = 0;
  seed_ = kInitialSeed;
  using_reference_ = false;
  return 0;
}

int TransientSuppressor::Suppress(float* data, size_t data_length, size_t num_channels,
                                  const float* detection_data, size_t detection_length,
                                  const float* reference_data, size_t reference_length,
                                  float voice_probability, bool key_pressed) {
  // The negated range test also refuses NaN.
  if (data == nullptr || detector_ == nullptr || data_length != data_length_ ||
      num_channels != num_channels_ || detection_length != detection_length_ ||
      !(voice_probability >= 0.0f && voice_probability <= 1.0f)) {
    return -1;
  }

  UpdateKeypress(key_pressed);
  UpdateBuffers(data);

  if (detection_enabled_) {
    UpdateRestoration(voice_probability);
    if (detection_data == nullptr) detection_data = &in_buffer_[buffer_delay_];
    const float detector_result =
        detector_->Detect(detection_data, detection_length, reference_data, reference_length);
    if (detector_result < 0.0f) return -1;
    using_reference_ = detector_->using_reference();

    // Rises at once, decays slowly, faster with a reference microphone.
    const float smooth_factor = using_reference_ ? 0.6f : 0.1f;
    detector_smoothed_ =
        detector_result >= detector_smoothed_
            ? detector_result
            : smooth_factor * detector_smoothed_ + (1.0f - smooth_factor) * detector_result;

    for (size_t ch = 0; ch < num_channels_; ++ch) {
      Suppress(&in_buffer_[ch * analysis_length_], &spectral_mean_[ch * complex_analysis_length_],
               &out_buffer_[ch * analysis_length_]);
    }
  }

  const std::vector<float>& source = suppression_enabled_ ? out_buffer_ : in_buffer_;
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    std::memcpy(&data[ch * data_length_], &source[ch * analysis_length_],
                data_length_ * sizeof(float));
  }
  return 0;
}

void TransientSuppressor::UpdateKeypress(bool key_pressed) {
  if (key_pressed) {
    keypress_counter_ += kKeypressPenalty;
    chunks_since_keypress_ = 0;
    detection_enabled_ = true;
  }
  keypress_counter_ = std::max(0, keypress_counter_ - 1);
  if (keypress_counter_ > kKeypressPenalty) {
    if (!suppression_enabled_) RTC_LOG(LS_INFO) << "[ts] Transient suppression is now enabled.";
    suppression_enabled_ = true;
    keypress_counter_ = 0;
  }
  if (detection_enabled_ && ++chunks_since_keypress_ > kChunksUntilNotTyping) {
    if (suppression_enabled_) RTC_LOG(LS_INFO) << "[ts] Transient suppression is now disabled.";
    detection_enabled_ = false;
    suppression_enabled_ = false;
    keypress_counter_ = 0;
  }
}

void TransientSuppressor::UpdateRestoration(float voice_probability) {
  const bool not_voiced = voice_probability < kVoiceThreshold;
  if (not_voiced == use_hard_restoration_) {
    chunks_since_voice_change_ = 0;
    return;
  }
  ++chunks_since_voice_change_;
  // Switch to hard restoration quickly when the talker stops, back to soft
  // only after a longer stretch of voice.
  if ((use_hard_restoration_ && chunks_since_voice_change_ > kHardRestorationOffsetDelay) ||
      (!use_hard_restoration_ && chunks_since_voice_change_ > kHardRestorationOnsetDelay)) {
    use_hard_restoration_ = not_voiced;
    chunks_since_voice_change_ = 0;
  }
}

void TransientSuppressor::UpdateBuffers(const float* data) {
  // The oldest data-length samples of each channel leave; the new chunk goes
  // at the end of its channel's window.
  const size_t shifted = buffer_delay_ + (num_channels_ - 1) * analysis_length_;
  std::memmove(in_buffer_.data(), &in_buffer_[data_length_], shifted * sizeof(float));
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    std::memcpy(&in_buffer_[buffer_delay_ + ch * analysis_length_], &data[ch * data_length_],
                data_length_ * sizeof(float));
  }
  if (detection_enabled_) {
    std::memmove(out_buffer_.data(), &out_buffer_[data_length_], shifted * sizeof(float));
    for (size_t ch = 0; ch < num_channels_; ++ch) {
      std::memset(&out_buffer_[buffer_delay_ + ch * analysis_length_], 0,
                  data_length_ * sizeof(float));
    }
  }
}

void TransientSuppressor::Suppress(float* in, float* spectral_mean, float* out) {
  const size_t n = analysis_length_;
  for (size_t i = 0; i < n; ++i) fft_buffer_[i] = in[i] * window_[i];
  oouraRdft(static_cast<int>(n), 1, fft_buffer_.data(), ip_.data(), wfft_.data());
  // Unpack the Nyquist value so that bin k sits at 2k, 2k + 1 for every k.
  fft_buffer_[n] = fft_buffer_[1];
  fft_buffer_[n + 1] = 0.0f;
  fft_buffer_[1] = 0.0f;

  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    magnitudes_[i] = std::fabs(fft_buffer_[2 * i]) + std::fabs(fft_buffer_[2 * i + 1]);
  }
  if (suppression_enabled_) {
    if (use_hard_restoration_) {
      HardRestoration(spectral_mean);
    } else {
      SoftRestoration(spectral_mean);
    }
  }
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    spectral_mean[i] =
        (1.0f - kMeanIIRCoefficient) * spectral_mean[i] + kMeanIIRCoefficient * magnitudes_[i];
  }

  fft_buffer_[1] = fft_buffer_[n];
  oouraRdft(static_cast<int>(n), -1, fft_buffer_.data(), ip_.data(), wfft_.data());
  const float scale = 2.0f / static_cast<float>(n);
  for (size_t i = 0; i < n; ++i) out[i] += fft_buffer_[i] * window_[i] * scale;
}

void TransientSuppressor::HardRestoration(float* spectral_mean) {
  const float detector_result =
      1.0f - std::pow(1.0f - detector_smoothed_, using_reference_ ? 200.0f : 50.0f);
  // Peaks above the mean become the mean with a random phase: a click has no
  // voice under it worth keeping.
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    if (magnitudes_[i] > spectral_mean[i] && magnitudes_[i] > 0.0f) {
      const float phase = 2.0f * kPi * static_cast<float>(SplRandUniform(&seed_)) / 32767.0f;
      const float scaled_mean = detector_result * spectral_mean[i];
      fft_buffer_[2 * i] =
          (1.0f - detector_result) * fft_buffer_[2 * i] + scaled_mean * std::cos(phase);
      fft_buffer_[2 * i + 1] =
          (1.0f - detector_result) * fft_buffer_[2 * i + 1] + scaled_mean * std::sin(phase);
      magnitudes_[i] -= detector_result * (magnitudes_[i] - spectral_mean[i]);
    }
  }
}

void TransientSuppressor::SoftRestoration(float* spectral_mean) {
  float block_mean = 0.0f;
  for (size_t i = kMinVoiceBin; i < kMaxVoiceBin; ++i) block_mean += magnitudes_[i];
  block_mean /= static_cast<float>(kMaxVoiceBin - kMinVoiceBin);

  // Peaks above the mean are scaled down toward it, keeping their phase;
  // without a reference microphone only peaks that stand out of the block
  // (by the bin's mean factor) count as clicks.
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    if (magnitudes_[i] > spectral_mean[i] && magnitudes_[i] > 0.0f &&
        (using_reference_ || magnitudes_[i] < block_mean * mean_factor_[i])) {
      const float new_magnitude =
          magnitudes_[i] - detector_smoothed_ * (magnitudes_[i] - spectral_mean[i]);
      const float magnitude_ratio = new_magnitude / magnitudes_[i];
      fft_buffer_[2 * i] *= magnitude_ratio;
      fft_buffer_[2 * i + 1] *= magnitude_ratio;
      magnitudes_[i] = new_magnitude;
    }
  }
}

}  // namespace webrtc
