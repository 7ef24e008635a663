#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/delay_based_bwe.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int64_t kStreamTimeOutMs = 2000;
// Feedbacks in a row without any known send time before the estimate backs
// off.
constexpr int kMaxConsecutiveFailedLookups = 5;
constexpr int kDefaultTrendlineWindowSize = 20;
constexpr int kBweTypeSendSideTransportSeqNum = 3;
constexpr int kBweTypesBoundary = 4;

const char kWindowSizeTrial[] = "WebRTC-BweWindowSizeInPackets";

int ReadTrendlineWindowSize() {
  if (!field_trial::IsEnabled(kWindowSizeTrial)) return kDefaultTrendlineWindowSize;
  const std::string value = field_trial::FindFullName(kWindowSizeTrial);
  size_t window_size = 0;
  if (sscanf(value.c_str(), "Enabled-%zu", &window_size) == 1) {
    if (window_size > 1) return static_cast<int>(std::min<size_t>(window_size, 1000));
    RTC_LOG(LS_WARNING) << "Window size must be greater than 1.";
  }
  RTC_LOG(LS_WARNING) << "Failed to parse parameters for BweTrendlineFilter experiment from "
                         "field trial string. Using default.";
  return kDefaultTrendlineWindowSize;
}

}  // namespace

DelayBasedBwe::DelayBasedBwe(RtcEventLog* event_log)
    : event_log_(event_log),
      probe_bitrate_estimator_(event_log),
      trendline_window_size_(ReadTrendlineWindowSize()) {
  RTC_LOG(LS_INFO) << "Using Trendline filter for delay change estimation with window size "
                   << trendline_window_size_;
  delay_detector_ = std::make_unique<TrendlineEstimator>(
      trendline_window_size_, trendline_smoothing_coeff_, trendline_threshold_gain_);
}

DelayBasedBwe::~DelayBasedBwe() = default;

DelayBasedBwe::Result DelayBasedBwe::IncomingPacketFeedbackVector(
    const std::vector<PacketFeedback>& packet_feedback_vector,
    absl::optional<uint32_t> acked_bitrate_bps, int64_t at_time_ms) {
  if (packet_feedback_vector.empty()) {
    RTC_LOG(LS_WARNING) << "Very late feedback received.";
    return Result();
  }
  if (!uma_recorded_) {
    static std::atomic<metrics::RtcHistogram*> types{nullptr};
    metrics::HistogramAddEnumeration(&types, "WebRTC.BWE.Types", kBweTypesBoundary,
                                     kBweTypeSendSideTransportSeqNum);
    uma_recorded_ = true;
  }
  bool delayed_feedback = true;
  bool underuse_ended = false;
  BandwidthUsage prev_detector_state = delay_detector_->State();
  for (const PacketFeedback& packet_feedback : packet_feedback_vector) {
    if (packet_feedback.send_time_ms < 0) continue;
    delayed_feedback = false;
    IncomingPacketFeedback(packet_feedback, at_time_ms);
    if (prev_detector_state == BandwidthUsage::kBwUnderusing &&
        delay_detector_->State() == BandwidthUsage::kBwNormal) {
      underuse_ended = true;
    }
    prev_detector_state = delay_detector_->State();
  }

  if (delayed_feedback) {
    ++consecutive_delayed_feedbacks_;
    if (consecutive_delayed_feedbacks_ >= kMaxConsecutiveFailedLookups) {
      consecutive_delayed_feedbacks_ = 0;
      rate_control_.SetEstimate(static_cast<int>(rate_control_.LatestEstimate() / 2),
                                packet_feedback_vector.back().arrival_time_ms);
      RTC_LOG(LS_WARNING) << "Long feedback delay detected, reducing BWE to "
                          << rate_control_.LatestEstimate();
      Result result;
      result.updated = true;
      result.probe = false;
      result.target_bitrate_bps = rate_control_.LatestEstimate();
      return result;
    }
    return Result();
  }
  consecutive_delayed_feedbacks_ = 0;
  return MaybeUpdateEstimate(acked_bitrate_bps, underuse_ended, at_time_ms);
}

