#include "media_engine2/webrtc/rtc_base/mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rtc {

void Mutex::LockContended(int state) {
  // Whoever takes the lock from here on marks it as having sleepers, so that
  // its Unlock wakes one; a spurious wake just tries again.
  if (state != kHeldWithSleepers)
    state = state_.exchange(kHeldWithSleepers, std::memory_order_acquire);
  while (state != kFree) {
    syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kHeldWithSleepers, nullptr, nullptr, 0);
    state = state_.exchange(kHeldWithSleepers, std::memory_order_acquire);
  }
}

void Mutex::WakeOne() { syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace rtc
