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
//
// The thread that enters first (as a rule the one that notifies the set
// over and over: a pushing thread, a worker) enters and leaves without the
// state lock afterwards: it announces its entry in an UnlockedCall, which a
// changer's wait sees like any other entry, and looks at the changers' count
// after announcing, so that either it sees the changer and stays out or the
// changer sees it and waits.

#include <atomic>
#include <mutex>

#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/calls_in_progress.h"

namespace qovix {
namespace commons {

// Thread: any; see above.
class MutexGate {
 public:
  MutexGate() = default;
  ~MutexGate() = default;
  MutexGate(const MutexGate&) = delete;
  MutexGate& operator=(const MutexGate&) = delete;

  // Exclusive use by a changer, until unlock().
  void lock() ACQUIRE(writer_mutex_) EXCLUDES(state_mutex_);
  void unlock() RELEASE(writer_mutex_) EXCLUDES(state_mutex_);

  // How a notification entered; what leave() is given back.
  enum class Entry { kRefused, kLocked, kUnlocked };
  // Shared entry of a notification; refused while a changer holds or waits
  // for the gate.
  Entry tryEnter() EXCLUDES(state_mutex_) {
    if (unlocked_.mayBegin() && unlocked_.begin(kEntryKey)) {
      // Announced before the changers are counted: a changer that came
      // first is seen here, one that comes later sees the entry.
      if (busy_.load() == 0) return Entry::kUnlocked;
      endUnlocked();
      return Entry::kRefused;
    }
    return enterLocked();
  }
  // After an entry that was not refused.
  void leave(Entry entry) EXCLUDES(state_mutex_) {
    if (entry == Entry::kUnlocked) {
      endUnlocked();
    } else {
      leaveLocked();
    }
  }

 private:
  // The key of every entry: a change waits for all of them.
  static constexpr uint64_t kEntryKey = 1;

  // The entries of every thread but the unlocked one's (and its entries
  // from inside an entry of its own).
  Entry enterLocked() EXCLUDES(state_mutex_);
  void leaveLocked() EXCLUDES(state_mutex_);
  // Ends the unlocked thread's entry (or takes back its announcement).
  void endUnlocked() EXCLUDES(state_mutex_) {
    if (unlocked_.end()) wakeChangers();
  }
  // A changer waited for the unlocked entry that just ended.
  void wakeChangers() EXCLUDES(state_mutex_);

  // Changers holding the gate or waiting for it; new entries fail meanwhile.
  // Changed under the state lock; read without it by the unlocked entry.
  std::atomic<int> busy_{0};
  // The entries of the thread chosen to enter without the state lock.
  UnlockedCall unlocked_;
  // The notifications inside, by thread.
  CallsInProgress entries_ GUARDED_BY(state_mutex_){&unlocked_};
  // Held by a changer from the end of its wait until unlock(): serialises
  // the changes themselves.
  Mutex writer_mutex_;
  Mutex state_mutex_;
};

// Holds a shared entry for a scope; check entered() after tryEnter.
class MutexGateEntry {
 public:
  explicit MutexGateEntry(MutexGate* gate) : gate_(gate), entry_(gate->tryEnter()) {}
  ~MutexGateEntry() {
    if (entry_ != MutexGate::Entry::kRefused) gate_->leave(entry_);
  }
  MutexGateEntry(const MutexGateEntry&) = delete;
  MutexGateEntry& operator=(const MutexGateEntry&) = delete;
  bool entered() const { return entry_ != MutexGate::Entry::kRefused; }

 private:
  MutexGate* gate_;
  MutexGate::Entry entry_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBSERVER_MUTEX_GATE_H_
