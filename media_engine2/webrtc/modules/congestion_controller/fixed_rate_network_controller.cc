#include "media_engine2/webrtc/modules/congestion_controller/fixed_rate_network_controller.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

constexpr int64_t kBwePeriodUs = 2000000;

}  // namespace

FixedRateNetworkController::FixedRateNetworkController(Clock* clock)
    : clock_(clock != nullptr ? clock : RealTimeClock()) {}

NetworkControlUpdate FixedRateNetworkController::OnNetworkAvailability(NetworkAvailability) {
  return NetworkControlUpdate();
}

NetworkControlUpdate FixedRateNetworkController::OnNetworkRouteChange(NetworkRouteChange) {
  return FixedUpdate(target_rate_bps_);
}

NetworkControlUpdate FixedRateNetworkController::OnProcessInterval(ProcessInterval) {
  return FixedUpdate(target_rate_bps_);
}

NetworkControlUpdate FixedRateNetworkController::OnRemoteBitrateReport(RemoteBitrateReport) {
  return NetworkControlUpdate();
}

NetworkControlUpdate FixedRateNetworkController::OnRoundTripTimeUpdate(RoundTripTimeUpdate) {
  return NetworkControlUpdate();
}

NetworkControlUpdate FixedRateNetworkController::OnSentPacket(SentPacket) {
  return NetworkControlUpdate();
}

NetworkControlUpdate FixedRateNetworkController::OnStreamsConfig(StreamsConfig) {
  return NetworkControlUpdate();
}

NetworkControlUpdate FixedRateNetworkController::OnTargetRateConstraints(
    TargetRateConstraints msg) {
  // Takes effect with the next route change or external estimate.
  if (msg.starting_rate && !IsInfinite(*msg.starting_rate)) target_rate_bps_ = *msg.starting_rate;
  return NetworkControlUpdate();
}

NetworkControlUpdate FixedRateNetworkController::OnTransportLossReport(TransportLossReport) {
  return NetworkControlUpdate();
}

NetworkControlUpdate FixedRateNetworkController::OnTransportPacketsFeedback(
    TransportPacketsFeedback) {
  return NetworkControlUpdate();
}

NetworkControlUpdate FixedRateNetworkController::OnExternalEstimate(int64_t rate_bps,
                                                                    float loss_ratio,
                                                                    int32_t rtt_ms) {
  loss_ratio_ = loss_ratio;
  // A negative round-trip time would wrap to 49 days.
  rtt_ms_ = static_cast<uint32_t>(std::max(rtt_ms, 0));
  return FixedUpdate(rate_bps);
}

NetworkControlUpdate FixedRateNetworkController::FixedUpdate(int64_t rate_bps) {
  target_rate_bps_ = std::min(std::max(rate_bps, min_rate_bps_), max_rate_bps_);
  const int64_t now_us = MsToUs(clock_->TimeInMilliseconds());

  NetworkControlUpdate update;
  update.target_rate =
      MakeTargetTransferRate(now_us, target_rate_bps_, MsToUs(rtt_ms_), kBwePeriodUs, loss_ratio_);

  // Paces at the target rate and pads up to all of it.
  update.pacer_config = MakePacerConfig(now_us, target_rate_bps_, /*min_pacing_rate_bps=*/0,
                                        /*pacing_factor=*/1.0,
                                        /*max_padding_rate_bps=*/target_rate_bps_);
  return update;
}

std::unique_ptr<NetworkControllerInterface> FixedRateNetworkControllerFactory::Create(
    NetworkControllerConfig) {
  return std::make_unique<FixedRateNetworkController>(clock_);
}

int64_t FixedRateNetworkControllerFactory::GetProcessInterval() const { return kNotSet; }

}  // namespace webrtc
