#ifndef SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_LIST_H_
#define SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_LIST_H_

// The observers of a media node: a counted set behind a read-write lock.
// Notifications take the read lock, so several threads notify at once and a
// change waits until the notifications in progress have returned; once
// remove() has returned, the removed observer is not called again.
// Observers must not add or remove observers of the same list from inside a
// notification.
//
//   ObserverList<IVideoNodeObserver> observers;
//   observers.add(observer);
//   observers.notifyAll([this](IVideoNodeObserver* o) { o->onNodeDestroyed(this); });
//
// Any thread.

#include <functional>

#include "sek_sdk/src/utils/observer/counted_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

template <typename T>
class ObserverList {
 public:
  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // One more registration of a non-null observer; returns the total.
  int add(T* observer) {
    WriterMutexLock lock(&mutex_);
    return observers_.add(observer);
  }
  // One registration less (a null observer clears the list); returns the
  // total left.
  int remove(T* observer) {
    WriterMutexLock lock(&mutex_);
    return observers_.remove(observer);
  }
  int total() const {
    ReaderMutexLock lock(&mutex_);
    return observers_.total();
  }
  // Calls `f` once per distinct observer, under the read lock.
  void notifyAll(const std::function<void(T*)>& f) const {
    ReaderMutexLock lock(&mutex_);
    for (const auto& kv : observers_.counts()) f(static_cast<T*>(const_cast<void*>(kv.first)));
  }

 private:
  mutable SharedMutex mutex_;
  CountedSet observers_ GUARDED_BY(mutex_);
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_LIST_H_
