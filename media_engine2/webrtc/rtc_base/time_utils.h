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
// ClockNowMillis() + ms.
int64_t ClockMillisAfter(int64_t ms);
// a - b.
int64_t ClockDiff(int64_t a, int64_t b);

// Wall-clock time (gettimeofday) since 1970-01-01 UTC.
int64_t WallClockMicros();
int64_t WallClockMillis();

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_TIME_UTILS_H_
