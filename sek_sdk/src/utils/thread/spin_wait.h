#ifndef SEK_SDK_SRC_UTILS_THREAD_SPIN_WAIT_H_
#define SEK_SDK_SRC_UTILS_THREAD_SPIN_WAIT_H_

// Short busy waits for hand-offs between threads that usually complete within
// microseconds, where falling asleep and being woken would cost each side a
// system call. Always bounded; nothing is spun on a single processor.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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

// A spin at one place in the code that keeps spinning only while spinning
// pays there. A spin that ends in vain costs its whole budget, which is what
// most spins cost on a machine busier than its processors, where the thread
// being waited for is not running; each such spin lowers a score, each spin
// that ends in time raises it, and at a score of 0 the waits go straight to
// sleep, except every kProbeEvery-th, which spins to find out whether
// spinning pays again.
// Thread: any waiting at that place shares it; the score is a hint, so its
// races are harmless.
class AdaptiveSpin {
 public:
  static constexpr int kMaxScore = 8;
  static constexpr int kProbeEvery = 8;

  explicit AdaptiveSpin(int budget_us) : budget_us_(budget_us) {}

  // spinUntil(), or only done() while spinning does not pay.
  template <typename Done>
  bool spin(Done done) {
    if (done()) return true;
    if (!spinning() && probes_.fetch_add(1, std::memory_order_relaxed) % kProbeEvery != 0)
      return false;
    bool ended = spinUntil(budget_us_, done);
    int score = score_.load(std::memory_order_relaxed);
    // Raised by one, lowered by two: spinning stays on while at least two
    // spins in three end in time.
    score_.store(ended ? std::min(kMaxScore, score + 1) : std::max(0, score - 2),
                 std::memory_order_relaxed);
    return ended;
  }
  // Whether the next wait spins (a probe aside).
  bool spinning() const { return score_.load(std::memory_order_relaxed) > 0; }

 private:
  const int budget_us_;
  std::atomic<int> score_{kMaxScore};
  std::atomic<uint32_t> probes_{0};
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_SPIN_WAIT_H_
