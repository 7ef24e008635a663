#ifndef SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_SET_H_
#define SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_SET_H_

// Thread-safe sets of the observers registered with an SDK object.
//
// ObserverSet calls the observers inside its gate: a change waits until the
// notifications in progress have returned, and a notification that starts
// while a change is in progress is skipped. Once remove() has returned, the
// removed observer is not called again.
//
//   ObserverSet<IConnectionObserver> observers;
//   observers.add(observer);
//   observers.notify([&](IConnectionObserver* o) { o->onConnected(info); });
//
// ObserverManager (shared-owned) takes a snapshot and calls the observers one
// by one, each call inside the gate, and on removal also drops the tasks
// still queued on the callback worker, so that no callback queued before a
// removal reaches the removed observer afterwards.
//
// An observer registered n times stays until removed n times. Observers may
// add or remove observers of the same set from inside a notification.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "sek_sdk/src/utils/observer/counted_set.h"
#include "sek_sdk/src/utils/observer/mutex_gate.h"

namespace qovix {
namespace commons {

// Any thread.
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

  // Owners answer a null observer themselves; it is ignored here.
  void add(T* observer) {
    gate_.lock();
    observers_.add(observer);
    gate_.unlock();
  }

  // Returns the registrations left in the set.
  int remove(T* observer) {
    if (observer == nullptr) return -1;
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
    std::vector<const void*> snapshot;
    snapshot.reserve(observers_.counts().size());
    for (const auto& kv : observers_.counts()) snapshot.push_back(kv.first);
    for (const void* observer : snapshot) {
      // Only an observer of this same thread can have changed the set.
      if (!observers_.contains(observer)) continue;
      f(static_cast<T*>(const_cast<void*>(observer)));
      if (only_first) break;
    }
  }

 private:
  MutexGate gate_;
  CountedSet observers_;
};

// The non-template part of ObserverManager. Any thread.
class ObserverManagerCore {
 public:
  ObserverManagerCore() = default;
  ~ObserverManagerCore();
  ObserverManagerCore(const ObserverManagerCore&) = delete;
  ObserverManagerCore& operator=(const ObserverManagerCore&) = delete;

  void add(const void* observer);
  // A null observer clears the set. Returns the registrations left.
  int remove(const void* observer);
  void notify(const std::function<void(const void*)>& f);
  // Distinct observers, read without the gate.
  int size() const { return distinct_count_.load(); }

 private:
  CountedSet observers_;
  std::atomic<int> distinct_count_{0};
  MutexGate gate_;
};

// Any thread; created in shared ownership.
template <typename T>
class ObserverManager : public std::enable_shared_from_this<ObserverManager<T>> {
 public:
  static std::shared_ptr<ObserverManager<T>> create() {
    return std::shared_ptr<ObserverManager<T>>(new ObserverManager<T>());
  }

  void addObserver(T* observer) { core_.add(observer); }
  // The registrations left. A null observer removes all. Must not be called
  // from a task running on the callback worker (it waits for that task).
  int removeObserver(T* observer) { return core_.remove(observer); }
  // Calls `f` for every distinct observer of a snapshot taken now; an
  // observer removed meanwhile is skipped, and a removal waits for a call
  // to it in progress.
  void notify(const std::function<void(T*)>& f) {
    core_.notify([&f](const void* observer) { f(static_cast<T*>(const_cast<void*>(observer))); });
  }
  int size() const { return core_.size(); }

 private:
  ObserverManager() = default;
  ObserverManagerCore core_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_SET_H_
