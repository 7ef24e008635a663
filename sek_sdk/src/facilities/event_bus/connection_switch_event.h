#ifndef SEK_SDK_SRC_FACILITIES_EVENT_BUS_CONNECTION_SWITCH_EVENT_H_
#define SEK_SDK_SRC_FACILITIES_EVENT_BUS_CONNECTION_SWITCH_EVENT_H_

// The connection-switch event of the process event bus. Its poster (a
// connection's local user) and its subscribers (that connection's video
// encoder nodes) sit side by side above the bus, so the record lives here.

#include <cstdint>

#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"

namespace qovix {
namespace rtc {

// Id of the connection-switch event on the process event bus.
constexpr int32_t kConnectionSwitchEventKey = commons::kEventConnectionSwitch;

// The connection-switch event: published by a connection's local user,
// forwarded by the video encoder nodes of that connection to their send
// streams.
struct ConnectionSwitchEvent {
  bool flag = false;
  uint64_t connectionId = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_EVENT_BUS_CONNECTION_SWITCH_EVENT_H_
