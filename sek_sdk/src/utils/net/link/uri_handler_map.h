#ifndef SEK_SDK_SRC_UTILS_NET_LINK_URI_HANDLER_MAP_H_
#define SEK_SDK_SRC_UTILS_NET_LINK_URI_HANDLER_MAP_H_

// Each client of the binary server protocols keeps one map from a received
// message's uri to its handler, filled in the client's constructor.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace commons {

class ILink;

// 1 for a message that came over a datagram link, 0 over a stream link.
using LinkKind = uint8_t;

// Read on the client's worker only; no lock.
class UriHandlerMap {
 public:
  // (message reader, sender or null, link kind).
  using UriHandler =
      std::function<void(Unpacker& unpacker, const SocketAddress* from, LinkKind kind)>;

  UriHandlerMap() { handlers_.max_load_factor(1.0f); }

  // Registers a typed handler: the message of type M is read from the
  // unpacker and handed over; a body that does not read cleanly is dropped.
  template <typename M, typename F>
  bool registerHandler(uint16_t uri, F typed) {
    return insertNode(uri, [typed = std::move(typed)](Unpacker& unpacker, const SocketAddress* from,
                                                      LinkKind kind) {
      M message;
      if (!message.unmarshal(unpacker)) return;
      typed(message, from, kind);
    });
  }

  // Adds the handler unless the uri has one: the first registration stays.
  bool insertNode(uint16_t uri, UriHandler handler);

  // Runs the uri's handler and answers true; an unknown uri is logged with
  // the masked sender and answers false.
  bool dispatch(const SocketAddress* from, Unpacker& unpacker, uint16_t uri, LinkKind kind) const;
  // The same with the sender and kind taken from the link it came over.
  bool dispatchFromLink(ILink* link, Unpacker& unpacker, uint16_t uri) const;

  size_t size() const { return handlers_.size(); }

 private:
  std::unordered_map<uint16_t, UriHandler> handlers_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_LINK_URI_HANDLER_MAP_H_
