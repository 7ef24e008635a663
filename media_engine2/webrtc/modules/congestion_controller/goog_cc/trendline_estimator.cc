#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/trendline_estimator.h"

#include <algorithm>

namespace webrtc {
namespace {

constexpr int kDeltaCounterMax = 1000;

}  // namespace

TrendlineEstimator::TrendlineEstimator(int window_size, double smoothing_coef,
                                       double threshold_gain)
    : window_size_(static_cast<size_t>(std::max(window_size, 2))),
      smoothing_coef_(smoothing_coef),
      threshold_gain_(threshold_gain) {}

TrendlineEstimator::~TrendlineEstimator() = default;

void TrendlineEstimator::Update(double recv_delta_ms, double send_delta_ms,
                                int64_t arrival_time_ms) {
  const double delta_ms = recv_delta_ms - send_delta_ms;
  num_of_deltas_ = std::min(num_of_deltas_ + 1, kDeltaCounterMax);
  if (first_arrival_time_ms_ == -1) first_arrival_time_ms_ = arrival_time_ms;

  accumulated_delay_ += delta_ms;
  smoothed_delay_ = smoothing_coef_ * smoothed_delay_ + (1 - smoothing_coef_) * accumulated_delay_;
  delay_hist_.emplace_back(static_cast<double>(arrival_time_ms - first_arrival_time_ms_),
                           smoothed_delay_);
  if (delay_hist_.size() > window_size_) delay_hist_.pop_front();

  if (delay_hist_.size() == window_size_) {
    double sum_x = 0;
    double sum_y = 0;
    for (const auto& point : delay_hist_) {
      sum_x += point.first;
      sum_y += point.second;
    }
    const double x_avg = sum_x / delay_hist_.size();
    const double y_avg = sum_y / delay_hist_.size();
    double numerator = 0;
    double denominator = 0;
    for (const auto& point : delay_hist_) {
      numerator += (point.first - x_avg) * (point.second - y_avg);
      denominator += (point.first - x_avg) * (point.first - x_avg);
    }
    // All samples at one arrival time: keep the previous slope.
    if (denominator != 0) trendline_ = numerator / denominator;
  }
  detector_.Detect(trendline_ * threshold_gain_, send_delta_ms, num_of_deltas_, arrival_time_ms);
}

}  // namespace webrtc
