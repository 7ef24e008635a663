#include "media_engine2/webrtc/rtc_base/event.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace rtc {

namespace event_internal {

timespec AddMilliseconds(const timespec& now, int milliseconds) {
  timespec deadline = now;
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}

}  // namespace event_internal

Event::Event(bool manual_reset, bool initially_signaled)
    : state_(initially_signaled ? kSignaled : 0), is_manual_reset_(manual_reset) {}

void Event::Set() {
  // Read first: once the signal is out, the waiter it releases may destroy
  // the event.
  const int wake_count = is_manual_reset_ ? INT_MAX : 1;
  const uint32_t before = state_.fetch_or(kSignaled, std::memory_order_acq_rel);
  if (before < kOneWaiter) return;
  // The address alone goes to the kernel: a stale wake-up of whatever waits
  // there later is harmless, as every waiter looks again when woken.
  syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, wake_count, nullptr, nullptr, 0);
}

void Event::Reset() { state_.fetch_and(~kSignaled, std::memory_order_acq_rel); }

bool Event::TryTake() {
  uint32_t state = state_.load(std::memory_order_acquire);
  while ((state & kSignaled) != 0) {
    if (is_manual_reset_) return true;
    if (state_.compare_exchange_weak(state, state & ~kSignaled, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

bool Event::Wait(int milliseconds) {
  if (TryTake()) return true;
  if (milliseconds == 0) return false;
  timespec deadline = {};
  if (milliseconds != kForever) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    deadline = event_internal::AddMilliseconds(now, milliseconds);
  }
  while (true) {
    // Counted before the last look: a Set() after it sees a sleeper and
    // wakes it, one before it leaves the signal for the kernel's compare.
    const uint32_t expected = state_.fetch_add(kOneWaiter, std::memory_order_acq_rel) + kOneWaiter;
    long result = 0;
    if ((expected & kSignaled) == 0) {
      // An absolute time on the monotonic clock (no FUTEX_CLOCK_REALTIME).
      result =
          syscall(SYS_futex, &state_, FUTEX_WAIT_BITSET_PRIVATE, expected,
                  milliseconds == kForever ? nullptr : &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    }
    const bool timed_out = result != 0 && errno == ETIMEDOUT;
    state_.fetch_sub(kOneWaiter, std::memory_order_acq_rel);
    if (TryTake()) return true;
    if (timed_out) return false;
  }
}

}  // namespace rtc
