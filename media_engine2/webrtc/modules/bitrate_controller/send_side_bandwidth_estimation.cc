#include "media_engine2/webrtc/modules/bitrate_controller/send_side_bandwidth_estimation.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int64_t kBweIncreaseIntervalMs = 1000;
constexpr int64_t kBweDecreaseIntervalMs = 300;
constexpr int64_t kStartPhaseMs = 2000;
constexpr int64_t kBweConverganceTimeMs = 20000;
constexpr int kLimitNumPackets = 20;
constexpr int kDefaultMaxBitrateBps = 1000000000;
constexpr int64_t kLowBitrateLogPeriodMs = 10000;
constexpr int64_t kRtcEventLogPeriodMs = 5000;
// Expected interval between feedback reports; 1.2 intervals without one and
// the loss fraction is stale, 3 intervals and the feedback timed out.
constexpr int64_t kFeedbackIntervalMs = 5000;
constexpr int64_t kFeedbackTimeoutIntervals = 3;
constexpr int64_t kTimeoutIntervalMs = 1000;

constexpr float kDefaultLowLossThreshold = 0.02f;
constexpr float kDefaultHighLossThreshold = 0.7f;
constexpr int kDefaultBitrateThresholdKbps = 0;

struct UmaRampUpMetric {
  const char* metric_name;
  int bitrate_kbps;
};

const UmaRampUpMetric kUmaRampupMetrics[] = {{"WebRTC.BWE.RampUpTimeTo500kbpsInMs", 500},
                                             {"WebRTC.BWE.RampUpTimeTo1000kbpsInMs", 1000},
                                             {"WebRTC.BWE.RampUpTimeTo2000kbpsInMs", 2000}};
constexpr size_t kNumUmaRampupMetrics = sizeof(kUmaRampupMetrics) / sizeof(kUmaRampupMetrics[0]);

const char kBweLossExperiment[] = "WebRTC-BweLossExperiment";

// Reads "Enabled-<low>,<high>,<kbps>". Values that break the ranges are
// refused with their reason and the defaults stay.
bool ReadBweLossExperimentParameters(float* low_loss_threshold, float* high_loss_threshold,
                                     uint32_t* bitrate_threshold_kbps) {
  const std::string experiment_string = field_trial::FindFullName(kBweLossExperiment);
  const int parsed_values = sscanf(experiment_string.c_str(), "Enabled-%f,%f,%u",
                                   low_loss_threshold, high_loss_threshold, bitrate_threshold_kbps);
  if (parsed_values == 3) {
    if (!(*low_loss_threshold > 0.0f) || !(*high_loss_threshold > 0.0f)) {
      RTC_LOG(LS_WARNING) << "Loss threshold must be greater than 0.";
    } else if (*low_loss_threshold > 1.0f || *high_loss_threshold > 1.0f) {
      RTC_LOG(LS_WARNING) << "Loss threshold must be less than or equal to 1.";
    } else if (*low_loss_threshold > *high_loss_threshold) {
      RTC_LOG(LS_WARNING)
          << "The low loss threshold must be less than or equal to the high loss threshold.";
    } else if (*bitrate_threshold_kbps >= 2147483u) {
      RTC_LOG(LS_WARNING) << "Bitrate must be smaller enough to avoid overflows.";
    } else {
      return true;
    }
    RTC_LOG(LS_WARNING) << "BweLossExperiment parameters out of range. Using default.";
    return false;
  }
  RTC_LOG(LS_WARNING) << "Failed to parse parameters for BweLossExperiment experiment from field "
                         "trial string. Using default.";
  return false;
}

}  // namespace

SendSideBandwidthEstimation::SendSideBandwidthEstimation(RtcEventLog* event_log)
    : min_bitrate_configured_(GetMinBitrateBps()),
      max_bitrate_configured_(kDefaultMaxBitrateBps),
      event_log_(event_log),
      in_timeout_experiment_(field_trial::IsEnabled("WebRTC-FeedbackTimeout")),
      low_loss_threshold_(kDefaultLowLossThreshold),
      high_loss_threshold_(kDefaultHighLossThreshold),
      bitrate_threshold_bps_(1000 * kDefaultBitrateThresholdKbps) {
  if (field_trial::IsEnabled(kBweLossExperiment)) {
    float low = kDefaultLowLossThreshold;
    float high = kDefaultHighLossThreshold;
    uint32_t kbps = kDefaultBitrateThresholdKbps;
    if (ReadBweLossExperimentParameters(&low, &high, &kbps)) {
      RTC_LOG(LS_INFO) << "Enabled BweLossExperiment with parameters " << low << ", " << high
                       << ", " << kbps;
      low_loss_threshold_ = low;
      high_loss_threshold_ = high;
      bitrate_threshold_bps_ = kbps * 1000;
    }
  }
}

