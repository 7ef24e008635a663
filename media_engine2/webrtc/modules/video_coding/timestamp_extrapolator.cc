#include "media_engine2/webrtc/modules/video_coding/timestamp_extrapolator.h"

#include <algorithm>

namespace webrtc {

namespace {

constexpr int64_t kMaxUpdateGapMs = 10000;
// One wrap adds 2^32 - 1, as the receive-side timing always has.
constexpr int64_t kWrapTicks = 4294967295;
constexpr double kTicksPerMs = 90.0;

}  // namespace

RtpTimestampExtrapolator::RtpTimestampExtrapolator(int64_t start_ms) { ResetLocked(start_ms); }

RtpTimestampExtrapolator::~RtpTimestampExtrapolator() = default;

void RtpTimestampExtrapolator::Reset(int64_t start_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetLocked(start_ms);
}

void RtpTimestampExtrapolator::ResetLocked(int64_t start_ms) {
  start_ms_ = start_ms;
  last_update_ms_ = start_ms;
  first_unwrapped_timestamp_ = 0;
  slope_ = kTicksPerMs;
  offset_ = 0.0;
  covariance_[0][0] = 1.0;
  covariance_[0][1] = 0.0;
  covariance_[1][0] = 0.0;
  covariance_[1][1] = kOffsetVariance;
  awaiting_first_update_ = true;
  last_unwrapped_timestamp_ = -1;
  last_wrap_timestamp_ = -1;
  wrap_count_ = 0;
  update_count_ = 0;
  upper_detector_sum_ = 0.0;
  lower_detector_sum_ = 0.0;
}

void RtpTimestampExtrapolator::Update(int64_t now_ms, uint32_t ts90khz) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The reset happens under the same lock: no other call can see the
  // extrapolator half reset.
  if (now_ms - last_update_ms_ > kMaxUpdateGapMs) {
    ResetLocked(now_ms);
  } else {
    last_update_ms_ = now_ms;
  }

  const double t_ms = static_cast<double>(now_ms - start_ms_);
  TrackWraps(ts90khz);
  const int64_t unwrapped_ts = static_cast<int64_t>(ts90khz) + wrap_count_ * kWrapTicks;

  if (awaiting_first_update_) {
    offset_ = -slope_ * t_ms;
    first_unwrapped_timestamp_ = static_cast<uint32_t>(unwrapped_ts);
    awaiting_first_update_ = false;
  }

  const double residual = static_cast<double>(unwrapped_ts) -
                          static_cast<double>(first_unwrapped_timestamp_) - slope_ * t_ms - offset_;
  if (DetectDelayChange(residual) && update_count_ >= kWarmUpCount) {
    // A jump of the network delay: learn the offset again.
    covariance_[1][1] = kOffsetVariance;
  }

  if (last_unwrapped_timestamp_ >= 0 && unwrapped_ts < last_unwrapped_timestamp_) {
    // Out of order: left out of the fit.
    return;
  }

  // Gains and covariance from the covariance as it was before this step.
  double(&p)[2][2] = covariance_;
  double k0 = p[0][0] * t_ms + p[0][1];
  double k1 = p[1][0] * t_ms + p[1][1];
  const double denominator = kForgettingFactor + t_ms * k0 + k1;
  k0 /= denominator;
  k1 /= denominator;
  slope_ += k0 * residual;
  offset_ += k1 * residual;
  const double p00 = (p[0][0] - (k0 * t_ms * p[0][0] + k0 * p[1][0])) / kForgettingFactor;
  const double p01 = (p[0][1] - (k0 * t_ms * p[0][1] + k0 * p[1][1])) / kForgettingFactor;
  const double p10 = (p[1][0] - (k1 * t_ms * p[0][0] + k1 * p[1][0])) / kForgettingFactor;
  const double p11 = (p[1][1] - (k1 * t_ms * p[0][1] + k1 * p[1][1])) / kForgettingFactor;
  p[0][0] = p00;
  p[0][1] = p01;
  p[1][0] = p10;
  p[1][1] = p11;

  last_unwrapped_timestamp_ = unwrapped_ts;
  if (update_count_ < kWarmUpCount) ++update_count_;
}

int64_t RtpTimestampExtrapolator::EstimateLocalTimeMs(uint32_t ts90khz) {
  std::lock_guard<std::mutex> lock(mutex_);
  TrackWraps(ts90khz);
  const double unwrapped_ts =
      static_cast<double>(ts90khz) + static_cast<double>(wrap_count_) * kWrapTicks;
  if (update_count_ == 0) return -1;
  if (update_count_ < kWarmUpCount) {
    return last_update_ms_ +
           static_cast<int64_t>(
               (unwrapped_ts - static_cast<double>(last_unwrapped_timestamp_)) / kTicksPerMs + 0.5);
  }
  if (slope_ < 1e-3) return start_ms_;
  const double time_ms =
      (unwrapped_ts - static_cast<double>(first_unwrapped_timestamp_) - offset_) / slope_ +
      static_cast<double>(start_ms_) + 0.5;
  return static_cast<int64_t>(time_ms);
}

void RtpTimestampExtrapolator::TrackWraps(uint32_t ts90khz) {
  if (last_wrap_timestamp_ == -1) {
    last_wrap_timestamp_ = ts90khz;
    return;
  }
  const uint32_t previous = static_cast<uint32_t>(last_wrap_timestamp_);
  if (ts90khz < previous) {
    // Newer across the 2^32 boundary.
    if (static_cast<int32_t>(ts90khz - previous) > 0) ++wrap_count_;
  } else if (static_cast<int32_t>(previous - ts90khz) > 0) {
    // Older across the boundary.
    --wrap_count_;
  }
  last_wrap_timestamp_ = ts90khz;
}

bool RtpTimestampExtrapolator::DetectDelayChange(double error) {
  error = std::max(std::min(error, kErrorClamp), -kErrorClamp);
  upper_detector_sum_ = std::max(upper_detector_sum_ + error - kDriftAllowance, 0.0);
  lower_detector_sum_ = std::min(lower_detector_sum_ + error + kDriftAllowance, 0.0);
  if (upper_detector_sum_ > kAlarmLevel || lower_detector_sum_ < -kAlarmLevel) {
    upper_detector_sum_ = 0.0;
    lower_detector_sum_ = 0.0;
    return true;
  }
  return false;
}

RtpTimestampExtrapolator::State RtpTimestampExtrapolator::GetStateForTest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  State state;
  state.slope = slope_;
  state.offset = offset_;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) state.p[i][j] = covariance_[i][j];
  }
  state.start_ms = start_ms_;
  state.last_update_ms = last_update_ms_;
  state.wrap_count = wrap_count_;
  state.update_count = update_count_;
  state.upper_detector_sum = upper_detector_sum_;
  state.lower_detector_sum = lower_detector_sum_;
  return state;
}

}  // namespace webrtc
