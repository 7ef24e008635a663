#include "common/clock/cached_clock.h"

#include <time.h>

namespace qovix {
namespace clocks {

int64_t coarseMonotonicMs() {
  timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t coarseStepLagMs() {
  static const int64_t kLag = [] {
    timespec res = {};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return int64_t{1000};
    return static_cast<int64_t>(res.tv_sec) * 1000 + (res.tv_nsec + 999999) / 1000000 + 1;
  }();
  return kLag;
}

}  // namespace clocks
}  // namespace qovix
