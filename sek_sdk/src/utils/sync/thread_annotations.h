#ifndef SEK_SDK_SRC_UTILS_SYNC_THREAD_ANNOTATIONS_H_
#define SEK_SDK_SRC_UTILS_SYNC_THREAD_ANNOTATIONS_H_

// Lock rules the compiler checks. Under clang (-Wthread-safety) a member
// marked GUARDED_BY(mutex_) may only be touched with mutex_ held, a function
// marked REQUIRES(mutex_) only be called with it held and one marked
// EXCLUDES(mutex_) only without it. Under other compilers the marks are
// empty.
//
//   commons::Mutex mutex_;
//   std::string name_ GUARDED_BY(mutex_);
//   void rename(std::string name) EXCLUDES(mutex_) {
//     commons::MutexLock lock(&mutex_);
//     name_ = std::move(name);
//   }
//
// libstdc++'s std::mutex carries no capability mark, so guarded members sit
// behind commons::Mutex, which does, and are locked through
// commons::MutexLock (the analysis does not see std::lock_guard).

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define QOVIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QOVIX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QOVIX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QOVIX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QOVIX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QOVIX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QOVIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QOVIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QOVIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QOVIX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QOVIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QOVIX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QOVIX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QOVIX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QOVIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QOVIX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) QOVIX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QOVIX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qovix {
namespace commons {

// A std::mutex the analysis knows.
// Thread: any.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // The std::mutex inside, for a std::unique_lock that a condition wait
  // needs; after locking it, assertHeld() tells the analysis.
  std::mutex& native() { return mutex_; }
  void assertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
  ~MutexLock() RELEASE() { mutex_->unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

// A std::shared_mutex the analysis knows: members GUARDED_BY it may be read
// under a ReaderMutexLock and written only under a WriterMutexLock.
// Thread: any.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex for reading for its scope.
class SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex* mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_->lock_shared();
  }
  ~ReaderMutexLock() RELEASE_GENERIC() { mutex_->unlock_shared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

// Holds a SharedMutex for writing for its scope.
class SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
  ~WriterMutexLock() RELEASE() { mutex_->unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex* const mutex_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYNC_THREAD_ANNOTATIONS_H_
