#ifndef SEK_SDK_SRC_UTILS_THREAD_SYNC_CALL_H_
#define SEK_SDK_SRC_UTILS_THREAD_SYNC_CALL_H_

// Synchronous calls between workers: the bookkeeping each worker keeps of the
// calls made to it and of those it serves, the test of the wait graph that
// keeps a cycle of calls from deadlocking, and the hand-over of a call to a
// target that is blocked waiting on its caller.
//
// BaseWorker::syncCall() is the entry point; the calls below do its work.

#include <pthread.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/event_async_queue.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace commons {

class BaseWorker;

// How a synchronous call went, kept apart from what its task returned.
enum class SyncCallStatus {
  kRan,
  // The time ran out (the task still runs later), or the calling worker has
  // too many calls outstanding.
  kTimedOut,
  kEmptyTask,
  // The worker is stopped or stopping: the task will not run.
  kNotRunning,
  // Dropped by cancelPendingTasks() before it ran.
  kCancelled,
};

// The outcome of BaseWorker::syncCall(): its status and, when the task ran,
// the task's own result.
struct SyncCallResult {
  SyncCallStatus status = SyncCallStatus::kNotRunning;
  int value = 0;  // the task's result; 0 unless it ran

  bool ran() const { return status == SyncCallStatus::kRan; }
  // The task's result when it ran, otherwise `fallback`.
  int valueOr(int fallback) const { return ran() ? value : fallback; }
  // The worker's code for how the call went, for a caller whose documented
  // codes are the worker's: 0 ran (or cancelled, which answers as a call
  // that did nothing), kWorkerTimedOut, kWorkerEmptyTask, kWorkerNotValid.
  int statusCode() const;
};

// A synchronous call from one worker to another, as the target's registry
// knows it. The registry holds it only while the call waits (in the call's
// own state, which may be in the waiting caller's frame); readers get copies.
struct PendingSyncCall {
  Location location;
  BaseWorker* caller = nullptr;
  std::shared_ptr<BaseWorker> callerRef;
};

// The synchronous-call bookkeeping of one worker.
// Thread: any; each lock is taken alone, and copies are made under it.
class SyncCallRegistry {
 public:
  SyncCallRegistry();
  // Requests still handed over are destroyed unexecuted.
  ~SyncCallRegistry();
  SyncCallRegistry(const SyncCallRegistry&) = delete;
  SyncCallRegistry& operator=(const SyncCallRegistry&) = delete;

  // The calls that other workers wait on, made to this worker. A call is
  // removed before its caller is released; the copies keep each caller
  // alive.
  void addPending(PendingSyncCall* call);
  void removePending(const PendingSyncCall* call);
  std::vector<std::shared_ptr<PendingSyncCall>> pendingCopy() const;
  // Whether any call waits on this worker, without the lock. A worker that
  // registers its call on another and then asks this of itself sees the
  // other's registration if the other, doing the same, does not see its own.
  bool hasPending() const { return pending_count_.load(std::memory_order_seq_cst) != 0; }

  // The threads on whose behalf this worker works while it serves a call.
  std::vector<pthread_t> chainCopy() const;
  bool servesFor(pthread_t thread) const;
  // The calls this worker is serving, innermost last.
  std::deque<std::shared_ptr<PendingSyncCall>> servingCopy() const;
  // Serving `call` (until leaveServing()) for the threads `permitted`; the
  // chain of the call served around it (when run from inside a wait) is kept
  // in `outer`.
  void enterServing(PendingSyncCall* call, const std::vector<pthread_t>& permitted,
                    std::vector<pthread_t>* outer);
  // Leaves the call entered last, which no longer waits (removePending()).
  void leaveServing(std::vector<pthread_t>* outer, const PendingSyncCall* call);

  // The worker's 64 event bits: one is the request event, each call the
  // worker waits on takes another (so at most 63 are outstanding).
  EventGroup& events() { return events_; }
  int requestBit() const { return request_event_.bit(); }
  // On the worker's own thread: the completion bit kept for the call it
  // makes outside any other call's wait, or null when that call is on
  // (the calls made from inside its wait take bits of their own). A bit
  // handed back may still be signalled.
  EventGroupHandle* takeOuterCompletion() {
    if (outer_busy_) return nullptr;
    outer_busy_ = true;
    return &outer_completion_;
  }
  void returnOuterCompletion() { outer_busy_ = false; }
  // Hands `task` to this worker, blocked in a wait, and wakes the wait.
  void handRequest(async_queue_task&& task);
  bool hasRequests() const { return request_count_.load(std::memory_order_acquire) != 0; }
  // Runs, on this worker's thread, the tasks handed over; true when one ran.
  // Each is measured into `history`.
  bool runRequests(TaskHistory* history);

 private:
  mutable commons::Mutex call_mutex_;
  std::vector<PendingSyncCall*> pending_ GUARDED_BY(call_mutex_);
  // pending_'s size, written under the lock.
  std::atomic<size_t> pending_count_{0};
  std::vector<PendingSyncCall*> serving_ GUARDED_BY(call_mutex_);
  std::vector<pthread_t> chain_ GUARDED_BY(call_mutex_);

  EventGroup events_;
  EventGroupHandle request_event_;
  EventGroupHandle outer_completion_;
  bool outer_busy_ = false;  // the worker's own thread's
  commons::Mutex requests_mutex_;
  std::deque<async_queue_task> requests_ GUARDED_BY(requests_mutex_);
  std::atomic<size_t> request_count_{0};
};

// The two ways of BaseWorker::syncCall() once the call is known to go to
// another thread: from a thread bound to the worker `caller`, or from any
// other thread. kRan with the task's result; kTimedOut when the time ran
// out (the task still runs later, out of the caller's reach) or the caller
// has 63 calls outstanding; kNotRunning when the target's queue refused it.
SyncCallResult syncCallFromWorker(BaseWorker* caller, BaseWorker* target, const Location& location,
                                  std::function<int()> task, int timeout_ms);
SyncCallResult syncCallFromThread(BaseWorker* target, const Location& location,
                                  std::function<int()> task, int timeout_ms);

// Whether `thread` is blocked, directly or through other workers, in
// synchronous calls that wait on `worker`.
bool isWaitingOn(BaseWorker* worker, pthread_t thread);
// On a worker's thread, runs the calls handed to that worker while blocked.
void runRequests();
// The synchronous calls that led to the worker's current work, innermost first.
std::vector<Location> callChain(BaseWorker* worker);

// Test hook: the stretch of waiting after which a synchronous call without a
// limit logs the target's history (15000 ms).
void setSyncWaitLogSliceMs(int ms);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_SYNC_CALL_H_
