#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_LASTMILE_PROBE_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_LASTMILE_PROBE_H_

// The last-mile probe a connection runs for "rtc.lastmile_probe_test": the
// test controller fed by an access-point client of its own (which names
// the probe server), linked through the base context's link factory, and
// reporting its grade and result through the connection's notification
// (onLastmileQuality, onLastmileProbeResult) to the application. An IP
// layer change ends it; while the configured cloud proxy is still coming up
// it waits for the proxy's first state change.
//
//   services.makeLastmileProbe = [&](CallContext& call, const LastmileProbeConfig& config) {
//     return makeConnectionLastmileProbe(base_context, manager->createApClient(), call, config);
//   };
//
// Thread: the major worker (made, run and destroyed there).

#include <memory>

#include "sek_sdk_private/src/call_engine/lastmile_probe_interface.h"

namespace qovix {
namespace base {
class ApClient;
class BaseContext;
}  // namespace base

namespace rtc {

class CallContext;

// Null without a base context or an access-point client.
std::unique_ptr<ILastmileProbe> makeConnectionLastmileProbe(base::BaseContext* base_context,
                                                            std::unique_ptr<base::ApClient> ap,
                                                            CallContext& call,
                                                            const LastmileProbeConfig& config);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_LASTMILE_PROBE_H_
