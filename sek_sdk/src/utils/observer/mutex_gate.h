#ifndef SEK_SDK_SRC_UTILS_OBSERVER_MUTEX_GATE_H_
#define SEK_SDK_SRC_UTILS_OBSERVER_MUTEX_GATE_H_

// The lock of the observer sets: notifications enter it shared and run side
// by side; a change takes it exclusively, first shutting the gate to new
// notifications, then waiting for those inside to leave.
//
// A change never waits for a notification that cannot leave before it (see
// CallsInProgress): one on the changing thread itself (an observer changing
// the set from inside a notification), one whose thread is blocked in the
// synchronous call the changing worker is running, or one whose thread is
// itself waiting to change the set. A changing worker meanwhile runs the
// synchronous calls that the notifications inside make to it. A changer
// holds the gate only for the change itself and calls out of nothing while
// holding it.

#include <mutex>

#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/calls_in_progress.h"

namespace qovix {
namespace commons {

// Any thread; see above.
class MutexGate {
 public:
  MutexGate() = default;
  ~MutexGate() = default;
  MutexGate(const MutexGate&) = delete;
  MutexGate& operator=(const MutexGate&) = delete;

  // Exclusive use by a changer, until unlock().
  void lock() ACQUIRE(writer_mutex_) EXCLUDES(state_mutex_);
  void unlock() RELEASE(writer_mutex_) EXCLUDES(state_mutex_);

  // Shared entry of a notification; false while a changer holds or waits
  // for the gate.
  bool tryEnter() EXCLUDES(state_mutex_);
  void leave() EXCLUDES(state_mutex_);

 private:
  // Changers holding the gate or waiting for it; new entries fail meanwhile.
  int busy_ GUARDED_BY(state_mutex_) = 0;
  // The notifications inside, by thread.
  CallsInProgress entries_ GUARDED_BY(state_mutex_);
  // Held by a changer from the end of its wait until unlock(): serialises
  // the changes themselves.
  Mutex writer_mutex_;
  Mutex state_mutex_;
};

// Holds a shared entry for a scope; check entered() after tryEnter.
class MutexGateEntry {
 public:
  explicit MutexGateEntry(MutexGate* gate) : gate_(gate), entered_(gate->tryEnter()) {}
  ~MutexGateEntry() {
    if (entered_) gate_->leave();
  }
  MutexGateEntry(const MutexGateEntry&) = delete;
  MutexGateEntry& operator=(const MutexGateEntry&) = delete;
  bool entered() const { return entered_; }

 private:
  MutexGate* gate_;
  bool entered_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBSERVER_MUTEX_GATE_H_
