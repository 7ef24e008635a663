#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/trendline_estimator.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {

constexpr int kDeltaCounterMax = 1000;
constexpr int kMinNumDeltas = 60;
constexpr double kMaxAdaptOffsetMs = 15.0;
constexpr int64_t kMaxTimeDeltaMs = 100;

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
  Detect(trendline_ * threshold_gain_, send_delta_ms, num_of_deltas_, arrival_time_ms);
}

void TrendlineEstimator::Detect(double trend, double ts_delta, int num_of_deltas, int64_t now_ms) {
  if (num_of_deltas < 2) {
    hypothesis_ = BandwidthUsage::kBwNormal;
    return;
  }
  const double modified_trend = std::min(num_of_deltas, kMinNumDeltas) * trend;
  if (modified_trend > threshold_) {
    if (time_over_using_ == -1) {
      // Start the timer at half a sample: the over-use may have begun at
      // any point since the last one.
      time_over_using_ = ts_delta / 2;
    } else {
      time_over_using_ += ts_delta;
    }
    overuse_counter_++;
    if (time_over_using_ > overusing_time_threshold_ && overuse_counter_ > 1 &&
        trend >= prev_trend_) {
      time_over_using_ = 0;
      overuse_counter_ = 0;
      hypothesis_ = BandwidthUsage::kBwOverusing;
    }
  } else if (modified_trend < -threshold_) {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = BandwidthUsage::kBwUnderusing;
  } else {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = BandwidthUsage::kBwNormal;
  }
  prev_trend_ = trend;
  UpdateThreshold(modified_trend, now_ms);
}

void TrendlineEstimator::UpdateThreshold(double modified_trend, int64_t now_ms) {
  if (last_update_ms_ == -1) last_update_ms_ = now_ms;
  // A spike far above the threshold (e.g. a route change) must not drag the
  // threshold up.
  if (std::fabs(modified_trend) <= threshold_ + kMaxAdaptOffsetMs) {
    const double k = std::fabs(modified_trend) < threshold_ ? k_down_ : k_up_;
    const int64_t time_delta_ms = std::min(now_ms - last_update_ms_, kMaxTimeDeltaMs);
    threshold_ += k * (std::fabs(modified_trend) - threshold_) * time_delta_ms;
    threshold_ = std::min(std::max(threshold_, 6.0), 600.0);
  }
  last_update_ms_ = now_ms;
}

}  // namespace webrtc
