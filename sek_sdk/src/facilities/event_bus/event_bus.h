#ifndef SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_BUS_H_
#define SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_BUS_H_

// The process's one event bus: typed events, numbered by 32-bit id
// (event_bus_events.h), handed from any thread to the workers of their
// subscribers.
//
//   class FrameReportHandler : public EventHandler<FrameReport> {
//     void onEvent(const FrameReport& report) override { ... }  // on `worker`
//   };
//   auto handler = std::make_shared<FrameReportHandler>();
//   bus->subscribe(kEventFrameReport, handler, worker);
//   bus->post(kEventFrameReport, FrameReport{...});  // returns at once
//
// The bus holds its handlers weakly: a subscription ends when its handler is
// released, and a delivery whose handler is gone by the time it runs does
// nothing. Every live subscriber gets its own copy of the payload, always
// through a task on its worker (never on the poster's stack), so the events
// of one poster reach one subscriber in posting order. Handlers never run
// under the bus's lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/facilities/event_bus/event_handler.h"
#include "sek_sdk/src/facilities/event_bus/global_errors.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

class BaseWorker;

// A reference-counted object the bus may carry for the process: the service
// takes a reference on it when it starts and the process globals give that
// reference back when they wind down. The SDK attaches none of its own: a
// host that wants an object to live as long as the service implements it.
class EventBusAttachment {
 public:
  virtual void addRef() = 0;
  virtual void release() = 0;

 protected:
  virtual ~EventBusAttachment() = default;
};

// Thread: any; handlers run on their subscription's worker.
class EventBus : public GlobalErrorSubscriptions {
 public:
  // The worker that delivers to subscribers which named none and subscribed
  // from a thread that is no worker.
  static constexpr const char* kDefaultWorkerName = "DefaultEventNotifierWorker";

  EventBus();
  ~EventBus() override;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Subscribes `handler` to event `id`, delivered on `worker`; without one on
  // the calling thread's worker, else on the thread pool's
  // "DefaultEventNotifierWorker". A handler already subscribed to `id` is not
  // added again (unless its worker has stopped: it then moves to the new
  // one). 0 when subscribed, -2 for a null handler, -7 when no delivery
  // worker can be had.
  int subscribe(int32_t id, const std::shared_ptr<EventHandlerBase>& handler,
                std::shared_ptr<BaseWorker> worker = nullptr);

  // Posts a copy of `payload` to every live subscriber of `id` and returns
  // the number of deliveries posted. Subscriptions whose handler is gone (or
  // whose worker has stopped) are dropped, and an id left without any is
  // forgotten. A subscriber whose handler takes another payload type is
  // skipped with an error line.
  template <typename Payload>
  int post(int32_t id, const Payload& payload) {
    return postToEach(id, eventPayloadType<Payload>(),
                      [&payload](std::weak_ptr<EventHandlerBase> handler) {
                        return std::function<void()>([handler = std::move(handler), payload] {
                          if (std::shared_ptr<EventHandlerBase> live = handler.lock()) {
                            live->deliver(&payload);
                          }
                        });
                      });
  }

  // The global errors' subscription (kEventGlobalError) of the error relay:
  // appended unless one still refers to `handler`.
  bool subscribeOnce(std::weak_ptr<GlobalErrorHandler> handler,
                     std::shared_ptr<BaseWorker> worker) override;

  // The subscriptions kept for `id` (live or not yet found dead).
  size_t subscriptionCount(int32_t id) const;
  // The ids that have subscriptions.
  size_t idCount() const;

  // Carries `object` (null: none), taking a reference on it; an earlier one
  // is released.
  void setAttachment(EventBusAttachment* object);
  // Takes one reference on the attached object for the service; false
  // without one.
  bool retainAttachment();
  // Gives back the references retainAttachment() took; nothing when none.
  void releaseRetainedAttachment();

 private:
  struct Subscription {
    std::weak_ptr<EventHandlerBase> handler;
    const void* payloadType = nullptr;
    std::shared_ptr<BaseWorker> worker;
  };
  using SubscriptionList = std::vector<Subscription>;
  using TaskMaker = std::function<std::function<void()>(std::weak_ptr<EventHandlerBase>)>;

  // subscribe() telling whether a subscription was appended.
  int add(int32_t id, const std::shared_ptr<EventHandlerBase>& handler,
          std::shared_ptr<BaseWorker> worker, bool* appended) EXCLUDES(mutex_);
  int postToEach(int32_t id, const void* payload_type, const TaskMaker& make_task) EXCLUDES(mutex_);
  void prune(int32_t id) EXCLUDES(mutex_);
  static std::shared_ptr<BaseWorker> deliveryWorkerFor(std::shared_ptr<BaseWorker> given);

  mutable commons::Mutex mutex_;
  // Copy on write: subscribe() and prune() replace an id's list under the
  // lock; post() takes the list under the lock and posts outside it.
  std::unordered_map<int32_t, std::shared_ptr<const SubscriptionList>> lists_ GUARDED_BY(mutex_);
  EventBusAttachment* attachment_ GUARDED_BY(mutex_) = nullptr;
  int retained_ GUARDED_BY(mutex_) = 0;
};

// The process's bus, installed by the process globals when they are built
// (null before). Callers keep the returned reference while they use it.
std::shared_ptr<EventBus> processEventBus();
// Replaces the process's bus; holders of the earlier one keep it alive.
void setProcessEventBus(std::shared_ptr<EventBus> bus);

// Posts a global error (code and its text) on the process's bus, for the
// error relay to hand to every connection; the deliveries posted (0 without
// a bus or a subscriber).
int postGlobalError(int32_t code, const std::string& message);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_BUS_H_
