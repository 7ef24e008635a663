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
// Nothing is allocated per acknowledgement.
// Thread: one connection's thread owns it.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/packet_record_ring.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/windowed_filter.h"
#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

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

  // The two per-packet operations inline (defined below): one of each per
  // send and per acknowledgement.
  [[gnu::always_inline]] virtual void OnPacketSent(int64_t sent_time, PacketNumber packet_number,
                                                   uint32_t bytes, uint32_t bytes_in_flight,
                                                   bool has_retransmittable_data);
  // `receive_time`: when the peer received the packet; used only when it
  // is positive and not infinite.
  [[gnu::always_inline]] virtual BandwidthSample OnPacketAcknowledged(int64_t ack_time,
                                                                      int64_t receive_time,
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

// The per-packet operations inline: one of each per send and per
// acknowledgement.
namespace internal {

// Bytes over a positive interval; callers only pass positive intervals, and
// anything else gives no rate rather than a division by zero.
// The usual sample: under 4 MB (so that bytes × 1000 fits 32 bits) over a
// positive interval of under 49 days.
constexpr uint64_t kNarrowBytes = std::numeric_limits<uint32_t>::max() / 1000;
inline bool NarrowSample(uint64_t bytes, int64_t interval_ms) {
  return bytes <= kNarrowBytes && interval_ms > 0 &&
         static_cast<uint64_t>(interval_ms) <= std::numeric_limits<uint32_t>::max();
}

inline Bandwidth SampleRateOf(uint64_t bytes, int64_t interval_ms) {
  if (interval_ms <= 0) return Bandwidth::Zero();
  // A usual sample divides in 32 bits, which is the same quotient at a
  // fraction of the 64-bit division's latency.
  if (NarrowSample(bytes, interval_ms)) {
    const uint32_t per_second =
        static_cast<uint32_t>(bytes) * 1000u / static_cast<uint32_t>(interval_ms);
    return Bandwidth::FromBitsPerSecond(int64_t{per_second} * 8);
  }
  const uint32_t clamped =
      static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
  return Bandwidth::FromBytesAndTimeDelta(clamped, TimeDelta::FromMilliseconds(interval_ms));
}

// The smaller of the two sample rates, with one division when both are
// usual samples: cross-multiplied (below 2^54) they compare as their rates
// do, and truncating the quotients keeps their order.
inline Bandwidth SmallerSampleRate(uint64_t bytes, int64_t interval_ms, uint64_t other_bytes,
                                   int64_t other_interval_ms) {
  if (NarrowSample(bytes, interval_ms) && NarrowSample(other_bytes, other_interval_ms)) {
    return bytes * static_cast<uint64_t>(other_interval_ms) <=
                   other_bytes * static_cast<uint64_t>(interval_ms)
               ? SampleRateOf(bytes, interval_ms)
               : SampleRateOf(other_bytes, other_interval_ms);
  }
  return std::min(SampleRateOf(bytes, interval_ms), SampleRateOf(other_bytes, other_interval_ms));
}

inline bool UsableReceiveTime(int64_t receive_time) {
  return receive_time > 0 && receive_time != kInfiniteReceiveTime;
}

}  // namespace internal

inline void BandwidthSampler::OnPacketSent(int64_t sent_time, PacketNumber packet_number,
                                           uint32_t bytes, uint32_t bytes_in_flight,
                                           bool has_retransmittable_data) {
  last_sent_packet_ = packet_number;
  if (!has_retransmittable_data) return;
  total_bytes_sent_ += bytes;
  // With nothing in flight this send is the reference the next samples are
  // measured from.
  if (bytes_in_flight == 0) {
    last_acked_packet_ack_time_ = sent_time;
    total_bytes_sent_at_last_acked_packet_ = total_bytes_sent_;
    last_acked_packet_sent_time_ = sent_time;
    if (is_in_startup_) {
      last_receive_time_ = sent_time;
      total_bytes_sent_at_last_received_ = total_bytes_sent_;
      last_received_packet_sent_time_ = sent_time;
    }
  }
  if (!connection_state_map_.empty() &&
      packet_number > connection_state_map_.last_packet() + static_cast<int>(kMaxTrackedPackets)) {
    LogTrackingGap(packet_number);
  }
  // In order only; a number already tracked, behind the last one or past
  // the tracking window is refused. Filled in place, every member: the
  // entry is large.
  SentPacketState* state = connection_state_map_.EmplaceBackForOverwrite(packet_number);
  if (state == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "BandwidthSampler failed to insert the packet into the map, most likely because it's "
           "already in it.";
    return;
  }
  state->sent_time = sent_time;
  state->size = bytes;
  state->total_bytes_sent_at_last_acked_packet = total_bytes_sent_at_last_acked_packet_;
  state->last_acked_packet_sent_time = last_acked_packet_sent_time_;
  state->last_acked_packet_ack_time = last_acked_packet_ack_time_;
  state->last_receive_time = last_receive_time_;
  state->last_received_packet_sent_time = last_received_packet_sent_time_;
  state->total_bytes_acked_at_last_received = total_bytes_acked_at_last_received_;
  state->total_bytes_received = total_bytes_received_;
  state->total_bytes_sent_at_last_received = total_bytes_sent_at_last_received_;
  state->send_time_state.is_valid = true;
  state->send_time_state.is_app_limited = is_app_limited_;
  state->send_time_state.total_bytes_sent = total_bytes_sent_;
  state->send_time_state.total_bytes_acked = total_bytes_acked_;
  state->send_time_state.total_bytes_lost = total_bytes_lost_;
}

inline const BandwidthSampler::SentPacketState* BandwidthSampler::Find(
    PacketNumber packet_number) const {
  if (!packet_number.IsInitialized() || connection_state_map_.present_count() == 0) return nullptr;
  return connection_state_map_.GetEntry(packet_number);
}

inline BandwidthSample BandwidthSampler::OnPacketAcknowledged(int64_t ack_time,
                                                              int64_t receive_time,
                                                              PacketNumber packet_number) {
  const SentPacketState* found = Find(packet_number);
  if (found == nullptr) return BandwidthSample();
  // Read in place; the entry goes once the sample has been built (no copy
  // of the large entry per acknowledgement).
  struct RemoveOnExit {
    ~RemoveOnExit() { map->Remove(pn); }
    PacketRecordRing<SentPacketState>* map;
    PacketNumber pn;
  } remove_on_exit{&connection_state_map_, packet_number};
  const SentPacketState& sent = *found;

  total_bytes_acked_ += sent.size;
  total_bytes_sent_at_last_acked_packet_ = sent.send_time_state.total_bytes_sent;
  last_acked_packet_sent_time_ = sent.sent_time;
  last_acked_packet_ack_time_ = ack_time;

  const bool usable_receive_time = internal::UsableReceiveTime(receive_time);
  if (receive_time != kInfiniteReceiveTime && !usable_receive_time) {
    total_bytes_received_ += sent.size;
  } else if (usable_receive_time) {
    last_received_packet_sent_time_ = sent.sent_time;
    total_bytes_acked_at_last_received_ = total_bytes_acked_;
    total_bytes_sent_at_last_received_ = sent.send_time_state.total_bytes_sent;
    total_bytes_received_ += sent.size;
    if (receive_time > last_receive_time_ + kReceiveGapMs) {
      receive_window_start_ = receive_time;
      bytes_received_at_window_start_ = total_bytes_received_;
    }
    last_receive_time_ = receive_time;
    if (receive_window_start_ <= 0) {
      receive_window_start_ = receive_time;
      bytes_received_at_window_start_ = total_bytes_received_;
    }
  }

  if (is_app_limited_ &&
      (!end_of_app_limited_phase_.IsInitialized() || packet_number > end_of_app_limited_phase_)) {
    is_app_limited_ = false;
  }

  // Nothing had been acknowledged when this packet was sent.
  if (sent.last_acked_packet_sent_time == 0) return BandwidthSample();

  if (sent.last_acked_packet_ack_time >= ack_time) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
        << "Time of the previously acked packet:" << sent.last_acked_packet_ack_time
        << " is larger than the ack time of the current packet:" << ack_time;
    return BandwidthSample();
  }

  // The receive rates (of the acknowledged and of all received bytes), each
  // bounded by the send rate over the same packets when there is one.
  Bandwidth received;
  Bandwidth all_received;
  if (usable_receive_time && sent.last_receive_time > 0 && sent.last_receive_time < receive_time) {
    const int64_t receive_interval = receive_time - sent.last_receive_time;
    const uint64_t acked_bytes = total_bytes_acked_ - sent.total_bytes_acked_at_last_received;
    const uint64_t received_bytes = total_bytes_received_ - sent.total_bytes_received;
    // While every acknowledgement carries its receive time the two counts
    // agree: one rate serves both.
    if (sent.last_received_packet_sent_time < sent.sent_time) {
      const uint64_t sent_bytes =
          sent.send_time_state.total_bytes_sent - sent.total_bytes_sent_at_last_received;
      const int64_t send_interval = sent.sent_time - sent.last_received_packet_sent_time;
      received =
          internal::SmallerSampleRate(acked_bytes, receive_interval, sent_bytes, send_interval);
      all_received = received_bytes == acked_bytes
                         ? received
                         : internal::SmallerSampleRate(received_bytes, receive_interval, sent_bytes,
                                                       send_interval);
    } else {
      received = internal::SampleRateOf(acked_bytes, receive_interval);
      all_received = received_bytes == acked_bytes
                         ? received
                         : internal::SampleRateOf(received_bytes, receive_interval);
    }
  }

  Bandwidth window_rate;
  if (usable_receive_time && receive_time - receive_window_start_ > kReceiveWindowMs) {
    window_rate = internal::SampleRateOf(total_bytes_received_ - bytes_received_at_window_start_,
                                         receive_time - receive_window_start_);
    receive_window_start_ = receive_time;
    bytes_received_at_window_start_ = total_bytes_received_;
  }

  BandwidthSample sample;
  if (!received.IsZero()) {
    sample.bandwidth = received;
  } else {
    // The send and acknowledgement rates only matter without a receive
    // rate: each costs a division, so they are not computed otherwise.
    Bandwidth send_rate = Bandwidth::Infinite();
    if (sent.sent_time > sent.last_acked_packet_sent_time) {
      send_rate = internal::SampleRateOf(
          sent.send_time_state.total_bytes_sent - sent.total_bytes_sent_at_last_acked_packet,
          sent.sent_time - sent.last_acked_packet_sent_time);
    }
    const Bandwidth ack_rate =
        internal::SampleRateOf(total_bytes_acked_ - sent.send_time_state.total_bytes_acked,
                               ack_time - sent.last_acked_packet_ack_time);
    sample.bandwidth = std::min(send_rate, ack_rate);
  }
  sample.received_bandwidth = all_received;
  sample.window_bandwidth = window_rate;
  sample.rtt = ack_time - sent.sent_time;
  sample.state_at_send = sent.send_time_state;
  sample.state_at_send.is_valid = true;
  return sample;
}

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BANDWIDTH_SAMPLER_H_
