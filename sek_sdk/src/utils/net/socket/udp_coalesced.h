#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_COALESCED_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_COALESCED_H_

// Receive offload (UDP_GRO): the kernel may hand several datagrams of one
// sender over as one message, each `segment` bytes long but the last, which
// may be shorter, and names the segment size in the message's control data.
// These cut such a message back into its datagrams.

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace commons {

// The segment size the control data of a received message names, or 0 when
// it names none (the message is one datagram). Reads only the `length`
// bytes from `control`, which need not be aligned; a control message whose
// length field runs past them ends the walk.
uint32_t coalescedSegmentSize(const uint8_t* control, size_t length);

// Calls `each(offset, size)` for every datagram of a message of `length`
// bytes received with segment size `segment`, in order: one call for the
// whole message when `segment` is 0 or not below `length`. The pieces cover
// the message exactly and none is empty (an empty message is one empty
// datagram). Stops early when `each` answers false; whether it went through.
template <typename Each>
bool forEachCoalesced(uint32_t length, uint32_t segment, Each&& each) {
  if (segment == 0 || segment >= length) return each(uint32_t{0}, length);
  for (uint32_t offset = 0; offset < length; offset += segment) {
    const uint32_t left = length - offset;
    if (!each(offset, left < segment ? left : segment)) return false;
  }
  return true;
}

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_UDP_COALESCED_H_
