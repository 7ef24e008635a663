#ifndef SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_SET_H_
#define SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_SET_H_

// Thread-safe sets of the observers registered with an SDK object. Once a
// removal has returned, the removed observer is not called again, and no
// change or removal waits for a call that cannot end before it (a call that
// makes a synchronous call to the removing worker is served by it meanwhile).
//
// ObserverSet calls the observers inside its gate: a change waits until the
// notifications in progress have returned, and a notification that starts
// while a change is in progress is skipped.
//
//   ObserverSet<IConnectionObserver> observers;
//   observers.add(observer);
//   observers.notify([&](IConnectionObserver* o) { o->onConnected(info); });
//
// ObserverManager (shared-owned) calls the observers of a snapshot outside
// any lock, skipping those removed meanwhile; a removal waits only for calls
// to the removed observer that are running on other threads. It can also
// queue a notification on its callback worker (asyncNotify), which reaches
// the observers registered when it runs:
//
//   auto observers = ObserverManager<IUserObserver>::create(callback_worker);
//   observers->asyncNotify(QOVIX_FROM_HERE, [info](IUserObserver* o) { o->onJoined(info); });
//
// An observer registered n times stays until removed n times. Observers may
// add or remove observers of the same set from inside a notification.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sek_sdk/src/utils/observer/counted_set.h"
#include "sek_sdk/src/utils/observer/mutex_gate.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/calls_in_progress.h"
#include "sek_sdk/src/utils/thread/inline_task.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace commons {

class BaseWorker;
class WorkerPostHandle;

// Thread: any.
template <typename T>
class ObserverSet {
 public:
  ObserverSet() = default;
  ~ObserverSet() {
    gate_.lock();
    observers_.remove(nullptr);
    gate_.unlock();
  }
  ObserverSet(const ObserverSet&) = delete;
  ObserverSet& operator=(const ObserverSet&) = delete;

  // Owners answer a null observer themselves; it is ignored here. Returns
  // the registrations in the set.
  int add(T* observer) {
    gate_.lock();
    int total = observers_.add(observer);
    gate_.unlock();
    return total;
  }
  // Forgets every registration.
  void clear() {
    gate_.lock();
    observers_.remove(nullptr);
    gate_.unlock();
  }
  // Distinct observers; 0 while a change is in progress.
  int distinctCount() {
    MutexGateEntry entry(&gate_);
    return entry.entered() ? observers_.size() : 0;
  }

  // What remove() answers for a null observer.
  static constexpr int kNullObserver = -1;

  // Returns the registrations left in the set.
  int remove(T* observer) {
    if (observer == nullptr) return kNullObserver;
    gate_.lock();
    int total = observers_.remove(observer);
    gate_.unlock();
    return total;
  }

  // Calls `f` once per distinct observer (only one of them with
  // `only_first`). Skipped entirely while a change is in progress.
  void notify(const std::function<void(T*)>& f, bool only_first = false) {
    MutexGateEntry entry(&gate_);
    if (!entry.entered()) return;
    const size_t count = observers_.counts().size();
    if (count == 0) return;
    // Most sets hold a few observers: their snapshot stays on the stack.
    constexpr size_t kInlineObservers = 8;
    const void* inline_snapshot[kInlineObservers];
    std::vector<const void*> heap_snapshot;
    const void** snapshot = inline_snapshot;
    if (count > kInlineObservers) {
      heap_snapshot.resize(count);
      snapshot = heap_snapshot.data();
    }
    size_t at = 0;
    for (const auto& kv : observers_.counts()) snapshot[at++] = kv.first;
    const uint64_t changes = observers_.changes();
    for (size_t i = 0; i < count; ++i) {
      const void* observer = snapshot[i];
      // Changed meanwhile only by this thread's own observers or by a change
      // this notification was blocked on, both finished by now.
      if (observers_.changes() != changes && !observers_.contains(observer)) continue;
      f(static_cast<T*>(const_cast<void*>(observer)));
      if (only_first) break;
    }
  }

