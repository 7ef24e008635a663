#include "media_engine2/qovix/modules/audio_processing/tone/tone_remover.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/common_audio/audio_util.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr uint32_t kHistoryFrames = 256;
constexpr float kStrongPeakLevel = 10000.0f;
constexpr float kPresenceLevel = 5000.0f;
// A refit notch keeps its coefficients unless the tone moved further.
constexpr float kRetuneHz = 5.0f;
constexpr int kHighBandLogInterval = 200;
constexpr float kPi = 3.14159265358979f;

}  // namespace

void FrameHistory::Set(uint32_t frame, bool value) {
  const uint32_t word = (frame % kHistoryFrames) / 32;
  const uint32_t bit = 1u << (frame % 32);
  words_[word] = value ? (words_[word] | bit) : (words_[word] & ~bit);
}

bool FrameHistory::AllSet() const {
  return std::all_of(words_.begin(), words_.end(), [](uint32_t w) { return w == 0xFFFFFFFFu; });
}

bool FrameHistory::AllClear() const {
  return std::all_of(words_.begin(), words_.end(), [](uint32_t w) { return w == 0; });
}

ToneFilter ToneFilter::Notch(float frequency_hz) {
  ToneFilter filter;
  filter.frequency_hz = frequency_hz;
  filter.SetNotchCoefficients(frequency_hz);
  filter.sections.resize(2);
  return filter;
}

ToneFilter ToneFilter::LowPass() {
  ToneFilter filter;
  filter.g = 0.7300275f;
  filter.b1 = 1.9929653f;
  filter.a1 = 1.384702f;
  filter.a2 = 0.5471007f;
  filter.sections.resize(1);
  return filter;
}

void ToneFilter::SetNotchCoefficients(float frequency_hz) {
  // A notch at f with a bandwidth of f / 15, at the 16 kHz band rate.
  const float t = std::tan(kPi * frequency_hz / (15.0f * 16000.0f));
  const float c = std::cos(kPi * frequency_hz / 8000.0f);
  g = 1.0f / (1.0f + t);
  b1 = -2.0f * c;
  a1 = -2.0f * g * c;
  a2 = 2.0f * g - 1.0f;
}

void ToneFilter::Run(int16_t* samples, size_t count) {
  for (Section& s : sections) {
    for (size_t k = 0; k < count; ++k) {
      const float x = samples[k];
      const float y = g * (x + b1 * s.x1 + s.x2) - a1 * s.y1 - a2 * s.y2;
      s.x2 = s.x1;
      s.x1 = x;
      s.y2 = s.y1;
      s.y1 = y;
      FloatS16ToS16(&y, 1, &samples[k]);
    }
  }
}

int ToneRemover::AnalyzeNoiseSpectrum(const float* spectrum, size_t bins) {
  if (!enabled_) return 0;
  if (bins_ == 0) {
    bins_ = bins;
    strong_peak_.assign(bins, FrameHistory());
    presence_.assign(bins, FrameHistory());
  } else if (bins != bins_) {
    if (!refusal_logged_) {
      RTC_LOG(LS_WARNING) << "[Tone] noise spectrum of " << bins << " bins refused, expected "
                          << bins_;
      refusal_logged_ = true;
    }
    return 0;
  }
  frame_bit_ %= kHistoryFrames;
  const float* p = spectrum;
  if (bins_ >= 6) {
    for (size_t i = 3; i <= bins_ - 3; ++i) {
      strong_peak_[i].Set(frame_bit_, p[i] > kStrongPeakLevel && p[i] > 5.0f * p[i + 2]);
      presence_[i].Set(frame_bit_, p[i] > kPresenceLevel);
      const int key = static_cast<int>(i);
      if (strong_peak_[i].AllSet() && p[i - 1] < p[i] && p[i] > p[i + 1]) {
        // The peak's position between bins, from a parabola through three.
        const float d = p[i - 1] + p[i + 1] - 2.0f * p[i];
        const float position = std::fabs(d) < 0.0001f
                                   ? static_cast<float>(i)
                                   : static_cast<float>(i) + (p[i + 1] - p[i - 1]) * -0.5f / d;
        const float frequency = position * 8000.0f / static_cast<float>(bins_ - 1);
        auto found = filters_.find(key);
        if (found == filters_.end()) {
          RTC_LOG(LS_INFO) << "[Tone] Tone signal found at frequency = " << frequency << "Hz";
          filters_.emplace(key, ToneFilter::Notch(frequency));
        } else if (std::fabs(frequency - found->second.frequency_hz) > kRetuneHz) {
          // Retuned; the stored frequency stays the one the tone was found at.
          found->second.SetNotchCoefficients(frequency);
        }
      }
      if (presence_[i].AllClear()) filters_.erase(key);
    }
  }

  bool harmonic = false;
  if (filters_.size() > 1) {
    const int lowest = std::min(filters_.begin()->first, static_cast<int>(bins_));
    for (const auto& entry : filters_) {
      const int k = entry.first;
      if (k == lowest || k == kLowPassKey || lowest <= 0) continue;
      const float ratio = static_cast<float>(k) / static_cast<float>(lowest);
      const float nearest = std::floor(ratio + 0.5f);
      if (std::fabs(ratio - nearest) < 0.1f) harmonic = true;
    }
  }
  harmonic_.Set(frame_bit_, harmonic);
  const bool low_pass = filters_.count(kLowPassKey) > 0;
  if (harmonic_.AllSet() && !low_pass) {
    RTC_LOG(LS_INFO) << "[Tone] Too many harmonic tones, lowpass filter kicks in";
    filters_.emplace(kLowPassKey, ToneFilter::LowPass());
  } else if (harmonic_.AllClear() && low_pass) {
    RTC_LOG(LS_INFO) << "[Tone] Lowpass filter released";
    filters_.erase(kLowPassKey);
  }
  ++frame_bit_;
  return 0;
}

int ToneRemover::Process(int16_t* band0, size_t count, int16_t* const* high_bands,
                         size_t num_high_bands) {
  if (!enabled_) return 0;
  for (auto& entry : filters_) entry.second.Run(band0, count);
  if (harmonic_.AllSet()) {
    if (++high_band_log_counter_ >= kHighBandLogInterval) {
      RTC_LOG(LS_INFO) << "Harmonic tones detected, zeros high band components";
      high_band_log_counter_ = 0;
    }
    for (size_t b = 0; b < num_high_bands; ++b) {
      std::memset(high_bands[b], 0, count * sizeof(int16_t));
    }
  }
  return 0;
}

}  // namespace webrtc
