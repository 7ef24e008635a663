#include "sek_sdk/src/utils/observer/observer_set.h"

#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "sek_sdk/src/utils/utilities_context.h"

namespace qovix {
namespace commons {

std::shared_ptr<BaseWorker> processCallbackWorker() {
  UtilitiesContext* context = utilitiesContext();
  if (context == nullptr || context->threadPool == nullptr) return nullptr;
  return context->threadPool->callbackWorker();
}

ObserverManagerCore::ObserverManagerCore(std::shared_ptr<BaseWorker> callback_worker)
    : callback_worker_(std::move(callback_worker)) {}

ObserverManagerCore::~ObserverManagerCore() { remove(nullptr); }

int ObserverManagerCore::add(const void* observer) {
  MutexLock lock(&mutex_);
  int total = observers_.add(observer);
  distinct_count_.exchange(observers_.size());
  return total;
}

int ObserverManagerCore::total() const {
  MutexLock lock(&mutex_);
  return observers_.total();
}

int ObserverManagerCore::remove(const void* observer) {
  // The waits below release the lock meanwhile and hold it again on return.
  std::unique_lock<std::mutex> lock(mutex_.native());
  mutex_.assertHeld();
  int total = observers_.remove(observer);
  distinct_count_.exchange(observers_.size());
  if (observer == nullptr) {
    calls_.waitForAll(&lock);
  } else if (!observers_.contains(observer)) {
    calls_.waitFor(&lock, keyOf(observer));
  }
  return total;
}

void ObserverManagerCore::notify(const std::function<void(const void*)>& f) {
  std::vector<const void*> snapshot;
  {
    MutexLock lock(&mutex_);
    snapshot.reserve(observers_.counts().size());
    for (const auto& kv : observers_.counts()) snapshot.push_back(kv.first);
  }
  for (const void* observer : snapshot) {
    {
      MutexLock lock(&mutex_);
      if (!observers_.contains(observer)) continue;
      calls_.begin(keyOf(observer));
    }
    f(observer);
    MutexLock lock(&mutex_);
    calls_.end(keyOf(observer));
  }
}

int ObserverManagerCore::post(const Location& location, std::function<void()> task) {
  std::shared_ptr<BaseWorker> worker = callback_worker_.lock();
  if (worker == nullptr) return kWorkerNotValid;
  return worker->asyncCall(location, std::move(task));
}

}  // namespace commons
}  // namespace qovix
