#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_side_bandwidth_estimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kDefaultMaxBitrate = 1000000000;
constexpr int64_t kMinConfiguredBitrate = 10000;
constexpr int32_t kLimitNumPackets = 20;
constexpr size_t kLossHistorySize = 16;
constexpr size_t kLossHistoryKeptOnJump = 4;
constexpr int64_t kStartPhaseUs = 4000000;
constexpr int64_t kMinHistoryAgeUs = 999000;
constexpr int64_t kLossReportTimeoutUs = 6000000;
constexpr int64_t kDecreaseGuardUs = 300000;
constexpr int64_t kLowBitrateLogPeriodUs = 10000000;

int32_t AddClamped(int32_t a, int64_t b) {
  return static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>(static_cast<int64_t>(a) + b, std::numeric_limits<int32_t>::min()),
      std::numeric_limits<int32_t>::max()));
}

}  // namespace

void SendSideBandwidthEstimation::SetBitrates(std::optional<int64_t> send_bitrate,
                                              int64_t min_bitrate, int64_t max_bitrate,
                                              int64_t at_time) {
  if (max_bitrate > SaturatedAdd(SaturatedMul(2, max_bitrate_configured_), 100000)) {
    first_report_time_ = kMinusInfinity;
  }
  min_bitrate_configured_ = std::max(min_bitrate, kMinConfiguredBitrate);
  if (IsFiniteValue(max_bitrate) && max_bitrate > 0) {
    max_bitrate_configured_ = std::max(min_bitrate_configured_, max_bitrate);
  } else {
    max_bitrate_configured_ = kDefaultMaxBitrate;
  }
  if (send_bitrate.has_value()) SetSendBitrate(*send_bitrate, at_time);
}

void SendSideBandwidthEstimation::SetSendBitrate(int64_t bitrate, int64_t at_time) {
  delay_based_limit_ = 0;
  CapBitrateToThresholds(at_time, bitrate);
  min_bitrate_history_.clear();
}

void SendSideBandwidthEstimation::CurrentEstimate(int32_t* bitrate, uint8_t* fraction_loss,
                                                  int64_t* rtt_ms) const {
  *bitrate = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(current_bitrate_, 0),
                                                    std::numeric_limits<int32_t>::max()));
  *fraction_loss = last_fraction_loss_;
  *rtt_ms = UsToMs(last_round_trip_time_);
}

void SendSideBandwidthEstimation::UpdateReceiverEstimate(int64_t at_time, int64_t bandwidth) {
  receiver_limit_ = bandwidth;
  CapBitrateToThresholds(at_time, current_bitrate_);
}

void SendSideBandwidthEstimation::UpdateDelayBasedEstimate(int64_t at_time, int64_t bitrate) {
  delay_based_limit_ = bitrate;
  CapBitrateToThresholds(at_time, current_bitrate_);
}

void SendSideBandwidthEstimation::UpdateRtt(int64_t rtt_us) {
  if (rtt_us > 0) last_round_trip_time_ = rtt_us;
}

void SendSideBandwidthEstimation::RestartStartPhase() { first_report_time_ = kMinusInfinity; }

void SendSideBandwidthEstimation::UpdatePacketsLost(int64_t packets_lost, int64_t number_of_packets,
                                                    int64_t at_time) {
  last_loss_feedback_ = at_time;
  if (!IsFiniteValue(first_report_time_)) first_report_time_ = at_time;
  if (number_of_packets <= 0) return;
  lost_packets_since_last_loss_update_ =
      AddClamped(lost_packets_since_last_loss_update_, std::max<int64_t>(packets_lost, 0));
  expected_packets_since_last_loss_update_ =
      AddClamped(expected_packets_since_last_loss_update_, number_of_packets);
  if (expected_packets_since_last_loss_update_ < kLimitNumPackets) return;

  has_decreased_since_last_fraction_loss_ = false;
  const int64_t lost_q8 = static_cast<int64_t>(lost_packets_since_last_loss_update_) << 8;
  last_fraction_loss_ = static_cast<uint8_t>(
      std::min<int64_t>(lost_q8 / expected_packets_since_last_loss_update_, 255));

  if (loss_history_.size() >= kLossHistorySize) loss_history_.pop_front();
  const float fraction = static_cast<float>(last_fraction_loss_) / 256.0f;
  loss_history_.push_back(fraction);
  float sum = 0;
  for (float v : loss_history_) sum += v;
  mean_loss_ = sum / static_cast<float>(loss_history_.size());
  if (std::fabs(fraction - mean_loss_) > 0.15f) {
    // A jump in loss: forget the old level quickly.
    while (loss_history_.size() > kLossHistoryKeptOnJump) loss_history_.pop_front();
  }
  lost_packets_since_last_loss_update_ = 0;
  expected_packets_since_last_loss_update_ = 0;
  last_loss_packet_report_ = at_time;
  UpdateEstimate(at_time);
}

