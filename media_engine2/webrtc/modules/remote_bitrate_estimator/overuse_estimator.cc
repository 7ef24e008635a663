#include "media_engine2/webrtc/modules/remote_bitrate_estimator/overuse_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

namespace webrtc {
namespace {

constexpr uint16_t kMaxNumDeltas = 1000;
constexpr size_t kMinFramePeriodHistoryLength = 60;

}  // namespace

OveruseEstimatorOptions::OveruseEstimatorOptions()
    : initial_slope(8.0 / 512.0),
      initial_offset(0),
      initial_e{{100, 0}, {0, 1e-1}},
      initial_process_noise{1e-13, 1e-3},
      initial_avg_noise(0.0),
      initial_var_noise(50.0) {}

OveruseEstimator::OveruseEstimator(const OveruseEstimatorOptions& options)
    : options_(options),
      slope_(options.initial_slope),
      offset_(options.initial_offset),
      prev_offset_(options.initial_offset),
      avg_noise_(options.initial_avg_noise),
      var_noise_(options.initial_var_noise) {
  std::memcpy(e_, options.initial_e, sizeof(e_));
  std::memcpy(process_noise_, options.initial_process_noise, sizeof(process_noise_));
}

OveruseEstimator::~OveruseEstimator() = default;

void OveruseEstimator::Update(int64_t t_delta, double ts_delta, int size_delta,
                              BandwidthUsage current_hypothesis, int64_t /*now_ms*/) {
  const double min_frame_period = UpdateMinFramePeriod(ts_delta);
  const double t_ts_delta = t_delta - ts_delta;
  const double fs_delta = size_delta;

  num_of_deltas_ = std::min<uint16_t>(num_of_deltas_ + 1, kMaxNumDeltas);

  // Update the Kalman filter.
  e_[0][0] += process_noise_[0];
  e_[1][1] += process_noise_[1];
  if ((current_hypothesis == BandwidthUsage::kBwOverusing && offset_ < prev_offset_) ||
      (current_hypothesis == BandwidthUsage::kBwUnderusing && offset_ > prev_offset_)) {
    e_[1][1] += 10 * process_noise_[1];
  }

  const double h[2] = {fs_delta, 1.0};
  const double Eh[2] = {e_[0][0] * h[0] + e_[0][1] * h[1], e_[1][0] * h[0] + e_[1][1] * h[1]};
  const double residual = t_ts_delta - slope_ * h[0] - offset_;

  const bool in_stable_state = current_hypothesis == BandwidthUsage::kBwNormal;
  const double max_residual = 3.0 * std::sqrt(var_noise_);
  // Large residuals would move the noise too far.
  if (std::fabs(residual) < max_residual) {
    UpdateNoiseEstimate(residual, min_frame_period, in_stable_state);
  } else {
    UpdateNoiseEstimate(residual < 0 ? -max_residual : max_residual, min_frame_period,
                        in_stable_state);
  }

  const double denom = var_noise_ + h[0] * Eh[0] + h[1] * Eh[1];
  const double K[2] = {Eh[0] / denom, Eh[1] / denom};
  const double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
  const double e00 = e_[0][0];
  const double e01 = e_[0][1];

  // Update the state covariance matrix.
  e_[0][0] = e00 * IKh[0][0] + e_[1][0] * IKh[0][1];
  e_[0][1] = e01 * IKh[0][0] + e_[1][1] * IKh[0][1];
  e_[1][0] = e00 * IKh[1][0] + e_[1][0] * IKh[1][1];
  e_[1][1] = e01 * IKh[1][0] + e_[1][1] * IKh[1][1];

  // The covariance must stay positive semi-definite.
  const bool positive_semi_definite =
      e_[0][0] + e_[1][1] >= 0 && e_[0][0] * e_[1][1] - e_[0][1] * e_[1][0] >= 0 && e_[0][0] >= 0;
  if (!positive_semi_definite) {
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "The over-use estimator's covariance matrix is no longer semi-definite.";
  }

  slope_ = slope_ + K[0] * residual;
  prev_offset_ = offset_;
  offset_ = offset_ + K[1] * residual;
}

double OveruseEstimator::UpdateMinFramePeriod(double ts_delta) {
  double min_frame_period = ts_delta;
  if (ts_delta_hist_.size() >= kMinFramePeriodHistoryLength) ts_delta_hist_.pop_front();
  for (const double old_ts_delta : ts_delta_hist_) {
    min_frame_period = std::min(old_ts_delta, min_frame_period);
  }
  ts_delta_hist_.push_back(ts_delta);
  return min_frame_period;
}

void OveruseEstimator::UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state) {
  if (!stable_state) return;
  // Faster filter during start-up to adapt to the jitter level quickly; the
  // constants assume a 30 fps frame rate.
  double alpha = 0.01;
  if (num_of_deltas_ > 10 * 30) alpha = 0.002;
  const double beta = std::pow(1 - alpha, ts_delta * 30.0 / 1000.0);
  avg_noise_ = beta * avg_noise_ + (1 - beta) * residual;
  var_noise_ = beta * var_noise_ + (1 - beta) * (avg_noise_ - residual) * (avg_noise_ - residual);
  if (var_noise_ < 1) var_noise_ = 1;
}

}  // namespace webrtc
