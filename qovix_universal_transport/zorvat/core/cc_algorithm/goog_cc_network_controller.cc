#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_network_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kMinBitrate = 10000;
constexpr int64_t kOneSecondUs = 1000000;
constexpr int64_t kMinCongestionWindow = 3000;
constexpr int32_t kMinExpectedForLossRatio = 20;

// Rates handed to the 32-bit delay-based estimator; none (negative) is no
// limit.
uint32_t ToRate32(int64_t bps) {
  if (bps < 0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::min<int64_t>(bps, std::numeric_limits<uint32_t>::max()));
}

int64_t RoundToInt64(double v) {
  if (!(v > -9.2e18)) return v != v ? 0 : kMinusInfinity + 1;
  if (v >= 9.2e18) return kPlusInfinity - 1;
  return static_cast<int64_t>(std::llround(v));
}

struct ClampedConstraints {
  int64_t min;
  int64_t max;
  int64_t start;
};

// An infinite minimum counts as 0, an infinite maximum as none (-1) and an
// infinite start as `no_start`.
ClampedConstraints Clamp(const TargetRateConstraints& constraints,
                         const std::optional<int64_t>& starting_rate, bool derive_start) {
  ClampedConstraints c{0, -1, 0};
  if (constraints.min_rate.has_value() && IsFiniteValue(*constraints.min_rate)) {
    c.min = *constraints.min_rate;
  }
  if (constraints.max_rate.has_value() && IsFiniteValue(*constraints.max_rate)) {
    c.max = *constraints.max_rate;
  }
  if (starting_rate.has_value()) {
    c.start = IsFiniteValue(*starting_rate) ? *starting_rate : (derive_start ? 0 : -1);
  } else {
    c.start = derive_start
                  ? static_cast<int64_t>(0.3 * static_cast<double>(std::max<int64_t>(c.max, 0)))
                  : -1;
  }
  c.min = std::max(c.min, kMinBitrate);
  if (c.max > 0) c.max = std::max(c.max, c.min);
  if (c.start > 0) c.start = std::max(c.start, c.min);
  return c;
}

}  // namespace

GoogCcNetworkController::GoogCcNetworkController(const NetworkControllerConfig& config,
                                                 bool packet_feedback_only)
    : packet_feedback_only_(packet_feedback_only),
      bandwidth_estimation_(std::make_unique<SendSideBandwidthEstimation>()),
      delay_based_bwe_(std::make_unique<DelayBasedBwe>()),
      acknowledged_bitrate_estimator_(std::make_unique<AcknowledgedBitrateEstimator>()),
      initial_config_(config),
      // Read only when present: a missing (or infinite) start rate starts
      // from the sender's own initial rate.
      last_bandwidth_(config.constraints.starting_rate.has_value() &&
                              IsFiniteValue(*config.constraints.starting_rate)
                          ? *config.constraints.starting_rate
                          : kDefaultStartRate),
      pacing_factor_(config.stream_based_config.pacing_factor.value_or(2.5)),
      min_total_allocated_bitrate_(config.stream_based_config.min_pacing_rate.value_or(0)),
      max_padding_rate_(config.stream_based_config.max_padding_rate.value_or(0)) {
  delay_based_bwe_->SetMinBitrate(static_cast<uint32_t>(kMinBitrate));
}

GoogCcNetworkController::~GoogCcNetworkController() {
  acknowledged_bitrate_estimator_.reset();
  delay_based_bwe_.reset();
  bandwidth_estimation_.reset();
}

