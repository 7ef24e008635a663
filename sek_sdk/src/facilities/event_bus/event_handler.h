#ifndef SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_HANDLER_H_
#define SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_HANDLER_H_

// What a subscriber of the process's event bus derives from: the handler of
// one payload type (see event_bus.h).

namespace qovix {
namespace commons {

class EventBus;

// Base of the handlers of every payload type; subscribers derive from
// EventHandler<Payload>.
class EventHandlerBase {
 public:
  virtual ~EventHandlerBase() = default;

 private:
  friend class EventBus;
  virtual const void* payloadType() const = 0;
  virtual void deliver(const void* payload) = 0;
};

// Identifies a payload type for the bus's check that poster and subscriber
// agree on the record an id carries.
template <typename Payload>
const void* eventPayloadType() {
  static const char kTag = 0;
  return &kTag;
}

template <typename Payload>
class EventHandler : public EventHandlerBase {
 public:
  // On the subscription's delivery worker.
  virtual void onEvent(const Payload& payload) = 0;

 private:
  const void* payloadType() const final { return eventPayloadType<Payload>(); }
  void deliver(const void* payload) final { onEvent(*static_cast<const Payload*>(payload)); }
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_HANDLER_H_
