#include "qovix_universal_transport/zorvat/core/received_packet_path.h"

#include "qovix_universal_transport/zorvat/core/received_packet_manager.h"
#include "qovix_universal_transport/zorvat/core/received_packet_tracker.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {

ReceiveOutcome ReceiveDataPacket(int64_t now, const RefBufferSlice& datagram,
                                 ReceivedPacketTracker* tracker, ReceivedPacketManager* acks,
                                 TransportPacket* packet) {
  if (datagram.length() < 4) return ReceiveOutcome::kUnreadable;
  const uint8_t* bytes = datagram.data();
  // The clear header word, little-endian: the number sits in bits 8-31.
  const uint32_t header = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 |
                          static_cast<uint32_t>(bytes[3]) << 24;
  const PacketNumber number(header >> 8);
  switch (tracker->ReceivedPacketCheck(number)) {
    case ReceivedPacketTracker::kNew:
      break;
    case ReceivedPacketTracker::kDuplicate:
      return ReceiveOutcome::kDuplicate;
    default:
      return ReceiveOutcome::kOutsideWindow;
  }
  uint64_t full = 0;
  if (!tracker->Unwrap(number, &full)) return ReceiveOutcome::kNumbersExhausted;
  // The tracker counts one wrap up (so that the number before the first is
  // representable); the sender counts from the initial number itself.
  constexpr uint64_t kTrackerOffset = uint64_t{1} << 24;
  if (full < kTrackerOffset) return ReceiveOutcome::kOutsideWindow;
  packet->set_seal_number(full - kTrackerOffset);
  if (!packet->Parse(datagram)) return ReceiveOutcome::kUnreadable;
  if (!tracker->OnPacketReceived(*packet, now)) return ReceiveOutcome::kOutsideWindow;
  if (acks != nullptr) acks->OnPacketReceived(now, *packet);
  return ReceiveOutcome::kRecorded;
}

}  // namespace zorvat
}  // namespace qovix
