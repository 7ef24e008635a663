#ifndef SEK_SDK_SRC_UTILS_NET_OUTGOING_DATAGRAM_H_
#define SEK_SDK_SRC_UTILS_NET_OUTGOING_DATAGRAM_H_

// One datagram of a batch send (UdpServer::sendBatchTo, ILink::sendDataBatch):
// the bytes to send, borrowed for the call, and the send's result for it.

#include <cstdint>

#include "sek_sdk/src/utils/net/net_result.h"

namespace qovix {
namespace commons {

struct OutgoingDatagram {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  // Set by the send: what a single send of this datagram would have answered.
  int result = kNetOk;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_OUTGOING_DATAGRAM_H_
