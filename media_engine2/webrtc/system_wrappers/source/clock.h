#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CLOCK_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CLOCK_H_

// System wrappers of the media engine: clocks (this header, simulated_clock.h
// for tests), field trials (field_trial.h), metrics histograms (metrics.h), CPU
// facts (cpu_info.h, cpu_features.h), the RTP-to-NTP estimator
// (rtp_to_ntp_estimator.h), aligned memory (aligned_malloc.h) and read-write
// locks (rw_lock.h).

#include <sys/time.h>

#include <cstdint>

namespace webrtc {

// Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
constexpr uint32_t kNtpJan1970 = 2208988800UL;

struct NtpTime {
  uint32_t seconds = 0;
  uint32_t fractions = 0;  // 1/2^32 s
  int64_t ToMs() const;
};

// NTP time of a wall-clock reading (seconds and microseconds since 1970).
NtpTime NtpFromWallClock(int64_t seconds, int64_t microseconds);
// The same reading in NTP milliseconds (from the 32-bit NTP seconds).
int64_t NtpMsFromWallClock(int64_t seconds, int64_t microseconds);

// The media engine's clock. The process-wide one (RealTimeClock) reads the
// monotonic clock for elapsed time and the wall clock for NTP time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t TimeInMilliseconds() const = 0;
  virtual int64_t TimeInMicroseconds() const = 0;
  virtual NtpTime CurrentNtpTime() const = 0;
  virtual int64_t CurrentNtpInMilliseconds() const = 0;
  virtual timeval CurrentTimeVal() const = 0;
};

// Created on first use (thread-safe) and never destroyed.
Clock* RealTimeClock();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_CLOCK_H_
