#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_RACE_CHECKER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_RACE_CHECKER_H_

#include <pthread.h>

#include <atomic>

namespace rtc {

// Detects code that runs on two threads at once. Guard such code with a
// scope and make a detected race fatal:
//
//   ThreadOwnerGuard::Scope scope(&race_checker_);
//   RTC_CHECK(!scope.RaceDetected());
//
// Nested scopes on one thread are fine; a second thread entering while the
// first is inside is reported.
// Thread: any; it watches which one is inside.
class ThreadOwnerGuard {
 public:
  class Scope {
   public:
    explicit Scope(ThreadOwnerGuard* guard) : guard_(guard), ok_(guard->Enter()) {}
    ~Scope() { guard_->Leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool RaceDetected() const { return !ok_; }

   private:
    ThreadOwnerGuard* const guard_;
    const bool ok_;
  };

  ThreadOwnerGuard() = default;
  ThreadOwnerGuard(const ThreadOwnerGuard&) = delete;
  ThreadOwnerGuard& operator=(const ThreadOwnerGuard&) = delete;

 private:
  bool Enter() {
    const pthread_t self = pthread_self();
    if (access_count_.fetch_add(1, std::memory_order_acq_rel) == 0) {
      accessing_thread_.store(self, std::memory_order_release);
    }
    return pthread_equal(accessing_thread_.load(std::memory_order_acquire), self) != 0;
  }
  void Leave() { access_count_.fetch_sub(1, std::memory_order_acq_rel); }

  std::atomic<int> access_count_{0};
  std::atomic<pthread_t> accessing_thread_{0};
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_RACE_CHECKER_H_
