#include "media_engine2/webrtc/video/quality_threshold.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

QualityThreshold::QualityThreshold(int low_threshold, int high_threshold, float fraction,
                                   int max_measurements)
    : max_measurements_(max_measurements),
      fraction_(fraction),
      low_threshold_(low_threshold),
      high_threshold_(high_threshold),
      until_full_(max_measurements) {
  RTC_CHECK(fraction > 0.5f);
  RTC_CHECK(max_measurements > 1);
  RTC_CHECK(low_threshold < high_threshold);
  buffer_.reset(new int[max_measurements]());
}

void QualityThreshold::AddMeasurement(int measurement) {
  const int prev = until_full_ > 0 ? 0 : buffer_[next_index_];
  buffer_[next_index_] = measurement;
  next_index_ = (next_index_ + 1) % max_measurements_;
  sum_ += measurement - prev;

  if (until_full_ == 0) {
    if (prev <= low_threshold_) {
      --count_low_;
    } else if (prev >= high_threshold_) {
      --count_high_;
    }
  }
  if (measurement <= low_threshold_) {
    ++count_low_;
  } else if (measurement >= high_threshold_) {
    ++count_high_;
  }

  const float majority = static_cast<float>(max_measurements_) * fraction_;
  if (static_cast<float>(count_high_) >= majority) {
    is_high_ = true;
  } else if (static_cast<float>(count_low_) >= majority) {
    is_high_ = false;
  }
  if (until_full_ > 0) --until_full_;
  if (is_high_) {
    if (*is_high_) ++num_high_states_;
    ++num_certain_states_;
  }
}

absl::optional<double> QualityThreshold::CalculateVariance() const {
  if (until_full_ > 0) return absl::nullopt;
  const double mean = static_cast<double>(sum_) / max_measurements_;
  double error = 0;
  for (int i = 0; i < max_measurements_; ++i) {
    error += (buffer_[i] - mean) * (buffer_[i] - mean);
  }
  return error / (max_measurements_ - 1);
}

absl::optional<double> QualityThreshold::FractionHigh(int min_required_samples) const {
  if (num_certain_states_ < min_required_samples || num_certain_states_ == 0) {
    return absl::nullopt;
  }
  return static_cast<double>(num_high_states_) / num_certain_states_;
}

}  // namespace webrtc
