#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_LOSS_RATE_STATISTIC_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_LOSS_RATE_STATISTIC_H_

// One summary of a connection's packet fates per period of at least a
// second: the loss fraction, the delivery rate, the shape of loss bursts,
// and a one-way-delay trend from send times against the peer's receive
// times (it falls as the path's queue grows).
//
//   LossRateStatistic stats;
//   stats.OnPacketSent(now, in_flight, pn, bytes, true);
//   if (stats.OnCongestionEvent(false, prior, now, acked, lost)) {
//     LossStatOutput out;
//     stats.OnStat(&out);
//   }
//
// Thread: the connection's thread; owned by one sender.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/packet_record_ring.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/packet_number.h"

namespace qovix {
namespace zorvat {

struct LossStatOutput {
  // Change of the send-to-receive offset since the first delay samples,
  // negated: it falls when the one-way delay grows.
  int32_t accum_indicator = 0;
  float loss_rate = 0;
  // kbit/s.
  int32_t bandwidth = 0;
  float max_burst_loss = 0;
  int32_t most_burst_loss = 0;
  int32_t most_burst_loss_count = 0;
  int32_t total_pkts = 0;
};

class LossRateStatistic {
 public:
  // Sent records older than this (ms) are dropped.
  static constexpr int64_t kRecordAgeMs = 10000;
  // A period lasts longer than this (ms).
  static constexpr int64_t kPeriodMs = 1000;
  static constexpr int kDelaySamples = 10;
  static constexpr int kLongestRun = 99;
  // How far ahead of the front the next records are fetched.
  static constexpr int kPrefetchAhead = 16;

  LossRateStatistic();

  // Both inline (defined below): one per send, one per event.
  [[gnu::always_inline]] void OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight,
                                           PacketNumber packet_number, uint32_t bytes,
                                           bool has_retransmittable_data);
  // True when a period ended; the owner then calls OnStat.
  [[gnu::always_inline]] bool OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight,
                                                int64_t event_time, const AckedPacketVector& acked,
                                                const LostPacketVector& lost);
  void OnStat(LossStatOutput* output) const;

 private:
  struct SentRecord {
    int64_t sent_time = 0;
    uint32_t bytes = 0;
    bool acked = false;
  };
  // The send and receive times of the last kDelaySamples delay samples,
  // oldest first, in one fixed ring: the two are always taken together.
  class RecentDelays {
   public:
    // Indices wrap by one subtraction: both terms are below kDelaySamples
    // (the per-acknowledgement push paid two divisions for the modulo).
    void push(int64_t send_time, int64_t receive_time) {
      const int slot = Slot(first_ + size_);
      send_times_[slot] = send_time;
      receive_times_[slot] = receive_time;
      if (size_ < kDelaySamples) {
        ++size_;
      } else {
        first_ = Slot(first_ + 1);
      }
    }
    size_t size() const { return static_cast<size_t>(size_); }
    // `i` < size().
    int64_t send_time(size_t i) const { return send_times_[Slot(first_ + static_cast<int>(i))]; }
    int64_t receive_time(size_t i) const {
      return receive_times_[Slot(first_ + static_cast<int>(i))];
    }

   private:
    static int Slot(int index) { return index >= kDelaySamples ? index - kDelaySamples : index; }
    int64_t send_times_[kDelaySamples] = {};
    int64_t receive_times_[kDelaySamples] = {};
    int first_ = 0;
    int size_ = 0;
  };
  // Inline: one per acknowledgement with a receive time.
  void TakeDelaySample(int64_t sent_time, int64_t receive_time) {
    if (samples_ < std::numeric_limits<int32_t>::max()) ++samples_;
    delays_.push(sent_time, receive_time);
    if (samples_ <= kDelaySamples) TakeDelayBase();
  }
  // The base is the mean of the connection's first samples.
  void TakeDelayBase();
  void EndPeriod(int64_t now);
  void Report(PacketNumber packet_number);

  int32_t period_packets_ = 0;
  int32_t period_acked_ = 0;
  int32_t period_lost_ = 0;
  int64_t period_acked_bytes_ = 0;
  float loss_rate_ = 0;
  int32_t bandwidth_ = 0;
  float max_burst_loss_ = 0;
  int32_t most_burst_loss_ = 0;
  int32_t most_burst_loss_count_ = 0;
  int32_t total_pkts_ = 0;
  PacketRecordRing<SentRecord> sent_;
  RecentDelays delays_;
  int64_t last_sent_time_ = 0;
  PacketNumber largest_reported_;
  int32_t samples_ = 0;
  int32_t send_base_ = 0;
  int32_t receive_base_ = 0;
  int64_t period_start_ = 0;
  PacketNumber period_first_packet_;
};

// The per-packet operations inline: one per send, one per event.
inline void LossRateStatistic::OnPacketSent(int64_t sent_time, uint32_t /*bytes_in_flight*/,
                                            PacketNumber packet_number, uint32_t bytes,
                                            bool has_retransmittable_data) {
  if (!has_retransmittable_data) return;
  last_sent_time_ = sent_time;
  // The usual in-order send fills its record in place, sparing a copy
  // through the stack; anything else takes the general insert.
  if (packet_number.IsInitialized() && sent_.present_count() > 0 &&
      packet_number > sent_.last_packet()) {
    if (SentRecord* record = sent_.EmplaceBackForOverwrite(packet_number)) {
      record->sent_time = sent_time;
      record->bytes = bytes;
      record->acked = false;
    }
  } else {
    sent_.Emplace(packet_number, SentRecord{sent_time, bytes, false});
  }
  for (const SentRecord* first = sent_.first_entry();
       first != nullptr && sent_time - first->sent_time > kRecordAgeMs;
       first = sent_.first_entry()) {
    sent_.RemoveFirst();
  }
  // Ten seconds of records are more than the caches hold, and the trims
  // walk them from the front: the ones they reach next are fetched ahead.
  if (sent_.present_count() > 0) sent_.Prefetch(sent_.first_packet() + kPrefetchAhead);
}

inline void LossRateStatistic::Report(PacketNumber packet_number) {
  if (!packet_number.IsInitialized()) return;
  if (!largest_reported_.IsInitialized() || packet_number > largest_reported_) {
    largest_reported_ = packet_number;
  }
}

inline bool LossRateStatistic::OnCongestionEvent(bool /*rtt_updated*/, uint32_t /*prior_in_flight*/,
                                                 int64_t event_time, const AckedPacketVector& acked,
                                                 const LostPacketVector& lost) {
  for (const LostPacket& packet : lost) {
    ++period_lost_;
    ++period_packets_;
    Report(packet.packet_number);
  }
  for (const AckedPacket& packet : acked) {
    ++period_acked_;
    ++period_packets_;
    Report(packet.packet_number);
    SentRecord* record = sent_.GetEntry(packet.packet_number);
    if (record == nullptr) continue;
    record->acked = true;
    period_acked_bytes_ += record->bytes;
    // An infinite receive time is an unknown one, not a time.
    if (packet.receive_time >= 0 && packet.receive_time != kInfiniteReceiveTime) {
      TakeDelaySample(record->sent_time, packet.receive_time);
    }
  }
  if (period_start_ == 0) period_start_ = event_time;
  if (!period_first_packet_.IsInitialized() && sent_.present_count() > 0) {
    period_first_packet_ = sent_.first_packet();
  }
  if (event_time - period_start_ > kPeriodMs && period_packets_ > 0 && samples_ > 0 &&
      period_first_packet_.IsInitialized()) {
    EndPeriod(event_time);
    return true;
  }
  return false;
}

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_LOSS_RATE_STATISTIC_H_
