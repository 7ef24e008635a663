#include "qovix_universal_transport/zorvat/core/cc_algorithm/delay_based_bwe.h"

#include <algorithm>
#include <cmath>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kBurstDeltaThresholdMs = 5;
constexpr int64_t kMaxBurstDurationMs = 100;
constexpr int64_t kArrivalTimeOffsetThresholdMs = 3000;
constexpr int32_t kReorderedResetThreshold = 3;
constexpr int32_t kMaxNumDeltas = 1000;
constexpr int32_t kDeltaCounterMax = 60;
constexpr float kStrongOveruseTrend = 25.0f;
constexpr float kMaxAdaptOffsetMs = 15.0f;
constexpr int64_t kMaxTimeDeltaMs = 100;
constexpr int64_t kFloorWindowMs = 2000;
constexpr float kBelowFloorMarginMs = 5.0f;
constexpr size_t kFloorWindows = 3;
constexpr int64_t kStreamTimeOutMs = 2000;
constexpr int32_t kMaxConsecutiveDelayedFeedbacks = 5;

}  // namespace

InterArrival::InterArrival(int32_t group_length_ms, bool burst_grouping)
    : group_length_ms_(group_length_ms), burst_grouping_(burst_grouping) {}

void InterArrival::Reset() {
  current_ = Group();
  previous_ = Group();
  consecutive_reordered_groups_ = 0;
}

bool InterArrival::BelongsToBurst(int64_t arrival_time_ms, int64_t send_time_ms) const {
  if (!burst_grouping_) return false;
  if (send_time_ms == current_.send_time) return true;
  const int64_t arrival_delta = arrival_time_ms - current_.complete_time;
  const int64_t send_delta = send_time_ms - current_.send_time;
  const int32_t propagation_delta = static_cast<int32_t>(arrival_delta - send_delta);
  return arrival_delta <= kBurstDeltaThresholdMs && propagation_delta < 0 &&
         arrival_time_ms - current_.first_arrival_time < kMaxBurstDurationMs;
}

bool InterArrival::ComputeDeltas(int64_t send_time_ms, int64_t arrival_time_ms,
                                 int64_t system_time_ms, int32_t size, int64_t* send_delta_ms,
                                 int64_t* arrival_delta_ms, int32_t* size_delta) {
  bool computed = false;
  if (current_.empty()) {
    current_.first_send_time = send_time_ms;
    current_.send_time = send_time_ms;
    current_.first_arrival_time = arrival_time_ms;
  } else if (send_time_ms < current_.send_time) {
    return false;  // out of order
  } else if (BelongsToBurst(arrival_time_ms, send_time_ms) ||
             send_time_ms - current_.first_send_time <= group_length_ms_) {
    current_.send_time = send_time_ms;
  } else {
    if (!previous_.empty()) {
      const int64_t send_delta = current_.send_time - previous_.send_time;
      const int64_t arrival_delta = current_.complete_time - previous_.complete_time;
      const int64_t system_delta = current_.last_system_time - previous_.last_system_time;
      if (arrival_delta - system_delta >= kArrivalTimeOffsetThresholdMs) {
        ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
            << "The arrival time clock offset has changed (diff = "
            << static_cast<long long>(arrival_delta - system_delta) << " ms), resetting.";
        Reset();
        return false;
      }
      if (arrival_delta < 0) {
        if (++consecutive_reordered_groups_ >= kReorderedResetThreshold) {
          ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
              << "Packets are being reordered on the path from the socket to the bandwidth "
                 "estimator. Ignoring this packet for bandwidth estimation, resetting.";
          Reset();
        }
        return false;
      }
      consecutive_reordered_groups_ = 0;
      *send_delta_ms = send_delta;
      *arrival_delta_ms = arrival_delta;
      *size_delta = current_.size - previous_.size;
      computed = true;
    }
    previous_ = current_;
    current_ = Group();
    current_.first_send_time = send_time_ms;
    current_.send_time = send_time_ms;
    current_.first_arrival_time = arrival_time_ms;
  }
  current_.size = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(current_.size) + size, INT32_MAX));
  current_.complete_time = arrival_time_ms;
  current_.last_system_time = system_time_ms;
  return computed;
}

TrendlineEstimator::TrendlineEstimator(int32_t window_size, float smoothing_coef,
                                       float threshold_gain)
    : window_size_(window_size), smoothing_coef_(smoothing_coef), threshold_gain_(threshold_gain) {}

