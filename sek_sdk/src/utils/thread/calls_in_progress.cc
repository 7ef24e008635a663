#include "sek_sdk/src/utils/thread/calls_in_progress.h"

#include <algorithm>
#include <chrono>

#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {
namespace {

// A worker cannot be woken when a synchronous call reaches its queue, so a
// waiting worker looks again after these pauses (only while it waits for a
// call on another thread, which is rare and short).
constexpr int kFirstPollMs = 1;
constexpr int kLastPollMs = 16;

bool containsThread(const std::vector<pthread_t>& threads, pthread_t thread) {
  return std::any_of(threads.begin(), threads.end(),
                     [thread](pthread_t t) { return pthread_equal(t, thread) != 0; });
}

void addThread(std::vector<pthread_t>* threads, pthread_t thread) {
  if (!containsThread(*threads, thread)) threads->push_back(thread);
}

// Runs the synchronous calls to `worker` of the threads in `from` that wait
// on it. True when one ran.
bool serveCalls(BaseWorker* worker, const std::vector<pthread_t>& from) {
  bool ran = false;
  for (pthread_t thread : from) {
    if (!isWaitingOn(worker, thread)) continue;
    BaseWorkerQueue* queue = worker->queue();
    if (queue != nullptr && queue->runTasks(thread)) ran = true;
  }
  // Calls handed to this worker while it was waiting in a call of its own.
  runRequests();
  return ran;
}

}  // namespace

void CallsInProgress::begin(uint64_t key) {
  calls_.push_back(Call{key, pthread_self()});
  // Waiters look for cycles through the threads they wait for.
  wakeWaiters();
}

void CallsInProgress::end(uint64_t key) {
  const pthread_t self = pthread_self();
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->key == key && pthread_equal(it->thread, self)) {
      calls_.erase(it);
      break;
    }
  }
  wakeWaiters();
}

void CallsInProgress::waitFor(std::unique_lock<std::mutex>* lock, uint64_t key) {
  Waiter me{pthread_self(), false, key, {}};
  wait(lock, &me);
}

void CallsInProgress::waitForAll(std::unique_lock<std::mutex>* lock) {
  Waiter me{pthread_self(), true, 0, {}};
  wait(lock, &me);
}

void CallsInProgress::wait(std::unique_lock<std::mutex>* lock, Waiter* me) {
  WorkerThreadContext* context = currentWorker();
  BaseWorker* worker = context != nullptr ? context->worker : nullptr;
  waiters_.push_back(me);
  // Before the first look at the unlocked call: from now on it is either
  // seen below or not made.
  if (unlocked_ != nullptr) {
    unlocked_->waiters_.store(true);
    // An unlocked call announces itself behind the light half of the split
    // fence (UnlockedCall::begin): this half orders the flag before the
    // looks at key_ below. A thread chosen later takes the mutex first and
    // sees the flag through it.
    if (unlocked_->chosen()) asymmetricHeavyFence();
  }
  wakeWaiters();
  std::vector<pthread_t> serve;
  int poll_ms = kFirstPollMs;
  // Set when a look at the calls to serve found none: the next round waits.
  bool nothing_to_serve = false;
  while (true) {
    collect(me, worker, &serve);
    if (me->awaited.empty()) break;
    if (worker == nullptr) {
      cond_.wait(*lock);
      continue;
    }
    if (!nothing_to_serve) {
      lock->unlock();
      bool ran = serveCalls(worker, serve);
      lock->lock();
      nothing_to_serve = !ran;
      if (ran) poll_ms = kFirstPollMs;
      continue;
    }
    nothing_to_serve = false;
    cond_.wait_for(*lock, std::chrono::milliseconds(poll_ms));
    poll_ms = std::min(poll_ms * 2, kLastPollMs);
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), me));
  if (unlocked_ != nullptr) unlocked_->waiters_.store(!waiters_.empty());
  wakeWaiters();
}

void CallsInProgress::chooseUnlockedThread() {
  if (unlocked_ == nullptr || unlocked_->thread_chosen_.load(std::memory_order_relaxed)) return;
  // Registered before the thread's first unlocked call relies on it.
  static_cast<void>(asymmetricFencesReady());
  unlocked_->thread_ = pthread_self();
  unlocked_->thread_chosen_.store(true, std::memory_order_release);
}

void CallsInProgress::collect(Waiter* me, BaseWorker* worker, std::vector<pthread_t>* serve) const {
  me->awaited.clear();
  serve->clear();
  for (const Call& call : calls_) collectCall(call, me, worker, serve);
  if (unlocked_ != nullptr) {
    // A key announced after this waiter registered belongs to a call that
    // then sees the waiter and is not made: waited for only until that call
    // takes it back and wakes the waiters. The thread was chosen with the
    // mutex held.
    const uint64_t key = unlocked_->key_.load(std::memory_order_acquire);
    if (key != 0) collectCall(Call{key, unlocked_->thread_}, me, worker, serve);
  }
}

void CallsInProgress::collectCall(const Call& call, Waiter* me, BaseWorker* worker,
                                  std::vector<pthread_t>* serve) const {
  if (!me->any && call.key != me->key) return;
  const pthread_t thread = call.thread;
  if (pthread_equal(thread, me->thread) || containsThread(me->awaited, thread)) return;
  // Blocked in the call this worker is running.
  if (worker != nullptr && worker->isServingFor(thread)) return;
  std::vector<pthread_t> reach = reachFrom(thread, me);
  bool waits_for_me = std::any_of(reach.begin(), reach.end(), [&](pthread_t t) {
    return pthread_equal(t, me->thread) || (worker != nullptr && worker->isServingFor(t));
  });
  if (waits_for_me) return;
  me->awaited.push_back(thread);
  for (pthread_t t : reach) addThread(serve, t);
}

std::vector<pthread_t> CallsInProgress::reachFrom(pthread_t from, const Waiter* me) const {
  std::vector<pthread_t> reach{from};
  for (size_t i = 0; i < reach.size(); ++i) {
    for (const Waiter* waiter : waiters_) {
      if (waiter == me || !pthread_equal(waiter->thread, reach[i])) continue;
      for (pthread_t t : waiter->awaited) addThread(&reach, t);
    }
  }
  return reach;
}

void CallsInProgress::wakeWaiters() {
  if (!waiters_.empty()) cond_.notify_all();
}

}  // namespace commons
}  // namespace qovix
