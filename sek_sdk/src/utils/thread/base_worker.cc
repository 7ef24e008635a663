#include "sek_sdk/src/utils/thread/base_worker.h"

#include <sys/prctl.h>

#include <chrono>
#include <unordered_map>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {
namespace {

const char kTag[] = "[BW]";
constexpr int kWaitAttempts = 50;
constexpr int kWaitAttemptMs = 100;

thread_local std::unique_ptr<WorkerThreadContext> t_context;
std::atomic<int64_t> g_next_call_id{1};
std::atomic<int> g_wait_log_slice_ms{15000};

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

const char* currentThreadName() {
  WorkerThreadContext* context = t_context.get();
  if (context != nullptr && context->worker != nullptr) return context->worker->internedName();
  return "ExternalThread";
}

void setSyncWaitLogSliceMs(int ms) { g_wait_log_slice_ms.store(ms > 0 ? ms : 15000); }

// ---------------------------------------------------------------------------
// BaseWorkerQueue

BaseWorkerQueue::BaseWorkerQueue(struct event_base* base, Executor executor, std::string name,
                                 std::shared_ptr<TaskHistory> history)
    : EventAsyncQueue(base, std::move(executor), std::move(name)), history_(std::move(history)) {}

void BaseWorkerQueue::onQueued(const async_queue_task& task) {
  if (history_ && !task.location.empty()) history_->recordPosted(task.location);
}

BaseWorkerQueue::~BaseWorkerQueue() = default;

int BaseWorkerQueue::postWait(std::function<void()> function, int* reply, int timeout_ms) {
  if (timeout_ms == 0) return post(std::move(function), 0);
  if (timeout_ms < 0) {
    std::lock_guard<std::mutex> post_lock(post_mutex_);
    return waitingPost(std::move(function), reply, -1);
  }
  int64_t deadline = static_cast<int64_t>(tickMs()) + timeout_ms;
  int64_t allowance = timeout_ms;
  std::unique_lock<std::mutex> post_lock(post_mutex_, std::try_to_lock);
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
  std::unique_lock<std::mutex> lock(reply_mutex_);
  int posted = post(std::move(function), 0);
  if (posted != 0) return posted;
  auto record = std::make_shared<Reply>();
  record->id = next_reply_id_++;
  reply_waiters_.push_back(record);
  const int id = record->id;
  auto waiting = [this, id] {
    for (const auto& entry : reply_waiters_) {
      std::shared_ptr<Reply> live = entry.lock();
      if (live && live->id == id) return true;
    }
    return false;
  };
  while (waiting()) {
    if (isClosed()) return -1;  // closed and drained, and no reply came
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
  std::lock_guard<std::mutex> lock(reply_mutex_);
  if (reply_waiters_.empty()) return;
  std::shared_ptr<Reply> oldest = reply_waiters_.front().lock();
  reply_waiters_.pop_front();
  if (!oldest) return;  // its caller gave up
  oldest->value = value;
  reply_cond_.notify_all();
}

void BaseWorkerQueue::close() {
  EventAsyncQueue::close();
  std::lock_guard<std::mutex> lock(reply_mutex_);
  reply_cond_.notify_all();
}

// ---------------------------------------------------------------------------
// Synchronous call state

// The result of one synchronous call, shared by the caller and the task so
// that a task that runs after its caller gave up touches nothing of the
// caller's frame.
struct BaseWorker::SyncState {
  std::mutex mutex;
  bool done = false;
  bool caller_gone = false;
  int result = 0;
  EventGroupHandle* completion = nullptr;  // the worker caller's bit
  OneShotEvent finished;                   // for a caller that is no worker

  void complete(int value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    done = true;
    result = value;
    if (caller_gone) return;
    if (completion != nullptr) {
      completion->signal();
    } else {
      finished.set();
    }
  }
  bool isDone() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
  // Detaches the caller; answers whether the result had arrived.
  bool leave(int* value) {
    std::lock_guard<std::mutex> lock(mutex);
    caller_gone = true;
    completion = nullptr;
    if (done) *value = result;
    return done;
  }
};

// Shared by every copy of a synchronous task's body. When the last copy goes
// without the body having run (dropped by a cancel, a refused post or the
// target's end), the waiting caller is released instead of waiting forever.
struct BaseWorker::SyncTaskGuard {
  std::shared_ptr<SyncState> state;
  BaseWorker* target = nullptr;

  ~SyncTaskGuard() {
    if (state->isDone()) return;
    // The body never ran, so the target is still alive here.
    state->complete(target->cancel_depth_.load() != 0 ? 0 : kWorkerNotValid);
  }
};

// ---------------------------------------------------------------------------
// BaseWorker

BaseWorker::BaseWorker(IoEngineFactory* factory, const std::string& name, int priorities,
                       std::function<void()> start_method, std::function<void()> stop_method)
    : io_engine_factory_(factory),
      name_(name),
      interned_name_(internThreadName(name)),
      stop_method_(std::move(stop_method)),
      history_(std::make_shared<TaskHistory>()) {
  request_event_ = std::make_unique<EventGroupHandle>(&events_);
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
            TaskTrace trace(task.location, history.get(), false, task.pickedMs, &task.endedMs);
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
  std::deque<async_queue_task> left;
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    left.swap(requests_);
  }
  left.clear();
  request_event_.reset();
}

void BaseWorker::threadMain(std::shared_ptr<LoopState> loop, BaseWorker* self) {
  // Bound from the start so that synchronous calls made here always take the
  // worker path; the thread pool adds the owning reference with its first task.
  bindCurrentThread();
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
  std::unique_lock<std::mutex> stopping(stop_mutex_, std::defer_lock);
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
      if (isWaitingOn(current, thread_handle_)) {
        if (current->queue() != nullptr) current->queue()->runTasks(thread_handle_);
        current->runPendingRequests();
      }
    }
  }
  thread_->join();
  joined_.store(true);
}