SendSideBandwidthEstimation::~SendSideBandwidthEstimation() = default;

void SendSideBandwidthEstimation::SetBitrates(int send_bitrate, int min_bitrate, int max_bitrate) {
  SetMinMaxBitrate(min_bitrate, max_bitrate);
  if (send_bitrate > 0) SetSendBitrate(send_bitrate);
}

void SendSideBandwidthEstimation::SetSendBitrate(int bitrate) {
  // A probe or a new start rate replaces what the delay-based estimate said.
  delay_based_bitrate_bps_ = 0;
  CapBitrateToThresholds(RealTimeClock()->TimeInMilliseconds(), static_cast<uint32_t>(bitrate));
  min_bitrate_history_.clear();
}

void SendSideBandwidthEstimation::SetMinMaxBitrate(int min_bitrate, int max_bitrate) {
  min_bitrate_configured_ = std::max(min_bitrate, GetMinBitrateBps());
  if (max_bitrate > 0) {
    max_bitrate_configured_ = std::max(min_bitrate_configured_, max_bitrate);
  } else {
    max_bitrate_configured_ = kDefaultMaxBitrateBps;
  }
}

void SendSideBandwidthEstimation::CurrentEstimate(int* bitrate, uint8_t* loss, int64_t* rtt) const {
  *bitrate = static_cast<int>(current_bitrate_bps_);
  *loss = last_fraction_loss_;
  *rtt = last_round_trip_time_ms_;
}

void SendSideBandwidthEstimation::UpdateReceiverEstimate(int64_t now_ms, uint32_t bandwidth) {
  // A sliding minimum over the last second.
  while (!receiver_estimate_history_.empty() &&
         now_ms - receiver_estimate_history_.front().first >= kBweIncreaseIntervalMs) {
    receiver_estimate_history_.pop_front();
  }
  while (!receiver_estimate_history_.empty() &&
         bandwidth <= receiver_estimate_history_.back().second) {
    receiver_estimate_history_.pop_back();
  }
  receiver_estimate_history_.emplace_back(now_ms, bandwidth);
  bwe_incoming_ = receiver_estimate_history_.front().second;
  RTC_LOG(LS_VERBOSE) << "debug bwe incoming " << bandwidth;
  CapBitrateToThresholds(now_ms, current_bitrate_bps_);
}

void SendSideBandwidthEstimation::UpdateDelayBasedEstimate(int64_t now_ms, uint32_t bitrate_bps) {
  delay_based_bitrate_bps_ = bitrate_bps;
  CapBitrateToThresholds(now_ms, current_bitrate_bps_);
}

void SendSideBandwidthEstimation::UpdatePacketsLost(int packets_lost, int number_of_packets,
                                                    int64_t now_ms) {
  last_feedback_ms_ = now_ms;
  if (first_report_time_ms_ == -1) first_report_time_ms_ = now_ms;

  if (number_of_packets > 0) {
    // Peer-reported counts: keep the sums in range.
    lost_packets_since_last_loss_update_ = static_cast<int>(std::min<int64_t>(
        int64_t{lost_packets_since_last_loss_update_} + std::max(packets_lost, 0), 1 << 30));
    expected_packets_since_last_loss_update_ = static_cast<int>(std::min<int64_t>(
        int64_t{expected_packets_since_last_loss_update_} + number_of_packets, 1 << 30));
    // Too few packets give too noisy a loss fraction.
    if (expected_packets_since_last_loss_update_ < kLimitNumPackets) return;

    has_decreased_since_last_fraction_loss_ = false;
    const int64_t lost_q8 = int64_t{lost_packets_since_last_loss_update_} << 8;
    last_fraction_loss_ = static_cast<uint8_t>(
        std::min<int64_t>(lost_q8 / expected_packets_since_last_loss_update_, 255));
    lost_packets_since_last_loss_update_ = 0;
    expected_packets_since_last_loss_update_ = 0;
    last_packet_report_ms_ = now_ms;
    UpdateEstimate(now_ms);
  }
  UpdateUmaStatsPacketsLost(now_ms, packets_lost);
}

