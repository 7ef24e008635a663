#include "media_engine2/webrtc/modules/congestion_controller/qovix_cc_network_controller.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr int64_t kProcessIntervalUs = 25000;
constexpr int64_t kMinBitrateBps = 10000;
constexpr int64_t kBwePeriodUs = 3000000;

int64_t ValueOr(const absl::optional<int64_t>& value, int64_t fallback) {
  return value && !IsInfinite(*value) ? *value : fallback;
}

int64_t UsToMsOrZero(int64_t us) { return IsInfinite(us) ? 0 : (us + 500) / 1000; }

}  // namespace

QovixCcNetworkController::QovixCcNetworkController(RtcEventLog* event_log,
                                                   NetworkControllerConfig config)
    : core_(std::make_unique<BandwidthCore>()),
      event_log_(event_log),
      initial_constraints_(config.constraints),
      initial_streams_config_(config.stream_based_config),
      starting_bandwidth_(IsInfinite(config.starting_bandwidth) ? 0 : config.starting_bandwidth),
      last_estimate_(starting_bandwidth_),
      pacing_(config.stream_based_config) {}

QovixCcNetworkController::~QovixCcNetworkController() = default;

void QovixCcNetworkController::ApplyConstraints(const TargetRateConstraints& constraints,
                                                const absl::optional<int64_t>& starting_rate) {
  const int64_t min_bps = std::max(ValueOr(constraints.min_data_rate, 0), kMinBitrateBps);
  int64_t max_bps = ValueOr(constraints.max_data_rate, -1);
  if (max_bps > 0 && max_bps <= min_bps) max_bps = min_bps;
  int64_t start_bps = ValueOr(starting_rate, -1);
  if (start_bps > 0 && start_bps <= min_bps) start_bps = min_bps;
  core_->SetConstraints(min_bps, max_bps, start_bps);
}

NetworkControlUpdate QovixCcNetworkController::OnNetworkAvailability(NetworkAvailability) {
  return NetworkControlUpdate();
}

NetworkControlUpdate QovixCcNetworkController::OnNetworkRouteChange(NetworkRouteChange msg) {
  ApplyConstraints(msg.constraints, msg.constraints.starting_rate);
  NetworkControlUpdate update;
  EstimateStep(&update, msg.at_time);
  return update;
}

NetworkControlUpdate QovixCcNetworkController::OnProcessInterval(ProcessInterval msg) {
  NetworkControlUpdate update;
  if (initial_config_pending_) {
    absl::optional<int64_t> starting_rate;
    if (starting_bandwidth_ > 0) starting_rate = starting_bandwidth_;
    ApplyConstraints(initial_constraints_, starting_rate);
    update.pacer_config = GetPacerConfig(msg.at_time);
    if (initial_streams_config_.max_total_allocated_bitrate) {
      max_total_allocated_bitrate_ = *initial_streams_config_.max_total_allocated_bitrate;
    }
    initial_config_pending_ = false;
  }
  EstimateStep(&update, msg.at_time);
  return update;
}

NetworkControlUpdate QovixCcNetworkController::OnRemoteBitrateReport(RemoteBitrateReport) {
  return NetworkControlUpdate();
}

NetworkControlUpdate QovixCcNetworkController::OnRoundTripTimeUpdate(RoundTripTimeUpdate) {
  return NetworkControlUpdate();
}

NetworkControlUpdate QovixCcNetworkController::OnSentPacket(SentPacket msg) {
  core_->OnPacketSent(static_cast<uint32_t>(msg.sequence_number & 0xFFFFFFFF),
                      UsToMsOrZero(msg.send_time));
  NetworkControlUpdate update;
  EstimateStep(&update, msg.send_time);
  return update;
}

NetworkControlUpdate QovixCcNetworkController::OnStreamsConfig(StreamsConfig msg) {
  const bool pacing_changed = pacing_.Update(msg);
  if (msg.max_total_allocated_bitrate) {
    max_total_allocated_bitrate_ = *msg.max_total_allocated_bitrate;
  }
  NetworkControlUpdate update;
  if (pacing_changed) update.pacer_config = GetPacerConfig(msg.at_time);
  return update;
}

NetworkControlUpdate QovixCcNetworkController::OnTargetRateConstraints(TargetRateConstraints msg) {
  ApplyConstraints(msg, msg.starting_rate);
  NetworkControlUpdate update;
  EstimateStep(&update, msg.at_time);
  return update;
}

NetworkControlUpdate QovixCcNetworkController::OnTransportLossReport(TransportLossReport) {
  return NetworkControlUpdate();
}

NetworkControlUpdate QovixCcNetworkController::OnTransportPacketsFeedback(
    TransportPacketsFeedback msg) {
  if (!core_->SetBackChannelMsg(msg.back_channel_message, UsToMsOrZero(msg.feedback_time))) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "QovixCcNetworkController::OnTransportPacketsFeedback, "
                                        "SetBackChannelMsg fail";
  }
  NetworkControlUpdate update;
  EstimateStep(&update, msg.feedback_time);
  return update;
}

NetworkControlUpdate QovixCcNetworkController::OnExternalEstimate(int64_t, float, int32_t) {
  return NetworkControlUpdate();
}

void QovixCcNetworkController::EstimateStep(NetworkControlUpdate* update, int64_t at_time_us) {
  core_->Process(UsToMsOrZero(at_time_us));
  const BandwidthCore::Estimate estimate = core_->GetEstimate();
  if (!estimate.changed) return;
  last_estimate_ = estimate.rate_bps;
  update->target_rate = MakeTargetTransferRate(
      at_time_us, estimate.rate_bps, MsToUs(estimate.rtt_ms), kBwePeriodUs, estimate.loss / 255.0f);
  update->pacer_config = GetPacerConfig(at_time_us);
}

PacerConfig QovixCcNetworkController::GetPacerConfig(int64_t at_time_us) const {
  return pacing_.ConfigFor(at_time_us, last_estimate_);
}

std::unique_ptr<NetworkControllerInterface> QovixCcNetworkControllerFactory::Create(
    NetworkControllerConfig config) {
  return std::make_unique<QovixCcNetworkController>(event_log_, config);
}

int64_t QovixCcNetworkControllerFactory::GetProcessInterval() const { return kProcessIntervalUs; }

}  // namespace webrtc
