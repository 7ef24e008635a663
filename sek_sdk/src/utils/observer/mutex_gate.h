#ifndef SEK_SDK_SRC_UTILS_OBSERVER_MUTEX_GATE_H_
#define SEK_SDK_SRC_UTILS_OBSERVER_MUTEX_GATE_H_

// The lock of the observer sets: notifications enter it shared and run side
// by side; a change takes it exclusively, first shutting the gate to new
// notifications, then waiting for those inside to leave.
//
// A thread that is itself inside the gate (a notification whose observer
// changes the set) may take it for a change: its own entries are not waited
// for, and while it waits they do not hold up another changer either, so
// observers may remove themselves or each other from inside a notification.

#include <condition_variable>
#include <mutex>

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
  void lock();
  void unlock();

  // Shared entry of a notification; false while a changer holds or waits
  // for the gate.
  bool tryEnter();
  // Shared entry that waits for a changer to finish instead of failing.
  void enter();
  void leave();

 private:
  // Entries the calling thread holds in this gate.
  int heldByThisThread() const;
  void addHeldByThisThread(int delta) const;

  std::mutex mutex_;
  std::condition_variable cond_;
  bool busy_ = false;
  // Notifications inside the gate.
  int entries_ = 0;
  // Of those, entries whose threads are themselves blocked in lock() or
  // enter() and so cannot leave before the change is done.
  int parked_ = 0;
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
