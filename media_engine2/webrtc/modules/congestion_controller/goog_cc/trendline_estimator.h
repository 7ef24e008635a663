#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_TRENDLINE_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_TRENDLINE_ESTIMATOR_H_

// Fits a least-squares line through the last window of smoothed one-way
// delay samples and judges its slope (the queueing-delay trend) against an
// adaptive threshold: over-use when the queue keeps growing, under-use when
// it drains. No locks: the delay-based estimator serialises calls.

#include <cstdint>
#include <deque>
#include <utility>

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/bwe_defines.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/overuse_detector.h"

namespace webrtc {

class TrendlineEstimator {
 public:
  TrendlineEstimator(int window_size, double smoothing_coef, double threshold_gain);
  virtual ~TrendlineEstimator();
  TrendlineEstimator(const TrendlineEstimator&) = delete;
  TrendlineEstimator& operator=(const TrendlineEstimator&) = delete;

  // Deltas of one completed packet group against the one before.
  virtual void Update(double recv_delta_ms, double send_delta_ms, int64_t arrival_time_ms);
  virtual BandwidthUsage State() const { return detector_.State(); }

  double trendline_slope() const { return trendline_; }
  double threshold() const { return detector_.threshold(); }

 private:
  const size_t window_size_;
  const double smoothing_coef_;
  const double threshold_gain_;
  int num_of_deltas_ = 0;
  int64_t first_arrival_time_ms_ = -1;
  double accumulated_delay_ = 0;
  double smoothed_delay_ = 0;
  std::deque<std::pair<double, double>> delay_hist_;
  double trendline_ = 0;
  // Judges the scaled slope: an adaptive threshold, over-use after 10 ms.
  OveruseDetector detector_{OveruseDetector::Settings()};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_TRENDLINE_ESTIMATOR_H_
