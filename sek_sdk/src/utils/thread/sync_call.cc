#include "sek_sdk/src/utils/thread/sync_call.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/spin_wait.h"

namespace qovix {
namespace commons {
namespace {

const char kTag[] = "[BW]";
// How long (us) a caller looks for its result before it falls asleep. A
// short task on a worker that is awake answers within kResultSpinUs. A
// worker that was asleep answers only once the system has woken it, some
// 8-15 us on an idle virtual machine. A look shorter than that never sees
// the answer: it costs its whole budget and leaves the caller asleep as well,
// so that its next call finds the target asleep again, and two workers
// calling each other pay two wake-ups per call for good. A look that covers
// the wake-up lets the caller post its next call while the target still
// looks for posts after the last one (kIdleSpinUs in the queue), and the
// pair goes on without wake-ups. Such calls keep a score of their own, so
// that where their spins do not pay (a machine busier than its processors)
// they stop without stopping those to an awake worker.
constexpr int kResultSpinUs = 5;
constexpr int kWokenResultSpinUs = 15;

// Whether the call just posted to `target` finds its loop draining, so that
// no wake-up stands between the call and its result.
bool targetAwake(BaseWorker* target) { return target->queue()->draining(); }

AdaptiveSpin& resultSpin(bool awake) {
  static AdaptiveSpin awake_spin(kResultSpinUs);
  static AdaptiveSpin woken_spin(kWokenResultSpinUs);
  return awake ? awake_spin : woken_spin;
}

std::atomic<int64_t> g_next_call_id{1};
std::atomic<int> g_wait_log_slice_ms{15000};

int64_t nowMsSigned() { return static_cast<int64_t>(tickMs()); }

// One call: its task, the caller's entry in the target's registry and the
// result. A worker that waits without a limit keeps it in its own frame (it
// cannot leave before the task has completed it, and the task touches
// nothing of it after that), so such a call allocates nothing of its own;
// otherwise it is shared by the caller and the task, so that a task that
// runs after its caller gave up touches nothing of the caller's frame. The
// task completes it at most once; the caller leaves it once.
struct SyncState {
  enum Phase { kWaiting = 0, kCompleting = 1, kLeft = 2, kDone = 3 };

  // Registered on the target while a worker waits.
  PendingSyncCall call;
  std::atomic<int> phase{kWaiting};
  int result = 0;
  SyncCallStatus status = SyncCallStatus::kRan;
  // The worker caller's completion bit; valid until the caller has left,
  // or, when `completionKept`, as long as the caller's worker.
  EventGroupHandle* completion = nullptr;
  bool completionKept = false;
  // Wakes a caller that is no worker.
  commons::Mutex mutex;
  std::condition_variable cond;
  std::atomic<bool> sleeping{false};

  // What the target runs.
  BaseWorker* target = nullptr;
  std::weak_ptr<BaseWorker> weakTarget;
  std::function<int()> task;
  // From a worker: the threads this call works for.
  bool fromWorker = false;
  std::vector<pthread_t> permitted;

  void complete(int value, SyncCallStatus how = SyncCallStatus::kRan) {
    int expected = kWaiting;
    // Claimed first: the caller, seeing the claim, waits for the signal to be
    // out before it frees its completion bit.
    if (!phase.compare_exchange_strong(expected, kCompleting)) return;
    result = value;
    status = how;
    if (completion != nullptr && completionKept) {
      // The bit the caller's worker keeps outlives this state: the result
      // is out before the signal, so that a caller woken by it finds the
      // call done instead of waiting for this thread to come back from
      // waking it. The state may end once the caller sees it done; the
      // caller's worker is held until the signal is out. A caller that saw
      // the result without sleeping takes this signal as a spurious one in
      // a later wait.
      EventGroupHandle* const signal = completion;
      std::shared_ptr<BaseWorker> caller_alive = call.callerRef;
      phase.store(kDone, std::memory_order_release);
      signal->signal();
      return;
    }
    if (completion != nullptr) {
      completion->signal();
      // The last touch: a caller waiting without a limit may end this
      // state's frame as soon as it sees it.
      phase.store(kDone, std::memory_order_release);
      return;
    }
    // A caller that is no worker sleeps on this state's own lock and
    // condition, which live as long as the state: the result is out before
    // the wake-up, so that the woken caller does not wait for this thread to
    // come back from waking it.
    phase.store(kDone, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst)) {
      { commons::MutexLock lock(&mutex); }
      cond.notify_all();
    }
  }

  bool finished() const { return phase.load(std::memory_order_acquire) != kWaiting; }