void TrendlineEstimator::Update(float recv_delta_ms, float send_delta_ms, int64_t arrival_time_ms) {
  num_of_deltas_ = std::min(num_of_deltas_ + 1, kMaxNumDeltas);
  if (first_arrival_time_ms_ == -1) first_arrival_time_ms_ = arrival_time_ms;
  accumulated_delay_ += recv_delta_ms - send_delta_ms;
  smoothed_delay_ = smoothing_coef_ * smoothed_delay_ + (1 - smoothing_coef_) * accumulated_delay_;
  delay_hist_.emplace_back(static_cast<float>(arrival_time_ms - first_arrival_time_ms_),
                           smoothed_delay_);
  if (delay_hist_.size() > static_cast<size_t>(window_size_)) delay_hist_.pop_front();

  float trend = prev_trend_;
  if (delay_hist_.size() == static_cast<size_t>(window_size_) && window_size_ >= 2) {
    double sum_x = 0;
    double sum_y = 0;
    for (const auto& point : delay_hist_) {
      sum_x += point.first;
      sum_y += point.second;
    }
    const double x_avg = sum_x / static_cast<double>(delay_hist_.size());
    const double y_avg = sum_y / static_cast<double>(delay_hist_.size());
    double numerator = 0;
    double denominator = 0;
    for (const auto& point : delay_hist_) {
      numerator += (point.first - x_avg) * (point.second - y_avg);
      denominator += (point.first - x_avg) * (point.first - x_avg);
    }
    if (denominator != 0) trend = static_cast<float>(numerator / denominator);
  }
  Detect(trend, send_delta_ms, arrival_time_ms);
  UpdateDelayFloor(smoothed_delay_, arrival_time_ms);
}

void TrendlineEstimator::Detect(float trend, float send_delta_ms, int64_t now_ms) {
  if (num_of_deltas_ < 2) {
    state_ = kBwNormal;
    return;
  }
  const float modified_trend =
      static_cast<float>(std::min(num_of_deltas_, kDeltaCounterMax)) * trend * threshold_gain_;
  prev_modified_trend_ = modified_trend;
  if (modified_trend > threshold_) {
    if (time_over_using_ == -1) {
      time_over_using_ = send_delta_ms / 2;
    } else {
      time_over_using_ += send_delta_ms;
    }
    overuse_counter_++;
    if (overuse_counter_ > 1 && time_over_using_ > overusing_time_threshold_ &&
        trend >= prev_trend_) {
      time_over_using_ = 0;
      overuse_counter_ = 0;
      state_ = kBwOverusing;
    }
    if (modified_trend > kStrongOveruseTrend) state_ = kBwStrongOverusing;
  } else if (modified_trend < -threshold_) {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    state_ = kBwUnderusing;
  } else {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    state_ = kBwNormal;
  }
  prev_trend_ = trend;
  UpdateThreshold(modified_trend, now_ms);
}

void TrendlineEstimator::UpdateThreshold(float modified_trend, int64_t now_ms) {
  if (last_update_ms_ == -1) last_update_ms_ = now_ms;
  const float magnitude = std::fabs(modified_trend);
  if (magnitude > threshold_ + kMaxAdaptOffsetMs) {
    // A spike far above the threshold says nothing about its level.
    last_update_ms_ = now_ms;
    return;
  }
  const float k = magnitude < threshold_ ? k_down_ : k_up_;
  const int64_t time_delta_ms = std::min(now_ms - last_update_ms_, kMaxTimeDeltaMs);
  threshold_ += k * (magnitude - threshold_) * static_cast<float>(time_delta_ms);
  threshold_ = std::min(std::max(threshold_, 6.0f), 600.0f);
  last_update_ms_ = now_ms;
}

void TrendlineEstimator::UpdateDelayFloor(float smoothed_delay, int64_t now_ms) {
  if (state_ == kBwUnderusing) {
    floor_window_end_ms_ = now_ms + kFloorWindowMs;
    window_min_ = std::numeric_limits<float>::infinity();
  } else if (state_ == kBwOverusing) {
    floor_window_end_ms_ = 0;
  }
  if (floor_window_end_ms_ != 0) {
    if (now_ms < floor_window_end_ms_) {
      window_min_ = std::min(window_min_, smoothed_delay);
    } else {
      floor_window_end_ms_ = 0;
      last_window_minima_.push_back(window_min_);
      if (last_window_minima_.size() > kFloorWindows) last_window_minima_.pop_front();
      delay_floor_ = *std::min_element(last_window_minima_.begin(), last_window_minima_.end());
    }
  }
  below_floor_count_ =
      smoothed_delay < delay_floor_ - kBelowFloorMarginMs ? below_floor_count_ + 1 : 0;
}

