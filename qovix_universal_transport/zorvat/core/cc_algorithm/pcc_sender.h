#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PCC_SENDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PCC_SENDER_H_

// PCC, congestion-control type 7: sends in monitor intervals of about 1.5
// minimum RTTs, each at a chosen rate, scores each interval once all its
// bytes are acknowledged or lost (throughput, discounted for loss above 5 %
// and for RTT inflation), and moves the rate by comparing scores: doubling
// while the score grows (STARTING), probing 5 % above and below in two
// randomly ordered pairs (PROBING), then stepping in the winning direction
// by 2 % more per better round, at most 10 % (DECIDED).
//
//   PccSender pcc(&rtt_stats, &sent_packets, 20, 43666, random);
//   pcc.OnPacketSent(now, in_flight, pn, bytes, true);
//   pcc.OnCongestionEvent(true, prior, now, acked, lost);
//   Bandwidth rate = pcc.PacingRate();
//
// The connection does not pace PCC; it blocks sending only at 2.5
// congestion windows in flight.
// Thread: one connection's thread owns it.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bandwidth_sampler.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/windowed_filter.h"

namespace qovix {
namespace zorvat {

class RandomGenerator;
class RttStats;
class SentPacketMap;

struct MonitorInterval {
  Bandwidth sending_rate;
  bool is_useful = false;
  float rtt_tolerance_ratio = 0;
  int64_t first_sent_time = 0;
  int64_t last_sent_time = 0;
  PacketNumber first_packet_number{0};
  PacketNumber last_packet_number{0};
  uint32_t bytes_sent = 0;
  uint32_t bytes_acked = 0;
  uint32_t bytes_lost = 0;
  int64_t rtt_at_start = 0;
  int64_t rtt_at_end = 0;

  bool Contains(PacketNumber pn) const {
    return pn >= first_packet_number && pn <= last_packet_number;
  }
  bool IsComplete() const { return bytes_sent == bytes_acked + bytes_lost; }
};

// The score of a completed interval.
float IntervalUtility(const MonitorInterval& interval);

class PccSender : public SendAlgorithm {
 public:
  enum Mode : int32_t { kStarting = 0, kProbing = 1, kDecided = 2 };

  PccSender(const RttStats* rtt_stats, const SentPacketMap* unacked_packet_map,
            uint32_t initial_window_packets, uint32_t max_window_packets, RandomGenerator* random);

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
  Bandwidth PacingRate() const override;
  Bandwidth TargetSendingRate() const override { return Bandwidth::Zero(); }
  Bandwidth BandwidthEstimate() const override { return max_bandwidth_.GetBest(); }
  uint32_t GetCongestionWindow() const override;
  bool InSlowStart() const override { return false; }
  bool InRecovery() const override { return false; }
  std::string GetDebugState() const override;
  uint32_t GetSlowStartThreshold() const override { return 0; }
  CongestionControlType GetCongestionControlType() const override { return kPCC; }
  void OnApplicationLimited(uint32_t bytes_in_flight) override;

  Mode mode() const { return mode_; }
  Bandwidth central_sending_rate() const { return sending_rate_; }
  int32_t rounds() const { return rounds_; }
  const std::deque<MonitorInterval>& intervals() const { return intervals_; }

 private:
  struct UtilityInfo {
    Bandwidth sending_rate;
    float utility;
  };

  // The interval queue.
  void AddInterval(Bandwidth rate, bool useful, float tolerance, int64_t rtt);
  void QueuePacketSent(int64_t sent_time, PacketNumber packet_number, uint32_t bytes);
  void QueueCongestionEvent(const AckedPacketVector& acked, const LostPacketVector& lost,
                            int64_t rtt);
  void ClearIntervals();

  void OnUtilitiesReady(const std::vector<const MonitorInterval*>& useful);
  void SampleBandwidth(int64_t event_time, const AckedPacketVector& acked,
                       const LostPacketVector& lost);
  bool NextIntervalIsUseful() const;
  Bandwidth NonUsefulIntervalRate() const;
  void PrepareProbingRate();
  void RestoreCentralSendingRate();
  void StartProbing();
  void ApplyDecision();
  float Tolerance() const;
  int64_t InitialRttMs() const;

  Mode mode_ = kStarting;
  Bandwidth sending_rate_;
  bool initial_rate_adjusted_ = false;
  float latest_utility_ = 0;
  int64_t monitor_duration_ = 0;
  // 0 increase, 1 decrease.
  int32_t rate_change_direction_ = 0;
  int32_t rounds_ = 1;
  std::deque<MonitorInterval> intervals_;
  uint32_t num_useful_intervals_ = 0;
  uint32_t num_available_intervals_ = 0;
  const RttStats* const rtt_stats_;
  const SentPacketMap* const unacked_packet_map_;
  RandomGenerator* const random_;
  BandwidthSampler sampler_;
  WindowedMaxFilter<Bandwidth> max_bandwidth_;
  PacketNumber last_sent_packet_{0};
  PacketNumber current_round_trip_end_{0};
  uint64_t round_trip_count_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_PCC_SENDER_H_
