#include "sek_sdk/src/utils/observer/mutex_gate.h"

namespace qovix {
namespace commons {

void MutexGate::lock() {
  {
    std::unique_lock<std::mutex> state(state_mutex_.native());
    state_mutex_.assertHeld();
    // Sequentially consistent, before the wait looks at the unlocked entry
    // (see tryEnter()).
    busy_.fetch_add(1);
    entries_.waitForAll(&state);
  }
  writer_mutex_.lock();
}

void MutexGate::unlock() {
  writer_mutex_.unlock();
  MutexLock state(&state_mutex_);
  busy_.fetch_sub(1);
}

MutexGate::Entry MutexGate::enterLocked() {
  MutexLock state(&state_mutex_);
  // The unlocked way may have been refused while a changer waited: its
  // waiters look again.
  entries_.unlockedCallEnded();
  // The first thread to enter enters without the lock from now on.
  entries_.chooseUnlockedThread();
  if (busy_.load() != 0) return Entry::kRefused;
  entries_.begin(kEntryKey);
  return Entry::kLocked;
}

void MutexGate::leaveLocked() {
  MutexLock state(&state_mutex_);
  entries_.end(kEntryKey);
}

void MutexGate::wakeChangers() {
  MutexLock state(&state_mutex_);
  entries_.unlockedCallEnded();
}

}  // namespace commons
}  // namespace qovix