 private:
  MutexGate gate_;
  CountedSet observers_;
};

// The callback worker of the running runtime (null when it is not running);
// what ObserverManager::create() takes.
std::shared_ptr<BaseWorker> processCallbackWorker();

// The non-template part of ObserverManager.
// Thread: any.
class ObserverManagerCore {
 public:
  explicit ObserverManagerCore(std::shared_ptr<BaseWorker> callback_worker);
  ~ObserverManagerCore();
  ObserverManagerCore(const ObserverManagerCore&) = delete;
  ObserverManagerCore& operator=(const ObserverManagerCore&) = delete;

  // Returns the registrations in the set.
  int add(const void* observer);
  // A null observer clears the set. Returns the registrations left.
  int remove(const void* observer);
  // Calls `f(observer)` for every distinct observer of a snapshot taken
  // now, skipping those removed meanwhile.
  template <typename F>
  void notify(const F& f) {
    notifyThrough([](const void* context,
                     const void* observer) { (*static_cast<const F*>(context))(observer); },
                  &f);
  }
  // asyncCall() of `task` on the callback worker; -7 without one or once
  // it is gone.
  int post(const Location& location, InlineTask task);
  // post() of the task that `make` builds in the worker's queue itself; -7,
  // with nothing made, without a callback worker or once it is gone.
  int postMade(const Location& location, const InlineTaskMaker& make);
  // Makes `owner` (the manager holding this core) what liveOwner() finds.
  void setOwner(std::weak_ptr<void> owner);
  // The manager of the core numbered `serial`, while it lives; null once it
  // is gone (or going).
  static std::shared_ptr<void> liveOwner(uint64_t serial);
  uint64_t serial() const { return serial_; }
  // Distinct observers, read without the lock.
  int size() const { return distinct_count_.load(); }
  // All registrations.
  int total() const;

 private:
  using ObserverCall = void (*)(const void* context, const void* observer);
  // notify() without a std::function made and called per notification. The
  // common case, one observer notified on the thread that notifies this set
  // first (its callback worker), takes no lock and is made here, inline.
  void notifyThrough(ObserverCall call, const void* context) {
    if (!unlocked_call_.mayBegin()) {
      notifyFirstOrLocked(call, context);
    } else if (!notifyUnlocked(call, context)) {
      notifyLocked(call, context);
    }
  }
  // The way of notifyThrough() without a lock; false when it did not call.
  bool notifyUnlocked(ObserverCall call, const void* context) {
    const void* observer = sole_observer_.load();
    if (observer == nullptr || !unlocked_call_.begin(keyOf(observer))) return false;
    // Still the one observer once the call is announced: a removal from now
    // on sees the call and waits for it.
    const bool made = sole_observer_.load() == observer;
    if (made) call(context, observer);
    if (unlocked_call_.end()) wakeUnlockedCallWaiters();
    return made;
  }
  // notifyThrough() on a thread that may not call without the lock: the
  // first to notify is chosen for that, and tries the unlocked way.
  void notifyFirstOrLocked(ObserverCall call, const void* context);
  // The way of notifyThrough() with the lock.
  void notifyLocked(ObserverCall call, const void* context);
  // An unlocked call ended while a removal waited for it.
  void wakeUnlockedCallWaiters();
  // After a change: the counts read without the lock.
  void publishCountsLocked() REQUIRES(mutex_);
  static uint64_t keyOf(const void* observer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(observer));
  }

  // The callback worker's post handle, not the worker: the set does not
  // keep the runtime alive, and a post moves no reference count.
  std::shared_ptr<WorkerPostHandle> callback_poster_;
  // Names the manager in the process's table of live managers, where a
  // queued notification finds it.
  const uint64_t serial_;
  // Never held while an observer is called. On a cache line of its own,
  // with what it guards and the unlocked call below: the callback worker
  // writes them for every notification, and beside the fields every post
  // reads (the handle above, the manager's own weak reference before it)
  // each of its writes would take their line away from the posting thread.
  alignas(64) mutable Mutex mutex_;
  CountedSet observers_ GUARDED_BY(mutex_);
  std::atomic<int> distinct_count_{0};
  // The one distinct observer, null while there are none or several:
  // stored with the lock held, read by the unlocked way of notify().
  std::atomic<const void*> sole_observer_{nullptr};
  // The calls of the thread that notifies this set first (its callback
  // worker, as a rule) to a sole observer, made without the lock.
  UnlockedCall unlocked_call_;
  // Observer calls running, keyed by observer.
  CallsInProgress calls_ GUARDED_BY(mutex_){&unlocked_call_};
};

