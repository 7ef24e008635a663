#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_NETWORK_QOS_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_NETWORK_QOS_H_

// The network-quality observer of a connection's call: it takes each
// media-relay link evaluation of the call, grades the network at every
// statistics tick (2 s) and tells the application through the call's
// notification (onNetworkQuality: uid 0 the local user, else the peer whose
// QoS messages the call manager handed over). A peer that goes offline
// leaves its grades behind.
//
//   services.makeNetworkQos = [base_context](CallContext& call) {
//     return makeConnectionNetworkQos(base_context, call);
//   };
//
// Thread: the major worker (made, fed and destroyed there).

#include "sek_sdk_private/src/call_engine/call_services.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace rtc {

class CallContext;

// `base_context` may be null (the call's own network type is then read).
CallServices::NetworkQos makeConnectionNetworkQos(base::BaseContext* base_context,
                                                  CallContext& call);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_NETWORK_QOS_H_