  // Detaches the caller; answers whether the result had arrived.
  bool leave(SyncCallResult* out) {
    int expected = kWaiting;
    if (phase.compare_exchange_strong(expected, kLeft)) return false;
    // The task is signalling the caller: a matter of instructions, unless
    // its thread was preempted there.
    for (int spins = 0; phase.load(std::memory_order_acquire) != kDone; ++spins) {
      if (spins < 64) {
        spinPause();
      } else {
        std::this_thread::yield();
      }
    }
    out->status = status;
    out->value = result;
    return true;
  }

  // For a caller that is no worker: 0 ms tests, negative waits without limit.
  bool waitFinished(int timeout_ms, bool awake) {
    if (resultSpin(awake).spin([this] { return finished(); })) return true;
    if (timeout_ms == 0) return false;
    sleeping.store(true);
    std::unique_lock<std::mutex> lock(mutex.native());
    mutex.assertHeld();
    auto done = [this] { return phase.load() != kWaiting; };
    if (timeout_ms < 0) {
      cond.wait(lock, done);
      return true;
    }
    return cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
  }

  // On the target's thread.
  void run() {
    // Kept before the state is completed, after which it may be gone.
    BaseWorker* const on = target;
    // Keeps the target alive to the end of the body even if the task drops
    // the last outside reference to it.
    std::shared_ptr<BaseWorker> keep = weakTarget.lock();
    if (!fromWorker) {
      int value = task();
      task = nullptr;  // what it holds ends on the target, before the caller goes on
      complete(value);
      return;
    }
    SyncCallRegistry& calls = on->syncCalls();
    int value = 0;
    SyncCallStatus how = SyncCallStatus::kCancelled;
    if (!on->cancelling()) {
      std::vector<pthread_t> outer;
      calls.enterServing(&call, permitted, &outer);
      value = task();
      task = nullptr;
      how = SyncCallStatus::kRan;
      calls.leaveServing(&outer, &call);
    } else {
      task = nullptr;
      calls.removePending(&call);
    }
    complete(value, how);
    calls.runRequests(on->history());
  }

  // The task was dropped without running (a cancel, a refused post or the
  // target's end): the caller is released instead of waiting for ever.
  void drop() {
    // A cancelled call answers 0. The target may be gone otherwise, and its
    // registry with it.
    std::shared_ptr<BaseWorker> alive = weakTarget.lock();
    if (alive && fromWorker) alive->syncCalls().removePending(&call);
    // What the task holds ends once the caller is released: no longer
    // registered as waiting, the caller could not serve a call made to it
    // from there.
    std::function<int()> dropped = std::move(task);
    task = nullptr;
    if (alive && alive->cancelling()) {
      complete(0, SyncCallStatus::kCancelled);
    } else {
      complete(0, SyncCallStatus::kNotRunning);
    }
  }
};

// The queued function of one call. Moving it leaves the source inert; the
// last one standing that never ran drops the call.
class SyncTask {
 public:
  // `owner` is null when the state lives in the waiting caller's frame.
  SyncTask(SyncState* state, std::shared_ptr<SyncState> owner)
      : state_(state), owner_(std::move(owner)) {}
  SyncTask(SyncTask&& other) noexcept
      : state_(other.state_), owner_(std::move(other.owner_)), ran_(other.ran_) {
    other.state_ = nullptr;
  }
  SyncTask& operator=(SyncTask&&) = delete;
  SyncTask(const SyncTask&) = delete;
  SyncTask& operator=(const SyncTask&) = delete;
  ~SyncTask() {
    if (state_ != nullptr && !ran_) state_->drop();
  }

  void operator()() {
    if (state_ == nullptr || ran_) return;
    ran_ = true;
    state_->run();
  }

 private:
  SyncState* state_;
  std::shared_ptr<SyncState> owner_;
  bool ran_ = false;
};

// The completion bit of one call from a worker: the one its worker keeps
// for calls made outside any other call's wait, or, inside one, a bit of its
// own. Ends after the caller has left the call, when no signal can come any
// more.
class CallCompletion {
 public:
  explicit CallCompletion(SyncCallRegistry* own) : own_(own), handle_(own->takeOuterCompletion()) {
    if (handle_ == nullptr) {
      nested_.emplace(&own->events());
      handle_ = &*nested_;
    }
  }
  ~CallCompletion() {
    if (!nested_) own_->returnOuterCompletion();
  }
  CallCompletion(const CallCompletion&) = delete;
  CallCompletion& operator=(const CallCompletion&) = delete;

