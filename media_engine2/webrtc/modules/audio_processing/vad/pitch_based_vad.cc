#include "media_engine2/webrtc/modules/audio_processing/vad/pitch_based_vad.h"

#include <cmath>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr size_t kMaxDimension = 10;
constexpr double kMinProbability = 0.01;
constexpr double kMaxProbability = 0.99;
constexpr double kDensityFloor = 1e-12;
constexpr int kBurstWidth = 7;
constexpr double kBurstThreshold = 0.2;

double clampProbability(double p) {
  if (p > kMaxProbability) return kMaxProbability;
  if (p < kMinProbability) return kMinProbability;
  return p;
}

}  // namespace

double GmmDensity(const double* x, const GmmModel& model) {
  if (model.dimension > kMaxDimension) return -1.0;
  double v[kMaxDimension];
  double density = 0.0;
  for (size_t k = 0; k < model.num_components; ++k) {
    const double* mean = model.means + k * model.dimension;
    const double* inverse = model.inverse_covariances + k * model.dimension * model.dimension;
    for (size_t i = 0; i < model.dimension; ++i) v[i] = x[i] - mean[i];
    double q = 0.0;
    for (size_t j = 0; j < model.dimension; ++j) {
      double row = 0.0;
      for (size_t i = 0; i < model.dimension; ++i) row += inverse[j * model.dimension + i] * v[i];
      q += row * v[j];
    }
    density += std::exp(model.log_weights[k] + (-0.5 * q));
  }
  return density;
}

std::unique_ptr<VoicingHistory> VoicingHistory::Create(int size) {
  if (size <= 0) return nullptr;
  return std::unique_ptr<VoicingHistory>(new VoicingHistory(size));
}

VoicingHistory::VoicingHistory(int size) : values_(new double[size]()), size_(size) {}

void VoicingHistory::Insert(double value) {
  if (full_) sum_ -= values_[next_];
  sum_ += value;
  values_[next_] = value;
  if (++next_ == size_) {
    next_ = 0;
    full_ = true;
  }
}

double VoicingHistory::Mean() const {
  if (full_) return sum_ / size_;
  return next_ > 0 ? sum_ / next_ : 0.0;
}

double VoicingHistory::ValueAt(int i) const { return values_[Slot(i)]; }

int VoicingHistory::ClearShortBurst(int width, double threshold) {
  if (!full_ && next_ < width + 2) return 0;
  if (size_ <= 0 || (!full_ && next_ == 0)) return -1;
  if (!(values_[Slot(0)] < threshold)) return 0;
  sum_ -= values_[Slot(0)];
  values_[Slot(0)] = 0.0;
  int i = width + 1;
  for (; i > 0; --i) {
    if (i >= size_ || (!full_ && i >= next_)) return -1;
    if (values_[Slot(i)] < threshold) break;
  }
  for (; i > 0; --i) {
    if (i >= size_ || (!full_ && i >= next_)) return -1;
    sum_ -= values_[Slot(i)];
    values_[Slot(i)] = 0.0;
  }
  return 0;
}

PitchBasedVad::PitchBasedVad(const GmmModelData& models)
    : noise_(models.NoiseModel()),
      voice_(models.VoiceModel()),
      history_(VoicingHistory::Create(kHistorySize)) {
  if (!models.complete()) {
    RTC_LOG(LS_WARNING) << "Pitch-based voice probability degraded: the voice and noise models "
                           "repeat their first covariance for every component";
  }
}

PitchBasedVad::~PitchBasedVad() = default;

int PitchBasedVad::VoicingProbability(const VadFeatures& features, double* p_combined) {
  for (size_t n = 0; n < features.num_frames; ++n) {
    const double x[3] = {features.log_pitch_gain[n], features.spectral_peak[n],
                         features.pitch_lag_hz[n]};
    double voice = GmmDensity(x, voice_);
    double noise = GmmDensity(x, noise_);
    const bool unvoiced = features.spectral_peak[n] < 200 || features.spectral_peak[n] > 2000 ||
                          features.log_pitch_gain[n] < -2;
    const bool voiced = !unvoiced && features.log_pitch_gain[n] > -0.9;
    if (unvoiced) {
      voice = kDensityFloor * noise;
    } else if (voiced) {
      noise = kDensityFloor * voice;
    }
    double p = prior_ * voice / (prior_ * voice + (1.0 - prior_) * noise);
    if (!std::isfinite(p)) {
      // Both densities vanished (the features lie far from every
      // component): the rules above still decide, otherwise nothing is known.
      p = unvoiced ? kMinProbability : (voiced ? kMaxProbability : 0.5);
    }
    p = clampProbability(p);
    const double c = p_combined[n];
    p_combined[n] = p * c / (p * c + (1.0 - p) * (1.0 - c));
    history_->Insert(p_combined[n]);
    if (history_->ClearShortBurst(kBurstWidth, kBurstThreshold) < 0) return -1;
    prior_ = clampProbability(history_->Mean());
  }
  return 0;
}

}  // namespace webrtc
