#include "sek_sdk/src/utils/sync/sync_primitives.h"

#include <chrono>

namespace qovix {
namespace commons {
namespace {

using Clock = std::chrono::steady_clock;

// Waits on `cond` until `ready()` holds (tested with the lock held), following the runtime's
// time-out rule. Answers whether the condition holds at the end.
template <typename Ready>
bool waitFor(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, int timeout_ms,
             Ready ready) {
  if (ready()) return true;
  if (timeout_ms == 0) return false;
  if (timeout_ms < 0) {
    cond.wait(lock, ready);
    return true;
  }
  return cond.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout_ms), ready);
}

uint64_t maskOf(int count, const int* bits, bool* ok) {
  uint64_t mask = 0;
  *ok = true;
  for (int i = 0; i < count; ++i) {
    if (bits[i] < 0 || bits[i] >= EventGroup::kBits) {
      *ok = false;
      return 0;
    }
    mask |= uint64_t{1} << bits[i];
  }
  return mask;
}

}  // namespace

void AutoResetEvent::set() {
  MutexLock lock(&mutex_);
  signalled_ = true;
  cond_.notify_one();
}

int AutoResetEvent::wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_.native());
  mutex_.assertHeld();
  if (!waitFor(cond_, lock, timeout_ms, [this] {
        mutex_.assertHeld();
        return signalled_;
      })) {
    return kWaitTimedOut;
  }
  signalled_ = false;
  return kWaitOk;
}

void OneShotEvent::set() {
  MutexLock lock(&mutex_);
  signalled_ = true;
  cond_.notify_all();
}

void OneShotEvent::reset() {
  MutexLock lock(&mutex_);
  signalled_ = false;
}

int OneShotEvent::wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_.native());
  mutex_.assertHeld();
  return waitFor(cond_, lock, timeout_ms,
                 [this] {
                   mutex_.assertHeld();
                   return signalled_;
                 })
             ? kWaitOk
             : kWaitTimedOut;
}

void WaitableCounter::add(uint64_t n) {
  count_.fetch_add(static_cast<int64_t>(n));
  wakeWaiters();
}

void WaitableCounter::subtract(uint64_t n) {
  count_.fetch_sub(static_cast<int64_t>(n));
  wakeWaiters();
}

// A waiter registers before it tests the count, and every change is made
// before the registrations are read (both sequentially consistent): either
// the waiter sees the new count, or this sees the waiter and wakes it under
// the lock, which the waiter holds from its test until it sleeps.
void WaitableCounter::wakeWaiters() {
  if (waiters_.load() == 0) return;
  { MutexLock lock(&mutex_); }
  cond_.notify_all();
}

int WaitableCounter::waitUntil(int64_t value, int timeout_ms) {
  if (count_.load() == value) return kWaitOk;
  if (timeout_ms == 0) return kWaitTimedOut;
  waiters_.fetch_add(1);
  std::unique_lock<std::mutex> lock(mutex_.native());
  bool reached = waitFor(cond_, lock, timeout_ms, [this, value] { return count_.load() == value; });
  lock.unlock();
  waiters_.fetch_sub(1);
  return reached ? kWaitOk : kWaitTimedOut;
}

bool EventGroup::holds(uint64_t wanted, bool wait_all) const {
  uint64_t set = signalled_bits_ & wanted;
  return wait_all ? set == wanted : set != 0;
}

uint64_t EventGroup::consume(uint64_t wanted) {
  uint64_t taken = signalled_bits_ & wanted;
  signalled_bits_ &= ~taken;
  return taken;
}

uint64_t EventGroup::wait(int count, const int* bits, bool wait_all, int timeout_ms) {
  if (count < 1 || count > kBits - 1 || bits == nullptr) return 0;
  bool ok = false;
  uint64_t wanted = maskOf(count, bits, &ok);
  if (!ok) return 0;
  std::unique_lock<std::mutex> lock(wait_mutex_.native());
  wait_mutex_.assertHeld();
  // The predicate runs with the lock held: the condition wait holds it
  // whenever it tests.
  if (!waitFor(cond_, lock, timeout_ms, [&] {
        wait_mutex_.assertHeld();
        return holds(wanted, wait_all);
      })) {
    return 0;
  }
  return consume(wanted);
}

EventGroupHandle::EventGroupHandle(EventGroup* group) : group_(group) {
  if (group_ == nullptr) return;
  MutexLock lock(&group_->allocation_mutex_);
  for (int i = 0; i < EventGroup::kBits; ++i) {
    uint64_t bit = uint64_t{1} << i;
    if ((group_->allocated_ & bit) == 0) {
      group_->allocated_ |= bit;
      bit_ = i;
      return;
    }
  }
}

EventGroupHandle::~EventGroupHandle() {
  if (bit_ < 0) return;
  uint64_t bit = uint64_t{1} << bit_;
  // The stale signal is cleared under the wait lock, which guards the signal
  // bits, before the bit can be handed out again.
  {
    MutexLock wait_lock(&group_->wait_mutex_);
    group_->signalled_bits_ &= ~bit;
  }
  MutexLock lock(&group_->allocation_mutex_);
  group_->allocated_ &= ~bit;
}

void EventGroupHandle::signal() {
  if (bit_ < 0) return;
  {
    MutexLock lock(&group_->wait_mutex_);
    group_->signalled_bits_ |= uint64_t{1} << bit_;
  }
  // Out of the lock, so that a woken waiter does not run straight into it.
  // Waiters may wait for different bits of one group: waking only one could
  // wake the wrong one and lose the signal for the other.
  group_->cond_.notify_all();
}

AdaptiveMutex::AdaptiveMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

AdaptiveMutex::~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }

RwLock::RwLock() { init(); }

RwLock::~RwLock() {
  if (initialised_) pthread_rwlock_destroy(&lock_);
}

int RwLock::init() {
  if (initialised_) return 0;
  int result = pthread_rwlock_init(&lock_, nullptr);
  initialised_ = result == 0;
  return result;
}

int RwLock::lockRead() { return pthread_rwlock_rdlock(&lock_); }

int RwLock::lockWrite() { return pthread_rwlock_wrlock(&lock_); }

int RwLock::unlock() { return pthread_rwlock_unlock(&lock_); }

}  // namespace commons
}  // namespace qovix
