#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_PATH_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_PATH_H_

// The first steps of a connection's receive road for one data packet: the
// tracker judges its 24-bit number (new, duplicate, outside the window) and
// extends it to the 62-bit internal number the peer sealed it with; the
// packet is opened with that number; then the tracker and the
// acknowledgement bookkeeping both record it.
//
//   TransportPacket packet(&crypters);
//   if (ReceiveDataPacket(now, datagram, &tracker, &acks, &packet) == ReceiveOutcome::kRecorded)
//     HandleFrames(packet);
//
// Thread: the connection's thread.

#include <cstdint>

#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

namespace qovix {
namespace zorvat {

class ReceivedPacketManager;
class ReceivedPacketTracker;
class TransportPacket;

enum class ReceiveOutcome {
  kRecorded = 0,
  kDuplicate = 1,
  kOutsideWindow = 2,
  // Too short, refused by the decrypter or malformed.
  kUnreadable = 3,
  // Past the 62-bit number range: the connection must close.
  kNumbersExhausted = 4,
};

// `packet` is a packet made for receiving with the connection's crypters;
// `acks` may be null.
ReceiveOutcome ReceiveDataPacket(int64_t now, const RefBufferSlice& datagram,
                                 ReceivedPacketTracker* tracker, ReceivedPacketManager* acks,
                                 TransportPacket* packet);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_PATH_H_
