#include "sek_sdk/src/utils/net/link/uri_handler_map.h"

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link.h"

namespace qovix {
namespace commons {

bool UriHandlerMap::insertNode(uint16_t uri, UriHandler handler) {
  return handlers_.emplace(uri, std::move(handler)).second;
}

bool UriHandlerMap::dispatch(const SocketAddress* from, Unpacker& unpacker, uint16_t uri,
                             LinkKind kind) const {
  auto it = handlers_.find(uri);
  if (it != handlers_.end()) {
    it->second(unpacker, from, kind);
    return true;
  }
  std::string text =
      from != nullptr ? maskAddressForLog(formatSocketAddress(*from)) : std::string("null");
  commons::log(kLogWarning, "unrecognized uri %d from server %s", static_cast<int>(uri),
               text.c_str());
  return false;
}

bool UriHandlerMap::dispatchFromLink(ILink* link, Unpacker& unpacker, uint16_t uri) const {
  if (link == nullptr) return dispatch(nullptr, unpacker, uri, 0);
  SocketAddress from = link->remoteAddress();
  return dispatch(&from, unpacker, uri, isDatagramLinkType(link->linkType()) ? 1 : 0);
}

}  // namespace commons
}  // namespace qovix
