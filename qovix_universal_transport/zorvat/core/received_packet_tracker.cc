#include "qovix_universal_transport/zorvat/core/received_packet_tracker.h"

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr uint64_t kNumberSpace = uint64_t{1} << 24;
// The receive times span twice the acceptance reach, so the times pushed out
// to make room for a new number are of numbers the reach refuses already.
static_assert(2 * ReceivedPacketTracker::kAcceptanceWindow <=
                  PacketNumberMap<int64_t>::kDefaultWindow,
              "the receive times must span the acceptance window both ways");

}  // namespace

ReceivedPacketTracker::ReceivedPacketTracker(PacketNumber peer_initial, ConnectionStats* stats)
    : least_acceptable_(PacketNumber(peer_initial.value() & 0xFFFFFF)),
      largest_received_(least_acceptable_ - 1),
      // Internal numbers start one wrap up, so the one before the first
      // packet is representable.
      largest_full_(kNumberSpace + least_acceptable_.value() - 1),
      stats_(stats) {}

int ReceivedPacketTracker::ReceivedPacketCheck(PacketNumber pn) const {
  if (!pn.IsInitialized()) return kOutsideWindow;
  if (pn < least_acceptable_) return kOutsideWindow;
  constexpr int kReach = static_cast<int>(kAcceptanceWindow) - 1;
  if (pn > largest_received_ + kReach) return kOutsideWindow;
  if (pn < largest_received_ - kReach) return kOutsideWindow;
  if (receive_times_.present_count() == 0) return kNew;
  const PacketNumber first = receive_times_.first_packet();
  if (pn < first || pn - first >= receive_times_.size()) return kNew;
  return receive_times_.GetEntry(pn) != nullptr ? kDuplicate : kNew;
}

bool ReceivedPacketTracker::Unwrap(PacketNumber pn, uint64_t* full) const {
  if (!pn.IsInitialized()) return false;
  if (pn >= largest_received_) {
    const uint64_t candidate = largest_full_ + (pn - largest_received_);
    if (candidate > kMaxInternalNumber) return false;
    *full = candidate;
    return true;
  }
  const uint64_t back = largest_received_ - pn;
  if (back > largest_full_) return false;
  *full = largest_full_ - back;
  return true;
}

bool ReceivedPacketTracker::OnPacketReceived(TransportPacket& packet, int64_t receive_time) {
  const PacketNumber pn = packet.packet_number();
  uint64_t full = 0;
  if (!Unwrap(pn, &full)) return false;
  // A number too far ahead of the oldest receive time held pushes the
  // oldest out, as their expiry would: a packet counted but not held could
  // pass the duplicate check again.
  if (receive_times_.present_count() > 0 && pn > receive_times_.last_packet() &&
      pn - receive_times_.first_packet() >= receive_times_.window()) {
    const PacketNumber keep_from = pn - static_cast<int>(receive_times_.window() - 1);
    receive_times_.RemoveRange(receive_times_.first_packet(), keep_from);
    if (least_acceptable_ < keep_from) least_acceptable_ = keep_from;
  }
  if (!receive_times_.Emplace(pn, receive_time)) return false;
  if (stats_ != nullptr) {
    ++stats_->received_packets;
    stats_->received_ack_bytes += packet.ack_bytes();
  }
  if (!packet.stream_frames().empty() || !packet.close_frames().empty() ||
      !packet.cc_frames().empty() || !packet.control_frames().empty()) {
    ++tallies_.retransmittable_packets;
  }
  tallies_.stream_bytes += packet.stream_bytes();
  const uint32_t size = packet.packet_size();
  if (!tallies_.has_largest_payload || size > tallies_.largest_payload + kTransportOverheadBytes) {
    tallies_.has_largest_payload = true;
    tallies_.largest_payload = size > kTransportOverheadBytes ? size - kTransportOverheadBytes : 0;
  }
  if (pn > largest_received_) {
    largest_received_ = pn;
    largest_full_ = full;
  }
  return true;
}

void ReceivedPacketTracker::ExpireOlderThan(int64_t now_ms) {
  const PacketNumber next = receive_times_.ExpireOlderThan(now_ms);
  if (next.IsInitialized()) least_acceptable_ = next;
}

}  // namespace zorvat
}  // namespace qovix
