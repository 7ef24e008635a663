#ifndef SEK_SDK_SRC_UTILS_THREAD_BASE_WORKER_H_
#define SEK_SDK_SRC_UTILS_THREAD_BASE_WORKER_H_

// A named worker: one thread running one event loop that serves the worker's
// task queue, its timers and the sockets opened on its engine.
//
//   worker->asyncCall(QOVIX_FROM_HERE, [] { ... });            // returns at once
//   SyncCallResult r = worker->syncCall(QOVIX_FROM_HERE, [] { return 0; }); // waits
//
// A synchronous call runs inline on the worker's own thread. Made from another
// worker, it never deadlocks when the target is itself (directly or through
// other workers) waiting on the caller: the call is handed to the blocked
// target, which runs it from inside its wait.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/event_async_queue.h"
#include "sek_sdk/src/utils/thread/io_engine_factory.h"
#include "sek_sdk/src/utils/thread/sync_call.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk/src/utils/thread/worker_post_handle.h"

namespace qovix {
namespace commons {

class BaseWorker;

// Worker results.
constexpr int kWorkerOk = 0;
constexpr int kWorkerTimedOut = -1;
constexpr int kWorkerEmptyTask = -2;
constexpr int kWorkerNotValid = -7;
constexpr int kWorkerReplyTimedOut = -110;

// The binding of a thread to its worker; touched only by its own thread.
struct WorkerThreadContext {
  pthread_t thread = 0;
  BaseWorker* worker = nullptr;
  // Keeps the worker alive while its thread uses it; released by unbinding.
  std::shared_ptr<BaseWorker> workerRef;
};

// The calling thread's binding, or null on a thread never bound.
WorkerThreadContext* currentWorker();
void bindCurrentThread();
void unbindCurrentThread();
// Posts to `worker` the first task that binds its thread to it (what the
// thread pool does for every worker it makes).
int bindWorkerThread(const std::shared_ptr<BaseWorker>& worker, const Location& location);

// The worker's own queue; adds waiting posts with a reply.
class BaseWorkerQueue : public EventAsyncQueue {
 public:
  // Every queued task with a location is recorded in `history` when the
  // queue takes it in.
  BaseWorkerQueue(struct event_base* base, Executor executor, std::string name,
                  std::shared_ptr<TaskHistory> history = nullptr);
  ~BaseWorkerQueue() override;

  // Posts `function` and waits until it calls complete() on this queue:
  // 0 with the reply stored in `reply`, -110 when the time ran out, -1 when
  // the queue closed without a reply, or the post's error. A time-out of 0
  // only posts.
  int postWait(std::function<void()> function, int* reply, int timeout_ms) override;
  // Hands `value` to the oldest waiting postWait().
  void complete(int value) override;
  void close() override;

 protected:
  void onTakenInLocked(const async_queue_task* const* newest_first, size_t count) override;

 private:
  struct Reply {
    int id = 0;
    int value = 0;
  };
  int waitingPost(std::function<void()> function, int* reply, int64_t deadline_ms)
      EXCLUDES(reply_mutex_);

  // One waiting post at a time; guards no data.
  Mutex post_mutex_;
  Mutex reply_mutex_;
  std::condition_variable reply_cond_;
  // A record's value is written under the lock too.
  std::list<std::weak_ptr<Reply>> reply_waiters_ GUARDED_BY(reply_mutex_);
  int next_reply_id_ GUARDED_BY(reply_mutex_) = 0;
  std::shared_ptr<TaskHistory> history_;
};

// Created by the thread pool (any thread).
// Thread: its own thread runs its tasks and timers; posting operations may be
// called from any thread.
class BaseWorker : public std::enable_shared_from_this<BaseWorker> {
 public:
  BaseWorker(IoEngineFactory* factory, const std::string& name, int priorities,
             std::function<void()> start_method = nullptr,
             std::function<void()> stop_method = nullptr);
  virtual ~BaseWorker();
  BaseWorker(const BaseWorker&) = delete;
  BaseWorker& operator=(const BaseWorker&) = delete;

  // Refuses new posts, lets the queued tasks run (up to 5 s, then the rest
  // through the queue's close) and ends the thread. From a task of this
  // worker the thread is not joined; the loop ends after that task.
  void stop();
  // Drops every queued task and waits up to 5 s for the running one.
  void cancelPendingTasks();
  bool getQueueStatistics(QueueStatistics* out);

