#include "sek_sdk/src/utils/system/clock.h"

#include <time.h>

namespace qovix {
namespace commons {

uint64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Whole milliseconds as through microseconds, with one division.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t correctedNowMs() { return nowMs(); }

uint64_t tickMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  return ns / 1000000u;
}

}  // namespace commons
}  // namespace qovix
