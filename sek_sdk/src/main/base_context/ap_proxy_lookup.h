#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_PROXY_LOOKUP_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_PROXY_LOOKUP_H_

// The access points as the cloud-proxy lookups ask them: each locator gets
// its own ApManager, configured from its lookup parts, and access-point
// clients of that manager that send "GenericUniLbsRequest".
//
//   factory->setProxyTransportMaker(
//       commons::makeProxyTransportMaker(makeApProxyLookupMaker(base_context)));
//
// Thread: the base context's major worker.

#include "sek_sdk/src/utils/net/proxy/proxy_server_locator.h"

namespace qovix {
namespace base {

class BaseContext;

// Lookup services over access-point managers of `context` (not owned; it
// outlives the link factory that holds the maker).
commons::ProxyLookupServiceMaker makeApProxyLookupMaker(BaseContext* context);

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_AP_PROXY_LOOKUP_H_
