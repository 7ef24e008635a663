#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_

// A two-state Kalman filter over the inter-arrival deltas: the slope (delay
// per byte of size difference) and the offset (the queueing-delay trend in
// ms) that the over-use detector judges. No locks: the owner serialises
// calls.

#include <cstdint>
#include <deque>

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/bwe_defines.h"

namespace webrtc {

struct OveruseEstimatorOptions {
  OveruseEstimatorOptions();
  double initial_slope;
  double initial_offset;
  double initial_e[2][2];
  double initial_process_noise[2];
  double initial_avg_noise;
  double initial_var_noise;
};

class OveruseEstimator {
 public:
  explicit OveruseEstimator(const OveruseEstimatorOptions& options);
  ~OveruseEstimator();
  OveruseEstimator(const OveruseEstimator&) = delete;
  OveruseEstimator& operator=(const OveruseEstimator&) = delete;

  // `t_delta`: arrival delta (ms), `ts_delta`: send delta (ms), `size_delta`:
  // bytes. The noise estimate is frozen unless `current_hypothesis` is
  // normal.
  void Update(int64_t t_delta, double ts_delta, int size_delta, BandwidthUsage current_hypothesis,
              int64_t now_ms);
  double offset() const { return offset_; }
  double slope() const { return slope_; }
  double var_noise() const { return var_noise_; }
  double avg_noise() const { return avg_noise_; }
  int num_of_deltas() const { return num_of_deltas_; }

 private:
  double UpdateMinFramePeriod(double ts_delta);
  void UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state);

  OveruseEstimatorOptions options_;
  uint16_t num_of_deltas_ = 0;
  double slope_;
  double offset_;
  double prev_offset_;
  double e_[2][2];
  double process_noise_[2];
  double avg_noise_;
  double var_noise_;
  std::deque<double> ts_delta_hist_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_ESTIMATOR_H_
