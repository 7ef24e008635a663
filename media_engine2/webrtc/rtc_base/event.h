#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_EVENT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_EVENT_H_

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace rtc {

// A signal between threads. An auto-reset event lets exactly one waiter through
// per Set(); a manual-reset event stays signalled until Reset().
//
// One word holds the signal and the number of sleeping waiters, so that a
// Set() with nobody asleep is a single atomic step and no system call, and a
// woken waiter takes the signal without a lock. Set() touches the event only
// in that step: the waiter it releases may destroy the event at once.
// Thread: any.
class Event {
 public:
  static constexpr int kForever = -1;

  Event(bool manual_reset, bool initially_signaled);
  ~Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits up to `milliseconds` (kForever: without limit; 0: test once).
  // Answers true when the event was signalled, false on time-out or error.
  // The deadline is taken on the monotonic clock, so wall-clock changes do not
  // shorten or lengthen the wait.
  bool Wait(int milliseconds);
  // Whether the event is signalled now; takes nothing.
  bool IsSet() const { return (state_.load(std::memory_order_acquire) & kSignaled) != 0; }

 private:
  // Bit 0: signalled; the bits above: waiters asleep (or about to be).
  static constexpr uint32_t kSignaled = 1;
  static constexpr uint32_t kOneWaiter = 2;
  // Takes (auto-reset) or sees (manual reset) the signal; false when unset.
  bool TryTake();

  std::atomic<uint32_t> state_;
  const bool is_manual_reset_;
};

namespace event_internal {
// `now` plus `milliseconds`, with the nanoseconds carried into seconds.
timespec AddMilliseconds(const timespec& now, int milliseconds);
}  // namespace event_internal

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_EVENT_H_
