#include "sek_sdk/src/utils/thread/base_worker.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"

namespace qovix {
namespace commons {
namespace {

const char kTag[] = "[BW]";
constexpr int kWaitAttempts = 50;

thread_local std::unique_ptr<WorkerThreadContext> t_context;
std::atomic<int> g_wait_attempt_ms{100};

}  // namespace

WorkerThreadContext* currentWorker() { return t_context.get(); }

void bindCurrentThread() {
  if (!t_context) t_context.reset(new WorkerThreadContext());
  t_context->thread = pthread_self();
}

void unbindCurrentThread() {
  // The slot is cleared before the reference goes: releasing it may destroy
  // the worker, whose destructor looks at the slot.
  std::unique_ptr<WorkerThreadContext> old = std::move(t_context);
  old.reset();
}

int bindWorkerThread(const std::shared_ptr<BaseWorker>& worker, const Location& location) {
  if (!worker) return kWorkerNotValid;
  return worker->asyncCall(location, [worker] {
    bindCurrentThread();
    t_context->worker = worker.get();
    t_context->workerRef = worker;
  });
}

void setInflightWaitAttemptMs(int ms) { g_wait_attempt_ms.store(ms > 0 ? ms : 100); }

// ---------------------------------------------------------------------------
// BaseWorkerQueue

BaseWorkerQueue::BaseWorkerQueue(struct event_base* base, Executor executor, std::string name,
                                 std::shared_ptr<TaskHistory> history)
    : EventAsyncQueue(base, std::move(executor), std::move(name)), history_(std::move(history)) {}

void BaseWorkerQueue::onTakenInLocked(const async_queue_task* const* newest_first, size_t count) {
  if (!history_) return;
  for (size_t i = count; i-- > 0;) {
    if (!newest_first[i]->location.empty()) history_->recordPosted(newest_first[i]->location);
  }
}

BaseWorkerQueue::~BaseWorkerQueue() = default;

int BaseWorkerQueue::postWait(std::function<void()> function, int* reply, int timeout_ms) {
  if (timeout_ms == 0) return post(std::move(function), 0);
  if (timeout_ms < 0) {
    MutexLock post_lock(&post_mutex_);
    return waitingPost(std::move(function), reply, -1);
  }
  int64_t deadline = static_cast<int64_t>(tickMs()) + timeout_ms;
  int64_t allowance = timeout_ms;
  std::unique_lock<std::mutex> post_lock(post_mutex_.native(), std::try_to_lock);
  while (!post_lock.owns_lock()) {
    if (allowance < 100) return kWorkerReplyTimedOut;
    allowance -= 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    post_lock.try_lock();
  }
  if (static_cast<int64_t>(tickMs()) >= deadline) return kWorkerReplyTimedOut;
  return waitingPost(std::move(function), reply, deadline);
}

int BaseWorkerQueue::waitingPost(std::function<void()> function, int* reply, int64_t deadline_ms) {
  std::unique_lock<std::mutex> lock(reply_mutex_.native());
  reply_mutex_.assertHeld();
  int posted = post(std::move(function), 0);
  if (posted != 0) return posted;
  auto record = std::make_shared<Reply>();
  record->id = next_reply_id_++;
  reply_waiters_.push_back(record);
  const int id = record->id;
  auto waiting = [this, id] {
    reply_mutex_.assertHeld();  // called only under the lock below
    for (const auto& entry : reply_waiters_) {
      std::shared_ptr<Reply> live = entry.lock();
      if (live && live->id == id) return true;
    }
    return false;
  };
  while (waiting()) {
    if (isClosed()) return kQueueClosed;  // closed and drained, and no reply came
    if (deadline_ms < 0) {
      reply_cond_.wait(lock);
      continue;
    }
    int64_t left = deadline_ms - static_cast<int64_t>(tickMs());
    if (left <= 0) return kWorkerReplyTimedOut;
    reply_cond_.wait_for(lock, std::chrono::milliseconds(left));
  }
  if (reply != nullptr) *reply = record->value;
  return 0;
}

void BaseWorkerQueue::complete(int value) {
  MutexLock lock(&reply_mutex_);
  if (reply_waiters_.empty()) return;
  std::shared_ptr<Reply> oldest = reply_waiters_.front().lock();
  reply_waiters_.pop_front();
  if (!oldest) return;  // its caller gave up
  oldest->value = value;
  reply_cond_.notify_all();
}

void BaseWorkerQueue::close() {
  EventAsyncQueue::close();
  MutexLock lock(&reply_mutex_);
  reply_cond_.notify_all();
}

// ---------------------------------------------------------------------------
// BaseWorker

BaseWorker::BaseWorker(IoEngineFactory* factory, const std::string& name, int priorities,
                       std::function<void()> start_method, std::function<void()> stop_method)
    : io_engine_factory_(factory),
      name_(name),
      interned_name_(internThreadName(name)),
      stop_method_(std::move(stop_method)),
      history_(std::make_shared<TaskHistory>()),
      post_handle_(std::make_shared<WorkerPostHandle>(this)) {
  if (factory == nullptr || !factory->createEngine) {
    commons::log(kLogError, "%s: failed in ctor since IO engine factory is nullptr", kTag);
    return;
  }
  loop_ = std::make_shared<LoopState>();
  loop_->engine.reset(factory->createEngine());
  if (loop_->engine) {
    loop_->engine->setPriorities(priorities);
    std::shared_ptr<TaskHistory> history = history_;
    auto queue = std::make_unique<BaseWorkerQueue>(
        loop_->engine->base(),
        [history](async_queue_task& task) {
          if (task.traced) {
            TaskTrace trace(task.location, history.get(), task.synchronous, task.pickedMs,
                            &task.endedMs);
            task.function();
          } else {
            task.function();
          }
        },
        name_, history_);
    if (!queue->isClosed()) loop_->queue = std::move(queue);
  }
  valid_.store(loop_->queue != nullptr);
  thread_.reset(new std::thread(&BaseWorker::threadMain, loop_, this));
  thread_handle_ = thread_->native_handle();
  thread_id_ = static_cast<int64_t>(thread_handle_);
  if (start_method) {
    if (loop_->queue == nullptr || loop_->queue->post(std::move(start_method), 0) != 0) {
      commons::log(kLogError, "%s: failed to post start method to async queue", kTag);
    }
  }
}

BaseWorker::~BaseWorker() {
  // Before anything goes: a post through the handle uses the worker itself.
  post_handle_->close();
  const bool own = runningOnThread();
  if (own && t_context && t_context->worker == this) t_context->worker = nullptr;
  if (queue() != nullptr) asyncCall(QOVIX_FROM_HERE, [] { unbindCurrentThread(); });
  stop();
  if (thread_) {
    if (own) {
      // Destroyed by one of its own tasks or timers: the loop below us is
      // still running. Run what is left now, while this worker still exists,
      // and leave the loop, the queue and the engine to the thread, which
      // frees them once the loop has unwound.
      if (queue() != nullptr) queue()->close();
      loop_->orphaned = true;
      thread_->detach();
    } else {
      joinThread();
    }
    thread_.reset();
  }
}

void BaseWorker::threadMain(std::shared_ptr<LoopState> loop, BaseWorker* self) {
  // Bound from the start so that synchronous calls made here always take the
  // worker path; the thread pool adds the owning reference with its first task.
  bindCurrentThread();
  ensureCrashAltStack();
  t_context->worker = self;
  commons::log(kLogInfo, "%s: BaseWorker (%s) started: %p", kTag, self->name_.c_str(),
               static_cast<void*>(self));
  prctl(PR_SET_NAME, self->name_.c_str(), 0, 0, 0);
  if (loop->engine) loop->engine->run();
  if (!loop->orphaned) self->valid_.store(false);
  loop->loop_ended.store(true);
  loop->ended.set();
}

bool BaseWorker::onOwnThread() const {
  // Once the loop has ended the handle may be reused by another thread.
  return thread_handle_ != 0 && pthread_equal(pthread_self(), thread_handle_) != 0 && loop_ &&
         !loop_->loop_ended.load();
}

// For stop and destruction, which also happen on the thread after its loop
// ended (its thread-local binding released at thread exit).
bool BaseWorker::runningOnThread() const {
  // Until the join the handle belongs to the worker's thread alone.
  return thread_handle_ != 0 && !joined_.load() &&
         pthread_equal(pthread_self(), thread_handle_) != 0;
}

void BaseWorker::stop() {
  // Concurrent stops from other threads wait for the first to finish; a stop
  // from the worker's own task must not wait for one that joins its thread.
  std::unique_lock<std::mutex> stopping(stop_mutex_.native(), std::defer_lock);
  if (!runningOnThread()) stopping.lock();
  BaseWorkerQueue* queue = this->queue();
  if (queue == nullptr || stopped_.exchange(true)) {
    commons::log(kLogDebug, "%s: exit from stop since async queue is nullptr", kTag);
    return;
  }
  valid_.store(false);
  const bool own = runningOnThread();
  if (!own) waitInflightTasks("stop");
  NetworkEngine* engine = loop_->engine.get();
  int posted;
  if (stop_method_) {
    std::function<void()> method = stop_method_;
    posted = queue->post([method, queue] {
      method();
      queue->close();
    });
    if (posted != 0)
      commons::log(kLogError, "%s: failed to post stop method tasks to async queue", kTag);
  } else {
    posted = queue->post([engine, queue] {
      engine->breakLoop();
      queue->close();
    });
    if (posted != 0)
      commons::log(kLogError, "%s: failed to post break loop tasks to async queue", kTag);
  }
  // Without its last task the loop would never end and the join below hang.
  if (posted != 0) engine->breakLoop();
  if (!own && thread_) {
    joinThread();
    thread_.reset();
    queue->clear(false);
  }
}

void BaseWorker::joinThread() {
  WorkerThreadContext* context = currentWorker();
  BaseWorker* current = context != nullptr ? context->worker : nullptr;
  if (current != nullptr && current != this && loop_) {
    // The stopping worker may itself be waited on by the worker being stopped
    // (its last tasks making synchronous calls back here): serve those calls
    // while waiting for the thread to end.
    while (loop_->ended.wait(10) != 0) {
      if (isWaitingOn(current, thread_handle_)) current->serveCallsOf(this);
    }
  }
  thread_->join();
  joined_.store(true);
}

bool BaseWorker::serveCallsOf(BaseWorker* waited) {
  bool ran = queue() != nullptr && queue()->runTasks(waited->thread_handle_);
  return calls_.runRequests(history_.get()) || ran;
}

void BaseWorker::cancelPendingTasks() {
  BaseWorkerQueue* queue = this->queue();
  if (queue == nullptr) return;
  cancel_depth_.fetch_add(1);
  queue->clear(false);
  waitInflightTasks("cancel");
  cancel_depth_.fetch_sub(1);
}

std::vector<Location> BaseWorker::recentTasks() const {
  if (queue() != nullptr) queue()->takeIn();
  return history_->recentTasks();
}

std::string BaseWorker::historyText() const {
  if (queue() != nullptr) queue()->takeIn();
  return history_->historyText();
}

bool BaseWorker::getQueueStatistics(QueueStatistics* out) {
  BaseWorkerQueue* queue = this->queue();
  if (queue == nullptr || stopped_.load()) return false;
  return queue->getStatistics(out);
}

int BaseWorker::asyncCall(const Location& location, InlineTask task) {
  if (!task) {
    commons::log(kLogError, "%s: failed to post async task since the task is empty", kTag);
    return kWorkerEmptyTask;
  }
  if (!isValid()) {
    commons::log(kLogInfo, "%s: failed to post async task since not valid", kTag);
    return kWorkerNotValid;
  }
  // A location is made at the posting site on the monotonic clock: its time
  // stamps the post.
  return queue()->postLocated(std::move(task), location, /*traced=*/true);
}

int BaseWorker::asyncCallMade(const Location& location, const InlineTaskMaker& make) {
  if (!isValid()) {
    commons::log(kLogInfo, "%s: failed to post async task since not valid", kTag);
    return kWorkerNotValid;
  }
  return queue()->postLocatedMade(make, location, /*traced=*/true);
}

int BaseWorker::asyncCallOrRun(const Location& location, InlineTask task) {
  if (onOwnThread()) {
    if (!task) {
      commons::log(kLogError, "%s: failed to post async task since the task is empty", kTag);
      return kWorkerEmptyTask;
    }
    task();
    return kWorkerOk;
  }
  return asyncCall(location, std::move(task));
}

int BaseWorker::flushTasks(const Location& location) {
  return syncCall(
             location, [] { return 0; }, -1)
      .statusCode();
}

SyncCallResult BaseWorker::syncCall(const Location& location, std::function<int()> task,
                                    int timeout_ms) {
  if (!task) {
    commons::log(kLogError, "%s: failed to send sync task since the task is empty", kTag);
    return {SyncCallStatus::kEmptyTask, 0};
  }
  if (!isValid()) {
    commons::log(kLogInfo, "%s: failed to send sync task since not valid", kTag);
    return {SyncCallStatus::kNotRunning, 0};
  }
  if (onOwnThread()) return {SyncCallStatus::kRan, task()};
  WorkerThreadContext* context = currentWorker();
  if (context != nullptr && context->worker != nullptr && context->worker != this) {
    return syncCallFromWorker(context->worker, this, location, std::move(task), timeout_ms);
  }
  return syncCallFromThread(this, location, std::move(task), timeout_ms);
}

void BaseWorker::waitInflightTasks(const char* function_name) {
  // A worker cannot wait for the task it is running itself.
  if (onOwnThread()) return;
  BaseWorkerQueue* queue = this->queue();
  WorkerThreadContext* context = currentWorker();
  BaseWorker* current = context != nullptr ? context->worker : nullptr;
  if (current == this) current = nullptr;
  const int attempt_ms = g_wait_attempt_ms.load();
  bool waiting_on_current = false;
  int attempts = 0;
  while (attempts < kWaitAttempts) {
    if (current != nullptr) {
      waiting_on_current = isWaitingOn(current, thread_handle_);
      if (waiting_on_current) {
        if (current->serveCallsOf(this)) continue;
        ++attempts;
        // A short pause: the call this worker waits on may not be queued yet.
        if (queue != nullptr && queue->waitEmpty(std::min(2, attempt_ms)) == 0) return;
        continue;
      }
    }
    ++attempts;
    if (queue != nullptr && queue->waitEmpty(attempt_ms) == 0) return;
  }
  const char* name = function_name != nullptr ? function_name : "";
  if (waiting_on_current) {
    commons::log(kLogWarning,
                 "%s: POLL_FAILED: unable to wait self inflight task(s) to finish running in %d "
                 "seconds in %s()",
                 kTag, kWaitAttempts * attempt_ms / 1000, name);
  } else {
    commons::log(kLogError,
                 "%s: WAIT_TIMEOUT: failed to wait target inflight task(s) to finish running in %d "
                 "seconds in %s()",
                 kTag, kWaitAttempts * attempt_ms / 1000, name);
  }
}

IoTimerPtr BaseWorker::createTimer(std::function<void()> callback, uint64_t interval_ms,
                                   bool repeat) {
  NetworkEngine* engine = ioEngine();
  if (engine == nullptr || !callback) return nullptr;
  IoTimerPtr timer;
  // Without a time limit the task either runs before syncCall returns or
  // never runs, so it may write into this frame.
  syncCall(
      QOVIX_FROM_HERE,
      [&timer, engine, &callback, interval_ms, repeat] {
        std::function<void()> user = std::move(callback);
        timer = engine->createTimer([user](IoTimer*) { user(); }, interval_ms, repeat);
        return 0;
      },
      -1);
  return timer;
}

}  // namespace commons
}  // namespace qovix
