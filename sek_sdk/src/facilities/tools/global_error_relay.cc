#include "sek_sdk/src/facilities/tools/global_error_relay.h"

#include <utility>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace util {
namespace {

constexpr char kEventNotifierWorkerName[] = "DefaultEventNotifierWorker";

commons::Mutex g_instance_mutex;
std::weak_ptr<GlobalErrorRelay> g_instance GUARDED_BY(g_instance_mutex);

}  // namespace

std::shared_ptr<GlobalErrorRelay> GlobalErrorRelay::instance() {
  commons::MutexLock lock(&g_instance_mutex);
  std::shared_ptr<GlobalErrorRelay> relay = g_instance.lock();
  if (!relay) {
    relay = create();
    g_instance = relay;
  }
  return relay;
}

std::shared_ptr<GlobalErrorRelay> GlobalErrorRelay::create() {
  return std::shared_ptr<GlobalErrorRelay>(new GlobalErrorRelay());
}

GlobalErrorRelay::GlobalErrorRelay()
    : connections_(commons::ObserverManager<GlobalErrorConnection>::create(nullptr)) {}

void GlobalErrorRelay::onGlobalError(const GlobalErrorEvent& event) {
  commons::MutexLock delivery(&delivery_mutex_);
  {
    commons::MutexLock lock(&mutex_);
    newest_ = (newest_ + 1) % kStoredEvents;
    events_[newest_] = event;
    if (stored_ < kStoredEvents) ++stored_;
  }
  connections_->notify([&event](GlobalErrorConnection* connection) {
    connection->onGlobalError(event.code, event.message);
  });
}

void GlobalErrorRelay::addConnection(GlobalErrorConnection* connection) {
  if (connection == nullptr) return;
  commons::MutexLock delivery(&delivery_mutex_);
  std::vector<GlobalErrorEvent> stored;
  {
    commons::MutexLock lock(&mutex_);
    if (!registered_.insert(connection).second) return;
    stored = storedEventsLocked();
  }
  connections_->addObserver(connection);
  for (const GlobalErrorEvent& event : stored) {
    connection->onGlobalError(event.code, event.message);
  }
}

std::vector<GlobalErrorEvent> GlobalErrorRelay::registerConnection(
    GlobalErrorConnection* connection) {
  std::vector<GlobalErrorEvent> stored;
  if (connection == nullptr) return stored;
  {
    commons::MutexLock lock(&mutex_);
    if (!registered_.insert(connection).second) return stored;
    stored = storedEventsLocked();
  }
  connections_->addObserver(connection);
  return stored;
}

void GlobalErrorRelay::removeConnection(GlobalErrorConnection* connection) {
  if (connection == nullptr) return;
  {
    commons::MutexLock lock(&mutex_);
    if (registered_.erase(connection) == 0) return;
  }
  connections_->removeObserver(connection);
}

std::vector<GlobalErrorEvent> GlobalErrorRelay::storedEvents() const {
  commons::MutexLock lock(&mutex_);
  return storedEventsLocked();
}

std::vector<GlobalErrorEvent> GlobalErrorRelay::storedEventsLocked() const {
  std::vector<GlobalErrorEvent> events;
  if (stored_ == 0) return events;
  int slot = stored_ < kStoredEvents ? 0 : (newest_ + 1) % kStoredEvents;
  for (int i = 0; i < stored_; ++i) {
    events.push_back(events_[slot]);
    slot = (slot + 1) % kStoredEvents;
  }
  return events;
}

int subscribeGlobalErrorRelay(GlobalErrorSubscriptions* bus,
                              const std::shared_ptr<GlobalErrorRelay>& relay,
                              std::shared_ptr<commons::BaseWorker> worker) {
  if (bus == nullptr || relay == nullptr) return rtc::errorResult(rtc::kErrInvalidArgument);
  if (!worker) {
    commons::WorkerThreadContext* context = commons::currentWorker();
    if (context != nullptr) worker = context->workerRef;
  }
  if (!worker) {
    commons::UtilitiesContext* utilities = commons::utilitiesContext();
    if (utilities != nullptr && utilities->threadPool != nullptr) {
      worker = utilities->threadPool->getOrCreateWorker(kEventNotifierWorkerName, 1);
    }
  }
  if (!worker) return rtc::errorResult(rtc::kErrNotInitialized);
  bus->subscribeOnce(relay, std::move(worker));
  return 0;
}

}  // namespace util
}  // namespace qovix