void BaseWorker::cancelPendingTasks() {
  BaseWorkerQueue* queue = this->queue();
  if (queue == nullptr) return;
  cancel_depth_.fetch_add(1);
  queue->clear(false);
  waitInflightTasks("cancel");
  cancel_depth_.fetch_sub(1);
}

bool BaseWorker::getQueueStatistics(QueueStatistics* out) {
  BaseWorkerQueue* queue = this->queue();
  if (queue == nullptr || stopped_.load()) return false;
  return queue->getStatistics(out);
}

int BaseWorker::asyncCall(const Location& location, std::function<void()> task) {
  if (!task) {
    commons::log(kLogError, "%s: failed to post async task since the task is empty", kTag);
    return kWorkerEmptyTask;
  }
  if (!isValid()) {
    commons::log(kLogInfo, "%s: failed to post async task since not valid", kTag);
    return kWorkerNotValid;
  }
  async_queue_task record(std::move(task));
  record.location = location;
  record.traced = true;
  // A location is made at the posting site on the monotonic clock: its time
  // stamps the post.
  return queue()->postTask(std::move(record), location.createdMs() > 0 ? location.createdMs() : 0);
}

int BaseWorker::asyncCallOrRun(const Location& location, std::function<void()> task) {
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
      location, [] { return 0; }, -1);
}

int BaseWorker::syncCall(const Location& location, std::function<int()> task, int timeout_ms) {
  if (!task) {
    commons::log(kLogError, "%s: failed to send sync task since the task is empty", kTag);
    return kWorkerEmptyTask;
  }
  if (!isValid()) {
    commons::log(kLogInfo, "%s: failed to send sync task since not valid", kTag);
    return kWorkerNotValid;
  }
  if (onOwnThread()) return task();
  WorkerThreadContext* context = currentWorker();
  if (context != nullptr && context->worker != nullptr && context->worker != this) {
    return syncCallFromWorker(context->worker, location, task, timeout_ms);
  }
  return syncCallFromThread(location, task, timeout_ms);
}

