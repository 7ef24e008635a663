#include "media_engine2/qovix/modules/audio_processing/agc2/noise_floor.h"

#include <algorithm>
#include <cmath>

#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr int kDecimatedRate = 8000;
constexpr size_t kComparedBins = 40;  // bins 1..39
constexpr int kMinStationaryBins = 15;
constexpr int kHoldFrames = 1000;

struct LowPass {
  int rate;
  float b0, b1, b2, a1, a2;
};
constexpr LowPass kLowPass[] = {
    {48000, 0.0226f, 0.0452f, 0.0226f, -1.5320f, 0.6224f},
    {32000, 0.0462f, 0.0924f, 0.0462f, -1.3066f, 0.4915f},
    {16000, 0.1455f, 0.2911f, 0.1455f, -0.6698f, 0.2520f},
};

bool dumping(const ApmDataDumper* dumper) {
  return dumper != nullptr && ApmDataDumper::dumpingEnabled();
}

}  // namespace

void BiquadSection::process(const float* in, size_t count, float* out) {
  for (size_t i = 0; i < count; ++i) {
    const float x = in[i];
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
}

ClassifierDecimator::ClassifierDecimator(ApmDataDumper* dumper) : dumper_(dumper) {
  initialise(48000);
}

bool ClassifierDecimator::initialise(int sample_rate_hz) {
  if (sample_rate_hz <= 0 || sample_rate_hz % kDecimatedRate != 0 ||
      sample_rate_hz / 100 > static_cast<int>(kMaxInput)) {
    return false;
  }
  sample_rate_hz_ = sample_rate_hz;
  factor_ = sample_rate_hz / kDecimatedRate;
  for (const LowPass& lp : kLowPass) {
    if (lp.rate != sample_rate_hz) continue;
    filter_.b0 = lp.b0;
    filter_.b1 = lp.b1;
    filter_.b2 = lp.b2;
    filter_.a1 = lp.a1;
    filter_.a2 = lp.a2;
  }
  return true;
}

void ClassifierDecimator::decimate(const float* in, size_t count, float* out) {
  if (dumping(dumper_)) dumper_->dumpWav("lc_down_sampler_input", in, count, sample_rate_hz_, 1);
  if (sample_rate_hz_ == kDecimatedRate) {
    std::copy(in, in + std::min(count, kOutput), out);
  } else {
    count = std::min(count, kMaxInput);
    filter_.process(in, count, work_.data());
    for (size_t i = 0; i < kOutput; ++i) {
      const size_t k = i * static_cast<size_t>(factor_);
      out[i] = k < count ? work_[k] : 0.0f;
    }
  }
  if (dumping(dumper_)) dumper_->dumpWav("lc_down_sampler_output", out, kOutput, kDecimatedRate, 1);
}

ClassifierNoiseSpectrum::ClassifierNoiseSpectrum(ApmDataDumper* dumper) : dumper_(dumper) {
  initialise();
}

void ClassifierNoiseSpectrum::initialise() { noise_.fill(kFloor); }

void ClassifierNoiseSpectrum::update(const float* signal_spectrum, bool copy) {
  if (copy) {
    std::copy(signal_spectrum, signal_spectrum + kBins, noise_.begin());
  } else {
    for (size_t k = 0; k < kBins; ++k) {
      const float n = noise_[k];
      const float s = signal_spectrum[k];
      const float v = n + 0.05f * (s - n);
      noise_[k] = n < s ? std::min(v, 1.01f * n) : std::max(v, 0.99f * n);
    }
  }
  for (float& n : noise_) n = std::max(n, kFloor);
  if (dumping(dumper_)) {
    dumper_->dumpRaw("lc_noise_spectrum", noise_.data(), kBins);
    dumper_->dumpRaw("lc_signal_spectrum", signal_spectrum, kBins);
  }
}

StationarityClassifier::StationarityClassifier(ApmDataDumper* dumper)
    : dumper_(dumper), decimator_(dumper), noise_spectrum_(dumper) {
  initialise(48000);
}

bool StationarityClassifier::initialise(int sample_rate_hz) {
  if (!decimator_.initialise(sample_rate_hz)) return false;
  noise_spectrum_.initialise();
  history_.assign(kHistory, 0.0f);
  sample_rate_hz_ = sample_rate_hz;
  copy_frames_left_ = 2;
  confirm_count_ = 3;
  previous_type_ = kNonStationary;
  return true;
}

StationarityClassifier::Type StationarityClassifier::analyze(const float* signal) {
  std::array<float, kFftLength> frame{};
  std::copy(history_.begin(), history_.end(), frame.begin());
  decimator_.decimate(signal, static_cast<size_t>(sample_rate_hz_ / 100), frame.data() + kHistory);
  std::copy(frame.end() - kHistory, frame.end(), history_.begin());

  float sum = 0.0f;
  for (float x : frame) sum += x;
  const float mean = sum * (1.0f / 128.0f);
  for (float& x : frame) x -= mean;
  fft_.Forward(frame.data());

  std::array<float, ClassifierNoiseSpectrum::kBins> power{};
  power[0] = frame[0] * frame[0];
  power[64] = frame[1] * frame[1];
  for (size_t k = 1; k < 64; ++k) {
    power[k] = frame[2 * k] * frame[2 * k] + frame[2 * k + 1] * frame[2 * k + 1];
  }

  const auto& noise = noise_spectrum_.spectrum();
  int32_t stationary_bins = 0;
  int32_t highly_nonstationary_bins = 0;
  for (size_t k = 1; k < kComparedBins; ++k) {
    if (power[k] < 3.0f * noise[k] && noise[k] < 3.0f * power[k]) {
      ++stationary_bins;
    } else if (power[k] > 9.0f * noise[k]) {
      ++highly_nonstationary_bins;
    }
  }
  if (dumping(dumper_)) {
    dumper_->dumpRaw("lc_num_stationary_bands", stationary_bins);
    dumper_->dumpRaw("lc_num_highly_nonstationary_bands", highly_nonstationary_bins);
  }
  const Type type = stationary_bins > kMinStationaryBins ? kStationary : kNonStationary;

  noise_spectrum_.update(power.data(), copy_frames_left_ > 0);
  copy_frames_left_ = std::max(0, copy_frames_left_ - 1);

  if (type == previous_type_) {
    confirm_count_ = std::max(0, confirm_count_ - 1);
    return confirm_count_ == 0 ? type : kNonStationary;
  }
  previous_type_ = type;
  confirm_count_ = 3;
  return kNonStationary;
}

Agc2NoiseFloorTracker::Agc2NoiseFloorTracker(ApmDataDumper* dumper)
    : energy_floor_(48000 * 2 * 2 / 100.0f), classifier_(dumper) {}

void Agc2NoiseFloorTracker::initialise(int sample_rate_hz) {
  sample_rate_hz_ = sample_rate_hz;
  noise_energy_ = 1.0f;
  awaiting_first_frame_ = true;
  energy_floor_ = static_cast<float>(sample_rate_hz) * 2.0f * 2.0f / 100.0f;
  hold_frames_ = 0;
  classifier_.initialise(sample_rate_hz);
}

float Agc2NoiseFloorTracker::currentLevel(size_t samples_per_channel) const {
  const float rms = std::sqrt(noise_energy_ / static_cast<float>(samples_per_channel));
  return floatS16ToDbfs(rms);
}

float Agc2NoiseFloorTracker::levelFor(const FloatFrameView& frame) {
  const size_t n = frame.samples_per_channel;
  // The classifier decimates by whole factors into a work buffer of one
  // 10 ms frame at 48 kHz, so other frames are left out rather than read
  // past or divided unevenly.
  if (n == 0 || n % 80 != 0 || n > ClassifierDecimator::kMaxInput) {
    if (!refusal_logged_) {
      refusal_logged_ = true;
      RTC_LOG(LS_WARNING) << "Noise floor tracker ignores frames of " << n
                          << " samples per channel";
    }
    return currentLevel(static_cast<size_t>(sample_rate_hz_ / 100));
  }
  const int rate = static_cast<int>(n) * 100;
  if (rate != sample_rate_hz_) initialise(rate);

  float energy = 0.0f;
  for (size_t ch = 0; ch < frame.num_channels && frame.channels != nullptr; ++ch) {
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) sum += frame.channels[ch][i] * frame.channels[ch][i];
    energy = std::max(energy, sum);
  }
  // A non-finite energy (samples far outside 16-bit range) would poison
  // the estimate for good; such a frame is skipped like a silent one.
  if (!(energy > 0.0f) || !std::isfinite(energy)) return currentLevel(n);

  if (awaiting_first_frame_) {
    awaiting_first_frame_ = false;
    noise_energy_ = std::max(energy, energy_floor_);
    return currentLevel(n);
  }

  if (classifier_.analyze(frame.channels[0]) == StationarityClassifier::kStationary) {
    if (energy > noise_energy_) {
      hold_frames_ = std::max(hold_frames_ - 1, 0);
      if (hold_frames_ == 0) noise_energy_ = std::min(noise_energy_ * 1.01f, energy);
    } else {
      noise_energy_ =
          std::max(noise_energy_ * 0.9f, noise_energy_ + 0.05f * (energy - noise_energy_));
      hold_frames_ = kHoldFrames;
    }
  } else {
    noise_energy_ *= 0.99f;
  }
  noise_energy_ = std::max(noise_energy_, energy_floor_);
  return currentLevel(n);
}

}  // namespace webrtc
