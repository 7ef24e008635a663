#include "media_engine2/webrtc/rtc_base/event.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace rtc {

namespace event_internal {

timespec AddMilliseconds(const timespec& now, int milliseconds) {
  timespec deadline = now;
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}

}  // namespace event_internal

Event::Event(bool manual_reset, bool initially_signaled)
    : is_manual_reset_(manual_reset), event_status_(initially_signaled) {
  RTC_CHECK(pthread_mutex_init(&event_mutex_, nullptr) == 0);
  pthread_condattr_t cond_attr;
  RTC_CHECK(pthread_condattr_init(&cond_attr) == 0);
  // Timed waits run against the monotonic clock.
  pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC);
  RTC_CHECK(pthread_cond_init(&event_cond_, &cond_attr) == 0);
  pthread_condattr_destroy(&cond_attr);
}

Event::~Event() {
  pthread_mutex_destroy(&event_mutex_);
  pthread_cond_destroy(&event_cond_);
}

void Event::Set() {
  pthread_mutex_lock(&event_mutex_);
  event_status_ = true;
  pthread_cond_broadcast(&event_cond_);
  pthread_mutex_unlock(&event_mutex_);
}

void Event::Reset() {
  pthread_mutex_lock(&event_mutex_);
  event_status_ = false;
  pthread_mutex_unlock(&event_mutex_);
}

bool Event::Wait(int milliseconds) {
  timespec deadline = {};
  if (milliseconds != kForever) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    deadline = event_internal::AddMilliseconds(now, milliseconds);
  }

  pthread_mutex_lock(&event_mutex_);
  int error = 0;
  if (milliseconds != kForever) {
    while (!event_status_ && error == 0) {
      error = pthread_cond_timedwait(&event_cond_, &event_mutex_, &deadline);
    }
  } else {
    while (!event_status_ && error == 0) {
      error = pthread_cond_wait(&event_cond_, &event_mutex_);
    }
  }
  if (error == 0 && !is_manual_reset_) event_status_ = false;
  pthread_mutex_unlock(&event_mutex_);
  return error == 0;
}

}  // namespace rtc