  // 0 posted; -2 empty task; -7 not valid; -1 or -2 from a closed queue.
  // The task is kept in place in the queue when it fits InlineTask.
  int asyncCall(const Location& location, InlineTask task);
  // asyncCall() of the task that `make` builds in the queue itself (see
  // InlineTaskMaker); on a worker not valid it is never made.
  int asyncCallMade(const Location& location, const InlineTaskMaker& make);
  // Runs the task at once on the worker's own thread; elsewhere asyncCall().
  int asyncCallOrRun(const Location& location, InlineTask task);
  // Runs `task` on the worker and waits: kRan with the task's value, or
  // kEmptyTask, kNotRunning (stopped or never started), kCancelled (dropped
  // by cancelPendingTasks()), kTimedOut when `timeout_ms` (negative: no
  // limit) ran out, after which the task still runs later but no longer
  // reaches the caller.
  SyncCallResult syncCall(const Location& location, std::function<int()> task, int timeout_ms = -1);
  // Returns once everything posted before it has run.
  int flushTasks(const Location& location);
  // Waits up to 5 s (50 attempts of 100 ms) for the queued and running
  // tasks; only logs on failure.
  void waitInflightTasks(const char* function_name);
  // A timer on the worker's engine, used on this worker's thread; null when
  // the worker cannot make one.
  IoTimerPtr createTimer(std::function<void()> callback, uint64_t interval_ms, bool repeat);

  // The history readers first have the queue take in what was posted.
  std::vector<Location> recentTasks() const;
  std::vector<TaskHistory::Timed> slowestByExecuteTime() const {
    return history_->slowestByExecuteTime();
  }
  std::vector<TaskHistory::Timed> slowestByOverallTime() const {
    return history_->slowestByOverallTime();
  }
  std::string historyText() const;
  TaskHistory* history() const { return history_.get(); }
  SyncCallRegistry& syncCalls() { return calls_; }
  // cancelPendingTasks() is running: synchronous calls from other workers
  // answer kCancelled without running.
  bool cancelling() const { return cancel_depth_.load() != 0; }

  const std::string& name() const { return name_; }
  // The factory that made this worker's engine; sockets and clients of the
  // worker are made through it.
  IoEngineFactory* ioEngineFactory() const { return io_engine_factory_; }
  // The worker's name as a process-lifetime text.
  const char* internedName() const { return interned_name_; }
  int64_t threadId() const { return thread_id_; }
  pthread_t threadHandle() const { return thread_handle_; }
  bool isValid() const { return valid_.load(); }
  bool onOwnThread() const;
  // On the worker's own thread: whether the synchronous call it is running
  // was made by `thread`, or by another worker on that thread's behalf, so
  // that `thread` is blocked until the call returns.
  bool isServingFor(pthread_t thread) const { return calls_.servesFor(thread); }
  NetworkEngine* ioEngine() const { return loop_ ? loop_->engine.get() : nullptr; }
  // Posts to this worker for holders that must not keep it alive; closed
  // first thing when the worker is destroyed.
  const std::shared_ptr<WorkerPostHandle>& postHandle() const { return post_handle_; }
  BaseWorkerQueue* queue() const { return loop_ ? loop_->queue.get() : nullptr; }

 private:
  // What the worker's thread needs while its loop runs. Shared with the
  // thread so that a worker destroyed on its own thread (its last reference
  // released by one of its tasks) leaves the loop and the queue intact until
  // the loop has unwound.
  struct LoopState {
    std::unique_ptr<NetworkEngine> engine;
    std::unique_ptr<BaseWorkerQueue> queue;
    OneShotEvent ended;
    std::atomic<bool> loop_ended{false};
    bool orphaned = false;  // set and read on the worker's own thread
  };

  static void threadMain(std::shared_ptr<LoopState> loop, BaseWorker* self);
  // Runs, while this thread (bound to this worker) waits for `waited`, what
  // `waited` needs run here: its calls queued here or handed over.
  bool serveCallsOf(BaseWorker* waited);
  void joinThread();
  bool runningOnThread() const;

  IoEngineFactory* io_engine_factory_;
  const std::string name_;
  const char* interned_name_;
  std::function<void()> stop_method_;
  std::shared_ptr<LoopState> loop_;
  std::atomic<bool> valid_{false};
  std::atomic<bool> stopped_{false};
  // Serialises stops from other threads; guards no data.
  Mutex stop_mutex_;
  std::atomic<bool> joined_{false};
  std::unique_ptr<std::thread> thread_;
  pthread_t thread_handle_ = 0;
  int64_t thread_id_ = 0;
  std::shared_ptr<TaskHistory> history_;
  SyncCallRegistry calls_;
  std::atomic<int64_t> cancel_depth_{0};
  const std::shared_ptr<WorkerPostHandle> post_handle_;
};

// Test hook: the length of one of the 50 attempts of waitInflightTasks()
// (100 ms), so that its time-out can be seen without waiting 5 s.
void setInflightWaitAttemptMs(int ms);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_BASE_WORKER_H_
