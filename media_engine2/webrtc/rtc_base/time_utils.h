#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_TIME_UTILS_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_TIME_UTILS_H_

#include <cstdint>

namespace rtc {

constexpr int64_t kNumMillisecsPerSec = 1000;
constexpr int64_t kNumMicrosecsPerSec = 1000000;
constexpr int64_t kNumNanosecsPerSec = 1000000000;
constexpr int64_t kNumMicrosecsPerMillisec = 1000;
constexpr int64_t kNumNanosecsPerMicrosec = 1000;
constexpr int64_t kNumNanosecsPerMillisec = 1000000;

// Monotonic clock (CLOCK_MONOTONIC); never goes back, also when the wall clock
// is changed. Every time-out and interval of the media engine uses it.
int64_t ClockNowNanos();
int64_t ClockNowMicros();
int64_t ClockNowMillis();
// The monotonic clock as the system last cached it, in ms: a fraction of
// the cost of ClockNowMillis(), and behind it by less than
// CoarseClockLagMillis(). Follows a test's clock source like the others
// (which then lags by nothing).
int64_t CoarseClockNowMillis();
int64_t CoarseClockLagMillis();
// ClockNowMillis() for a thread that asks for every message it handles: read
// afresh only once CoarseClockNowMillis() has moved on since this thread's
// last reading, otherwise that reading, which is then less than
// CoarseClockLagMillis() old. A quick handler costs no precise reading.
int64_t CachedClockNowMillis();
// ClockNowMillis() + ms.
int64_t ClockMillisAfter(int64_t ms);
// a - b.
int64_t ClockDiff(int64_t a, int64_t b);

// A stand-in for the monotonic clock, installed by tests that need time to
// move only when they say so.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual int64_t NowNanos() const = 0;
};

// Makes ClockNow*() read `clock` (null: the monotonic clock again) and answers
// the previous source. Waits on OS primitives (events, epoll) still run on
// the real clock.
const ClockSource* SetClockForTesting(const ClockSource* clock);

// Wall-clock time (gettimeofday) since 1970-01-01 UTC.
int64_t WallClockMicros();
int64_t WallClockMillis();

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_TIME_UTILS_H_
