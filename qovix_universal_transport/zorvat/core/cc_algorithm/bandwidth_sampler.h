#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BANDWIDTH_SAMPLER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BANDWIDTH_SAMPLER_H_

// Delivery-rate samples for the BBR family and PCC. Each acknowledged packet
// is measured against the last packet acknowledged before it was sent: the
// send rate and the acknowledgement rate over that interval, the smaller
// being the sample. Where acknowledgements carry the peer's receive times,
// a receive rate over the same reference (and a windowed receive rate over
// at least 400 ms) is preferred. The sampler also keeps the ack-aggregation
// maximum ("max ack height") the BBR senders add to their windows.
//
//   BandwidthSampler sampler(&sent_packets, 10);
//   sampler.OnPacketSent(now, pn, 1200, bytes_in_flight, true);
//   ...
//   BandwidthSample sample = sampler.OnPacketAcknowledged(now, acked.receive_time,
//   acked.packet_number); if (!sample.bandwidth.IsZero()) max_bandwidth.Update(sample.bandwidth,
//   round);
//
// Byte totals are 64-bit (32-bit totals wrap after 4 GB of a long call).
// Packets are tracked at most kTrackingWindow numbers apart; a send farther
// ahead is logged and not tracked, so a jump in numbering cannot make the
// sampler fill millions of empty entries.
//
// Owned by one connection's thread; nothing is allocated per
// acknowledgement.

#include <cstdint>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/packet_record_ring.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/windowed_filter.h"
#include "qovix_universal_transport/zorvat/core/packet_number.h"

namespace qovix {
namespace zorvat {

class SentPacketMap;

// The sampler's totals when a packet was sent.
struct SendTimeState {
  bool is_valid = false;
  bool is_app_limited = false;
  uint64_t total_bytes_sent = 0;
  uint64_t total_bytes_acked = 0;
  uint64_t total_bytes_lost = 0;
};

// The result of one acknowledgement; all zero (and not valid) when the
// packet gave no sample.
struct BandwidthSample {
  Bandwidth bandwidth;
  Bandwidth received_bandwidth;
  Bandwidth window_bandwidth;
  int64_t rtt = 0;
  SendTimeState state_at_send;
};

class BandwidthSampler {
 public:
  // Above this gap in numbers a send is logged (and still tracked).
  static constexpr uint32_t kMaxTrackedPackets = 10000;
  // The widest span of numbers tracked at once.
  static constexpr uint32_t kTrackingWindow = 32768;
  // A receive rate window restarts after this gap between receive times.
  static constexpr int64_t kReceiveGapMs = 220;
  // A windowed receive rate needs a window longer than this.
  static constexpr int64_t kReceiveWindowMs = 400;

  // `unacked_packet_map` (may be null) is read only for a diagnostic line.
  BandwidthSampler(const SentPacketMap* unacked_packet_map, int64_t max_ack_height_window_length);
  virtual ~BandwidthSampler() = default;
  BandwidthSampler(const BandwidthSampler&) = delete;
  BandwidthSampler& operator=(const BandwidthSampler&) = delete;

  virtual void OnPacketSent(int64_t sent_time, PacketNumber packet_number, uint32_t bytes,
                            uint32_t bytes_in_flight, bool has_retransmittable_data);
  // `receive_time`: when the peer received the packet; used only when it
  // is positive and not infinite.
  virtual BandwidthSample OnPacketAcknowledged(int64_t ack_time, int64_t receive_time,
                                               PacketNumber packet_number);
  virtual SendTimeState OnPacketLost(PacketNumber packet_number);
  virtual void OnAppLimited();
  // Packets before `least_unacked` leave tracking and count as delivered.
  virtual void RemoveObsoletePackets(PacketNumber least_unacked);

  virtual uint64_t total_bytes_sent() const { return total_bytes_sent_; }
  virtual uint64_t total_bytes_acked() const { return total_bytes_acked_; }
  virtual uint64_t total_bytes_lost() const { return total_bytes_lost_; }
  virtual bool is_app_limited() const { return is_app_limited_; }
  virtual PacketNumber end_of_app_limited_phase() const { return end_of_app_limited_phase_; }

  // The bytes acknowledged beyond what `bandwidth_estimate` explains since
  // the current aggregation epoch began (0 when none, or a new epoch).
  uint32_t UpdateAckHeight(Bandwidth bandwidth_estimate, int64_t round_trip_count);
  uint32_t max_ack_height() const { return max_ack_height_filter_.GetBest(); }

  // Set by a BBR sender before each send while it is in STARTUP.
  void set_in_startup(bool in_startup) { is_in_startup_ = in_startup; }
  // Packets being tracked.
  uint32_t tracked_packets() const { return connection_state_map_.present_count(); }

 private:
  struct SentPacketState {
    int64_t sent_time = 0;
    uint32_t size = 0;
    uint64_t total_bytes_sent_at_last_acked_packet = 0;
    int64_t last_acked_packet_sent_time = 0;
    int64_t last_acked_packet_ack_time = 0;
    int64_t last_receive_time = 0;
    int64_t last_received_packet_sent_time = 0;
    uint64_t total_bytes_acked_at_last_received = 0;
    uint64_t total_bytes_received = 0;
    uint64_t total_bytes_sent_at_last_received = 0;
    SendTimeState send_time_state;
  };

  // The entry of a tracked packet, or null.
  const SentPacketState* Find(PacketNumber packet_number) const;
  void LogTrackingGap(PacketNumber packet_number) const;

  uint64_t total_bytes_sent_ = 0;
  uint64_t total_bytes_acked_ = 0;
  uint64_t total_bytes_lost_ = 0;
  uint64_t total_bytes_sent_at_last_acked_packet_ = 0;
  int64_t last_acked_packet_sent_time_ = 0;
  int64_t last_acked_packet_ack_time_ = 0;
  int64_t last_receive_time_ = 0;
  int64_t last_received_packet_sent_time_ = 0;
  uint64_t total_bytes_acked_at_last_received_ = 0;
  uint64_t total_bytes_sent_at_last_received_ = 0;
  uint64_t total_bytes_received_ = 0;
  bool is_in_startup_ = false;
  int64_t receive_window_start_ = 0;
  uint64_t bytes_received_at_window_start_ = 0;
  PacketNumber last_sent_packet_;
  bool is_app_limited_ = false;
  PacketNumber end_of_app_limited_phase_{0};
  PacketRecordRing<SentPacketState> connection_state_map_;
  const SentPacketMap* const unacked_packet_map_;
  WindowedMaxFilter<uint32_t> max_ack_height_filter_;
  int64_t aggregation_epoch_start_time_ = 0;
  uint32_t aggregation_epoch_bytes_ = 0;
  uint64_t total_bytes_acked_at_last_update_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BANDWIDTH_SAMPLER_H_