  bool valid() const { return handle_->valid(); }
  EventGroupHandle& handle() { return *handle_; }
  int bit() const { return handle_->bit(); }
  // Whether the bit is the worker's kept one, which may carry a late signal
  // of an earlier call.
  bool kept() const { return !nested_; }

 private:
  SyncCallRegistry* const own_;
  EventGroupHandle* handle_;
  std::optional<EventGroupHandle> nested_;
};

async_queue_task makeRecord(SyncState* state, std::shared_ptr<SyncState> owner,
                            const Location& location) {
  async_queue_task record(InlineTask(SyncTask(state, std::move(owner))));
  record.location = location;
  record.traced = true;
  record.synchronous = true;
  return record;
}

// A location is made at the calling site on the monotonic clock: its time
// stamps the post.
int64_t stampOf(const Location& location) {
  return location.createdMs() > 0 ? location.createdMs() : 0;
}

void logWaitFailure(BaseWorker* target, const Location& location) {
  std::string history = target->historyText();
  commons::log(kLogError,
               "%s: ===== %s (%llu) wait %s (%llu) for %us but FAILED (loc: %s) =====\n"
               "===== target thread's task history =====\n%s",
               kTag, currentThreadName(), static_cast<unsigned long long>(currentThreadId()),
               target->name().c_str(), static_cast<unsigned long long>(target->threadId()),
               static_cast<unsigned>(g_wait_log_slice_ms.load() / 1000),
               locationText(location).c_str(), history.c_str());
}

// Hands `record` to `target`, which waits on the caller and cannot serve its
// queue.
void handRequest(BaseWorker* target, const Location& location, async_queue_task&& record) {
  target->history()->recordPosted(location);
  target->syncCalls().handRequest(std::move(record));
  // If the target's wait ended meanwhile (a time-out), nothing would wake it
  // for the request: a queued task runs it in the worker's normal course.
  std::weak_ptr<BaseWorker> weak = target->weak_from_this();
  target->queue()->post([weak] {
    std::shared_ptr<BaseWorker> keep = weak.lock();
    if (keep) keep->syncCalls().runRequests(keep->history());
  });
}

}  // namespace

void setSyncWaitLogSliceMs(int ms) { g_wait_log_slice_ms.store(ms > 0 ? ms : 15000); }

// ---------------------------------------------------------------------------
// SyncCallRegistry

SyncCallRegistry::SyncCallRegistry() : request_event_(&events_), outer_completion_(&events_) {}

SyncCallRegistry::~SyncCallRegistry() {
  std::deque<async_queue_task> left;
  {
    commons::MutexLock lock(&requests_mutex_);
    left.swap(requests_);
  }
}

void SyncCallRegistry::addPending(PendingSyncCall* call) {
  commons::MutexLock lock(&call_mutex_);
  pending_.push_back(call);
  pending_count_.fetch_add(1, std::memory_order_seq_cst);
}

void SyncCallRegistry::removePending(const PendingSyncCall* call) {
  commons::MutexLock lock(&call_mutex_);
  auto it = std::find(pending_.begin(), pending_.end(), call);
  if (it == pending_.end()) return;
  *it = pending_.back();
  pending_.pop_back();
  pending_count_.fetch_sub(1, std::memory_order_seq_cst);
}

std::vector<std::shared_ptr<PendingSyncCall>> SyncCallRegistry::pendingCopy() const {
  std::vector<std::shared_ptr<PendingSyncCall>> copies;
  commons::MutexLock lock(&call_mutex_);
  if (pending_.empty()) return copies;
  copies.reserve(pending_.size());
  for (const PendingSyncCall* call : pending_)
    copies.push_back(std::make_shared<PendingSyncCall>(*call));
  return copies;
}

std::vector<pthread_t> SyncCallRegistry::chainCopy() const {
  commons::MutexLock lock(&call_mutex_);
  return chain_;
}

bool SyncCallRegistry::servesFor(pthread_t thread) const {
  commons::MutexLock lock(&call_mutex_);
  return std::any_of(chain_.begin(), chain_.end(),
                     [thread](pthread_t t) { return pthread_equal(t, thread) != 0; });
}

std::deque<std::shared_ptr<PendingSyncCall>> SyncCallRegistry::servingCopy() const {
  std::deque<std::shared_ptr<PendingSyncCall>> copies;
  commons::MutexLock lock(&call_mutex_);
  for (const PendingSyncCall* call : serving_)
    copies.push_back(std::make_shared<PendingSyncCall>(*call));
  return copies;
}

void SyncCallRegistry::enterServing(PendingSyncCall* call, const std::vector<pthread_t>& permitted,
                                    std::vector<pthread_t>* outer) {
  commons::MutexLock lock(&call_mutex_);
  // Copies, not swaps: the chain keeps its room from call to call, so that
  // serving a call allocates nothing (the outermost chain is empty).
  *outer = chain_;
  chain_ = permitted;
  serving_.push_back(call);
}

void SyncCallRegistry::leaveServing(std::vector<pthread_t>* outer, const PendingSyncCall* call) {
  commons::MutexLock lock(&call_mutex_);
  serving_.pop_back();
  auto it = std::find(pending_.begin(), pending_.end(), call);
  if (it != pending_.end()) {
    *it = pending_.back();
    pending_.pop_back();
    pending_count_.fetch_sub(1, std::memory_order_seq_cst);
  }
  // A call run from inside a wait restores the chain of the call that was
  // being served around it.
  chain_ = *outer;
}

void SyncCallRegistry::handRequest(async_queue_task&& task) {
  commons::MutexLock lock(&requests_mutex_);
  requests_.push_back(std::move(task));
  request_count_.store(requests_.size(), std::memory_order_release);
  request_event_.signal();
}

bool SyncCallRegistry::runRequests(TaskHistory* history) {
  if (!hasRequests()) return false;
  std::deque<async_queue_task> batch;
  {
    commons::MutexLock lock(&requests_mutex_);
    batch.swap(requests_);
    request_count_.store(0, std::memory_order_release);
  }
  for (auto& task : batch) {
    if (task.function) {
      TaskTrace trace(task.location, history, true);
      task.function();
    }
    task.executed = true;
  }
  return !batch.empty();
}

// ---------------------------------------------------------------------------
// The calls

int SyncCallResult::statusCode() const {
  switch (status) {
    case SyncCallStatus::kRan:
    case SyncCallStatus::kCancelled:
      return kWorkerOk;
    case SyncCallStatus::kTimedOut:
      return kWorkerTimedOut;
    case SyncCallStatus::kEmptyTask:
      return kWorkerEmptyTask;
    case SyncCallStatus::kNotRunning:
      return kWorkerNotValid;
  }
  return kWorkerNotValid;
}

SyncCallResult syncCallFromWorker(BaseWorker* caller, BaseWorker* target, const Location& location,
                                  std::function<int()> task, int timeout_ms) {
  SyncCallRegistry& own = caller->syncCalls();
  CallCompletion completion(&own);
  if (!completion.valid()) {
    commons::log(kLogError, "%s: %s has too many synchronous calls outstanding, call to %s refused",
                 kTag, caller->name().c_str(), target->name().c_str());
    return {SyncCallStatus::kTimedOut, 0};
  }
  // Without a limit the caller leaves only once the task has completed the
  // call: the state lives in this frame. With one, the task may outlive it.
  SyncState frame_state;
  std::shared_ptr<SyncState> owner;
  if (timeout_ms >= 0) owner = std::make_shared<SyncState>();
  SyncState* const state = owner ? owner.get() : &frame_state;
  state->call.location = location;
  state->call.caller = caller;
  state->call.callerRef = caller->weak_from_this().lock();
  state->completion = &completion.handle();
  state->completionKept = completion.kept() && state->call.callerRef != nullptr;
  state->target = target;
  state->weakTarget = target->weak_from_this();
  state->task = std::move(task);
  state->fromWorker = true;
  state->permitted = own.chainCopy();
  const pthread_t self = caller->threadHandle();
  auto at = std::lower_bound(state->permitted.begin(), state->permitted.end(), self);
  if (at == state->permitted.end() || *at != self) state->permitted.insert(at, self);
  target->syncCalls().addPending(&state->call);

  // Destroyed before the state (a refused task stays here).
  async_queue_task record = makeRecord(state, owner, location);
  record.id = g_next_call_id.fetch_add(1);
  record.permitted = state->permitted;

  bool awake = false;
  if (isWaitingOn(caller, target->threadHandle())) {
    handRequest(target, location, std::move(record));
  } else {
    int posted = target->queue()->postTask(std::move(record), stampOf(location));
    awake = posted == 0 && targetAwake(target);
    if (posted != 0) {
      commons::log(kLogError,
                   "%s: failed to post queue task to target's async queue (current is BaseWorker)",
                   kTag);
      target->syncCalls().removePending(&state->call);
      SyncCallResult ignored;
      state->leave(&ignored);
      return {SyncCallStatus::kNotRunning, 0};
    }
  }

  // A quick answer arrives before the caller would fall asleep.
  bool done = resultSpin(awake).spin([&] { return state->finished() || own.hasRequests(); }) &&
              state->finished();
  if (!done) {
    const int bits[2] = {own.requestBit(), completion.bit()};
    const uint64_t request_bit = uint64_t{1} << bits[0];
    const uint64_t completion_bit = uint64_t{1} << bits[1];
    const int64_t slice = g_wait_log_slice_ms.load();
    int64_t slice_start = nowMsSigned();
    const int64_t deadline = timeout_ms >= 0 ? slice_start + timeout_ms : -1;
    bool logged = false;
    while (true) {
      int64_t now = nowMsSigned();
      int64_t wait_ms = -1;
      if (!logged) wait_ms = std::max<int64_t>(0, slice_start + slice - now);
      if (deadline >= 0) {
        int64_t left = std::max<int64_t>(0, deadline - now);
        wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
      }
      uint64_t fired = own.events().wait(2, bits, false, static_cast<int>(wait_ms));
      if ((fired & request_bit) != 0) {
        own.runRequests(caller->history());
        slice_start = nowMsSigned();
      }
      // On the kept bit, a signal may be an earlier call's.
      if ((fired & completion_bit) != 0 && state->finished()) break;
      if (fired == 0) {
        now = nowMsSigned();
        if (deadline >= 0 && now >= deadline) break;
        if (!logged && now >= slice_start + slice) {
          logWaitFailure(target, location);
          logged = true;
        }
      }
    }
  }
  SyncCallResult result;
  if (!state->leave(&result)) return {SyncCallStatus::kTimedOut, 0};
  return result;
}

SyncCallResult syncCallFromThread(BaseWorker* target, const Location& location,
                                  std::function<int()> task, int timeout_ms) {
  // Shared with the task: waking this thread touches the state after the
  // result is out.
  auto state = std::make_shared<SyncState>();
  state->target = target;
  state->weakTarget = target->weak_from_this();
  state->task = std::move(task);
  SyncState* const raw = state.get();
  async_queue_task record = makeRecord(raw, state, location);
  int posted = target->queue()->postTask(std::move(record), stampOf(location));
  const bool awake = posted == 0 && targetAwake(target);
  if (posted != 0) {
    commons::log(
        kLogError,
        "%s: failed to post queue task to target's async queue (current is non-BaseWorker)", kTag);
    SyncCallResult ignored;
    state->leave(&ignored);
    return {SyncCallStatus::kNotRunning, 0};
  }
  if (timeout_ms < 0) {
    if (!state->waitFinished(g_wait_log_slice_ms.load(), awake)) {
      logWaitFailure(target, location);
      state->waitFinished(-1, awake);
    }
  } else {
    state->waitFinished(timeout_ms, awake);
  }
  SyncCallResult result;
  if (!state->leave(&result)) return {SyncCallStatus::kTimedOut, 0};
  return result;
}

// ---------------------------------------------------------------------------
// The wait graph

bool isWaitingOn(BaseWorker* worker, pthread_t thread) {
  if (worker == nullptr || !worker->syncCalls().hasPending()) return false;
  std::vector<std::shared_ptr<PendingSyncCall>> pending = worker->syncCalls().pendingCopy();
  if (pending.empty()) return false;
  std::deque<std::shared_ptr<PendingSyncCall>> to_visit;
  for (auto& call : pending) {
    if (pthread_equal(call->caller->threadHandle(), thread)) return true;
    to_visit.push_back(std::move(call));
  }
  std::set<pthread_t> visited{worker->threadHandle()};
  while (!to_visit.empty()) {
    std::shared_ptr<PendingSyncCall> call = std::move(to_visit.front());
    to_visit.pop_front();
    BaseWorker* caller = call->caller;
    if (!visited.insert(caller->threadHandle()).second) continue;
    for (auto& next : caller->syncCalls().pendingCopy()) {
      if (pthread_equal(next->caller->threadHandle(), thread)) return true;
      to_visit.push_back(std::move(next));
    }
  }
  return false;
}

void runRequests() {
  WorkerThreadContext* context = currentWorker();
  if (context == nullptr || context->worker == nullptr) return;
  BaseWorker* worker = context->worker;
  worker->syncCalls().runRequests(worker->history());
}

std::vector<Location> callChain(BaseWorker* worker) {
  std::vector<Location> chain;
  std::unordered_map<BaseWorker*, std::deque<std::shared_ptr<PendingSyncCall>>> copies;
  // Keeps every caller met alive while the walk uses it.
  std::vector<std::shared_ptr<PendingSyncCall>> seen;
  BaseWorker* current = worker;
  while (current != nullptr) {
    auto it = copies.find(current);
    if (it == copies.end()) it = copies.emplace(current, current->syncCalls().servingCopy()).first;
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
