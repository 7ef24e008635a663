#include "sek_sdk/src/utils/observer/observer_set.h"

#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "sek_sdk/src/utils/utilities_context.h"

namespace qovix {
namespace commons {

namespace {

// Drops every task still queued on the callback worker and waits for the
// one running there, so that none queued before a removal runs after it.
void cancelCallbackTasks() {
  UtilitiesContext* context = utilitiesContext();
  if (context == nullptr || context->threadPool == nullptr) return;
  const std::shared_ptr<BaseWorker>& worker = context->threadPool->callbackWorker();
  if (worker != nullptr) worker->cancelPendingTasks();
}

}  // namespace

ObserverManagerCore::~ObserverManagerCore() { remove(nullptr); }

void ObserverManagerCore::add(const void* observer) {
  gate_.lock();
  observers_.add(observer);
  distinct_count_.exchange(observers_.size());
  gate_.unlock();
}

int ObserverManagerCore::remove(const void* observer) {
  gate_.lock();
  int total = observers_.remove(observer);
  distinct_count_.exchange(observers_.size());
  gate_.unlock();
  cancelCallbackTasks();
  return total;
}

void ObserverManagerCore::notify(const std::function<void(const void*)>& f) {
  std::vector<const void*> snapshot;
  {
    MutexGateEntry entry(&gate_);
    if (!entry.entered()) return;
    snapshot.reserve(observers_.counts().size());
    for (const auto& kv : observers_.counts()) snapshot.push_back(kv.first);
  }
  for (const void* observer : snapshot) {
    // Each call holds an entry, so a removal waits for it; an observer
    // removed since the snapshot is not called any more.
    gate_.enter();
    if (observers_.contains(observer)) f(observer);
    gate_.leave();
  }
}

}  // namespace commons
}  // namespace qovix
