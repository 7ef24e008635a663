#include "media_engine2/webrtc/rtc_base/mutex.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace rtc {

Mutex::Mutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  RTC_CHECK(pthread_mutex_init(&mutex_, &attr) == 0);
  pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

void Mutex::Lock() { pthread_mutex_lock(&mutex_); }

void Mutex::Unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace rtc