int BaseWorker::syncCallFromWorker(BaseWorker* caller, const Location& location,
                                   std::function<int()>& task, int timeout_ms) {
  auto call = std::make_shared<PendingSyncCall>();
  call->location = location;
  call->caller = caller;
  call->callerRef = caller->weak_from_this().lock();

  EventGroupHandle completion(&caller->events_);
  if (!completion.valid()) {
    commons::log(kLogError, "%s: %s has too many synchronous calls outstanding, call to %s refused",
                 kTag, caller->name_.c_str(), name_.c_str());
    return kWorkerTimedOut;
  }
  registerPending(call);
  std::set<pthread_t> permitted;
  {
    std::lock_guard<std::mutex> lock(caller->call_mutex_);
    permitted = caller->chain_;
  }
  permitted.insert(caller->thread_handle_);

  auto state = std::make_shared<SyncState>();
  state->completion = &completion;
  auto guard = std::make_shared<SyncTaskGuard>();
  guard->state = state;
  guard->target = this;
  std::weak_ptr<BaseWorker> weak_target = weak_from_this();
  BaseWorker* target = this;

  // The guard must live only in the task: the caller's frame keeps no copy.
  async_queue_task record([guard = std::move(guard), call, permitted, location, weak_target, target,
                           task = std::move(task)] {
    // Keeps the target alive to the end of the body even if the task drops
    // the last outside reference to it.
    std::shared_ptr<BaseWorker> keep = weak_target.lock();
    TaskTrace trace(location, target->history_.get(), true);
    int result = 0;
    if (target->cancel_depth_.load() != 0) {
      target->removePending(call.get());
    } else {
      std::set<pthread_t> outer_chain;
      {
        std::lock_guard<std::mutex> lock(target->call_mutex_);
        outer_chain.swap(target->chain_);
        target->chain_ = permitted;
        target->serving_stack_.push_back(call);
      }
      result = task();
      {
        std::lock_guard<std::mutex> lock(target->call_mutex_);
        target->serving_stack_.pop_back();
        // A call run from inside a wait restores the chain of the call that
        // was being served around it.
        target->chain_.swap(outer_chain);
      }
      target->removePending(call.get());
    }
    guard->state->complete(result);
    target->runPendingRequests();
  });
  record.id = g_next_call_id.fetch_add(1);
  record.permitted.assign(permitted.begin(), permitted.end());
  record.location = location;

  if (isWaitingOn(caller, thread_handle_)) {
    // The target waits on the caller and cannot serve its queue.
    history_->recordPosted(location);
    handRequest(std::move(record));
  } else {
    int posted = queue()->postTask(std::move(record), 0);
    if (posted != 0) {
      commons::log(kLogError,
                   "%s: failed to post queue task to target's async queue (current is BaseWorker)",
                   kTag);
      removePending(call.get());
      int ignored = 0;
      state->leave(&ignored);
      return posted;
    }
  }

  const int bits[2] = {caller->request_event_->bit(), completion.bit()};
  const uint64_t request_bit = uint64_t{1} << bits[0];
  const uint64_t completion_bit = uint64_t{1} << bits[1];
  const int64_t slice = g_wait_log_slice_ms.load();
  const int64_t deadline = timeout_ms >= 0 ? static_cast<int64_t>(tickMs()) + timeout_ms : -1;
  int64_t slice_start = static_cast<int64_t>(tickMs());
  bool logged = false;
  while (true) {
    int64_t now = static_cast<int64_t>(tickMs());
    int64_t wait_ms = -1;
    if (!logged) wait_ms = std::max<int64_t>(0, slice_start + slice - now);
    if (deadline >= 0) {
      int64_t left = std::max<int64_t>(0, deadline - now);
      wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
    }
    uint64_t fired = caller->events_.wait(2, bits, false, static_cast<int>(wait_ms));
    if ((fired & request_bit) != 0) {
      caller->runPendingRequests();
      slice_start = static_cast<int64_t>(tickMs());
    }
    if ((fired & completion_bit) != 0) break;
    if (fired == 0) {
      now = static_cast<int64_t>(tickMs());
      if (deadline >= 0 && now >= deadline) break;
      if (!logged && now >= slice_start + slice) {
        logWaitFailure(location);
        logged = true;
      }
    }
  }
  int value = kWorkerTimedOut;
  return state->leave(&value) ? value : kWorkerTimedOut;
}

