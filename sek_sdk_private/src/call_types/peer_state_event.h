#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_PEER_STATE_EVENT_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_PEER_STATE_EVENT_H_

// The payload of the call context's peer-state signal: the state entries of
// some remote peers and the one-byte value of the event that changed them
// (the same for every entry). The media-relay link manager applies each
// entry to the peer manager and reports it to the servers.
//
// Thread: the major worker.

#include <cstdint>
#include <vector>

#include "sek_sdk_private/src/call_types/peer_manager_interface.h"

namespace qovix {
namespace rtc {

struct PeerStateEvent {
  std::vector<PeerStateRecord> peers;
  uint8_t value = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_PEER_STATE_EVENT_H_
