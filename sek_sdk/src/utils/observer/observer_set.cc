#include "sek_sdk/src/utils/observer/observer_set.h"

#include <unordered_map>

#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace commons {

std::shared_ptr<BaseWorker> processCallbackWorker() {
  UtilitiesContext* context = utilitiesContext();
  if (context == nullptr || context->threadPool == nullptr) return nullptr;
  return context->threadPool->callbackWorker();
}

namespace {

// The live managers by number, in shards on cache lines of their own: a
// callback worker looks up here the managers it has not kept (below).
constexpr size_t kOwnerShards = 16;
struct alignas(64) OwnerShard {
  Mutex mutex;
  std::unordered_map<uint64_t, std::weak_ptr<void>> owners GUARDED_BY(mutex);
};

OwnerShard& ownerShard(uint64_t serial) {
  // Never destroyed: notifications may run while the process exits.
  static OwnerShard* shards = new OwnerShard[kOwnerShards];
  return shards[serial % kOwnerShards];
}

std::atomic<uint64_t> g_next_serial{1};

std::weak_ptr<void> ownerInTable(uint64_t serial) {
  OwnerShard& shard = ownerShard(serial);
  MutexLock lock(&shard.mutex);
  auto found = shard.owners.find(serial);
  return found != shard.owners.end() ? found->second : std::weak_ptr<void>();
}

// Each thread keeps the managers it looked up last, so that a callback
// worker running one manager's notifications in a row finds it without the
// table's lock. A kept weak reference answers as the table's would (null
// once the manager is gone or going; numbers are never reused); it keeps
// only the reference count block of a manager gone meanwhile, until its
// slot is taken. Plain thread-locals stay usable while the thread's other
// thread-locals are destroyed: this one tells that the kept set is gone.
// The pointer finds the set without the guard of a thread-local that is
// constructed.
thread_local bool t_kept_owners_gone = false;
constexpr size_t kKeptOwners = 8;
struct KeptOwners;
thread_local KeptOwners* t_kept_owners = nullptr;
struct KeptOwners {
  uint64_t serials[kKeptOwners] = {};
  std::weak_ptr<void> owners[kKeptOwners];
  ~KeptOwners() {
    t_kept_owners = nullptr;
    t_kept_owners_gone = true;
  }
};

}  // namespace

ObserverManagerCore::ObserverManagerCore(std::shared_ptr<BaseWorker> callback_worker)
    : callback_poster_(callback_worker != nullptr ? callback_worker->postHandle() : nullptr),
      serial_(g_next_serial.fetch_add(1, std::memory_order_relaxed)) {}

ObserverManagerCore::~ObserverManagerCore() {
  {
    OwnerShard& shard = ownerShard(serial_);
    MutexLock lock(&shard.mutex);
    shard.owners.erase(serial_);
  }
  remove(nullptr);
}

void ObserverManagerCore::setOwner(std::weak_ptr<void> owner) {
  OwnerShard& shard = ownerShard(serial_);
  MutexLock lock(&shard.mutex);
  shard.owners[serial_] = std::move(owner);
}

std::shared_ptr<void> ObserverManagerCore::liveOwner(uint64_t serial) {
  KeptOwners* kept_set = t_kept_owners;
  if (kept_set == nullptr) {
    if (t_kept_owners_gone) return ownerInTable(serial).lock();
    thread_local KeptOwners kept_here;
    kept_set = t_kept_owners = &kept_here;
  }
  KeptOwners& kept = *kept_set;
  const size_t slot = serial % kKeptOwners;
  if (kept.serials[slot] == serial) return kept.owners[slot].lock();
  std::weak_ptr<void> owner = ownerInTable(serial);
  std::shared_ptr<void> live = owner.lock();
  // Only a manager found alive is kept: one not yet entered stays a miss.
  if (live != nullptr) {
    kept.serials[slot] = serial;
    kept.owners[slot] = std::move(owner);
  }
  return live;
}

void ObserverManagerCore::publishCountsLocked() {
  distinct_count_.exchange(observers_.size());
  // Sequentially consistent, before a removal waits (see UnlockedCall).
  sole_observer_.store(observers_.size() == 1 ? observers_.counts().begin()->first : nullptr);
}

int ObserverManagerCore::add(const void* observer) {
  MutexLock lock(&mutex_);
  int total = observers_.add(observer);
  publishCountsLocked();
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
  publishCountsLocked();
  if (observer == nullptr) {
    calls_.waitForAll(&lock);
  } else if (!observers_.contains(observer)) {
    calls_.waitFor(&lock, keyOf(observer));
  }
  return total;
}

void ObserverManagerCore::wakeUnlockedCallWaiters() {
  MutexLock lock(&mutex_);
  calls_.unlockedCallEnded();
}

void ObserverManagerCore::notifyFirstOrLocked(ObserverCall call, const void* context) {
  if (!unlocked_call_.chosen()) {
    MutexLock lock(&mutex_);
    calls_.chooseUnlockedThread();
  }
  if (unlocked_call_.mayBegin() && notifyUnlocked(call, context)) return;
  notifyLocked(call, context);
}

void ObserverManagerCore::notifyLocked(ObserverCall call, const void* context) {
  // Most sets hold one or two observers: their snapshot stays on the stack.
  constexpr size_t kInlineObservers = 4;
  const void* inline_snapshot[kInlineObservers];
  std::vector<const void*> heap_snapshot;
  const void* const* snapshot = inline_snapshot;
  size_t count = 0;
  {
    MutexLock lock(&mutex_);
    // The unlocked way may have been refused while a removal waited: its
    // waiters look again.
    calls_.unlockedCallEnded();
    count = observers_.counts().size();
    if (count == 0) return;
    if (count > kInlineObservers) {
      heap_snapshot.reserve(count);
      for (const auto& kv : observers_.counts()) heap_snapshot.push_back(kv.first);
      snapshot = heap_snapshot.data();
    } else {
      size_t at = 0;
      for (const auto& kv : observers_.counts()) inline_snapshot[at++] = kv.first;
    }
    // Registered at this moment: its call begins under the same lock.
    calls_.begin(keyOf(snapshot[0]));
  }
  size_t at = 0;
  for (;;) {
    const void* observer = snapshot[at];
    call(context, observer);
    MutexLock lock(&mutex_);
    calls_.end(keyOf(observer));
    // The next observer of the snapshot that is still registered begins
    // under the same lock; those removed meanwhile are skipped.
    do {
      ++at;
    } while (at < count && !observers_.contains(snapshot[at]));
    if (at == count) return;
    calls_.begin(keyOf(snapshot[at]));
  }
}

int ObserverManagerCore::post(const Location& location, InlineTask task) {
  if (callback_poster_ == nullptr) return kWorkerNotValid;
  return callback_poster_->asyncCall(location, std::move(task));
}

int ObserverManagerCore::postMade(const Location& location, const InlineTaskMaker& make) {
  if (callback_poster_ == nullptr) return kWorkerNotValid;
  return callback_poster_->asyncCallMade(location, make);
}

}  // namespace commons
}  // namespace qovix