void SendSideBandwidthEstimation::UpdateUmaStatsPacketsLost(int64_t now_ms, int packets_lost) {
  const int bitrate_kbps = static_cast<int>((current_bitrate_bps_ + 500) / 1000);
  for (size_t i = 0; i < kNumUmaRampupMetrics; ++i) {
    if (!rampup_uma_stats_updated_[i] && bitrate_kbps >= kUmaRampupMetrics[i].bitrate_kbps) {
      static std::atomic<metrics::RtcHistogram*> slots[kNumUmaRampupMetrics];
      metrics::HistogramAddCounts(&slots[i], kUmaRampupMetrics[i].metric_name, 1, 100000, 50,
                                  static_cast<int>(now_ms - first_report_time_ms_));
      rampup_uma_stats_updated_[i] = true;
    }
  }
  if (IsInStartPhase(now_ms)) {
    initially_lost_packets_ += packets_lost;
  } else if (uma_update_state_ == kNoUpdate) {
    uma_update_state_ = kFirstDone;
    bitrate_at_2_seconds_kbps_ = bitrate_kbps;
    static std::atomic<metrics::RtcHistogram*> lost{nullptr};
    static std::atomic<metrics::RtcHistogram*> initial{nullptr};
    metrics::HistogramAddCounts(&lost, "WebRTC.BWE.InitiallyLostPackets", 0, 100, 50,
                                initially_lost_packets_);
    metrics::HistogramAddCounts(&initial, "WebRTC.BWE.InitialBandwidthEstimate", 0, 2000, 50,
                                bitrate_at_2_seconds_kbps_);
  } else if (uma_update_state_ == kFirstDone &&
             now_ms - first_report_time_ms_ >= kBweConverganceTimeMs) {
    uma_update_state_ = kDone;
    const int bitrate_diff_kbps = std::max(bitrate_at_2_seconds_kbps_ - bitrate_kbps, 0);
    static std::atomic<metrics::RtcHistogram*> diff{nullptr};
    metrics::HistogramAddCounts(&diff, "WebRTC.BWE.InitialVsConvergedDiff", 0, 2000, 50,
                                bitrate_diff_kbps);
  }
}

void SendSideBandwidthEstimation::UpdateRtt(int64_t rtt_ms, int64_t now_ms) {
  if (rtt_ms > 0) last_round_trip_time_ms_ = rtt_ms;
  if (!IsInStartPhase(now_ms) && uma_rtt_state_ == kNoUpdate) {
    uma_rtt_state_ = kDone;
    static std::atomic<metrics::RtcHistogram*> initial_rtt{nullptr};
    metrics::HistogramAddCounts(&initial_rtt, "WebRTC.BWE.InitialRtt", 0, 2000, 50,
                                static_cast<int>(rtt_ms));
  }
}

