#include "sek_sdk/src/utils/observer/mutex_gate.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qovix {
namespace commons {

namespace {

// Per thread: the gates it is inside, with its number of entries in each.
// Short: a thread is rarely inside more than one or two gates at a time.
thread_local std::vector<std::pair<const MutexGate*, int>> t_held;

}  // namespace

int MutexGate::heldByThisThread() const {
  for (const auto& held : t_held) {
    if (held.first == this) return held.second;
  }
  return 0;
}

void MutexGate::addHeldByThisThread(int delta) const {
  for (auto it = t_held.begin(); it != t_held.end(); ++it) {
    if (it->first == this) {
      it->second += delta;
      if (it->second == 0) t_held.erase(it);
      return;
    }
  }
  if (delta != 0) t_held.emplace_back(this, delta);
}

void MutexGate::lock() {
  const int own = heldByThisThread();
  std::unique_lock<std::mutex> guard(mutex_);
  parked_ += own;
  // A changer waiting for entries to drain must learn that ours are parked.
  if (own > 0) cond_.notify_all();
  cond_.wait(guard, [this] { return !busy_; });
  busy_ = true;
  // Wait for every notification that can still leave on its own.
  cond_.wait(guard, [this] { return entries_ == parked_; });
  parked_ -= own;
}

void MutexGate::unlock() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    busy_ = false;
  }
  cond_.notify_all();
}

bool MutexGate::tryEnter() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (busy_) return false;
    entries_++;
  }
  addHeldByThisThread(1);
  return true;
}

void MutexGate::enter() {
  const int own = heldByThisThread();
  {
    std::unique_lock<std::mutex> guard(mutex_);
    if (busy_) {
      parked_ += own;
      // A changer waiting for entries to drain must learn that ours are parked.
      cond_.notify_all();
      cond_.wait(guard, [this] { return !busy_; });
      parked_ -= own;
    }
    entries_++;
  }
  addHeldByThisThread(1);
}

void MutexGate::leave() {
  addHeldByThisThread(-1);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_--;
  }
  cond_.notify_all();
}

}  // namespace commons
}  // namespace qovix
