#include "sek_sdk/src/facilities/event_bus/event_bus.h"

#include <algorithm>

#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace commons {

namespace {

// Whether a live `existing` handler is `handler`; compared by ownership,
// so no strong reference is taken under the bus's lock.
bool sameObject(const std::weak_ptr<EventHandlerBase>& existing,
                const std::shared_ptr<EventHandlerBase>& handler) {
  return !existing.expired() && !existing.owner_before(handler) && !handler.owner_before(existing);
}

// A subscription past its use: the handler is gone or its worker stopped
// (a stopped worker never runs tasks again).
bool isDead(const std::weak_ptr<EventHandlerBase>& handler,
            const std::shared_ptr<BaseWorker>& worker) {
  return handler.expired() || !worker->isValid();
}

}  // namespace

EventBus::EventBus() = default;

EventBus::~EventBus() { setAttachment(nullptr); }

std::shared_ptr<BaseWorker> EventBus::deliveryWorkerFor(std::shared_ptr<BaseWorker> given) {
  if (given) return given;
  WorkerThreadContext* current = currentWorker();
  if (current != nullptr && current->workerRef) return current->workerRef;
  UtilitiesContext* context = utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->getOrCreateWorker(kDefaultWorkerName, 0);
}

int EventBus::subscribe(int32_t id, const std::shared_ptr<EventHandlerBase>& handler,
                        std::shared_ptr<BaseWorker> worker) {
  bool appended = false;
  return add(id, handler, std::move(worker), &appended);
}

bool EventBus::subscribeOnce(std::weak_ptr<GlobalErrorHandler> handler,
                             std::shared_ptr<BaseWorker> worker) {
  std::shared_ptr<GlobalErrorHandler> live = handler.lock();
  if (!live) return false;
  bool appended = false;
  add(kEventGlobalError, live, std::move(worker), &appended);
  return appended;
}

int EventBus::add(int32_t id, const std::shared_ptr<EventHandlerBase>& handler,
                  std::shared_ptr<BaseWorker> worker, bool* appended) {
  *appended = false;
  if (!handler) return rtc::errorResult(rtc::kErrInvalidArgument);
  // Found before the lock: making the default worker starts a thread.
  std::shared_ptr<BaseWorker> delivery = deliveryWorkerFor(std::move(worker));
  if (!delivery) return rtc::errorResult(rtc::kErrNotInitialized);
  Subscription subscription{handler, handler->payloadType(), std::move(delivery)};
  // Declared before the lock, so the replaced list is freed after unlocking.
  std::shared_ptr<const SubscriptionList> replaced;
  commons::MutexLock lock(&mutex_);
  std::shared_ptr<const SubscriptionList>& slot = lists_[id];
  auto list =
      slot ? std::make_shared<SubscriptionList>(*slot) : std::make_shared<SubscriptionList>();
  auto same = std::find_if(list->begin(), list->end(), [&handler](const Subscription& existing) {
    return sameObject(existing.handler, handler);
  });
  if (same != list->end()) {
    if (same->worker->isValid()) return 0;
    same->worker = std::move(subscription.worker);
  } else {
    list->push_back(std::move(subscription));
    *appended = true;
  }
  replaced = std::move(slot);
  slot = std::move(list);
  return 0;
}

int EventBus::postToEach(int32_t id, const void* payload_type, const TaskMaker& make_task) {
  std::shared_ptr<const SubscriptionList> list;
  {
    commons::MutexLock lock(&mutex_);
    auto found = lists_.find(id);
    if (found == lists_.end()) return 0;
    list = found->second;
  }
  int posted = 0;
  bool saw_dead = false;
  for (const Subscription& subscription : *list) {
    if (subscription.handler.expired()) {
      saw_dead = true;
      continue;
    }
    if (subscription.payloadType != payload_type) {
      log(kLogError, "[EventBus] event %d: a subscriber takes another payload, not delivered",
          static_cast<int>(id));
      continue;
    }
    int result = subscription.worker->asyncCall(QOVIX_FROM_HERE, make_task(subscription.handler));
    if (result == 0) {
      ++posted;
    } else if (result == kWorkerNotValid) {
      saw_dead = true;
    }
  }
  if (saw_dead) prune(id);
  return posted;
}

void EventBus::prune(int32_t id) {
  std::shared_ptr<const SubscriptionList> replaced;
  commons::MutexLock lock(&mutex_);
  auto found = lists_.find(id);
  if (found == lists_.end()) return;
  auto kept = std::make_shared<SubscriptionList>();
  for (const Subscription& subscription : *found->second) {
    if (!isDead(subscription.handler, subscription.worker)) kept->push_back(subscription);
  }
  replaced = std::move(found->second);
  if (kept->empty()) {
    lists_.erase(found);
  } else {
    found->second = std::move(kept);
  }
}

size_t EventBus::subscriptionCount(int32_t id) const {
  commons::MutexLock lock(&mutex_);
  auto found = lists_.find(id);
  return found == lists_.end() ? 0 : found->second->size();
}

size_t EventBus::idCount() const {
  commons::MutexLock lock(&mutex_);
  return lists_.size();
}

void EventBus::setAttachment(EventBusAttachment* object) {
  EventBusAttachment* previous;
  int retained;
  {
    commons::MutexLock lock(&mutex_);
    previous = attachment_;
    retained = retained_;
    attachment_ = object;
    retained_ = 0;
  }
  if (object != nullptr) object->addRef();
  if (previous == nullptr) return;
  // Its own reference and any the service still holds through the bus.
  for (int i = 0; i <= retained; ++i) previous->release();
}

bool EventBus::retainAttachment() {
  commons::MutexLock lock(&mutex_);
  if (attachment_ == nullptr) return false;
  attachment_->addRef();
  ++retained_;
  return true;
}

void EventBus::releaseRetainedAttachment() {
  EventBusAttachment* object;
  int retained;
  {
    commons::MutexLock lock(&mutex_);
    object = attachment_;
    retained = retained_;
    retained_ = 0;
  }
  if (object == nullptr) return;
  for (int i = 0; i < retained; ++i) object->release();
}

namespace {

Mutex g_bus_mutex;
std::shared_ptr<EventBus> g_bus GUARDED_BY(g_bus_mutex);

}  // namespace

std::shared_ptr<EventBus> processEventBus() {
  MutexLock lock(&g_bus_mutex);
  return g_bus;
}

void setProcessEventBus(std::shared_ptr<EventBus> bus) {
  std::shared_ptr<EventBus> previous;
  {
    MutexLock lock(&g_bus_mutex);
    previous = std::move(g_bus);
    g_bus = std::move(bus);
  }
}

int postGlobalError(int32_t code, const std::string& message) {
  std::shared_ptr<EventBus> bus = processEventBus();
  if (!bus) return 0;
  log(kLogError, "[EventBus] global error %d: %s", static_cast<int>(code), message.c_str());
  GlobalErrorEvent event;
  event.code = code;
  event.message = message;
  return bus->post(kEventGlobalError, event);
}

}  // namespace commons
}  // namespace qovix