// Thread: any; created in shared ownership.
template <typename T>
class ObserverManager : public std::enable_shared_from_this<ObserverManager<T>> {
 public:
  // `callback_worker` runs the notifications queued with asyncNotify().
  static std::shared_ptr<ObserverManager<T>> create(std::shared_ptr<BaseWorker> callback_worker) {
    std::shared_ptr<ObserverManager<T>> made(new ObserverManager<T>(std::move(callback_worker)));
    made->core_.setOwner(std::weak_ptr<void>(std::shared_ptr<void>(made)));
    return made;
  }
  // With the runtime's callback worker.
  static std::shared_ptr<ObserverManager<T>> create() { return create(processCallbackWorker()); }

  void addObserver(T* observer) { core_.add(observer); }
  // The registrations left; a null observer removes all. Once it returns the
  // observer is not called again: a call to it running on another thread is
  // waited for, and queued notifications skip it.
  int removeObserver(T* observer) { return core_.remove(observer); }
  // Calls `f` on this thread for every distinct observer of a snapshot taken
  // now; an observer removed meanwhile is skipped.
  template <typename F>
  void notify(const F& f) {
    core_.notify([&f](const void* observer) { f(static_cast<T*>(const_cast<void*>(observer))); });
  }
  // Queues notify(f) on the callback worker; nothing happens there once the
  // set is gone. asyncCall()'s result (-7 without a callback worker). The
  // callable is kept as given, in the queued task itself: a notification
  // whose callable fits the task's room (InlineTask) allocates nothing.
  // The task names the manager by its number, which the worker looks up:
  // a weak reference made by the posting thread and dropped by the worker
  // would move the manager's reference counts between their processors for
  // every notification.
  // The task is built in the worker's queue itself: an event of a few
  // dozen bytes is not moved from layer to layer on its way there.
  template <typename F>
  int asyncNotify(const Location& location, F&& f) {
    return asyncNotifyMade<std::decay_t<F>>(location, std::forward<F>(f));
  }
  // asyncNotify() of an `F` made from `args` in the queued task itself, so
  // that a large callable is not built first and then copied into it.
  template <typename F, typename... Args>
  int asyncNotifyMade(const Location& location, Args&&... args) {
    const uint64_t serial = core_.serial();
    auto make = [serial, &args...](InlineTask* into) {
      into->emplace<Notification<F>>(serial, std::forward<Args>(args)...);
    };
    return core_.postMade(location, InlineTaskMaker(make));
  }
  int size() const { return core_.size(); }

 private:
  // The queued task of asyncNotify().
  template <typename F>
  struct Notification {
    template <typename... Args>
    explicit Notification(uint64_t number, Args&&... args)
        : serial(number), f(std::forward<Args>(args)...) {}
    void operator()() const {
      if (std::shared_ptr<void> self = ObserverManagerCore::liveOwner(serial))
        static_cast<ObserverManager<T>*>(self.get())->notify(f);
    }
    uint64_t serial;
    F f;
  };

  explicit ObserverManager(std::shared_ptr<BaseWorker> callback_worker)
      : core_(std::move(callback_worker)) {}
  ObserverManagerCore core_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_SET_H_
