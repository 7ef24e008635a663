#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr int64_t kProcessIntervalUs = 25000;
constexpr size_t kMaxFeedbackRttWindow = 32;
constexpr int64_t kDefaultAcceptedQueueMs = 250;
constexpr int64_t kMinCwndBytes = 3000;

const char kCwndExperiment[] = "WebRTC-CwndExperiment";

// Reads the CWND experiment; false (and the default queue) when it is off or
// its value does not parse or is out of range.
bool ReadCwndExperiment(int64_t* accepted_queue_ms) {
  const std::string value = field_trial::FindFullName(kCwndExperiment);
  if (value.compare(0, 7, "Enabled") != 0) return false;
  long long queue_ms = 0;  // NOLINT(runtime/int): matches the %lld conversion
  if (sscanf(value.c_str(), "Enabled-%lld", &queue_ms) != 1) {
    RTC_LOG(LS_WARNING) << "Failed to parse parameters for CwndExperiment from field trial "
                           "string. Experiment disabled.";
    return false;
  }
  if (queue_ms < 0) {
    RTC_LOG(LS_WARNING) << "Accepted must be greater than or equal to 0.";
    return false;
  }
  *accepted_queue_ms = static_cast<int64_t>(queue_ms);
  return true;
}

int64_t UsToMsOrZero(int64_t us) { return IsInfinite(us) ? 0 : UsToMs(us); }

int ClampToInt(int64_t value) {
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(value, -2147483647 - 1), 2147483647));
}

}  // namespace

GoogCcNetworkController::GoogCcNetworkController(RtcEventLog* event_log,
                                                 NetworkControllerConfig config)
    : event_log_(event_log),
      probe_controller_(std::make_unique<ProbeController>()),
      bandwidth_estimation_(std::make_unique<SendSideBandwidthEstimation>(event_log_)),
      alr_detector_(std::make_unique<AlrDetector>(event_log_)),
      delay_based_bwe_(std::make_unique<DelayBasedBwe>(event_log_)),
      acknowledged_bitrate_estimator_(std::make_unique<AcknowledgedBitrateEstimator>()),
      initial_config_(config),
      last_bandwidth_(IsInfinite(config.starting_bandwidth) ? 0 : config.starting_bandwidth),
      pacing_(config.stream_based_config) {
  delay_based_bwe_->SetMinBitrate(GetMinBitrateBps());
  in_cwnd_experiment_ = ReadCwndExperiment(&accepted_queue_ms_);
  if (!in_cwnd_experiment_) accepted_queue_ms_ = kDefaultAcceptedQueueMs;
}

GoogCcNetworkController::~GoogCcNetworkController() = default;

