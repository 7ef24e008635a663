#include "media_engine2/webrtc/rtc_base/time_utils.h"

#include <sys/time.h>
#include <time.h>

namespace rtc {

int64_t ClockNowNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumNanosecsPerSec + ts.tv_nsec;
}

int64_t ClockNowMicros() { return ClockNowNanos() / kNumNanosecsPerMicrosec; }

int64_t ClockNowMillis() { return ClockNowNanos() / kNumNanosecsPerMillisec; }

int64_t ClockMillisAfter(int64_t ms) { return ClockNowMillis() + ms; }

int64_t ClockDiff(int64_t a, int64_t b) { return a - b; }

int64_t WallClockMicros() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * kNumMicrosecsPerSec + tv.tv_usec;
}

int64_t WallClockMillis() { return WallClockMicros() / kNumMicrosecsPerMillisec; }

}  // namespace rtc
