#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_MUTEX_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_MUTEX_H_

#include <pthread.h>

#include <atomic>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RTC_MUTEX_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define RTC_MUTEX_TSAN 1
#endif
#if defined(RTC_MUTEX_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace rtc {

// Recursive mutex: the thread that holds it may lock it again; every Lock()
// needs its Unlock(). Usually taken through ScopedMutexLock.
//
// One word holds the lock's state (free, held, held with sleepers), so that
// an uncontended Lock and Unlock are one atomic step each and inline; a
// thread that finds it held sleeps on the word (futex). The owner's id and
// depth serve the recursion; only the owner reads or writes the depth, and
// a thread finds its own id in the owner word only while it holds the lock.
// Under ThreadSanitizer the lock is described to the tool as a mutex, so
// that lock-order checks and happens-before work as for a pthread mutex.
// Thread: any.
class Mutex {
 public:
  Mutex() {
#if defined(RTC_MUTEX_TSAN)
    __tsan_mutex_create(this, __tsan_mutex_write_reentrant);
#endif
  }
  ~Mutex() {
#if defined(RTC_MUTEX_TSAN)
    __tsan_mutex_destroy(this, 0);
#endif
  }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() {
#if defined(RTC_MUTEX_TSAN)
    __tsan_mutex_pre_lock(this, 0);
#endif
    const pthread_t self = pthread_self();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
    } else {
      int state = kFree;
      if (!state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        LockContended(state);
      }
      owner_.store(self, std::memory_order_relaxed);
      depth_ = 1;
    }
#if defined(RTC_MUTEX_TSAN)
    __tsan_mutex_post_lock(this, 0, 0);
#endif
  }
  void Unlock() {
#if defined(RTC_MUTEX_TSAN)
    __tsan_mutex_pre_unlock(this, 0);
#endif
    if (--depth_ == 0) {
      owner_.store(pthread_t{}, std::memory_order_relaxed);
      // Nothing of the mutex is touched after this step but the address
      // handed to the wake: a thread that takes the lock now may destroy it.
      if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) WakeOne();
    }
#if defined(RTC_MUTEX_TSAN)
    __tsan_mutex_post_unlock(this, 0);
#endif
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kHeldWithSleepers = 2;

  // `state` is what the failed first attempt found.
  void LockContended(int state);
  void WakeOne();

  std::atomic<int> state_{kFree};
  std::atomic<pthread_t> owner_{pthread_t{}};
  int depth_ = 0;  // the owner's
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