bool SendSideBandwidthEstimation::InStartPhase(int64_t at_time) const {
  return !IsFiniteValue(first_report_time_) ||
         SaturatedSub(at_time, first_report_time_) < kStartPhaseUs;
}

void SendSideBandwidthEstimation::UpdateEstimate(int64_t at_time) {
  if (last_fraction_loss_ == 0 && InStartPhase(at_time)) {
    const int64_t next = std::max({current_bitrate_, receiver_limit_, delay_based_limit_});
    if (next != current_bitrate_) {
      min_bitrate_history_.clear();
      min_bitrate_history_.emplace_back(at_time, current_bitrate_);
      CapBitrateToThresholds(at_time, next);
      return;
    }
  }
  UpdateMinHistory(at_time);
  if (!IsFiniteValue(last_loss_packet_report_)) {
    CapBitrateToThresholds(at_time, current_bitrate_);
    return;
  }
  int64_t next = current_bitrate_;
  if (SaturatedSub(at_time, last_loss_packet_report_) < kLossReportTimeoutUs) {
    const float excess_loss = static_cast<float>(last_fraction_loss_) / 256.0f - mean_loss_;
    if (current_bitrate_ < bitrate_threshold_ || excess_loss <= low_loss_threshold_) {
      const double oldest = static_cast<double>(min_bitrate_history_.front().second);
      next = static_cast<int64_t>(std::min(oldest * 1.08 + 0.5, 9.2e18)) + 1000;
    } else if (current_bitrate_ > bitrate_threshold_ && excess_loss > high_loss_threshold_ &&
               !has_decreased_since_last_fraction_loss_ &&
               (!IsFiniteValue(time_last_decrease_) ||
                SaturatedSub(at_time, time_last_decrease_) >=
                    SaturatedAdd(last_round_trip_time_, kDecreaseGuardUs))) {
      time_last_decrease_ = at_time;
      next = static_cast<int64_t>(static_cast<double>(current_bitrate_) *
                                  static_cast<double>(512 - last_fraction_loss_) / 512.0);
      has_decreased_since_last_fraction_loss_ = true;
    }
  }
  CapBitrateToThresholds(at_time, next);
}

void SendSideBandwidthEstimation::UpdateMinHistory(int64_t at_time) {
  while (!min_bitrate_history_.empty() &&
         SaturatedSub(at_time, min_bitrate_history_.front().first) > kMinHistoryAgeUs) {
    min_bitrate_history_.pop_front();
  }
  while (!min_bitrate_history_.empty() && min_bitrate_history_.back().second >= current_bitrate_) {
    min_bitrate_history_.pop_back();
  }
  min_bitrate_history_.emplace_back(at_time, current_bitrate_);
}

void SendSideBandwidthEstimation::CapBitrateToThresholds(int64_t at_time, int64_t bitrate) {
  if (receiver_limit_ > 0 && bitrate > receiver_limit_) bitrate = receiver_limit_;
  if (delay_based_limit_ > 0 && bitrate > delay_based_limit_) bitrate = delay_based_limit_;
  if (bitrate > max_bitrate_configured_) bitrate = max_bitrate_configured_;
  if (bitrate < min_bitrate_configured_) {
    if (!IsFiniteValue(last_low_bitrate_log_) ||
        SaturatedSub(at_time, last_low_bitrate_log_) > kLowBitrateLogPeriodUs) {
      ZORVAT_LOG(kTransportLogWarning)
          << "Estimated available bandwidth " << static_cast<long long>(bitrate)
          << "bps is below configured min bitrate "
          << static_cast<long long>(min_bitrate_configured_) << "bps.";
      last_low_bitrate_log_ = at_time;
      ++low_bitrate_warnings_;
    }
    bitrate = min_bitrate_configured_;
  }
  current_bitrate_ = bitrate;
}

}  // namespace zorvat
}  // namespace qovix
