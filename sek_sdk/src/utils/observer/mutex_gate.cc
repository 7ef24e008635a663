#include "sek_sdk/src/utils/observer/mutex_gate.h"

namespace qovix {
namespace commons {

void MutexGate::lock() {
  {
    std::unique_lock<std::mutex> state(state_mutex_.native());
    state_mutex_.assertHeld();
    ++busy_;
    entries_.waitForAll(&state);
  }
  writer_mutex_.lock();
}

void MutexGate::unlock() {
  writer_mutex_.unlock();
  MutexLock state(&state_mutex_);
  --busy_;
}

bool MutexGate::tryEnter() {
  MutexLock state(&state_mutex_);
  if (busy_ != 0) return false;
  entries_.begin(0);
  return true;
}

void MutexGate::leave() {
  MutexLock state(&state_mutex_);
  entries_.end(0);
}

}  // namespace commons
}  // namespace qovix
