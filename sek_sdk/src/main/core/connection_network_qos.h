#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_NETWORK_QOS_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_NETWORK_QOS_H_

// The network-quality observer of a connection's call: it takes each
// media-relay link evaluation of the call, grades the network at every
// statistics tick (2 s) and tells the application through the call's
// notification (onNetworkQuality: uid 0 the local user, else the peer whose
// QoS messages the call manager handed over). At the same tick it tells the
// other users its own figures through `send_qos`, so that they grade it in
// turn. A peer that goes offline leaves its grades behind. While the video
// ramps up after the join (the video on and not muted) the local grade reads
// 8; the target bitrates of the event bus end it (85 % of the target, or a
// few ticks without a new peak).
//
//   services.makeNetworkQos = [base_context](CallContext& call, auto send_qos) {
//     return makeConnectionNetworkQos(base_context, call, std::move(send_qos));
//   };
//
// Thread: the major worker (made, fed and destroyed there).

#include <functional>
#include <string>

#include "sek_sdk_private/src/call_engine/call_services.h"

namespace qovix {
namespace base {
class BaseContext;
}  // namespace base

namespace rtc {

class CallContext;

// `base_context` may be null (the call's own network type is then read).
// `send_qos` may be empty (nothing is sent).
CallServices::NetworkQos makeConnectionNetworkQos(
    base::BaseContext* base_context, CallContext& call,
    std::function<int(const std::string& message)> send_qos);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_NETWORK_QOS_H_
