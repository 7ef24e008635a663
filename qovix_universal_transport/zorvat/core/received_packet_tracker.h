#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_TRACKER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_TRACKER_H_

// Says whether a received 24-bit packet number is new, a duplicate or
// outside the accepted window, records received packets with their receive
// times, and extends each number to a 62-bit internal number that never
// repeats (the decrypting side's nonce input).
//
//   ReceivedPacketTracker tracker(peer_initial, &stats);
//   if (tracker.ReceivedPacketCheck(pn) != ReceivedPacketTracker::kNew) drop;
//   uint64_t full;
//   if (!tracker.Unwrap(pn, &full)) close;      // numbers exhausted
//   tracker.OnPacketReceived(packet, now);
//
// Thread: the connection's thread owns it.

#include <cstdint>

#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"

namespace qovix {
namespace zorvat {

struct ConnectionStats;
class TransportPacket;

class ReceivedPacketTracker {
 public:
  enum Check : int { kNew = 0, kDuplicate = 1, kOutsideWindow = 2 };
  // Numbers this far or further from the largest received are refused, so a
  // forged number cannot make the receive-time queue allocate much.
  static constexpr uint32_t kAcceptanceWindow = 1u << 15;
  static constexpr uint64_t kMaxInternalNumber = (uint64_t{1} << 62) - 1;

  struct Tallies {
    uint32_t retransmittable_packets = 0;
    uint64_t stream_bytes = 0;
    bool has_largest_payload = false;
    uint32_t largest_payload = 0;
  };

  ReceivedPacketTracker(PacketNumber peer_initial, ConnectionStats* stats);

  int ReceivedPacketCheck(PacketNumber pn) const;
  // The 62-bit number of `pn`, taken nearest the largest received. False
  // past the 62-bit range (the connection must close) or for an
  // uninitialized number.
  bool Unwrap(PacketNumber pn, uint64_t* full) const;
  // Records the packet and its receive time; false, with nothing recorded,
  // for a number it cannot hold (the packet must then be dropped).
  bool OnPacketReceived(TransportPacket& packet, int64_t receive_time);
  // Drops receive times older than the expiry and raises the least
  // acceptable number past them.
  void ExpireOlderThan(int64_t now_ms);

  PacketNumber largest_received() const { return largest_received_; }
  uint64_t largest_received_full() const { return largest_full_; }
  PacketNumber least_acceptable() const { return least_acceptable_; }
  const Tallies& tallies() const { return tallies_; }
  const PacketNumberMap<int64_t>& receive_times() const { return receive_times_; }

 private:
  PacketNumber least_acceptable_;
  PacketNumber largest_received_;
  uint64_t largest_full_;
  PacketNumberMap<int64_t> receive_times_{-1};
  ConnectionStats* stats_;
  Tallies tallies_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_TRACKER_H_