NetworkControlUpdate GoogCcNetworkController::OnNetworkAvailability(NetworkAvailability msg) {
  NetworkControlUpdate update;
  update.probe_cluster_configs = probe_controller_->OnNetworkAvailability(msg);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnNetworkRouteChange(NetworkRouteChange msg) {
  // A new route: forget every loss and delay observation of the old one.
  bandwidth_estimation_ = std::make_unique<SendSideBandwidthEstimation>(event_log_);
  delay_based_bwe_ = std::make_unique<DelayBasedBwe>(event_log_);
  acknowledged_bitrate_estimator_ = std::make_unique<AcknowledgedBitrateEstimator>();
  probe_controller_->Reset(UsToMsOrZero(msg.at_time));
  NetworkControlUpdate update;
  update.probe_cluster_configs =
      UpdateBitrateConstraints(msg.constraints, msg.constraints.starting_rate);
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnProcessInterval(ProcessInterval msg) {
  NetworkControlUpdate update;
  const int64_t at_time_ms = UsToMsOrZero(msg.at_time);
  if (initial_config_) {
    absl::optional<int64_t> starting_rate;
    if (!IsInfinite(initial_config_->starting_bandwidth)) {
      starting_rate = initial_config_->starting_bandwidth;
    }
    TargetRateConstraints constraints = initial_config_->constraints;
    constraints.at_time = msg.at_time;
    update.probe_cluster_configs = UpdateBitrateConstraints(constraints, starting_rate);
    update.pacer_config = GetPacingRates(msg.at_time);
    probe_controller_->EnablePeriodicAlrProbing(
        initial_config_->stream_based_config.requests_alr_probing);
    const absl::optional<int64_t> total =
        initial_config_->stream_based_config.max_total_allocated_bitrate;
    if (total) {
      std::vector<ProbeClusterConfig> probes =
          probe_controller_->OnMaxTotalAllocatedBitrate(*total, at_time_ms);
      update.probe_cluster_configs.insert(update.probe_cluster_configs.end(), probes.begin(),
                                          probes.end());
      max_total_allocated_bitrate_ = *total;
    }
    initial_config_.reset();
  }
  bandwidth_estimation_->UpdateEstimate(at_time_ms);
  probe_controller_->SetAlrStartTimeMs(alr_detector_->GetApplicationLimitedRegionStartTime());
  std::vector<ProbeClusterConfig> probes = probe_controller_->Process(at_time_ms);
  update.probe_cluster_configs.insert(update.probe_cluster_configs.end(), probes.begin(),
                                      probes.end());
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnRemoteBitrateReport(RemoteBitrateReport msg) {
  const int64_t bandwidth = std::max<int64_t>(0, std::min<int64_t>(msg.bandwidth, UINT32_MAX));
  bandwidth_estimation_->UpdateReceiverEstimate(UsToMsOrZero(msg.receive_time),
                                                static_cast<uint32_t>(bandwidth));
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) {
  if (IsInfinite(msg.round_trip_time)) return NetworkControlUpdate();
  if (msg.smoothed) {
    delay_based_bwe_->OnRttUpdate(UsToMs(msg.round_trip_time));
  } else {
    bandwidth_estimation_->UpdateRtt(UsToMs(msg.round_trip_time), UsToMsOrZero(msg.receive_time));
  }
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnSentPacket(SentPacket sent_packet) {
  alr_detector_->OnBytesSent(static_cast<size_t>(std::max<int64_t>(sent_packet.size, 0)),
                             UsToMsOrZero(sent_packet.send_time));
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnStreamsConfig(StreamsConfig msg) {
  NetworkControlUpdate update;
  probe_controller_->EnablePeriodicAlrProbing(msg.requests_alr_probing);
  if (msg.max_total_allocated_bitrate &&
      *msg.max_total_allocated_bitrate != max_total_allocated_bitrate_) {
    update.probe_cluster_configs = probe_controller_->OnMaxTotalAllocatedBitrate(
        *msg.max_total_allocated_bitrate, UsToMsOrZero(msg.at_time));
    max_total_allocated_bitrate_ = *msg.max_total_allocated_bitrate;
  }
  if (pacing_.Update(msg)) update.pacer_config = GetPacingRates(msg.at_time);
  return update;
}

NetworkControlUpdate GoogCcNetworkController::OnTargetRateConstraints(
    TargetRateConstraints constraints) {
  NetworkControlUpdate update;
  update.probe_cluster_configs = UpdateBitrateConstraints(constraints, constraints.starting_rate);
  MaybeTriggerOnNetworkChanged(&update, constraints.at_time);
  return update;
}

std::vector<ProbeClusterConfig> GoogCcNetworkController::UpdateBitrateConstraints(
    TargetRateConstraints constraints, absl::optional<int64_t> starting_rate) {
  int64_t min_bitrate_bps = constraints.min_data_rate && !IsInfinite(*constraints.min_data_rate)
                                ? *constraints.min_data_rate
                                : 0;
  min_bitrate_bps = std::max<int64_t>(min_bitrate_bps, GetMinBitrateBps());
  int64_t max_bitrate_bps = constraints.max_data_rate && !IsInfinite(*constraints.max_data_rate)
                                ? *constraints.max_data_rate
                                : -1;
  int64_t start_bitrate_bps = starting_rate && !IsInfinite(*starting_rate) ? *starting_rate : -1;
  // The estimators work in 32-bit rates.
  min_bitrate_bps = std::min<int64_t>(min_bitrate_bps, 2147483647);
  max_bitrate_bps = std::min<int64_t>(max_bitrate_bps, 2147483647);
  start_bitrate_bps = std::min<int64_t>(start_bitrate_bps, 2147483647);
  if (start_bitrate_bps > 0) start_bitrate_bps = std::max(min_bitrate_bps, start_bitrate_bps);
  if (max_bitrate_bps > 0) max_bitrate_bps = std::max(min_bitrate_bps, max_bitrate_bps);

  std::vector<ProbeClusterConfig> probes = probe_controller_->SetBitrates(
      min_bitrate_bps, start_bitrate_bps, max_bitrate_bps, UsToMsOrZero(constraints.at_time));
  bandwidth_estimation_->SetBitrates(ClampToInt(start_bitrate_bps), ClampToInt(min_bitrate_bps),
                                     ClampToInt(max_bitrate_bps));
  if (start_bitrate_bps > 0) delay_based_bwe_->SetStartBitrate(ClampToInt(start_bitrate_bps));
  delay_based_bwe_->SetMinBitrate(ClampToInt(min_bitrate_bps));
  return probes;
}

NetworkControlUpdate GoogCcNetworkController::OnTransportLossReport(TransportLossReport msg) {
  const int64_t lost = static_cast<int64_t>(std::min<uint64_t>(msg.packets_lost_delta, 1 << 30));
  const int64_t received =
      static_cast<int64_t>(std::min<uint64_t>(msg.packets_received_delta, 1 << 30));
  bandwidth_estimation_->UpdatePacketsLost(
      static_cast<int>(lost), static_cast<int>(lost + received), UsToMsOrZero(msg.receive_time));
  return NetworkControlUpdate();
}

NetworkControlUpdate GoogCcNetworkController::OnTransportPacketsFeedback(
    TransportPacketsFeedback report) {
  const int64_t feedback_time_ms = UsToMsOrZero(report.feedback_time);
  int64_t max_feedback_rtt_us = kMinusInfinity;
  for (const PacketResult& packet : report.ReceivedResults()) {
    if (!packet.sent_packet || IsInfinite(packet.sent_packet->send_time)) continue;
    max_feedback_rtt_us =
        std::max(max_feedback_rtt_us, report.feedback_time - packet.sent_packet->send_time);
  }
  if (!IsInfinite(max_feedback_rtt_us) && !IsInfinite(report.feedback_time)) {
    feedback_max_rtts_.push_back(UsToMs(max_feedback_rtt_us));
    if (feedback_max_rtts_.size() > kMaxFeedbackRttWindow) feedback_max_rtts_.pop_front();
    min_feedback_max_rtt_ms_ =
        *std::min_element(feedback_max_rtts_.begin(), feedback_max_rtts_.end());
  }

  std::vector<PacketFeedback> received_packets;
  for (const PacketResult& packet : report.packet_feedbacks) {
    if (IsInfinite(packet.receive_time)) continue;
    PacketFeedback feedback;
    feedback.creation_time_ms = feedback_time_ms;
    feedback.arrival_time_ms = UsToMs(packet.receive_time);
    feedback.sequence_number = 0;
    if (packet.sent_packet && !IsInfinite(packet.sent_packet->send_time)) {
      feedback.send_time_ms = UsToMs(packet.sent_packet->send_time);
      feedback.payload_size = static_cast<uint32_t>(
          std::min<int64_t>(std::max<int64_t>(packet.sent_packet->size, 0), UINT32_MAX));
      feedback.pacing_info = packet.sent_packet->pacing_info;
    } else {
      feedback.send_time_ms = PacketFeedback::kNoSendTime;
    }
    received_packets.push_back(feedback);
  }
  // The estimators expect arrival order.
  std::stable_sort(received_packets.begin(), received_packets.end(),
                   [](const PacketFeedback& a, const PacketFeedback& b) {
                     return a.arrival_time_ms < b.arrival_time_ms;
                   });

  const absl::optional<int64_t> alr_start_time =
      alr_detector_->GetApplicationLimitedRegionStartTime();
  if (previously_in_alr_ && !alr_start_time) {
    acknowledged_bitrate_estimator_->SetAlrEndedTimeMs(feedback_time_ms);
    probe_controller_->SetAlrEndedTimeMs(feedback_time_ms);
  }
  previously_in_alr_ = alr_start_time.has_value();
  acknowledged_bitrate_estimator_->IncomingPacketFeedbackVector(received_packets);
  const DelayBasedBwe::Result result = delay_based_bwe_->IncomingPacketFeedbackVector(
      received_packets, acknowledged_bitrate_estimator_->bitrate_bps(), feedback_time_ms);

  NetworkControlUpdate update;
  if (result.updated) {
    if (result.probe) {
      bandwidth_estimation_->SetSendBitrate(static_cast<int>(result.target_bitrate_bps));
    }
    // Also after a probe: the delay-based estimate takes over the probe
    // result.
    bandwidth_estimation_->UpdateDelayBasedEstimate(feedback_time_ms, result.target_bitrate_bps);
    MaybeTriggerOnNetworkChanged(&update, report.feedback_time);
  }
  if (result.recovered_from_overuse) {
    probe_controller_->SetAlrStartTimeMs(alr_start_time);
    std::vector<ProbeClusterConfig> probes = probe_controller_->RequestProbe(feedback_time_ms);
    update.probe_cluster_configs.insert(update.probe_cluster_configs.end(), probes.begin(),
                                        probes.end());
  }
  UpdateCongestionWindowSize(&update);
  return update;
}

void GoogCcNetworkController::UpdateCongestionWindowSize(NetworkControlUpdate* update) {
  if (!in_cwnd_experiment_ || !min_feedback_max_rtt_ms_) return;
  const int64_t time_window_ms = *min_feedback_max_rtt_ms_ + accepted_queue_ms_;
  int64_t data_window = RateTimesSpanToBytes(last_bandwidth_, MsToUs(time_window_ms));
  if (current_data_window_) data_window = (data_window + *current_data_window_) / 2;
  data_window = std::max(kMinCwndBytes, data_window);
  current_data_window_ = data_window;
  RTC_LOG(LS_INFO) << "Feedback rtt: " << *min_feedback_max_rtt_ms_
                   << " Bitrate: " << last_bandwidth_;
  update->congestion_window = current_data_window_;
}

NetworkControlUpdate GoogCcNetworkController::OnExternalEstimate(int64_t /*rate_bps*/,
                                                                 float /*loss_ratio*/,
                                                                 int32_t /*rtt_ms*/) {
  return NetworkControlUpdate();
}

void GoogCcNetworkController::MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update,
                                                           int64_t at_time_us) {
  int estimated_bitrate_bps = 0;
  uint8_t fraction_loss = 0;
  int64_t rtt_ms = 0;
  bandwidth_estimation_->CurrentEstimate(&estimated_bitrate_bps, &fraction_loss, &rtt_ms);
  estimated_bitrate_bps = std::max(estimated_bitrate_bps, bandwidth_estimation_->GetMinBitrate());
  if (estimated_bitrate_bps == last_estimated_bitrate_bps_ &&
      fraction_loss == last_estimated_fraction_loss_ && rtt_ms == last_estimated_rtt_ms_) {
    return;
  }
  last_estimated_bitrate_bps_ = estimated_bitrate_bps;
  last_estimated_fraction_loss_ = fraction_loss;
  last_estimated_rtt_ms_ = rtt_ms;
  alr_detector_->SetEstimatedBitrate(estimated_bitrate_bps);
  last_bandwidth_ = estimated_bitrate_bps;

  update->target_rate = MakeTargetTransferRate(at_time_us, estimated_bitrate_bps, MsToUs(rtt_ms),
                                               MsToUs(delay_based_bwe_->GetExpectedBwePeriodMs()),
                                               fraction_loss / 255.0f);

  std::vector<ProbeClusterConfig> probes =
      probe_controller_->SetEstimatedBitrate(estimated_bitrate_bps, UsToMsOrZero(at_time_us));
  update->probe_cluster_configs.insert(update->probe_cluster_configs.end(), probes.begin(),
                                       probes.end());
  update->pacer_config = GetPacingRates(at_time_us);
}

PacerConfig GoogCcNetworkController::GetPacingRates(int64_t at_time_us) const {
  return pacing_.ConfigFor(at_time_us, last_bandwidth_);
}

std::unique_ptr<NetworkControllerInterface> GoogCcNetworkControllerFactory::Create(
    NetworkControllerConfig config) {
  return std::make_unique<GoogCcNetworkController>(event_log_, config);
}

int64_t GoogCcNetworkControllerFactory::GetProcessInterval() const { return kProcessIntervalUs; }

}  // namespace webrtc