int BaseWorker::syncCallFromThread(const Location& location, std::function<int()>& task,
                                   int timeout_ms) {
  auto state = std::make_shared<SyncState>();
  auto guard = std::make_shared<SyncTaskGuard>();
  guard->state = state;
  guard->target = this;
  std::weak_ptr<BaseWorker> weak_target = weak_from_this();
  BaseWorker* target = this;
  async_queue_task record(
      [guard = std::move(guard), location, weak_target, target, task = std::move(task)] {
        std::shared_ptr<BaseWorker> keep = weak_target.lock();
        TaskTrace trace(location, target->history_.get(), true);
        guard->state->complete(task());
      });
  record.location = location;
  int posted = queue()->postTask(std::move(record), 0);
  if (posted != 0) {
    commons::log(
        kLogError,
        "%s: failed to post queue task to target's async queue (current is non-BaseWorker)", kTag);
    int ignored = 0;
    state->leave(&ignored);
    return posted;
  }
  if (timeout_ms < 0) {
    if (state->finished.wait(g_wait_log_slice_ms.load()) != 0) {
      logWaitFailure(location);
      state->finished.wait(-1);
    }
  } else {
    state->finished.wait(timeout_ms);
  }
  int value = kWorkerTimedOut;
  return state->leave(&value) ? value : kWorkerTimedOut;
}

void BaseWorker::logWaitFailure(const Location& location) {
  std::string history = historyText();
  commons::log(kLogError,
               "%s: ===== %s (%llu) wait %s (%llu) for %us but FAILED (loc: %s) =====\n"
               "===== target thread's task history =====\n%s",
               kTag, currentThreadName(), static_cast<unsigned long long>(currentThreadId()),
               name_.c_str(), static_cast<unsigned long long>(thread_id_),
               static_cast<unsigned>(g_wait_log_slice_ms.load() / 1000),
               locationText(location).c_str(), history.c_str());
}

void BaseWorker::waitInflightTasks(const char* function_name) {
  // A worker cannot wait for the task it is running itself.
  if (onOwnThread()) return;
  BaseWorkerQueue* queue = this->queue();
  WorkerThreadContext* context = currentWorker();
  BaseWorker* current = context != nullptr ? context->worker : nullptr;
  if (current == this) current = nullptr;
  bool waiting_on_current = false;
  int attempts = 0;
  while (attempts < kWaitAttempts) {
    if (current != nullptr) {
      waiting_on_current = isWaitingOn(current, thread_handle_);
      if (waiting_on_current) {
        bool ran = current->queue() != nullptr && current->queue()->runTasks(thread_handle_);
        ran = current->runPendingRequests() || ran;
        if (ran) continue;
        ++attempts;
        // A short pause: the call this worker waits on may not be queued yet.
        if (queue != nullptr && queue->waitEmpty(2) == 0) return;
        continue;
      }
    }
    ++attempts;
    if (queue != nullptr && queue->waitEmpty(kWaitAttemptMs) == 0) return;
  }
  const char* name = function_name != nullptr ? function_name : "";
  if (waiting_on_current) {
    commons::log(kLogWarning,
                 "%s: POLL_FAILED: unable to wait self inflight task(s) to finish running in %d "
                 "seconds in %s()",
                 kTag, kWaitAttempts * kWaitAttemptMs / 1000, name);
  } else {
    commons::log(kLogError,
                 "%s: WAIT_TIMEOUT: failed to wait target inflight task(s) to finish running in %d "
                 "seconds in %s()",
                 kTag, kWaitAttempts * kWaitAttemptMs / 1000, name);
  }
}

