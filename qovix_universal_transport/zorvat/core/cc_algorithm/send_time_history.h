#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_TIME_HISTORY_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_TIME_HISTORY_H_

// Sent packets of the delay-based sender, keyed by the 64-bit unwrapping of
// the low 16 bits of their packet numbers, so that acknowledgements and
// losses find their send times and sizes; also the bytes in flight per
// network route.
//
//   SendTimeHistory history(60000);
//   history.AddAndRemoveOld(now, PacketFeedback(now, seq, bytes, 0, 0, {}));
//   history.OnSentPacket(seq, now);
//   PacketFeedback fb(arrival, seq);
//   history.GetFeedback(&fb, true);
//
// Thread: one connection's thread owns it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"

namespace qovix {
namespace zorvat {

// Unwraps 16-bit sequence numbers into a 64-bit count that never goes below
// zero.
class SequenceNumberUnwrapper {
 public:
  int64_t Unwrap(uint16_t value);
  // The same answer without remembering it.
  int64_t UnwrapWithoutUpdate(uint16_t value) const;

 private:
  std::optional<int64_t> last_;
};

class SendTimeHistory {
 public:
  // Besides the age limit, at most this many entries are kept; the oldest go
  // first, so a peer that never acknowledges cannot grow the map without end.
  static constexpr size_t kMaxEntries = 10000;

  explicit SendTimeHistory(int64_t packet_age_limit_ms);

  void AddAndRemoveOld(int64_t now_ms, const PacketFeedback& packet);
  bool OnSentPacket(uint16_t sequence_number, int64_t send_time_ms);
  std::optional<PacketFeedback> GetPacket(uint16_t sequence_number) const;
  // The stored entry without a copy; null when unknown. Valid until the
  // history changes.
  const PacketFeedback* FindPacket(uint16_t sequence_number) const;
  // Fills `packet` (keeping its arrival time) from the stored entry.
  bool GetFeedback(PacketFeedback* packet, bool remove);
  uint32_t GetOutstandingData(uint16_t local_net_id, uint16_t remote_net_id) const;

  size_t size() const { return history_.size(); }
  // Entries dropped by the entry cap (not by age).
  size_t dropped_by_cap() const { return dropped_by_cap_; }

 private:
  void AddPacketBytes(const PacketFeedback& packet);
  void RemovePacketBytes(const PacketFeedback& packet);
  void UpdateAckedSeqNum(int64_t acked_seq_num);
  bool Counted(const PacketFeedback& packet) const;

  const int64_t packet_age_limit_ms_;
  std::map<int64_t, PacketFeedback> history_;
  SequenceNumberUnwrapper unwrapper_;
  std::optional<int64_t> last_ack_seq_num_;
  std::map<std::pair<uint16_t, uint16_t>, int64_t> in_flight_bytes_;
  size_t dropped_by_cap_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_TIME_HISTORY_H_
