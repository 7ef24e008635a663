#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_QOVIX_CC_SENDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_QOVIX_CC_SENDER_H_

// The system's own send algorithm, congestion-control type 8: rate based,
// without a congestion window. It publishes the target bitrate of the
// system's bandwidth estimation, paces at 2.5 times that rate (the pacing
// wrapper does the pacing) and offers the smaller of the measured send rate
// and the target for padding. RTT samples come from its own table of send
// times; the loss statistic's periodic records feed the estimator too.
//
//   QovixCCSender cc(now);
//   cc.OnPacketSent(now, in_flight, pn, bytes, true);
//   cc.OnCongestionEvent(true, prior, now, acked, lost);
//   Bandwidth target = cc.BandwidthEstimate();
//
// Thread: one connection's thread owns it.

#include <cstdint>
#include <map>
#include <string>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/loss_rate_statistic.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/qovix_bandwidth_estimation.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"

namespace qovix {
namespace zorvat {

class QovixCCSender : public SendAlgorithm {
 public:
  static constexpr size_t kMaxSendTimes = 20000;
  static constexpr int64_t kMaxSendTimeAgeMs = 60000;
  static constexpr int64_t kDefaultKbps = 300;
  static constexpr int64_t kMinKbps = 10;
  static constexpr int64_t kMaxKbps = 600;

  explicit QovixCCSender(int64_t now);

  bool ShouldSendProbingPacket() override { return false; }
  void SetInitialCongestionWindowInPackets(uint32_t packets) override;
  void SetConfiguredBandwidth(Bandwidth bandwidth) override;
  void OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t event_time,
                         const AckedPacketVector& acked, const LostPacketVector& lost) override;
  void OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight, PacketNumber packet_number,
                    uint32_t bytes, bool has_retransmittable_data) override;
  void OnRetransmissionTimeout(bool /*packets_retransmitted*/) override {}
  TimeDelta TimeUntilSend(int64_t /*now*/, uint32_t /*bytes_in_flight*/,
                          bool /*has_retransmittable_data*/) override {
    return TimeDelta::Zero();
  }
  Bandwidth PacingRate() const override;
  Bandwidth TargetSendingRate() const override;
  Bandwidth BandwidthEstimate() const override;
  uint32_t GetCongestionWindow() const override { return 0xFFFFFFFFu; }
  bool InSlowStart() const override { return false; }
  bool InRecovery() const override { return false; }
  uint32_t GetSlowStartThreshold() const override { return 0; }
  CongestionControlType GetCongestionControlType() const override { return kQovixCC; }
  void SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) override;
  bool IsPendingDataDelayed() const override { return estimator_.no_sufficient_bw(); }

  int64_t target_bitrate_kbps() const { return target_bitrate_kbps_; }
  size_t send_times() const { return send_times_.size(); }
  const QovixBandwidthEstimation& estimator() const { return estimator_; }

 private:
  void MaybeTriggerOnNetworkChanged(int64_t now);

  LossRateStatistic loss_stat_;
  QovixBandwidthEstimation estimator_;
  Bandwidth configured_bandwidth_;
  Bandwidth min_bitrate_;
  Bandwidth max_bitrate_;
  std::map<uint32_t, int64_t> send_times_;
  int64_t target_bitrate_kbps_ = kDefaultKbps;
  int32_t last_send_bandwidth_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_QOVIX_CC_SENDER_H_
