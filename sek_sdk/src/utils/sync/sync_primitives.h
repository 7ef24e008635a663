#ifndef SEK_SDK_SRC_UTILS_SYNC_SYNC_PRIMITIVES_H_
#define SEK_SDK_SRC_UTILS_SYNC_SYNC_PRIMITIVES_H_

// Synchronisation for the whole SDK: events, waits and locks (this header), the
// lock annotations clang checks (thread_annotations.h) and objects that may be
// deleted from inside their own callbacks (deferred_delete.h).
//
// The runtime's small synchronisation types. Every wait takes milliseconds:
// 0 tests once, a negative value waits without limit, a positive value waits
// until the monotonic clock passes now plus that. Waits answer kWaitOk when
// their condition was met and kWaitTimedOut on time-out.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

constexpr int kWaitOk = 0;
constexpr int kWaitTimedOut = -1;

// Each set() releases exactly one wait().
// Thread: any.
class AutoResetEvent {
 public:
  void set();
  int wait(int timeout_ms);

 private:
  std::condition_variable cond_;
  Mutex mutex_;
  bool signalled_ GUARDED_BY(mutex_) = false;
};

// Stays set until reset(); set() releases every waiter.
// Thread: any.
class OneShotEvent {
 public:
  void set();
  void reset();
  int wait(int timeout_ms);

 private:
  std::condition_variable cond_;
  Mutex mutex_;
  bool signalled_ GUARDED_BY(mutex_) = false;
};

// A 64-bit count on which threads wait for a value. Changing the count takes
// the lock only while someone waits: the task queues count every task
// through one.
// Thread: any.
class WaitableCounter {
 public:
  void add(uint64_t n);
  void subtract(uint64_t n);
  bool equals(int64_t value) const { return count_.load() == value; }
  int64_t value() const { return count_.load(); }
  int waitUntil(int64_t value, int timeout_ms);

 private:
  void wakeWaiters();

  std::condition_variable cond_;
  Mutex mutex_;
  std::atomic<int64_t> count_{0};
  std::atomic<int> waiters_{0};
};

// 64 event bits; a thread waits for any or all of a chosen set of them and
// consumes the bits it was woken by. Bits are handed out by EventGroupHandle.
class EventGroup {
 public:
  static constexpr int kBits = 64;

  // `count` bit numbers (1 to 63 of them, each below 64) from `bits`. Answers
  // the mask of the listed bits that were set and are now consumed; 0 for a
  // bad argument or on time-out.
  uint64_t wait(int count, const int* bits, bool wait_all, int timeout_ms);

 private:
  friend class EventGroupHandle;
  bool holds(uint64_t wanted, bool wait_all) const REQUIRES(wait_mutex_);
  uint64_t consume(uint64_t wanted) REQUIRES(wait_mutex_);

  Mutex allocation_mutex_;
  uint64_t allocated_ GUARDED_BY(allocation_mutex_) = 0;
  Mutex wait_mutex_;
  uint64_t signalled_bits_ GUARDED_BY(wait_mutex_) = 0;
  std::condition_variable cond_;
};

// Owns one bit of an EventGroup for its lifetime (-1 when the group was full).
class EventGroupHandle {
 public:
  explicit EventGroupHandle(EventGroup* group);
  ~EventGroupHandle();
  EventGroupHandle(const EventGroupHandle&) = delete;
  EventGroupHandle& operator=(const EventGroupHandle&) = delete;

  void signal();
  int bit() const { return bit_; }
  bool valid() const { return bit_ >= 0; }

 private:
  EventGroup* group_;
  int bit_ = -1;
};

// A mutex that spins a little before it sleeps, for very short critical
// sections taken by several threads at a high rate (a task queue's list): a
// plain mutex that is found taken costs a system call on both sides. Usable
// with std::unique_lock and std::condition_variable_any.
class AdaptiveMutex {
 public:
  AdaptiveMutex();
  ~AdaptiveMutex();
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// A thin system read-write lock; each operation answers the system's result.
class RwLock {
 public:
  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // The constructor already initialised the lock; a further init() is a no-op.
  int init();
  int lockRead();
  int lockWrite();
  int unlock();

 private:
  pthread_rwlock_t lock_;
  bool initialised_ = false;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYNC_SYNC_PRIMITIVES_H_
