#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_FAKE_CLOCK_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_FAKE_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace rtc {

// For tests: while it lives, ClockNow*() reads this clock, which starts at
// one hour and moves only through AdvanceMs().
// Thread: any may advance it.
class ScopedFakeClock : public ClockSource {
 public:
  ScopedFakeClock() : previous_(SetClockForTesting(this)) {}
  ~ScopedFakeClock() override { SetClockForTesting(previous_); }
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  int64_t NowNanos() const override { return nanos_.load(std::memory_order_acquire); }
  void AdvanceMs(int64_t ms) { nanos_.fetch_add(ms * kNumNanosecsPerMillisec); }

 private:
  const ClockSource* const previous_;
  std::atomic<int64_t> nanos_{3600 * kNumNanosecsPerSec};
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_FAKE_CLOCK_H_
