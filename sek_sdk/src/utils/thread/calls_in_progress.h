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

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qovix {
namespace commons {

class BaseWorker;

// Guarded by its owner's mutex: every method is called with it held.
class CallsInProgress {
 public:
  CallsInProgress() = default;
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
  // `from` and the threads it waits for here, directly or through other
  // waiters (`me` left out).
  std::vector<pthread_t> reachFrom(pthread_t from, const Waiter* me) const;
  void wakeWaiters();

  std::vector<Call> calls_;
  std::vector<Waiter*> waiters_;
  std::condition_variable cond_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_CALLS_IN_PROGRESS_H_
