#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_CALL_SERVICES_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_CALL_SERVICES_H_

// The services a connection's call context takes from the process: the
// access-point client (from an access-point manager the services keep), the
// media-relay link manager over the base context's gateway environment, the
// cache document's session entries, the channel quitter and the
// configuration folder, and the makers of the send-side media objects.
//
//   CallServices services = makeProcessCallServices(base_context, quitter);
//   context.createCallContext(std::move(services));
//
// Thread: every service is called on the major worker.

#include <memory>

#include "sek_sdk_private/src/call_engine/call_services.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace rtc {

class ChannelQuitter;

// Entries the process cannot give stay empty (no base context: only the
// media makers; no quitter: no quit notices).
CallServices makeProcessCallServices(base::BaseContext* base_context,
                                     const std::shared_ptr<ChannelQuitter>& quitter);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_CALL_SERVICES_H_
