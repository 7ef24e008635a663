#ifndef SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_LIST_H_
#define SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_LIST_H_

// The observers of a media node: counted registrations. notifyAll() calls
// the observers of a snapshot outside the list's lock, so several threads
// notify at once and an observer may add or remove observers of the same
// list from inside its call; an observer removed meanwhile is skipped. Once
// remove() has returned, the removed observer is not called again: a call
// to it running on another thread is waited for (a removal made from inside
// that very call is not, it would wait for itself).
//
//   ObserverList<IVideoNodeObserver> observers;
//   observers.add(observer);
//   observers.notifyAll([this](IVideoNodeObserver* o) { o->onNodeDestroyed(this); });
//
// Any thread.

#include <functional>

#include "sek_sdk/src/utils/observer/observer_set.h"

namespace qovix {
namespace commons {

template <typename T>
class ObserverList {
 public:
  ObserverList() : core_(nullptr) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // One more registration of a non-null observer; returns the total.
  int add(T* observer) { return core_.add(observer); }
  // One registration less (a null observer clears the list); returns the
  // total left.
  int remove(T* observer) { return core_.remove(observer); }
  int total() const { return core_.total(); }
  // Calls `f` once per distinct observer, on this thread, outside the lock.
  void notifyAll(const std::function<void(T*)>& f) const {
    core_.notify([&f](const void* observer) { f(static_cast<T*>(const_cast<void*>(observer))); });
  }

 private:
  // notifyAll() is const for its callers; the calls in progress it records
  // are not part of the list's value.
  mutable ObserverManagerCore core_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBSERVER_OBSERVER_LIST_H_
