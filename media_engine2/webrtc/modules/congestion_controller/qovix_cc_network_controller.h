#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_QOVIX_CC_NETWORK_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_QOVIX_CC_NETWORK_CONTROLLER_H_

// The system's own network controller (congestion-control mode 0). It does
// not read per-packet transport feedback: its estimate comes from the
// receiver's back-channel messages, processed by its BandwidthCore. It
// translates between the records (microseconds, bps) and the core (ms,
// kbps) and turns the core's estimate into a target rate and a pacer
// configuration; it never asks for probes or a congestion window. All calls
// on the send-side controller's task queue ("rtp_send_controller").

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/modules/congestion_controller/bandwidth_core.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_control.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"

namespace webrtc {

class RtcEventLog;

class QovixCcNetworkController : public NetworkControllerInterface {
 public:
  QovixCcNetworkController(RtcEventLog* event_log, NetworkControllerConfig config);
  ~QovixCcNetworkController() override;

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

  const BandwidthCore& core() const { return *core_; }
  // Kept for the controller's own events; none is logged yet.
  RtcEventLog* event_log() const { return event_log_; }

 private:
  void ApplyConstraints(const TargetRateConstraints& constraints,
                        const absl::optional<int64_t>& starting_rate);
  void EstimateStep(NetworkControlUpdate* update, int64_t at_time_us);
  PacerConfig GetPacerConfig(int64_t at_time_us) const;

  std::unique_ptr<BandwidthCore> core_;
  RtcEventLog* const event_log_;
  bool initial_config_pending_ = true;
  TargetRateConstraints initial_constraints_;
  StreamsConfig initial_streams_config_;
  int64_t starting_bandwidth_;
  int64_t last_estimate_;
  PacingSettings pacing_;
  int64_t max_total_allocated_bitrate_ = 0;
};

class QovixCcNetworkControllerFactory : public NetworkControllerFactory {
 public:
  explicit QovixCcNetworkControllerFactory(RtcEventLog* event_log) : event_log_(event_log) {}
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override;
  int64_t GetProcessInterval() const override;

 private:
  RtcEventLog* const event_log_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_QOVIX_CC_NETWORK_CONTROLLER_H_
