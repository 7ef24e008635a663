#include "sek_sdk/src/main/engine/major_task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/spin_wait.h"

namespace qovix {
namespace rtc {
namespace {

// How long (us) an application thread looks for its result before it
// sleeps. Long enough to cover the major worker's own wake-up when the post
// found it asleep: a caller that catches that answer awake returns and posts
// its next call while the worker still looks for work, so calls in a row
// keep both threads awake. A caller that sleeps instead has to be woken by
// the worker, which by then has gone to sleep itself, and the next call
// starts with two wake-ups again. The spin adjusts itself (see AdaptiveSpin):
// on a machine busier than its processors it stops spinning.
constexpr int kResultSpinUs = 50;
// After this long a waiting caller logs the worker's task history once.
constexpr int kWaitLogMs = 15000;

// One call's result, shared by the caller and the posted task, so that a
// task that outlives its caller's interest touches nothing of the caller's.
// The task side completes it exactly once (ran or dropped).
struct MajorCallState {
  std::atomic<bool> done{false};
  bool ran = false;
  int result = 0;
  // Wakes a caller that has fallen asleep.
  commons::Mutex mutex;
  std::condition_variable cond;
  std::atomic<bool> sleeping{false};

  void complete(bool task_ran, int value) {
    ran = task_ran;
    result = value;
    // Dekker-style with the caller's `sleeping` store: one of the two sees
    // the other's write, so a caller never sleeps through its result.
    done.store(true, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst)) {
      { commons::MutexLock lock(&mutex); }
      cond.notify_all();
    }
  }

  // True once complete(); false when `timeout_ms` ran out first.
  bool sleepUntilDone(int timeout_ms) {
    sleeping.store(true, std::memory_order_seq_cst);
    std::unique_lock<std::mutex> lock(mutex.native());
    mutex.assertHeld();
    return cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [this] { return done.load(std::memory_order_seq_cst); });
  }
};

// The posted task. Runs the caller's task on the worker; dropped unrun (the
// worker stopping, its queue cancelled), it releases the caller with a
// refusal instead of leaving it waiting. Move-only, as the worker's tasks
// are; a moved-from guard does nothing.
class MajorCallGuard {
 public:
  MajorCallGuard(std::shared_ptr<MajorCallState> state, const std::function<int()>* task)
      : state_(std::move(state)), task_(task) {}
  MajorCallGuard(MajorCallGuard&& other) noexcept
      : state_(std::move(other.state_)), task_(other.task_) {}
  MajorCallGuard& operator=(MajorCallGuard&&) = delete;
  MajorCallGuard(const MajorCallGuard&) = delete;
  MajorCallGuard& operator=(const MajorCallGuard&) = delete;
  ~MajorCallGuard() {
    if (state_) state_->complete(false, 0);
  }

  // On the worker. The caller waits until this has run, so `task_` is alive.
  void operator()() {
    if (!state_) return;
    const int value = (*task_)();
    std::shared_ptr<MajorCallState> state = std::move(state_);
    state->complete(true, value);
  }

 private:
  std::shared_ptr<MajorCallState> state_;
  const std::function<int()>* task_;
};

commons::AdaptiveSpin& resultSpin() {
  static commons::AdaptiveSpin spin(kResultSpinUs);
  return spin;
}

// From a thread that is no worker: posted, then waited for.
commons::SyncCallResult callFromApplicationThread(commons::BaseWorker* worker,
                                                  const commons::Location& location,
                                                  const std::function<int()>& task) {
  auto state = std::make_shared<MajorCallState>();
  if (worker->asyncCall(location, MajorCallGuard(state, &task)) != commons::kWorkerOk) {
    return commons::SyncCallResult{commons::SyncCallStatus::kNotRunning, 0};
  }
  if (!resultSpin().spin([&state] { return state->done.load(std::memory_order_acquire); })) {
    if (!state->sleepUntilDone(kWaitLogMs)) {
      commons::log(commons::kLogError,
                   "[major task] %s waits on %s for %ds (loc: %s); its task history:\n%s",
                   commons::currentThreadName(), worker->name().c_str(), kWaitLogMs / 1000,
                   commons::locationText(location).c_str(), worker->historyText().c_str());
      while (!state->sleepUntilDone(kWaitLogMs)) {
      }
    }
  }
  if (!state->ran) return commons::SyncCallResult{commons::SyncCallStatus::kNotRunning, 0};
  return commons::SyncCallResult{commons::SyncCallStatus::kRan, state->result};
}

}  // namespace

commons::SyncCallResult callOnWorker(const std::shared_ptr<commons::BaseWorker>& worker,
                                     const commons::Location& location,
                                     const std::function<int()>& task) {
  if (!worker || worker->onOwnThread()) {
    return commons::SyncCallResult{commons::SyncCallStatus::kRan, task()};
  }
  commons::WorkerThreadContext* context = commons::currentWorker();
  if (context != nullptr && context->worker != nullptr) {
    // Between workers the runtime's call keeps the wait graph that lets a
    // worker serve the calls of the worker it waits on.
    return worker->syncCall(location, task, -1);
  }
  if (!worker->isValid()) return commons::SyncCallResult{commons::SyncCallStatus::kNotRunning, 0};
  return callFromApplicationThread(worker.get(), location, task);
}

int runOnWorker(const std::shared_ptr<commons::BaseWorker>& worker,
                const commons::Location& location, const std::function<int()>& task) {
  return callOnWorker(worker, location, task).valueOr(kMajorTaskRefused);
}

int runOnMajor(const commons::Location& location, const std::function<int()>& task) {
  return callOnWorker(processMajorWorker(), location, task).valueOr(kMajorTaskRefused);
}

Status statusOnMajor(const commons::Location& location, const std::function<Status()>& task) {
  // A refused task is told apart from its answer, not folded into one int.
  const commons::SyncCallResult call =
      callOnWorker(processMajorWorker(), location, [&] { return task().result(); });
  return call.ran() ? Status::fromResult(call.value) : Status(kErrNotInitialized);
}

}  // namespace rtc
}  // namespace qovix