void DelayBasedBwe::IncomingPacketFeedback(const PacketFeedback& packet_feedback,
                                           int64_t at_time_ms) {
  // Long silence: the grouping and the trend start over; the rate controller
  // and the probe results stay.
  if (last_seen_packet_ms_ == -1 || at_time_ms - last_seen_packet_ms_ > kStreamTimeOutMs) {
    inter_arrival_ =
        std::make_unique<InterArrival>(kAbsSendTimeGroupLengthTicks, kAbsSendTimeTicksToMs, true);
    delay_detector_ = std::make_unique<TrendlineEstimator>(
        trendline_window_size_, trendline_smoothing_coeff_, trendline_threshold_gain_);
  }
  last_seen_packet_ms_ = at_time_ms;

  // The send time as a 24-bit absolute send time shifted to the top of the
  // word, so the grouping wraps as it does for that extension.
  const uint32_t send_time_24bits = static_cast<uint32_t>(
      ((static_cast<uint64_t>(packet_feedback.send_time_ms) << kAbsSendTimeFraction) + 500) / 1000);
  const uint32_t timestamp = send_time_24bits << kAbsSendTimeInterArrivalUpshift;

  uint32_t ts_delta = 0;
  int64_t t_delta = 0;
  int size_delta = 0;
  if (inter_arrival_->ComputeDeltas(timestamp, packet_feedback.arrival_time_ms, at_time_ms,
                                    packet_feedback.payload_size, &ts_delta, &t_delta,
                                    &size_delta)) {
    const double ts_delta_ms = (1000.0 * ts_delta) / (1 << kInterArrivalShift);
    delay_detector_->Update(static_cast<double>(t_delta), ts_delta_ms,
                            packet_feedback.arrival_time_ms);
  }
  if (packet_feedback.pacing_info.probe_cluster_id != PacedPacketInfo::kNotAProbe) {
    probe_bitrate_estimator_.HandleProbeAndEstimateBitrate(packet_feedback);
  }
}

DelayBasedBwe::Result DelayBasedBwe::MaybeUpdateEstimate(absl::optional<uint32_t> acked_bitrate_bps,
                                                         bool underuse_ended, int64_t at_time_ms) {
  Result result;
  // Fetched (and so cleared) on every call: a probe result that arrives
  // during over-use is stale by the time the over-use ends.
  absl::optional<int> probe_bitrate_bps =
      probe_bitrate_estimator_.FetchAndResetLastEstimatedBitrate();
  if (delay_detector_->State() == BandwidthUsage::kBwOverusing) {
    if (acked_bitrate_bps && rate_control_.TimeToReduceFurther(at_time_ms, *acked_bitrate_bps)) {
      const RateControlInput input(BandwidthUsage::kBwOverusing, acked_bitrate_bps);
      result.target_bitrate_bps = rate_control_.Update(&input, at_time_ms);
      result.updated = rate_control_.ValidEstimate();
    } else if (!acked_bitrate_bps && rate_control_.ValidEstimate() &&
               rate_control_.InitialTimeToReduceFurther(at_time_ms)) {
      // No throughput measured yet: halve, as often as the initial back-off
      // interval allows.
      rate_control_.SetEstimate(static_cast<int>(rate_control_.LatestEstimate() / 2), at_time_ms);
      result.updated = true;
      result.probe = false;
      result.target_bitrate_bps = rate_control_.LatestEstimate();
    }
  } else if (probe_bitrate_bps) {
    result.probe = true;
    result.updated = true;
    result.target_bitrate_bps = static_cast<uint32_t>(*probe_bitrate_bps);
    rate_control_.SetEstimate(*probe_bitrate_bps, at_time_ms);
  } else {
    const RateControlInput input(delay_detector_->State(), acked_bitrate_bps);
    result.target_bitrate_bps = rate_control_.Update(&input, at_time_ms);
    result.updated = rate_control_.ValidEstimate();
    result.recovered_from_overuse = underuse_ended;
  }
  const BandwidthUsage detector_state = delay_detector_->State();
  if ((result.updated && prev_bitrate_ != result.target_bitrate_bps) ||
      detector_state != prev_state_) {
    const uint32_t bitrate_bps = result.updated ? result.target_bitrate_bps : prev_bitrate_;
    if (event_log_ != nullptr) {
      event_log_->Log(std::make_unique<DelayBasedEstimateEvent>(
          static_cast<int32_t>(bitrate_bps), static_cast<int32_t>(detector_state)));
    }
    prev_bitrate_ = bitrate_bps;
    prev_state_ = detector_state;
  }
  return result;
}

void DelayBasedBwe::OnRttUpdate(int64_t avg_rtt_ms) { rate_control_.SetRtt(avg_rtt_ms); }

void DelayBasedBwe::SetStartBitrate(int start_bitrate_bps) {
  RTC_LOG(LS_INFO) << "BWE Setting start bitrate to: " << start_bitrate_bps;
  rate_control_.SetStartBitrate(start_bitrate_bps);
}

void DelayBasedBwe::SetMinBitrate(int min_bitrate_bps) {
  rate_control_.SetMinBitrate(min_bitrate_bps);
}

int64_t DelayBasedBwe::GetExpectedBwePeriodMs() const {
  return rate_control_.GetExpectedBandwidthPeriodMs();
}

}  // namespace webrtc
