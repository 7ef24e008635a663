#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_GOOG_CC_NETWORK_CONTROL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_GOOG_CC_NETWORK_CONTROL_H_

// The built-in network controller: a delay-based estimator fed by
// transport-wide feedback, the acknowledged throughput, the loss-based
// estimate, a probe controller and an ALR detector, and (trial
// "WebRTC-CwndExperiment") a congestion window. The send-side controller
// falls back to it when the call has no controller factory of its own. All
// calls on the send-side controller's task queue ("rtp_send_controller").

#include <cstdint>
#include <deque>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/bitrate_controller/send_side_bandwidth_estimation.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/alr_detector.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/delay_based_bwe.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/probe_controller.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_control.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"

namespace webrtc {

class RtcEventLog;

class GoogCcNetworkController : public NetworkControllerInterface {
 public:
  GoogCcNetworkController(RtcEventLog* event_log, NetworkControllerConfig config);
  ~GoogCcNetworkController() override;
  GoogCcNetworkController(const GoogCcNetworkController&) = delete;
  GoogCcNetworkController& operator=(const GoogCcNetworkController&) = delete;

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

  bool in_cwnd_experiment() const { return in_cwnd_experiment_; }
  int64_t accepted_queue_ms() const { return accepted_queue_ms_; }

 private:
  std::vector<ProbeClusterConfig> UpdateBitrateConstraints(TargetRateConstraints constraints,
                                                           absl::optional<int64_t> starting_rate);
  void MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update, int64_t at_time_us);
  PacerConfig GetPacingRates(int64_t at_time_us) const;
  void UpdateCongestionWindowSize(NetworkControlUpdate* update);

  RtcEventLog* const event_log_;
  std::unique_ptr<ProbeController> probe_controller_;
  std::unique_ptr<SendSideBandwidthEstimation> bandwidth_estimation_;
  std::unique_ptr<AlrDetector> alr_detector_;
  std::unique_ptr<DelayBasedBwe> delay_based_bwe_;
  std::unique_ptr<AcknowledgedBitrateEstimator> acknowledged_bitrate_estimator_;
  absl::optional<NetworkControllerConfig> initial_config_;
  std::deque<int64_t> feedback_max_rtts_;
  absl::optional<int64_t> min_feedback_max_rtt_ms_;
  int64_t last_bandwidth_;
  int last_estimated_bitrate_bps_ = 0;
  uint8_t last_estimated_fraction_loss_ = 0;
  int64_t last_estimated_rtt_ms_ = 0;
  PacingSettings pacing_;
  int64_t max_total_allocated_bitrate_ = 0;
  bool in_cwnd_experiment_ = false;
  int64_t accepted_queue_ms_ = 250;
  bool previously_in_alr_ = false;
  absl::optional<int64_t> current_data_window_;
};

class GoogCcNetworkControllerFactory : public NetworkControllerFactory {
 public:
  explicit GoogCcNetworkControllerFactory(RtcEventLog* event_log) : event_log_(event_log) {}
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override;
  int64_t GetProcessInterval() const override;

 private:
  RtcEventLog* const event_log_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_GOOG_CC_NETWORK_CONTROL_H_
