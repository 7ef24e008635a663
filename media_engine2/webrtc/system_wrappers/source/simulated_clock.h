#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_SIMULATED_CLOCK_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_SIMULATED_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

// A clock that moves only when told, for tests and simulations. Its NTP and
// wall-clock readings are the elapsed time since 1970 plus the start time.
// Thread: any may read or advance it.
class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_time_us);

  int64_t TimeInMilliseconds() const override;
  int64_t TimeInMicroseconds() const override;
  NtpTime CurrentNtpTime() const override;
  int64_t CurrentNtpInMilliseconds() const override;
  timeval CurrentTimeVal() const override;

  void AdvanceTimeMilliseconds(int64_t milliseconds);
  void AdvanceTimeMicroseconds(int64_t microseconds);

 private:
  std::atomic<int64_t> time_us_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_SIMULATED_CLOCK_H_
