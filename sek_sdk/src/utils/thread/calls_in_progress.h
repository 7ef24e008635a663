#ifndef SEK_SDK_SRC_UTILS_THREAD_CALLS_IN_PROGRESS_H_
#define SEK_SDK_SRC_UTILS_THREAD_CALLS_IN_PROGRESS_H_

// The calls an object is making out of its lock at the moment (to observers,
// to callbacks), by key and thread, so that a change can wait until no call
// it has just ruled out is still running:
//
//   {lock; if (registered(o)) calls.begin(key(o));}  f(o);  {lock; calls.end(key(o));}
//   removal: lock; unregister(o); calls.waitFor(&lock, key(o));
//
// Waiting for a call on another thread could close a cycle; waitFor() never
// does:
// - a call on the waiting thread itself, or on a thread that is blocked in
//   the synchronous call the waiting worker is running (made by it or on its
//   behalf), is not waited for: it cannot end before the waiter returns;
// - nor is a call on a thread that waits here, directly or through other
//   waiters of the same object, for the waiting thread;
// - meanwhile a waiting worker runs the synchronous calls that the awaited
//   threads (and the waiters they wait for) make to it, as a worker blocked
//   in a synchronous call of its own does.
// A call not waited for may still be running when waitFor() returns, but its
// thread cannot go on before the waiter's own caller does. A thread that is
// no worker is not known to the workers when it calls one synchronously: a
// cycle through such a call still blocks.
//
// An owner may also let one thread make its calls without the mutex (an
// UnlockedCall beside the record; the thread that notifies a set, in the
// common case of one observer): waitFor() treats such a call as any other.
//
//   if (unlocked.mayBegin() && unlocked.begin(key(o))) {
//     bool made = stillRegistered(o);      // read without the lock
//     if (made) f(o);
//     if (unlocked.end()) {lock; calls.unlockedCallEnded();}
//     if (made) return;
//   }
//   {lock; ...}                                 // the locked way
//
// The owner chooses the thread (chooseUnlockedThread(), with the mutex
// held), e.g. the first that calls.
//
// stillRegistered() reads what each change stores (sequentially consistent)
// with the mutex held before it waits: then either the call sees the change
// and is not made, or the waiter sees the call. The unlocked thread orders
// its announcement with the light half of a split fence
// (asymmetric_fence.h), a waiter with the heavy half.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sek_sdk/src/utils/sync/asymmetric_fence.h"

namespace qovix {
namespace commons {

class BaseWorker;
class CallsInProgress;

// The calls made without the owner's mutex (see above): all on one thread,
// which the owner's mutex chose, one at a time.
// Thread: the one the owner's mutex chose; its methods run there, without
// the mutex.
class UnlockedCall {
 public:
  UnlockedCall() = default;
  UnlockedCall(const UnlockedCall&) = delete;
  UnlockedCall& operator=(const UnlockedCall&) = delete;

  // Whether a thread is chosen (any thread).
  bool chosen() const { return thread_chosen_.load(std::memory_order_acquire); }
  // Whether this is the chosen thread and no unlocked call of its own is
  // running (a call from inside a call takes the locked way).
  bool mayBegin() const {
    return thread_chosen_.load(std::memory_order_acquire) &&
           pthread_equal(thread_, pthread_self()) != 0 && key_.load(std::memory_order_relaxed) == 0;
  }
  // Announces a call for `key` (never 0). False, with nothing announced,
  // while a thread waits for calls: the owner then calls
  // unlockedCallEnded() with its mutex held and takes the locked way.
  bool begin(uint64_t key) {
    if (waiters_.load(std::memory_order_relaxed)) return false;
    // The announcement and the look at the waiters are ordered by the light
    // half of a split fence, whose heavy half a waiter passes between
    // raising waiters_ and reading key_: either this call sees the waiter or
    // the waiter sees the call, without a locked instruction here.
    key_.store(key, std::memory_order_relaxed);
    asymmetricLightFence();
    if (!waiters_.load(std::memory_order_relaxed)) return true;
    key_.store(0, std::memory_order_release);
    return false;
  }
  // Ends the call. True when a thread waits for calls: the owner then calls
  // unlockedCallEnded() with its mutex held.
  bool end() {
    // Released: a waiter that reads 0 sees everything the call did.
    key_.store(0, std::memory_order_release);
    asymmetricLightFence();
    return waiters_.load(std::memory_order_relaxed);
  }

 private:
  friend class CallsInProgress;
  // Written once, with the owner's mutex held, before thread_chosen_.
  pthread_t thread_{};
  std::atomic<bool> thread_chosen_{false};
  // The unlocked call running; 0 for none.
  std::atomic<uint64_t> key_{0};
  // Whether a thread is inside waitFor() / waitForAll().
  std::atomic<bool> waiters_{false};
};

// Thread: any holding its owner's mutex; every method is called with it held.
class CallsInProgress {
 public:
  CallsInProgress() = default;
  // With the owner's calls made through `unlocked` (not owned) as well.
  explicit CallsInProgress(UnlockedCall* unlocked) : unlocked_(unlocked) {}
  CallsInProgress(const CallsInProgress&) = delete;
  CallsInProgress& operator=(const CallsInProgress&) = delete;

  // A call for `key` starts / ends on the calling thread.
  void begin(uint64_t key);
  void end(uint64_t key);

  // Returns once no call for `key` (for any key) runs on a thread that can
  // still end it, see above. `lock` holds the owner's mutex; it is released
  // while waiting and while serving calls, and held again on return.
  void waitFor(std::unique_lock<std::mutex>* lock, uint64_t key);
  void waitForAll(std::unique_lock<std::mutex>* lock);

  // Makes this thread the one of the unlocked calls, unless one is chosen.
  void chooseUnlockedThread();
  // After UnlockedCall::end() or begin() asked for it: wakes the waiters.
  void unlockedCallEnded() { wakeWaiters(); }

 private:
  struct Call {
    uint64_t key;
    pthread_t thread;
  };
  // A thread inside waitFor(); lives on its stack.
  struct Waiter {
    pthread_t thread;
    bool any;
    uint64_t key;
    std::vector<pthread_t> awaited;
  };

  void wait(std::unique_lock<std::mutex>* lock, Waiter* me);
  // Fills the waiter's awaited threads and the threads whose synchronous
  // calls it should serve.
  void collect(Waiter* me, BaseWorker* worker, std::vector<pthread_t>* serve) const;
  // collect() of one call.
  void collectCall(const Call& call, Waiter* me, BaseWorker* worker,
                   std::vector<pthread_t>* serve) const;
  // `from` and the threads it waits for here, directly or through other
  // waiters (`me` left out).
  std::vector<pthread_t> reachFrom(pthread_t from, const Waiter* me) const;
  void wakeWaiters();

  UnlockedCall* const unlocked_ = nullptr;
  std::vector<Call> calls_;
  std::vector<Waiter*> waiters_;
  std::condition_variable cond_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_CALLS_IN_PROGRESS_H_
