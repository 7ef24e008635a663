#include "media_engine2/qovix/modules/audio_processing/transient/transient_detector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace webrtc {

// The scaling filter of the wavelet, time-reversed: sum sqrt(2), unit energy,
// orthogonal to its own shifts by two.
const float kDaubechies8LowPass[kDaubechies8Length] = {
    -0.00011747678400228192f, 0.0006754494059985568f, -0.0003917403729959771f,
    -0.00487035299301066f,    0.008746094047015655f,  0.013981027917015516f,
    -0.04408825393106472f,    -0.01736930100202211f,  0.128747426620186f,
    0.00047248457399797254f,  -0.2840155429624281f,   -0.015829105256023893f,
    0.5853546836548691f,      0.6756307362980128f,    0.3128715909144659f,
    0.05441584224308161f};

// The quadrature mirror of the low-pass filter.
const float kDaubechies8HighPass[kDaubechies8Length] = {
    -0.05441584224308161f,    0.3128715909144659f,     -0.6756307362980128f,
    0.5853546836548691f,      0.015829105256023893f,   -0.2840155429624281f,
    -0.00047248457399797254f, 0.128747426620186f,      0.01736930100202211f,
    -0.04408825393106472f,    -0.013981027917015516f,  0.008746094047015655f,
    0.00487035299301066f,     -0.0003917403729959771f, -0.0006754494059985568f,
    -0.00011747678400228192f};

namespace {

constexpr size_t kLevels = 3;
constexpr int kChunksAtStartupLeftToDelete = 3;
constexpr float kMaxResult = 16.0f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kReferenceNonLinearity = 20.0f;
constexpr float kReferenceThreshold = 0.2f;
constexpr float kReferenceEnergySmoothing = 0.99f;
// The moving moments look back this far in every leaf.
constexpr int kWindowMs = 30;

}  // namespace

TransientDetector::TransientDetector(int sample_rate_hz)
    : samples_per_chunk_(static_cast<size_t>(sample_rate_hz / 100) / TransientDetector::kLeaves *
                         TransientDetector::kLeaves),
      previous_results_(3, 0.0f),
      chunks_at_startup_left_to_delete_(kChunksAtStartupLeftToDelete) {
  tree_ = WaveletPacketTree::Create(samples_per_chunk_, kLevels, kDaubechies8LowPass,
                                    kDaubechies8HighPass, kDaubechies8Length);
  const size_t leaf_length = samples_per_chunk_ / kLeaves;
  const size_t window = static_cast<size_t>(sample_rate_hz * kWindowMs / 1000) / kLeaves;
  for (int i = 0; i < kLeaves; ++i) moments_.push_back(std::make_unique<MovingMoments>(window));
  first_moments_.assign(leaf_length, 0.0f);
  second_moments_.assign(leaf_length, 0.0f);
}

float TransientDetector::Detect(const float* data, size_t data_length, const float* reference_data,
                                size_t reference_length) {
  if (tree_ == nullptr || tree_->Update(data, data_length) != 0) return -1.0f;
  float result = 0.0f;
  for (int i = 0; i < kLeaves; ++i) {
    const WaveletPacketNode* leaf = tree_->NodeAt(static_cast<int>(kLevels), i);
    const float* coefficients = leaf->data();
    const size_t length = leaf->length();
    moments_[i]->CalculateMoments(coefficients, length, first_moments_.data(),
                                  second_moments_.data());
    // Each coefficient against the moments of the window before it; the
    // smallest normal float keeps silence from dividing by zero.
    float unbiased = coefficients[0] - last_first_moment_[i];
    result += unbiased * unbiased / (last_second_moment_[i] + FLT_MIN);
    for (size_t j = 1; j < length; ++j) {
      unbiased = coefficients[j] - first_moments_[j - 1];
      result += unbiased * unbiased / (second_moments_[j - 1] + FLT_MIN);
    }
    last_first_moment_[i] = first_moments_[length - 1];
    last_second_moment_[i] = second_moments_[length - 1];
  }
  result /= static_cast<float>(first_moments_.size());
  result *= ReferenceDetectionValue(reference_data, reference_length);

  if (chunks_at_startup_left_to_delete_ > 0) {
    --chunks_at_startup_left_to_delete_;
    result = 0.0f;
  }
  if (result >= kMaxResult) {
    result = 1.0f;
  } else {
    // A raised cosine maps [0, 16) onto [0, 1) smoothly.
    result = (std::cos(result * kPi / kMaxResult + kPi) + 1.0f) * 0.5f;
    result *= result;
  }
  previous_results_.pop_front();
  previous_results_.push_back(result);
  return *std::max_element(previous_results_.begin(), previous_results_.end());
}

float TransientDetector::ReferenceDetectionValue(const float* data, size_t length) {
  if (data == nullptr || length <= 1) {
    using_reference_ = false;
    return 1.0f;
  }
  float energy = 0.0f;
  for (size_t i = 1; i < length; ++i) energy += data[i] * data[i];
  if (energy == 0.0f) {
    using_reference_ = false;
    return 1.0f;
  }
  const float value = 1.0f / (1.0f + std::exp(kReferenceNonLinearity *
                                              (kReferenceThreshold - energy / reference_energy_)));
  reference_energy_ =
      kReferenceEnergySmoothing * reference_energy_ + (1.0f - kReferenceEnergySmoothing) * energy;
  using_reference_ = true;
  return value;
}

}  // namespace webrtc