IoTimer* BaseWorker::createTimer(std::function<void()> callback, uint64_t interval_ms,
                                 bool repeat) {
  NetworkEngine* engine = ioEngine();
  if (engine == nullptr || !callback) return nullptr;
  IoTimer* timer = nullptr;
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

void BaseWorker::registerPending(const std::shared_ptr<PendingSyncCall>& call) {
  std::lock_guard<std::mutex> lock(call_mutex_);
  pending_calls_[call.get()] = call;
}

void BaseWorker::removePending(PendingSyncCall* call) {
  std::shared_ptr<PendingSyncCall> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(call_mutex_);
  auto it = pending_calls_.find(call);
  if (it == pending_calls_.end()) return;
  removed = std::move(it->second);
  pending_calls_.erase(it);
}

std::vector<std::shared_ptr<PendingSyncCall>> BaseWorker::pendingCallsCopy() {
  std::lock_guard<std::mutex> lock(call_mutex_);
  std::vector<std::shared_ptr<PendingSyncCall>> copy;
  copy.reserve(pending_calls_.size());
  for (const auto& entry : pending_calls_) copy.push_back(entry.second);
  return copy;
}

void BaseWorker::handRequest(async_queue_task&& task) {
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    requests_.push_back(std::move(task));
    request_event_->signal();
  }
  // If this worker's wait ended meanwhile (a time-out), nothing would wake it
  // for the request: a queued task runs it in the worker's normal course.
  std::weak_ptr<BaseWorker> weak = weak_from_this();
  BaseWorker* self = this;
  queue()->post([weak, self] {
    std::shared_ptr<BaseWorker> keep = weak.lock();
    if (keep) self->runPendingRequests();
  });
}

bool BaseWorker::runPendingRequests() {
  std::deque<async_queue_task> batch;
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    batch.swap(requests_);
  }
  for (auto& task : batch) {
    if (task.function) task.function();
    task.executed = true;
  }
  return !batch.empty();
}

bool isWaitingOn(BaseWorker* worker, pthread_t thread) {
  if (worker == nullptr) return false;
  std::deque<std::shared_ptr<PendingSyncCall>> to_visit;
  for (auto& call : worker->pendingCallsCopy()) {
    if (pthread_equal(call->caller->thread_handle_, thread)) return true;
    to_visit.push_back(std::move(call));
  }
  std::set<pthread_t> visited{worker->thread_handle_};
  while (!to_visit.empty()) {
    std::shared_ptr<PendingSyncCall> call = std::move(to_visit.front());
    to_visit.pop_front();
    BaseWorker* caller = call->caller;
    if (!visited.insert(caller->thread_handle_).second) continue;
    for (auto& next : caller->pendingCallsCopy()) {
      if (pthread_equal(next->caller->thread_handle_, thread)) return true;
      to_visit.push_back(std::move(next));
    }
  }
  return false;
}

void runRequests() {
  WorkerThreadContext* context = currentWorker();
  if (context == nullptr || context->worker == nullptr) return;
  context->worker->runPendingRequests();
}

std::vector<Location> callChain(BaseWorker* worker) {
  std::vector<Location> chain;
  std::unordered_map<BaseWorker*, std::deque<std::shared_ptr<PendingSyncCall>>> copies;
  // Keeps every caller met alive while the walk uses it.
  std::vector<std::shared_ptr<PendingSyncCall>> seen;
  BaseWorker* current = worker;
  while (current != nullptr) {
    auto it = copies.find(current);
    if (it == copies.end()) {
      std::lock_guard<std::mutex> lock(current->call_mutex_);
      it = copies.emplace(current, current->serving_stack_).first;
    }
    if (it->second.empty()) break;
    std::shared_ptr<PendingSyncCall> call = it->second.back();
    it->second.pop_back();
    chain.push_back(call->location);
    current = call->caller;
    seen.push_back(std::move(call));
  }
  return chain;
}

}  // namespace commons
}  // namespace qovix
