#include "media_engine2/webrtc/system_wrappers/source/clock.h"

#include "media_engine2/webrtc/rtc_base/no_destructor.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

namespace {

struct NtpReading {
  NtpTime ntp;
  int64_t ms;
};

// NTP seconds count modulo 2^32 (the era wraps in 2036), and so do the
// milliseconds derived from them.
NtpReading FromWallClock(int64_t seconds, int64_t microseconds) {
  uint32_t ntp_seconds = static_cast<uint32_t>(static_cast<uint64_t>(seconds) + kNtpJan1970);
  double fraction = static_cast<double>(microseconds) / 1e6;
  if (fraction >= 1) {
    fraction -= 1;
    ntp_seconds += 1;
  } else if (fraction < -1) {
    fraction += 1;
    ntp_seconds -= 1;
  }
  NtpReading reading;
  reading.ntp.seconds = ntp_seconds;
  reading.ntp.fractions = static_cast<uint32_t>(fraction * 4294967296.0 + 0.5);
  reading.ms = int64_t{ntp_seconds} * 1000 + static_cast<int64_t>(fraction * 1000 + 0.5);
  return reading;
}

class RealTimeClockImpl : public Clock {
 public:
  int64_t TimeInMilliseconds() const override { return rtc::ClockNowMillis(); }
  int64_t TimeInMicroseconds() const override { return rtc::ClockNowMicros(); }
  NtpTime CurrentNtpTime() const override { return Read().ntp; }
  int64_t CurrentNtpInMilliseconds() const override { return Read().ms; }
  timeval CurrentTimeVal() const override {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv;
  }

 private:
  NtpReading Read() const {
    const timeval tv = CurrentTimeVal();
    return FromWallClock(tv.tv_sec, tv.tv_usec);
  }
};

}  // namespace

int64_t NtpTime::ToMs() const {
  const double fraction_ms = static_cast<double>(fractions) * 1000.0 / 4294967296.0;
  return static_cast<int64_t>(seconds) * 1000 + static_cast<int64_t>(fraction_ms + 0.5);
}

NtpTime NtpFromWallClock(int64_t seconds, int64_t microseconds) {
  return FromWallClock(seconds, microseconds).ntp;
}

int64_t NtpMsFromWallClock(int64_t seconds, int64_t microseconds) {
  return FromWallClock(seconds, microseconds).ms;
}

Clock* RealTimeClock() {
  static rtc::NoDestructor<RealTimeClockImpl> clock;
  return clock.get();
}

}  // namespace webrtc
