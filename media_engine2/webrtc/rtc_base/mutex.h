#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_MUTEX_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_MUTEX_H_

#include <pthread.h>

namespace rtc {

// Recursive mutex: the thread that holds it may lock it again; every Lock()
// needs its Unlock(). Usually taken through ScopedMutexLock.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();

 private:
  pthread_mutex_t mutex_;
};

class ScopedMutexLock {
 public:
  explicit ScopedMutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~ScopedMutexLock() { mutex_->Unlock(); }
  ScopedMutexLock(const ScopedMutexLock&) = delete;
  ScopedMutexLock& operator=(const ScopedMutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_MUTEX_H_
