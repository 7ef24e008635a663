#include "media_engine2/webrtc/rtc_base/time_utils.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "common/clock/cached_clock.h"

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
  return qovix::clocks::coarseMonotonicMs();
}

int64_t CoarseClockLagMillis() {
  if (g_clock_source.load(std::memory_order_acquire) != nullptr) return 0;
  return qovix::clocks::coarseStepLagMs();
}

int64_t CachedClockNowMillis() {
  thread_local qovix::clocks::CachedClock clock;
  return clock.read(CoarseClockNowMillis(), ClockNowMillis);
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
