#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_WEBRTC_SENDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_WEBRTC_SENDER_H_

// The delay-based send algorithm, congestion-control types 4, 5 and 6
// (modes 0, 1, 2): keeps a history of sent packets under 16-bit sequence
// numbers, turns acknowledgements and losses into feedback reports for its
// goog_cc controller, applies the controller's target, pacing rates and
// congestion window to its budget pacer, and flags an application-limited
// region when the source sends well below the estimate. The mode changes
// only the type it answers and whether the controller's answer to a sent
// packet is applied (mode 2).
//
//   WebRTCSender cc(0, now, &rtt, &sent, 20, 43666, random, &stats);
//   cc.OnPacketSent(now, in_flight, pn, 1200, true);
//   cc.OnCongestionEvent(true, prior, now, acked, lost);
//
// Times from the connection that step backwards are taken as the latest
// time seen.
// Thread: one connection's thread owns it.

#include <cstdint>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_network_controller.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/paced_sender2.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_time_history.h"

namespace qovix {
namespace zorvat {

class WebRTCSender : public SendAlgorithm {
 public:
  static constexpr int64_t kPacketAgeLimitMs = 60000;
  static constexpr uint32_t kMinBitrateBps = 10000;

  WebRTCSender(int32_t mode, int64_t now, const RttStats* rtt_stats, const SentPacketMap* sent,
               uint32_t initial_window_packets, uint32_t max_window_packets,
               RandomGenerator* random, ConnectionStats* stats);
  ~WebRTCSender() override;

  bool ShouldSendProbingPacket() override { return false; }
  void SetInitialCongestionWindowInPackets(uint32_t /*packets*/) override {}
  void SetConfiguredBandwidth(Bandwidth /*bandwidth*/) override {}
  void OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t event_time,
                         const AckedPacketVector& acked, const LostPacketVector& lost) override;
  void OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight, PacketNumber packet_number,
                    uint32_t bytes, bool has_retransmittable_data) override;
  void OnRetransmissionTimeout(bool /*packets_retransmitted*/) override {}
  TimeDelta TimeUntilSend(int64_t now, uint32_t bytes_in_flight,
                          bool has_retransmittable_data) override;
  Bandwidth PacingRate() const override { return Bandwidth::FromBitsPerSecond(pacing_rate_); }
  Bandwidth TargetSendingRate() const override { return Bandwidth::FromBitsPerSecond(bandwidth_); }
  Bandwidth BandwidthEstimate() const override;
  uint32_t GetCongestionWindow() const override {
    return static_cast<uint32_t>(static_cast<uint64_t>(congestion_window_) & 0xFFFFFFFFu);
  }
  bool InSlowStart() const override { return false; }
  bool InRecovery() const override { return false; }
  uint32_t GetSlowStartThreshold() const override { return 0; }
  CongestionControlType GetCongestionControlType() const override;
  void SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) override;
  // The source's actual bitrate, smoothed.
  void OnSendingRateMeasured(Bandwidth rate) override;
  bool IsPendingDataDelayed() const override { return true; }

  int32_t mode() const { return mode_; }
  bool in_alr() const { return in_alr_; }
  float source_bitrate() const { return source_bitrate_; }
  uint32_t padding_rate() const { return padding_rate_; }
  int64_t last_process_time() const { return last_process_time_; }
  const SendTimeHistory& history() const { return *history_; }
  const PacedSender2& pacer() const { return *pacer_; }
  const GoogCcNetworkController& controller() const { return *controller_; }
  // The report most recently given to the controller (tests and traces).
  const TransportPacketsFeedback& last_feedback() const { return last_feedback_; }

 private:
  void ApplyNetworkUpdate(const NetworkControlUpdate& update);
  int64_t Monotonic(int64_t time_ms);

  int32_t mode_;
  std::unique_ptr<GoogCcNetworkController> controller_;
  std::unique_ptr<PacedSender2> pacer_;
  std::unique_ptr<SendTimeHistory> history_;
  int64_t created_time_;
  int64_t last_process_time_;
  int64_t last_alr_check_time_;
  uint32_t bandwidth_ = 300000;
  uint32_t pacing_rate_ = 750000;
  uint32_t padding_rate_ = 300000;
  int64_t congestion_window_ = -1;
  int32_t initial_rate_kbps_ = 300;
  float source_bitrate_ = 300000.0f;
  int64_t max_bitrate_ = -1;
  bool in_alr_ = false;
  int64_t latest_time_;
  std::vector<PacketFeedback> feedback_scratch_;
  TransportPacketsFeedback last_feedback_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_WEBRTC_SENDER_H_
