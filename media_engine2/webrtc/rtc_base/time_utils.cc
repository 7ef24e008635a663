#include "media_engine2/webrtc/rtc_base/time_utils.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace rtc {

namespace {
std::atomic<const ClockSource*> g_clock_source{nullptr};
}  // namespace

const ClockSource* SetClockForTesting(const ClockSource* clock) {
  return g_clock_source.exchange(clock);
}

int64_t ClockNowNanos() {
  const ClockSource* source = g_clock_source.load(std::memory_order_acquire);
  if (source != nullptr) return source->NowNanos();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumNanosecsPerSec + ts.tv_nsec;
}

int64_t CoarseClockNowMillis() {
  const ClockSource* source = g_clock_source.load(std::memory_order_acquire);
  if (source != nullptr) return source->NowNanos() / kNumNanosecsPerMillisec;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNumMillisecsPerSec +
         ts.tv_nsec / kNumNanosecsPerMillisec;
}

int64_t CoarseClockLagMillis() {
  if (g_clock_source.load(std::memory_order_acquire) != nullptr) return 0;
  static const int64_t kLag = [] {
    timespec res = {};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return int64_t{kNumMillisecsPerSec};
    // One step of the cached clock, and a millisecond for the rounding of
    // both readings.
    return static_cast<int64_t>(res.tv_sec) * kNumMillisecsPerSec +
           (res.tv_nsec + kNumNanosecsPerMillisec - 1) / kNumNanosecsPerMillisec + 1;
  }();
  return kLag;
}

int64_t CachedClockNowMillis() {
  // The thread's last precise reading and the cached clock's ms read just
  // before it: while the cached clock still shows that, no step of it has
  // passed. Keeping the earlier cached reading bounds the lag even when the
  // thread is preempted between the two reads.
  thread_local int64_t precise_ms = 0;
  thread_local int64_t coarse_ms = -1;
  const int64_t coarse = CoarseClockNowMillis();
  if (coarse != coarse_ms) {
    coarse_ms = coarse;
    precise_ms = ClockNowMillis();
  }
  return precise_ms;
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