NetworkControlUpdate GoogCcNetworkController::OnNetworkAvailability(
    const NetworkAvailability& /*msg*/) {
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnNetworkRouteChange(const NetworkRouteChange& msg) {
  const ClampedConstraints c = Clamp(msg.constraints, msg.constraints.starting_rate, false);
  bandwidth_estimation_ = std::make_unique<SendSideBandwidthEstimation>();
  bandwidth_estimation_->SetBitrates(msg.constraints.starting_rate, c.min,
                                     msg.constraints.max_rate.value_or(kPlusInfinity), msg.at_time);
  delay_based_bwe_ = std::make_unique<DelayBasedBwe>();
  acknowledged_bitrate_estimator_ = std::make_unique<AcknowledgedBitrateEstimator>();
  delay_based_bwe_->SetMinBitrate(ToRate32(c.min));
  delay_based_bwe_->SetMaxBitrate(ToRate32(c.max));
  // Without a start rate (-1) the fresh estimator keeps its own; taken as
  // unsigned, -1 would start it at 4 Gbit/s.
  if (c.start >= 1) delay_based_bwe_->SetStartBitrate(ToRate32(c.start));
  NetworkControlUpdate update;
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnProcessInterval(const ProcessInterval& msg) {
  NetworkControlUpdate update;
  if (initial_config_.has_value()) {
    ResetConstraints(initial_config_->constraints, initial_config_->constraints.starting_rate);
    update.pacer_config = GetPacingRates(msg.at_time);
    initial_config_.reset();
  }
  bandwidth_estimation_->UpdateEstimate(msg.at_time);
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnRemoteBitrateReport(
    const RemoteBitrateReport& msg) {
  if (packet_feedback_only_) {
    ZORVAT_LOG(kTransportLogFatal) << "Received REMB for packet feedback only GoogCC";
    return NetworkControlUpdate();
  }
  bandwidth_estimation_->UpdateReceiverEstimate(msg.receive_time, msg.bandwidth);
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnRoundTripTimeUpdate(
    const RoundTripTimeUpdate& msg) {
  if (packet_feedback_only_) return NetworkControlUpdate();
  if (msg.smoothed) {
    delay_based_bwe_->OnRttUpdate(UsToMs(msg.round_trip_time));
  } else {
    bandwidth_estimation_->UpdateRtt(msg.round_trip_time);
  }
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnSentPacket(const SentPacket& /*msg*/) {
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnStreamsConfig(const StreamsConfig& msg) {
  NetworkControlUpdate update;
  bool changed = false;
  if (msg.pacing_factor.has_value() && *msg.pacing_factor != pacing_factor_) {
    pacing_factor_ = *msg.pacing_factor;
    changed = true;
  }
  if (msg.min_pacing_rate.has_value() && *msg.min_pacing_rate != min_total_allocated_bitrate_) {
    min_total_allocated_bitrate_ = *msg.min_pacing_rate;
    changed = true;
  }
  if (msg.max_padding_rate.has_value() && *msg.max_padding_rate != max_padding_rate_) {
    max_padding_rate_ = *msg.max_padding_rate;
    changed = true;
  }
  acknowledged_bitrate_estimator_->SetOffset(static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(msg.extra_value, std::numeric_limits<int32_t>::min()),
                        std::numeric_limits<int32_t>::max())));
  if (changed) update.pacer_config = GetPacingRates(msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnTargetRateConstraints(
    const TargetRateConstraints& msg) {
  NetworkControlUpdate update;
  if (initial_config_.has_value()) {
    initial_config_->constraints = msg;
    return update;
  }
  ResetConstraints(msg, msg.starting_rate);
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnTransportLossReport(
    const TransportLossReport& msg) {
  if (packet_feedback_only_) return NetworkControlUpdate();
  bandwidth_estimation_->UpdatePacketsLost(
      msg.packets_lost_delta, SaturatedAdd(msg.packets_lost_delta, msg.packets_received_delta),
      msg.receive_time);
  return NetworkControlUpdate();
}

void GoogCcNetworkController::ResetConstraints(const TargetRateConstraints& constraints,
                                               const std::optional<int64_t>& starting_rate) {
  const ClampedConstraints c = Clamp(constraints, starting_rate, true);
  bandwidth_estimation_->SetBitrates(
      starting_rate, c.min, constraints.max_rate.value_or(kPlusInfinity), constraints.at_time);
  delay_based_bwe_->SetMinBitrate(ToRate32(c.min));
  delay_based_bwe_->SetMaxBitrate(ToRate32(c.max));
  if (c.start >= 1 && last_bandwidth_ < c.start) {
    delay_based_bwe_->SetStartBitrate(ToRate32(c.start));
  }
}

PacerConfig GoogCcNetworkController::GetPacingRates(int64_t at_time) const {
  const double base = static_cast<double>(std::max(min_total_allocated_bitrate_, last_bandwidth_));
  const int64_t pacing_rate = std::max<int64_t>(RoundToInt64(pacing_factor_ * base), 0);
  const int64_t padding_rate = std::max<int64_t>(std::min(max_padding_rate_, last_bandwidth_), 0);
  PacerConfig config;
  config.at_time = at_time;
  config.time_window = kOneSecondUs;
  config.data_window = BytesOver(pacing_rate, kOneSecondUs);
  config.pad_window = BytesOver(padding_rate, kOneSecondUs);
  return config;
}

void GoogCcNetworkController::MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update,
                                                           int64_t at_time) {
  int32_t bitrate = 0;
  uint8_t fraction_loss = 0;
  int64_t rtt_ms = 0;
  bandwidth_estimation_->CurrentEstimate(&bitrate, &fraction_loss, &rtt_ms);
  bitrate =
      std::max<int32_t>(bitrate, static_cast<int32_t>(bandwidth_estimation_->GetMinBitrate()));
  if (bitrate == last_estimated_bitrate_bps_ && fraction_loss == last_estimated_fraction_loss_ &&
      rtt_ms == last_estimated_rtt_ms_) {
    return;
  }
  last_estimated_bitrate_bps_ = bitrate;
  last_estimated_fraction_loss_ = fraction_loss;
  last_estimated_rtt_ms_ = rtt_ms;
  last_bandwidth_ = bitrate;

  TargetTransferRate target;
  target.at_time = at_time;
  target.network_estimate.at_time = at_time;
  target.network_estimate.bandwidth = bitrate;
  target.network_estimate.round_trip_time = SaturatedMul(rtt_ms, 1000);
  target.network_estimate.bwe_period =
      SaturatedMul(delay_based_bwe_->GetExpectedBwePeriodMs(), 1000);
  target.network_estimate.loss_rate_ratio = static_cast<float>(fraction_loss) / 255.0f;
  target.target_rate = bitrate;
  update->target_rate = target;
  update->pacer_config = GetPacingRates(at_time);
}

NetworkControlUpdate GoogCcNetworkController::OnTransportPacketsFeedback(
    const TransportPacketsFeedback& report) {
  NetworkControlUpdate update;
  int64_t max_recv_time = kMinusInfinity;
  for (const PacketResult& r : report.results) {
    if (r.sent_info.has_value() && IsFiniteValue(r.receive_time)) {
      max_recv_time = std::max(max_recv_time, r.receive_time);
    }
  }
  int64_t min_propagation_rtt = kPlusInfinity;
  for (const PacketResult& r : report.results) {
    if (!r.sent_info.has_value() || !IsFiniteValue(r.receive_time)) continue;
    const int64_t feedback_rtt = SaturatedSub(report.feedback_time, r.sent_info->send_time);
    const int64_t pending_time = SaturatedSub(r.receive_time, max_recv_time);
    min_propagation_rtt = std::min(min_propagation_rtt, SaturatedSub(feedback_rtt, pending_time));
  }
  const bool rtt_sample = IsFiniteValue(min_propagation_rtt);
  if (rtt_sample) {
    feedback_max_rtts_.push_back(UsToMs(min_propagation_rtt));
    if (feedback_max_rtts_.size() > kMaxFeedbackRtts) feedback_max_rtts_.pop_front();
  }

  if (packet_feedback_only_) {
    if (!feedback_max_rtts_.empty()) {
      int64_t sum = 0;
      for (int64_t rtt : feedback_max_rtts_) sum = SaturatedAdd(sum, rtt);
      delay_based_bwe_->OnRttUpdate(sum / static_cast<int64_t>(feedback_max_rtts_.size()));
    }
    if (rtt_sample) bandwidth_estimation_->UpdateRtt(min_propagation_rtt);

    int64_t lost = 0;
    for (const PacketResult& r : report.results) {
      if (!IsFiniteValue(r.receive_time)) ++lost;
    }
    const int64_t expected = static_cast<int64_t>(expected_packets_since_last_loss_update_) +
                             static_cast<int64_t>(report.results.size());
    lost = std::max<int64_t>(
        lost_packets_since_last_loss_update_ + lost - report.unknown_receive_count, 0);
    expected_packets_since_last_loss_update_ =
        static_cast<int32_t>(std::min<int64_t>(expected, std::numeric_limits<int32_t>::max()));
    lost_packets_since_last_loss_update_ =
        static_cast<int32_t>(std::min<int64_t>(lost, std::numeric_limits<int32_t>::max()));

    if (report.feedback_time > next_loss_update_) {
      next_loss_update_ = SaturatedAdd(report.feedback_time, kOneSecondUs);
      bandwidth_estimation_->UpdatePacketsLost(lost_packets_since_last_loss_update_,
                                               expected_packets_since_last_loss_update_,
                                               report.feedback_time);
      if (expected_packets_since_last_loss_update_ > kMinExpectedForLossRatio) {
        delay_based_bwe_->SetLossRatio(
            static_cast<float>(lost_packets_since_last_loss_update_) /
            static_cast<float>(expected_packets_since_last_loss_update_));
      }
      lost_packets_since_last_loss_update_ = 0;
      expected_packets_since_last_loss_update_ = 0;
    }
  }

  const int64_t feedback_ms = UsToMs(report.feedback_time);
  feedback_scratch_.clear();
  feedback_scratch_.reserve(report.results.size());
  for (const PacketResult& r : report.results) {
    if (!IsFiniteValue(r.receive_time)) continue;
    PacketFeedback packet(UsToMs(r.receive_time), 0);
    packet.creation_time = feedback_ms;
    if (r.sent_info.has_value()) {
      packet.send_time = UsToMs(r.sent_info->send_time);
      packet.payload_size = static_cast<uint32_t>(
          std::min<int64_t>(std::max<int64_t>(r.sent_info->size, 0), 0xFFFFFFFF));
      packet.pacing_info = r.sent_info->pacing_info;
    }
    feedback_scratch_.push_back(packet);
  }
  acknowledged_bitrate_estimator_->IncomingPacketFeedbackVector(feedback_scratch_);
  const std::optional<int32_t> acked = acknowledged_bitrate_estimator_->bitrate();
  std::optional<uint32_t> acked_bps;
  if (acked.has_value()) acked_bps = static_cast<uint32_t>(std::max<int32_t>(*acked, 0));
  const DelayBasedBwe::Result result =
      delay_based_bwe_->IncomingPacketFeedbackVector(feedback_scratch_, acked_bps, feedback_ms);
  if (result.updated) {
    bandwidth_estimation_->UpdateDelayBasedEstimate(report.feedback_time,
                                                    result.target_bitrate_bps);
    MaybeTriggerOnNetworkChanged(&update, report.feedback_time);
  }
  if (delay_based_bwe_->IsBelowDelayFloor()) bandwidth_estimation_->RestartStartPhase();

  if (congestion_window_enabled_ && rtt_sample) {
    const int64_t min_rtt_ms =
        *std::min_element(feedback_max_rtts_.begin(), feedback_max_rtts_.end());
    const int64_t time_window_ms = SaturatedAdd(min_rtt_ms, accepted_queue_ms_);
    const int64_t data_window = BytesOver(last_bandwidth_, SaturatedMul(time_window_ms, 1000));
    if (!current_data_window_.has_value()) {
      current_data_window_ = std::max(kMinCongestionWindow, data_window);
    } else {
      const int64_t sum = SaturatedAdd(data_window, *current_data_window_);
      current_data_window_ = sum < 2 * kMinCongestionWindow + 2 ? kMinCongestionWindow : sum / 2;
    }
  }
  if (current_data_window_.has_value()) update.congestion_window = current_data_window_;
  return update;
}

}  // namespace zorvat
}  // namespace qovix