DelayBasedBwe::DelayBasedBwe() {
  ZORVAT_LOG(kTransportLogInfo)
      << "Using Trendline filter for delay change estimation with window size "
      << trendline_window_size_;
  delay_detector_ = std::make_unique<TrendlineEstimator>(
      trendline_window_size_, trendline_smoothing_coeff_, trendline_threshold_gain_);
}

void DelayBasedBwe::SetStartBitrate(uint32_t bps) {
  ZORVAT_LOG(kTransportLogInfo) << "BWE Setting start bitrate to: " << bps;
  rate_control_.SetStartBitrate(bps);
}

DelayBasedBwe::Result DelayBasedBwe::IncomingPacketFeedbackVector(
    const std::vector<PacketFeedback>& packets, std::optional<uint32_t> acked_bitrate_bps,
    int64_t at_time_ms) {
  if (packets.empty()) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning) << "Very late feedback received.";
    return Result();
  }
  bool usable = false;
  for (const PacketFeedback& packet : packets) {
    if (packet.send_time < 0) continue;
    usable = true;
    IncomingPacketFeedback(packet, at_time_ms);
  }
  if (!usable) {
    Result result;
    if (++consecutive_delayed_feedbacks_ >= kMaxConsecutiveDelayedFeedbacks) {
      consecutive_delayed_feedbacks_ = 0;
      rate_control_.SetEstimate(rate_control_.LatestEstimate() / 2, packets.back().arrival_time);
      result.updated = true;
      result.target_bitrate_bps = rate_control_.LatestEstimate();
      ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
          << "Long feedback delay detected, reducing BWE to " << result.target_bitrate_bps;
    }
    return result;
  }
  consecutive_delayed_feedbacks_ = 0;
  return MaybeUpdateEstimate(acked_bitrate_bps, at_time_ms);
}

void DelayBasedBwe::IncomingPacketFeedback(const PacketFeedback& packet, int64_t at_time_ms) {
  if (last_seen_packet_time_ms_ == -1 ||
      SaturatedSub(at_time_ms, last_seen_packet_time_ms_) > kStreamTimeOutMs) {
    inter_arrival_ = std::make_unique<InterArrival>(InterArrival::kGroupLengthMs, true);
    delay_detector_ = std::make_unique<TrendlineEstimator>(
        trendline_window_size_, trendline_smoothing_coeff_, trendline_threshold_gain_);
  }
  last_seen_packet_time_ms_ = at_time_ms;
  int64_t send_delta = 0;
  int64_t arrival_delta = 0;
  int32_t size_delta = 0;
  const int32_t size = static_cast<int32_t>(std::min<uint32_t>(packet.payload_size, INT32_MAX));
  if (inter_arrival_->ComputeDeltas(packet.send_time, packet.arrival_time, at_time_ms, size,
                                    &send_delta, &arrival_delta, &size_delta) &&
      send_delta > 0) {
    delay_detector_->Update(static_cast<float>(arrival_delta), static_cast<float>(send_delta),
                            packet.arrival_time);
  }
}

DelayBasedBwe::Result DelayBasedBwe::MaybeUpdateEstimate(std::optional<uint32_t> acked_bitrate_bps,
                                                         int64_t at_time_ms) {
  Result result;
  const BandwidthUsage state = delay_detector_->State();
  if (state == kBwOverusing || state == kBwStrongOverusing) {
    if (acked_bitrate_bps.has_value()) {
      if (rate_control_.TimeToReduceFurther(at_time_ms, *acked_bitrate_bps)) {
        result.target_bitrate_bps =
            rate_control_.Update(RateControlInput{state, acked_bitrate_bps}, at_time_ms);
        result.updated = rate_control_.ValidEstimate();
      }
    } else if (rate_control_.ValidEstimate() &&
               rate_control_.InitialTimeToReduceFurther(at_time_ms)) {
      rate_control_.SetEstimate(rate_control_.LatestEstimate() / 2, at_time_ms);
      result.updated = true;
      result.target_bitrate_bps = rate_control_.LatestEstimate();
    }
    return result;
  }
  result.target_bitrate_bps =
      rate_control_.Update(RateControlInput{state, acked_bitrate_bps}, at_time_ms);
  result.updated = rate_control_.ValidEstimate();
  return result;
}

}  // namespace zorvat
}  // namespace qovix