void SendSideBandwidthEstimation::UpdateEstimate(int64_t now_ms) {
  uint32_t new_bitrate = current_bitrate_bps_;
  // Without loss in the start phase, follow the receiver and delay-based
  // estimates up at once.
  if (last_fraction_loss_ == 0 && IsInStartPhase(now_ms)) {
    new_bitrate = std::max(bwe_incoming_, new_bitrate);
    new_bitrate = std::max(delay_based_bitrate_bps_, new_bitrate);
    if (new_bitrate != current_bitrate_bps_) {
      min_bitrate_history_.clear();
      min_bitrate_history_.emplace_back(now_ms, current_bitrate_bps_);
      CapBitrateToThresholds(now_ms, new_bitrate);
      return;
    }
  }
  UpdateMinHistory(now_ms);
  if (last_packet_report_ms_ == -1) {
    CapBitrateToThresholds(now_ms, current_bitrate_bps_);
    return;
  }
  const int64_t time_since_packet_report_ms = now_ms - last_packet_report_ms_;
  const int64_t time_since_feedback_ms = now_ms - last_feedback_ms_;
  if (time_since_packet_report_ms < 1.2 * kFeedbackIntervalMs) {
    const float loss = last_fraction_loss_ / 256.0f;
    if (current_bitrate_bps_ < bitrate_threshold_bps_ || loss <= low_loss_threshold_) {
      // Low loss: grow 8 % a second over the smallest rate of the last
      // second, plus 1 kbps so that low rates still move.
      new_bitrate = static_cast<uint32_t>(min_bitrate_history_.front().second * 1.08 + 0.5);
      new_bitrate += 1000;
    } else if (current_bitrate_bps_ > bitrate_threshold_bps_) {
      if (loss <= high_loss_threshold_) {
        // Moderate loss: hold.
      } else if (!has_decreased_since_last_fraction_loss_ &&
                 now_ms - time_last_decrease_ms_ >=
                     kBweDecreaseIntervalMs + last_round_trip_time_ms_) {
        time_last_decrease_ms_ = now_ms;
        // new = current x (1 - 0.5 x loss), loss in 1/256.
        new_bitrate = static_cast<uint32_t>(
            (static_cast<double>(current_bitrate_bps_) * (512 - last_fraction_loss_)) / 512.0);
        has_decreased_since_last_fraction_loss_ = true;
      }
    }
  } else if (time_since_feedback_ms > kFeedbackTimeoutIntervals * kFeedbackIntervalMs &&
             (last_timeout_ms_ == -1 || now_ms - last_timeout_ms_ > kTimeoutIntervalMs)) {
    if (in_timeout_experiment_) {
      RTC_LOG(LS_WARNING) << "Feedback timed out (" << time_since_feedback_ms
                          << " ms), reducing bitrate.";
      new_bitrate = static_cast<uint32_t>(new_bitrate * 0.8);
      // The loss counters describe a time before the silence.
      lost_packets_since_last_loss_update_ = 0;
      expected_packets_since_last_loss_update_ = 0;
      last_timeout_ms_ = now_ms;
    }
  }
  CapBitrateToThresholds(now_ms, new_bitrate);
}

bool SendSideBandwidthEstimation::IsInStartPhase(int64_t now_ms) const {
  return first_report_time_ms_ == -1 || now_ms - first_report_time_ms_ < kStartPhaseMs;
}

void SendSideBandwidthEstimation::UpdateMinHistory(int64_t now_ms) {
  while (!min_bitrate_history_.empty() &&
         now_ms - min_bitrate_history_.front().first >= kBweIncreaseIntervalMs) {
    min_bitrate_history_.pop_front();
  }
  while (!min_bitrate_history_.empty() &&
         current_bitrate_bps_ <= min_bitrate_history_.back().second) {
    min_bitrate_history_.pop_back();
  }
  min_bitrate_history_.emplace_back(now_ms, current_bitrate_bps_);
}

void SendSideBandwidthEstimation::CapBitrateToThresholds(int64_t now_ms, uint32_t bitrate_bps) {
  // In this system a delay-based or receiver estimate replaces the
  // loss-based value rather than only capping it.
  if (delay_based_bitrate_bps_ > 0) {
    bitrate_bps = delay_based_bitrate_bps_;
  } else if (bwe_incoming_ > 0) {
    bitrate_bps = bwe_incoming_;
  }
  if (bitrate_bps > static_cast<uint32_t>(max_bitrate_configured_)) {
    bitrate_bps = static_cast<uint32_t>(max_bitrate_configured_);
  }
  if (bitrate_bps < static_cast<uint32_t>(min_bitrate_configured_)) {
    if (last_low_bitrate_log_ms_ == -1 ||
        now_ms - last_low_bitrate_log_ms_ > kLowBitrateLogPeriodMs) {
      RTC_LOG(LS_WARNING) << "Estimated available bandwidth " << bitrate_bps / 1000
                          << " kbps is below configured min bitrate "
                          << min_bitrate_configured_ / 1000 << " kbps.";
      last_low_bitrate_log_ms_ = now_ms;
    }
    bitrate_bps = static_cast<uint32_t>(min_bitrate_configured_);
  }
  if (bitrate_bps != current_bitrate_bps_ || last_fraction_loss_ != last_logged_fraction_loss_ ||
      now_ms - last_rtc_event_log_ms_ > kRtcEventLogPeriodMs) {
    if (event_log_ != nullptr) {
      event_log_->Log(std::make_unique<LossBasedEstimateEvent>(
          static_cast<int32_t>(bitrate_bps), last_fraction_loss_,
          expected_packets_since_last_loss_update_));
    }
    last_logged_fraction_loss_ = last_fraction_loss_;
    last_rtc_event_log_ms_ = now_ms;
  }
  current_bitrate_bps_ = bitrate_bps;
}

}  // namespace webrtc
