#ifndef SEK_SDK_SRC_FACILITIES_EVENT_BUS_GLOBAL_ERRORS_H_
#define SEK_SDK_SRC_FACILITIES_EVENT_BUS_GLOBAL_ERRORS_H_

// The global errors of the process (kEventGlobalError of the bus): errors
// that concern every connection, such as a failing audio device. Posted
// with postGlobalError() (event_bus.h); the error relay of the diagnostics
// is their one subscriber and hands them to the connections.

#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/facilities/event_bus/event_handler.h"

namespace qovix {
namespace commons {

class BaseWorker;

struct GlobalErrorEvent {
  int32_t value = 0;  // as posted; the relay passes it on untouched
  int32_t code = 0;   // the error code handed to the connections
  std::string message;
};

// What the bus calls for a global error.
// Thread: the subscription's worker calls it.
class GlobalErrorHandler : public EventHandler<GlobalErrorEvent> {
 public:
  virtual void onGlobalError(const GlobalErrorEvent& event) = 0;

 private:
  void onEvent(const GlobalErrorEvent& event) final { onGlobalError(event); }
};

// The bus's global-error subscriptions, as far as the relay needs them.
class GlobalErrorSubscriptions {
 public:
  virtual ~GlobalErrorSubscriptions() = default;
  // Atomically (under the bus's own lock): appends a subscription of
  // `handler`, run on `worker`, unless one still refers to the same handler.
  // True when appended.
  virtual bool subscribeOnce(std::weak_ptr<GlobalErrorHandler> handler,
                             std::shared_ptr<BaseWorker> worker) = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_EVENT_BUS_GLOBAL_ERRORS_H_
