#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_QUALITY_THRESHOLD_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_QUALITY_THRESHOLD_H_

// Whether a quality figure is high or low, judged from a ring of its recent
// measurements: high once a majority (fraction x ring size) of the ring is
// at or above the high threshold, low once a majority is at or below the low
// one, otherwise unchanged. The bad-call detector of the receive statistics
// uses three of them. No lock: its owner serialises access.

#include <memory>

#include "absl/types/optional.h"

namespace webrtc {

class QualityThreshold {
 public:
  // Programming errors stop the process: fraction > 0.5, more than one
  // measurement, low threshold below the high one.
  QualityThreshold(int low_threshold, int high_threshold, float fraction, int max_measurements);

  void AddMeasurement(int measurement);
  absl::optional<bool> IsHigh() const { return is_high_; }
  // None until the ring is full.
  absl::optional<double> CalculateVariance() const;
  // High judgements among all judgements; none below `min_required_samples`.
  absl::optional<double> FractionHigh(int min_required_samples) const;

 private:
  std::unique_ptr<int[]> buffer_;
  const int max_measurements_;
  const float fraction_;
  const int low_threshold_;
  const int high_threshold_;
  int until_full_;
  int next_index_ = 0;
  absl::optional<bool> is_high_;
  int sum_ = 0;
  int count_low_ = 0;
  int count_high_ = 0;
  int num_high_states_ = 0;
  int num_certain_states_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_QUALITY_THRESHOLD_H_
