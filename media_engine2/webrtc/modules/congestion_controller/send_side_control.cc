#include "media_engine2/webrtc/modules/congestion_controller/send_side_control.h"

#include <algorithm>
#include <cmath>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int64_t kPushbackStartQueueMs = 50;
constexpr uint32_t kMinPushbackRateBps = 50000;
constexpr int64_t kMaxQueueWithoutPushbackMs = 2000;

bool PacerPushbackExperiment() {
  if (field_trial::IsEnabled("WebRTC-PacerPushbackExperiment")) return true;
  return !field_trial::IsDisabled("WebRTC-PacerPushbackExperiment") &&
         IsRuntimeFeatureEnabled("WebRtcDualStreamMode");
}

}  // namespace

SendSideControlHandler::SendSideControlHandler(NetworkChangedObserver* observer)
    : observer_(observer), pacer_pushback_experiment_(PacerPushbackExperiment()) {
  if (field_trial::IsEnabled("WebRTC-CongestionWindowPushback") &&
      field_trial::IsEnabled("WebRTC-CwndExperiment")) {
    pushback_ = std::make_unique<CongestionWindowPushbackController>();
  }
}

void SendSideControlHandler::SetTargetRate(const TargetTransferRate& target) {
  last_target_ = target;
  OnNetworkInvalidation();
}

void SendSideControlHandler::SetNetworkAvailability(bool available) {
  network_available_ = available;
  OnNetworkInvalidation();
}

void SendSideControlHandler::SetPacerQueue(int64_t expected_queue_ms) {
  pacer_expected_queue_ms_ = expected_queue_ms;
  OnNetworkInvalidation();
}

void SendSideControlHandler::SetCongestionWindow(int64_t window_bytes) {
  if (pushback_) pushback_->SetDataWindow(window_bytes);
}

void SendSideControlHandler::SetOutstandingData(int64_t bytes) {
  if (pushback_) pushback_->UpdateOutstandingData(bytes);
  OnNetworkInvalidation();
}

void SendSideControlHandler::OnNetworkInvalidation() {
  if (!last_target_) return;
  const TargetTransferRate& t = *last_target_;
  const uint32_t target = static_cast<uint32_t>(std::max<int64_t>(0, t.target_rate));
  const double loss = std::min(255.0, std::max(0.0, t.network_estimate.loss_rate_ratio * 255.0));
  const uint8_t fraction_loss = static_cast<uint8_t>(loss);
  const int64_t rtt_ms = t.network_estimate.round_trip_time / 1000;
  const int64_t probing_interval_ms = t.network_estimate.bwe_period / 1000;

  uint32_t rate = 0;
  if (network_available_) {
    if (pushback_) {
      rate = pushback_->UpdateTargetBitrate(target);
    } else if (pacer_pushback_experiment_) {
      const int64_t queue = pacer_expected_queue_ms_;
      if (queue == 0) {
        encoding_rate_ratio_ = 1.0;
      } else if (queue > kPushbackStartQueueMs) {
        encoding_rate_ratio_ = std::max(
            0.0, std::min(encoding_rate_ratio_, 1.0 - static_cast<double>(queue) / 1000.0));
      }
      rate = static_cast<uint32_t>(target * encoding_rate_ratio_);
      if (rate < kMinPushbackRateBps) rate = 0;
    } else {
      rate = pacer_expected_queue_ms_ > kMaxQueueWithoutPushbackMs ? 0 : target;
    }
  }

  const bool changed =
      rate != last_reported_target_bps_ ||
      (rate != 0 && (fraction_loss != last_reported_loss_ || rtt_ms != last_reported_rtt_ms_ ||
                     probing_interval_ms != last_reported_probing_interval_ms_));
  if (!changed) return;
  if (rate == 0 || last_reported_target_bps_ == 0) {
    RTC_LOG(LS_INFO) << "Bitrate estimate state changed, BWE: " << rate << " bps.";
  }
  last_reported_target_bps_ = rate;
  last_reported_loss_ = fraction_loss;
  last_reported_rtt_ms_ = rtt_ms;
  last_reported_probing_interval_ms_ = probing_interval_ms;
  if (observer_ != nullptr) {
    observer_->OnNetworkChanged(rate, fraction_loss, rtt_ms, probing_interval_ms);
  }
}

absl::optional<ReceiverReportLossCounter::Delta> ReceiverReportLossCounter::OnReport(
    const ReportBlockList& blocks) {
  int64_t packets = 0;
  int64_t lost = 0;
  for (const RtcpReportBlock& block : blocks) {
    const auto it = last_blocks_.find(block.source_ssrc);
    if (it != last_blocks_.end()) {
      const int64_t packets_delta = static_cast<int64_t>(block.extended_highest_sequence_number) -
                                    it->second.extended_highest_sequence_number;
      // Sequence numbers going backwards would count negative packets.
      if (packets_delta >= 0) {
        packets += packets_delta;
        lost += int64_t{block.packets_lost} - it->second.cumulative_lost;
      }
    }
    last_blocks_[block.source_ssrc] = {block.packets_lost, block.extended_highest_sequence_number};
  }
  if (packets == 0 || lost >= packets) return absl::nullopt;
  Delta delta;
  delta.packets_lost = lost;
  delta.packets_received = packets - lost;
  return delta;
}

}  // namespace webrtc
