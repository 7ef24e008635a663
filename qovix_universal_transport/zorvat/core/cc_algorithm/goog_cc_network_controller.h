#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_GOOG_CC_NETWORK_CONTROLLER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_GOOG_CC_NETWORK_CONTROLLER_H_

// The rate controller behind WebRTCSender, for packet feedback only (no
// probing, no ALR detector): combines the loss-based estimate, the
// delay-based estimate and the acknowledged bitrate into a target rate, a
// pacer configuration and a congestion window of (minimum propagation RTT +
// 150 ms) worth of the target. Every message answers with an update whose
// absent parts mean "no change".
//
//   GoogCcNetworkController cc({constraints, streams}, true);
//   NetworkControlUpdate u = cc.OnTransportPacketsFeedback(report);
//   if (u.target_rate) apply(u.target_rate->target_rate);
//
// Times are microseconds, rates bit/s.
// Thread: the connection's thread; owned by one WebRTCSender.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/acknowledged_bitrate_estimator.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/delay_based_bwe.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_side_bandwidth_estimation.h"

namespace qovix {
namespace zorvat {

struct NetworkControllerConfig {
  TargetRateConstraints constraints;
  StreamsConfig stream_based_config;
};

class GoogCcNetworkController {
 public:
  // The rate the controller starts from when the constraints carry none.
  static constexpr int64_t kDefaultStartRate = 300000;
  static constexpr size_t kMaxFeedbackRtts = 32;

  GoogCcNetworkController(const NetworkControllerConfig& config, bool packet_feedback_only);
  virtual ~GoogCcNetworkController();

  virtual NetworkControlUpdate OnNetworkAvailability(const NetworkAvailability& msg);
  virtual NetworkControlUpdate OnNetworkRouteChange(const NetworkRouteChange& msg);
  virtual NetworkControlUpdate OnProcessInterval(const ProcessInterval& msg);
  virtual NetworkControlUpdate OnRemoteBitrateReport(const RemoteBitrateReport& msg);
  virtual NetworkControlUpdate OnRoundTripTimeUpdate(const RoundTripTimeUpdate& msg);
  virtual NetworkControlUpdate OnSentPacket(const SentPacket& msg);
  virtual NetworkControlUpdate OnStreamsConfig(const StreamsConfig& msg);
  virtual NetworkControlUpdate OnTargetRateConstraints(const TargetRateConstraints& msg);
  virtual NetworkControlUpdate OnTransportLossReport(const TransportLossReport& msg);
  virtual NetworkControlUpdate OnTransportPacketsFeedback(const TransportPacketsFeedback& report);

  bool has_initial_config() const { return initial_config_.has_value(); }
  const std::optional<NetworkControllerConfig>& initial_config() const { return initial_config_; }
  int64_t last_bandwidth() const { return last_bandwidth_; }
  const std::deque<int64_t>& feedback_rtts() const { return feedback_max_rtts_; }
  int32_t lost_packets_since_last_loss_update() const {
    return lost_packets_since_last_loss_update_;
  }
  int32_t expected_packets_since_last_loss_update() const {
    return expected_packets_since_last_loss_update_;
  }
  std::optional<int64_t> current_data_window() const { return current_data_window_; }
  const SendSideBandwidthEstimation& bandwidth_estimation() const { return *bandwidth_estimation_; }
  const DelayBasedBwe& delay_based_bwe() const { return *delay_based_bwe_; }

 private:
  void ResetConstraints(const TargetRateConstraints& constraints,
                        const std::optional<int64_t>& starting_rate);
  PacerConfig GetPacingRates(int64_t at_time) const;
  void MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update, int64_t at_time);

  const bool packet_feedback_only_;
  std::unique_ptr<SendSideBandwidthEstimation> bandwidth_estimation_;
  std::unique_ptr<DelayBasedBwe> delay_based_bwe_;
  std::unique_ptr<AcknowledgedBitrateEstimator> acknowledged_bitrate_estimator_;
  std::optional<NetworkControllerConfig> initial_config_;
  int64_t next_loss_update_ = kMinusInfinity;
  int32_t lost_packets_since_last_loss_update_ = 0;
  int32_t expected_packets_since_last_loss_update_ = 0;
  std::deque<int64_t> feedback_max_rtts_;
  int64_t last_bandwidth_;
  int32_t last_estimated_bitrate_bps_ = 0;
  uint8_t last_estimated_fraction_loss_ = 0;
  int64_t last_estimated_rtt_ms_ = 0;
  double pacing_factor_;
  int64_t min_total_allocated_bitrate_;
  int64_t max_padding_rate_;
  bool congestion_window_enabled_ = true;
  int64_t accepted_queue_ms_ = 150;
  std::optional<int64_t> current_data_window_;
  // Reused for every report, so a large report allocates at most once.
  std::vector<PacketFeedback> feedback_scratch_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_GOOG_CC_NETWORK_CONTROLLER_H_
