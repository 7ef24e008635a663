#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SENT_PACKET_MAP_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SENT_PACKET_MAP_H_

// The connection's record of the data packets it sent: each packet (kept
// for retransmission of its frames), its send time and its fate
// (outstanding, lost, acknowledged, never in flight), plus the bytes and
// packets in flight that the send algorithm and timers read. A packet with
// nothing to retransmit (ACK and PING only) is handed back at once: its
// entry keeps the send time and state alone.
//
//   SentPacketMap sent(now, &delegate);
//   sent.AddSentPacket(std::move(packet), now);   // consecutive numbers
//   sent.OnPacketAcked(pn, ack_time, ack_delay, peer_time);
//   std::vector<SentPacketRecord> acked;
//   sent.TakeAckedPackets(&acked);
//
// Entries sit in a ring indexed by the offset from the least unacked
// number, so each operation is constant time; acknowledged and lost entries
// stay in place until RemoveObsolete drops them from the front.
// Thread: the owning connection's thread; never shared.

#include <cstdint>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {

struct ConnectionStats;

// The per-packet-number queue is the generic packet-number map.
template <typename T>
using PacketNumberQueue = PacketNumberMap<T>;

enum SentPacketState : int32_t {
  kSentOutstanding = 0,
  kSentLost = 1,
  kSentAcked = 2,
  kSentNotInFlight = 3,
};

// The 8-byte members first: the state and flag share the last 8 bytes, so
// an entry takes 40 bytes instead of 48.
struct SentPacketEntry {
  int64_t sent_time = 0;
  int64_t rtt_sample = -1;
  // The peer's receive time of the packet from its ACK frame; -1 = none.
  int64_t peer_time = -1;
  std::unique_ptr<TransportPacket> packet;
  int32_t state = kSentOutstanding;
  // A packet declared lost was acknowledged afterwards.
  bool spurious = false;
};

// What an acknowledged or lost packet hands to the connection.
using SentPacketRecord = SentPacketEntry;

class SentPacketMapDelegate {
 public:
  virtual ~SentPacketMapDelegate() = default;
  virtual void OnSpuriousLoss(int64_t ack_time, int64_t sent_time, PacketNumber packet_number) = 0;
};

class SentPacketMap {
 public:
  // Entries older than this are forgotten whatever their state.
  static constexpr int64_t kObsoleteAfterMs = 3000;

  SentPacketMap(int64_t creation_time, SentPacketMapDelegate* delegate)
      : creation_time_(creation_time), delegate_(delegate) {}

  // Packets must come in consecutive number order; the map does not check.
  // Answers the packet itself when it is not retransmittable (its frames are
  // never read again, and a receiver sends one such packet per ACK), else
  // null.
  std::unique_ptr<TransportPacket> AddSentPacket(std::unique_ptr<TransportPacket> packet,
                                                 int64_t sent_time);
  // ack_delay is >= 0 only for the largest number of an ACK frame.
  bool OnPacketAcked(PacketNumber pn, int64_t ack_time, int64_t ack_delay, int64_t peer_time);
  bool MarkLost(PacketNumber pn);
  bool TakeAckedPackets(std::vector<SentPacketRecord>* out);
  bool TakeLostPackets(std::vector<SentPacketRecord>* out);
  SentPacketEntry* GetEntry(PacketNumber pn);
  const SentPacketEntry* GetEntry(PacketNumber pn) const;
  // Drops entries sent more than kObsoleteAfterMs before now. One still
  // outstanding is declared lost first, so that it leaves the in-flight
  // totals and its frames reach the connection for retransmission.
  void RemoveObsolete(int64_t now);

  // Loss counts, smallest RTT and the spread of RTT and one-way delays over
  // the packets sent within `window` ms before `now`.
  void ComputeWindowStats(int64_t now, int64_t window, ConnectionStats* stats) const;

  static bool IsRetransmittable(TransportPacket& packet);

  int64_t creation_time() const { return creation_time_; }
  uint32_t bytes_in_flight() const { return bytes_in_flight_; }
  uint32_t packets_in_flight() const { return packets_in_flight_; }
  PacketNumber least_unacked() const { return least_unacked_; }
  PacketNumber first_in_flight() const { return first_in_flight_; }
  PacketNumber largest_observed() const { return largest_observed_; }
  PacketNumber largest_sent() const { return largest_sent_; }
  int64_t last_sent_time() const { return last_sent_time_; }
  int64_t last_retransmittable_sent_time() const { return last_retransmittable_sent_time_; }
  size_t size() const { return entries_.size(); }

 private:
  SentPacketEntry* Find(PacketNumber pn);
  const SentPacketEntry* Find(PacketNumber pn) const;
  void ObserveLargest(PacketNumber pn);
  void LeaveFlight(PacketNumber pn, SentPacketEntry& entry, int32_t state,
                   std::vector<SentPacketRecord>* records);
  void UpdateFirstInFlight();

  int64_t creation_time_;
  SentPacketMapDelegate* delegate_;
  // One ring, reused as the window slides: no allocation per packet once
  // it has grown to the flight's size. It holds every packet of the last
  // 3 s (tens of thousands at a few Mbit/s), so its blocks are 16 KB: a few
  // hundred entries behind each pointer rather than 16.
  internal::EntryRing<SentPacketEntry, 16384> entries_;
  uint32_t bytes_in_flight_ = 0;
  uint32_t packets_in_flight_ = 0;
  PacketNumber least_unacked_;
  PacketNumber first_in_flight_;
  PacketNumber largest_observed_;
  PacketNumber largest_sent_;
  int64_t last_sent_time_ = 0;
  int64_t last_retransmittable_sent_time_ = 0;
  std::vector<SentPacketRecord> acked_packets_;
  std::vector<SentPacketRecord> lost_packets_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SENT_PACKET_MAP_H_
