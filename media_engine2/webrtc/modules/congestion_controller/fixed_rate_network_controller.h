#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_FIXED_RATE_NETWORK_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_FIXED_RATE_NETWORK_CONTROLLER_H_

// The network controller of congestion-control mode 3: it estimates nothing
// and reports the rate the rest of the system sets (the starting rate of the
// constraints, or an external estimate), clamped to a fixed range, with a
// pacer that pads up to it. Its factory asks for no process ticks. Runs on
// the send-side controller's task queue; no locks.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/modules/congestion_controller/network_control.h"

namespace webrtc {

class Clock;

class FixedRateNetworkController : public NetworkControllerInterface {
 public:
  static constexpr int64_t kMaxRateBps = 100000000;
  static constexpr int64_t kMinRateBps = 50000;
  static constexpr int64_t kDefaultRateBps = 200000;

  // `clock` (null: the process-wide real-time clock) stamps the updates.
  explicit FixedRateNetworkController(Clock* clock);

  NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) override;
  NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) override;
  NetworkControlUpdate OnProcessInterval(ProcessInterval msg) override;
  NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) override;
  NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) override;
  NetworkControlUpdate OnSentPacket(SentPacket msg) override;
  NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) override;
  NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) override;
  NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) override;
  NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) override;
  NetworkControlUpdate OnExternalEstimate(int64_t rate_bps, float loss_ratio,
                                          int32_t rtt_ms) override;

 private:
  NetworkControlUpdate FixedUpdate(int64_t rate_bps);

  Clock* const clock_;
  int64_t max_rate_bps_ = kMaxRateBps;
  int64_t min_rate_bps_ = kMinRateBps;
  int64_t target_rate_bps_ = kDefaultRateBps;
  float loss_ratio_ = 0;
  uint32_t rtt_ms_ = 100;
};

class FixedRateNetworkControllerFactory : public NetworkControllerFactory {
 public:
  explicit FixedRateNetworkControllerFactory(Clock* clock = nullptr) : clock_(clock) {}
  // The configuration is not used.
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override;
  // kNotSet: no process ticks.
  int64_t GetProcessInterval() const override;

 private:
  Clock* const clock_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_FIXED_RATE_NETWORK_CONTROLLER_H_
