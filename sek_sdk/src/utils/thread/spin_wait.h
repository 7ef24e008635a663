#ifndef SEK_SDK_SRC_UTILS_THREAD_SPIN_WAIT_H_
#define SEK_SDK_SRC_UTILS_THREAD_SPIN_WAIT_H_

// Short busy waits for hand-offs between threads that usually complete within
// microseconds, where falling asleep and being woken would cost each side a
// system call. Always bounded; nothing is spun on a single processor.

#include <sched.h>

#include <chrono>
#include <thread>

namespace qovix {
namespace commons {

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Whether the process may run on more than one processor (its affinity, as
// first asked).
inline bool spinningPays() {
  static const bool pays = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set) > 1;
    return std::thread::hardware_concurrency() > 1;
  }();
  return pays;
}

// Spins for up to about `budget_us` microseconds until `done()` holds;
// answers done().
template <typename Done>
bool spinUntil(int budget_us, Done done) {
  if (done()) return true;
  if (!spinningPays()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(budget_us);
  while (true) {
    for (int i = 0; i < 16; ++i) {
      spinPause();
      if (done()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return done();
  }
}

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_SPIN_WAIT_H_
