#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACING_SENDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACING_SENDER_H_

// Spreads a connection's packets over time at the pacing rate of the send
// algorithm it wraps, letting a short burst through when the connection
// leaves quiescence, and tells the wrapped algorithm when the connection has
// been application-limited. It is itself a SendAlgorithm and owns the one
// it wraps. Rates of a wrapped BBRv1 are reported 5 % lower.
//
//   auto paced = std::make_unique<PacingSender>(std::move(bbr), TimeDelta::FromMilliseconds(1),
//   10); TimeDelta wait = paced->TimeUntilSend(now, in_flight, true);
//
// A zero pacing rate paces nothing: the packet goes and is counted.
// Thread: the connection's thread owns it.

#include <cstdint>
#include <memory>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"

namespace qovix {
namespace zorvat {

class PacingSender final : public SendAlgorithm {
 public:
  static constexpr float kBbrRateScale = 0.95f;
  // Packets sent later than their ideal time by more than this mean the
  // application, not the pacer, held them.
  static constexpr int64_t kLateSendMs = 15;
  static constexpr uint32_t kBurstPacketBytes = 1400;

  PacingSender(std::unique_ptr<SendAlgorithm> sender, TimeDelta alarm_granularity,
               uint32_t initial_burst_size);

  bool ShouldSendProbingPacket() override { return false; }
  void SetInitialCongestionWindowInPackets(uint32_t packets) override;
  void SetConfiguredBandwidth(Bandwidth bandwidth) override;
  void OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t event_time,
                         const AckedPacketVector& acked, const LostPacketVector& lost) override;
  void OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight, PacketNumber packet_number,
                    uint32_t bytes, bool has_retransmittable_data) override;
  void OnRetransmissionTimeout(bool packets_retransmitted) override;
  TimeDelta TimeUntilSend(int64_t now, uint32_t bytes_in_flight,
                          bool has_retransmittable_data) override;
  Bandwidth PacingRate() const override;
  Bandwidth TargetSendingRate() const override;
  Bandwidth BandwidthEstimate() const override;
  uint32_t GetCongestionWindow() const override;
  bool InSlowStart() const override;
  bool InRecovery() const override;
  bool ReservedFlag() const override { return false; }
  std::string GetDebugState() const override { return std::string(); }
  uint32_t GetSlowStartThreshold() const override;
  CongestionControlType GetCongestionControlType() const override;
  void ReservedOperation() override {}
  void SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) override;
  void OnSendingRateMeasured(Bandwidth rate) override;
  void OnPeerFeedback(Bandwidth, Bandwidth, float, const std::vector<uint32_t>&) override {}
  void OnPendingData(int64_t now, uint32_t pending_bytes) override;
  bool IsPendingDataDelayed() const override;
  void SetPrivateFlags(int32_t flags) override;
  void OnApplicationLimited(uint32_t) override {}

  SendAlgorithm* sender() const { return sender_.get(); }
  uint32_t burst_tokens() const { return burst_tokens_; }
  int64_t ideal_next_packet_send_time() const { return ideal_next_packet_send_time_; }
  bool was_last_send_delayed() const { return was_last_send_delayed_; }
  // Packets let through while the pacing rate was zero.
  uint64_t unpaced_packets() const { return unpaced_packets_; }

 private:
  Bandwidth Scaled(Bandwidth rate) const;

  std::unique_ptr<SendAlgorithm> sender_;
  // BBRv1's rates are scaled; a sender's type never changes.
  bool scales_rates_;
  TimeDelta alarm_granularity_;
  uint32_t initial_burst_size_;
  uint32_t burst_tokens_;
  int64_t last_delayed_packet_sent_time_ = 0;
  int64_t ideal_next_packet_send_time_ = 0;
  bool was_last_send_delayed_ = false;
  Bandwidth max_bitrate_ = Bandwidth::Infinite();
  float pacing_delay_remainder_ = 0;
  // The last delay computed, in whole ms and the fraction the remainder
  // gathers, the wrapped sender's rate and the size it was for, and whether
  // that rate scaled paces at all.
  bool divided_ = false;
  bool divided_paced_ = false;
  Bandwidth divided_rate_;
  uint32_t divided_bytes_ = 0;
  int64_t divided_whole_ = 0;
  float divided_fraction_ = 0;
  uint64_t unpaced_packets_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PACING_SENDER_H_
