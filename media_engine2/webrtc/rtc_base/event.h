#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_EVENT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_EVENT_H_

#include <pthread.h>
#include <time.h>

namespace rtc {

// A signal between threads. An auto-reset event lets exactly one waiter through
// per Set(); a manual-reset event stays signalled until Reset().
class Event {
 public:
  static constexpr int kForever = -1;

  Event(bool manual_reset, bool initially_signaled);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits up to `milliseconds` (kForever: without limit; 0: test once).
  // Answers true when the event was signalled, false on time-out or error.
  // The deadline is taken on the monotonic clock, so wall-clock changes do not
  // shorten or lengthen the wait.
  bool Wait(int milliseconds);

 private:
  pthread_mutex_t event_mutex_;
  pthread_cond_t event_cond_;
  const bool is_manual_reset_;
  bool event_status_;
};

namespace event_internal {
// `now` plus `milliseconds`, with the nanoseconds carried into seconds.
timespec AddMilliseconds(const timespec& now, int milliseconds);
}  // namespace event_internal

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_EVENT_H_
