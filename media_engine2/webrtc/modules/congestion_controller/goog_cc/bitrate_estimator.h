#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_BITRATE_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_BITRATE_ESTIMATOR_H_

// Sums acknowledged bytes over fixed arrival-time windows (the initial
// window until the first sample, 150 ms after) and smooths the samples with
// a Bayesian filter that trusts a sample less the further it lies from the
// estimate. No locks: the owner serialises calls.

#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

class BitrateEstimator {
 public:
  BitrateEstimator();
  virtual ~BitrateEstimator();
  BitrateEstimator(const BitrateEstimator&) = delete;
  BitrateEstimator& operator=(const BitrateEstimator&) = delete;

  virtual void Update(int64_t now_ms, int bytes);
  // Empty until the first full window.
  virtual absl::optional<uint32_t> bitrate_bps() const;
  // The next samples move the estimate faster.
  virtual void ExpectFastRateChange();

  int64_t initial_window_ms() const { return initial_window_ms_; }

 private:
  // A sample in kbit/s when a window completed, else a negative value.
  float UpdateWindow(int64_t now_ms, int bytes, int rate_window_ms);

  int sum_ = 0;
  int64_t initial_window_ms_;
  int64_t current_win_ms_ = 0;
  int64_t prev_time_ms_ = -1;
  float bitrate_estimate_ = -1.0f;
  float bitrate_estimate_var_ = 50.0f;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_BITRATE_ESTIMATOR_H_
