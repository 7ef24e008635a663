#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {

SimulatedClock::SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}

int64_t SimulatedClock::TimeInMilliseconds() const { return (TimeInMicroseconds() + 500) / 1000; }

int64_t SimulatedClock::TimeInMicroseconds() const {
  return time_us_.load(std::memory_order_acquire);
}

NtpTime SimulatedClock::CurrentNtpTime() const {
  const int64_t now_us = TimeInMicroseconds();
  return NtpFromWallClock(now_us / 1000000, now_us % 1000000);
}

int64_t SimulatedClock::CurrentNtpInMilliseconds() const {
  return TimeInMilliseconds() + int64_t{1000} * kNtpJan1970;
}

timeval SimulatedClock::CurrentTimeVal() const {
  const int64_t now_us = TimeInMicroseconds();
  timeval tv;
  tv.tv_sec = static_cast<time_t>(now_us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(now_us % 1000000);
  return tv;
}

void SimulatedClock::AdvanceTimeMilliseconds(int64_t milliseconds) {
  AdvanceTimeMicroseconds(milliseconds * 1000);
}

void SimulatedClock::AdvanceTimeMicroseconds(int64_t microseconds) {
  time_us_.fetch_add(microseconds, std::memory_order_acq_rel);
}

}  // namespace webrtc
