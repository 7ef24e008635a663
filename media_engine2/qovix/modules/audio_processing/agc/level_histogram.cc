#include "media_engine2/qovix/modules/audio_processing/agc/level_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace webrtc {
namespace {

// -ln(centre 0) and bins per natural-log unit.
constexpr double kLogOffset = 2.57752062648587;
constexpr double kBinsPerLogUnit = 5.81954605750359;

// Centre n = 10^((n - 15) / 13.4), kept to 15 significant digits.
struct BinCentres {
  double values[LevelHistogram::kNumBins];
  BinCentres() {
    for (int n = 0; n < LevelHistogram::kNumBins; ++n) {
      char text[32];
      std::snprintf(text, sizeof(text), "%.14e", std::pow(10.0, (n - 15) / 13.4));
      values[n] = std::strtod(text, nullptr);
    }
  }
};

const double* binCentres() {
  static const BinCentres kCentres;
  return kCentres.values;
}

}  // namespace

std::unique_ptr<LevelHistogram> LevelHistogram::Create() {
  return std::unique_ptr<LevelHistogram>(new LevelHistogram(0));
}

std::unique_ptr<LevelHistogram> LevelHistogram::Create(int window_length) {
  if (window_length < 0) return nullptr;
  return std::unique_ptr<LevelHistogram>(new LevelHistogram(window_length));
}

LevelHistogram::LevelHistogram(int window_length) : window_length_(window_length) {
  if (window_length > 0) {
    window_probabilities_.reset(new int32_t[window_length]());
    window_bins_.reset(new int32_t[window_length]());
  }
  binCentres();
}

LevelHistogram::~LevelHistogram() = default;

double LevelHistogram::BinCentre(int bin) { return binCentres()[bin]; }

int LevelHistogram::BinOf(double rms) {
  const double* centre = binCentres();
  if (!(rms > centre[0])) return 0;  // also NaN
  if (rms >= centre[kNumBins - 1]) return kNumBins - 1;
  int index = static_cast<int>(std::floor((std::log(rms) + kLogOffset) * kBinsPerLogUnit));
  // Rounding at the edges must not leave the table.
  index = std::min(kNumBins - 2, std::max(0, index));
  return rms > (centre[index] + centre[index + 1]) * 0.5 ? index + 1 : index;
}

void LevelHistogram::Update(double rms, double voice_probability) {
  if (window_length_ > 0 && window_full_) {
    const int oldest = window_position_;
    bin_weights_[window_bins_[oldest]] -= window_probabilities_[oldest];
    audio_content_ -= window_probabilities_[oldest];
  }
  const int bin = BinOf(rms);
  // The detector gives [0, 1]; anything else must not overflow the weight.
  const double p = voice_probability >= 0.0 ? std::min(1.0, voice_probability) : 0.0;
  const int weight = static_cast<int16_t>(static_cast<int>(std::floor(p * kProbabilityScale)));
  InsertNewest(weight, bin);
}

void LevelHistogram::RemoveTransient() {
  int slot = window_position_;
  for (int i = 0; i < high_activity_run_; ++i) {
    slot = slot == 0 ? window_length_ - 1 : slot - 1;
    bin_weights_[window_bins_[slot]] -= window_probabilities_[slot];
    audio_content_ -= window_probabilities_[slot];
    window_probabilities_[slot] = 0;
  }
}

void LevelHistogram::InsertNewest(int weight, int bin) {
  if (window_length_ > 0) {
    if (weight <= kLowProbabilityThreshold) {
      weight = 0;
      if (high_activity_run_ > 0 && high_activity_run_ <= kTransientWidth) RemoveTransient();
      high_activity_run_ = 0;
    } else if (high_activity_run_ <= kTransientWidth) {
      ++high_activity_run_;
    }
    window_probabilities_[window_position_] = weight;
    window_bins_[window_position_] = bin;
    if (++window_position_ == window_length_) {
      window_position_ = 0;
      window_full_ = true;
    }
  }
  if (update_count_ < std::numeric_limits<int>::max()) ++update_count_;
  bin_weights_[bin] += weight;
  audio_content_ += weight;
}

double LevelHistogram::AudioContent() const {
  return static_cast<double>(audio_content_) / kProbabilityScale;
}

double LevelHistogram::CurrentRms() const {
  const double* centre = binCentres();
  if (audio_content_ < 1) return centre[0];
  const double scale = 1.0 / static_cast<double>(audio_content_);
  double rms = 0.0;
  for (int n = 0; n < kNumBins; ++n)
    rms += (static_cast<double>(bin_weights_[n]) * scale) * centre[n];
  return rms;
}

void LevelHistogram::Reset() {
  update_count_ = 0;
  audio_content_ = 0;
  std::fill(bin_weights_, bin_weights_ + kNumBins, 0);
  window_position_ = 0;
  window_full_ = false;
  high_activity_run_ = 0;
}

}  // namespace webrtc
