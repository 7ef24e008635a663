#ifndef COMMON_CLOCK_CACHED_CLOCK_H_
#define COMMON_CLOCK_CACHED_CLOCK_H_

// A thread's cheap monotonic reading for code that asks at the end of every
// task or message. The kernel's coarse clock costs a fraction of a precise
// reading; while it still shows what it showed just before the thread's last
// precise reading, no step of it has passed since, so that reading is at
// most one coarse step old and is answered again.
//
//   thread_local qovix::clocks::CachedClock clock;
//   int64_t now = clock.read(qovix::clocks::coarseMonotonicMs(), preciseMs);
//
// Leaf library: no logging, no runtime. One CachedClock per thread.

#include <cstdint>

namespace qovix {
namespace clocks {

// CLOCK_MONOTONIC_COARSE in ms.
int64_t coarseMonotonicMs();
// How far a cached reading usually lags the precise clock: one step of the
// coarse clock, and 1 ms for the rounding of both. A late timer tick (as on
// a loaded virtual machine) can make the coarse clock, and so the cached
// reading, lag longer; the reading is never older than the coarse clock.
int64_t coarseStepLagMs();

class CachedClock {
 public:
  // The cached reading, refreshed through `precise` (a callable giving ms)
  // once `coarse_now` differs from the coarse reading of the last refresh.
  template <typename Precise>
  int64_t read(int64_t coarse_now, Precise&& precise) {
    if (coarse_now != coarse_ms_) return refresh(coarse_now, precise);
    return precise_ms_;
  }

  // Takes a precise reading and keeps it. `coarse_before` must have been read
  // before this call: the precise reading is then no older than the coarse
  // value it is kept against, however long the thread waits in between.
  template <typename Precise>
  int64_t refresh(int64_t coarse_before, Precise&& precise) {
    coarse_ms_ = coarse_before;
    precise_ms_ = precise();
    return precise_ms_;
  }

 private:
  // No clock reads INT64_MIN ms, so the first read always refreshes.
  int64_t coarse_ms_ = INT64_MIN;
  int64_t precise_ms_ = 0;
};

}  // namespace clocks
}  // namespace qovix

#endif  // COMMON_CLOCK_CACHED_CLOCK_H_
