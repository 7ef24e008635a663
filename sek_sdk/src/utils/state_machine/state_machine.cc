#include "sek_sdk/src/utils/state_machine/state_machine.h"

#include <algorithm>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {

namespace {

using S = StateMachine;

using TransitionMap = std::map<MachineState, std::map<MachineEvent, StateTransition>>;

TransitionMap buildTransitions() {
  TransitionMap t;
  auto add = [&t](MachineState from, MachineEvent event, MachineState begin, MachineState success,
                  MachineState failure) {
    t[from][event] = StateTransition{event, begin, success, failure};
  };
  add(S::kStopped, S::kStart, S::kStarting, S::kStarted, S::kFailed);
  add(S::kStopped, S::kCustomTask, S::kStopped, S::kStopped, S::kStopped);
  add(S::kStarting, S::kStart, S::kNone, S::kStarted, S::kFailed);
  add(S::kStarted, S::kStop, S::kStopping, S::kStopped, S::kFailed);
  add(S::kStarted, S::kPause, S::kPausing, S::kPaused, S::kFailed);
  add(S::kStarted, S::kCustomTask, S::kStarted, S::kStarted, S::kStarted);
  add(S::kStopping, S::kStop, S::kNone, S::kStopped, S::kFailed);
  add(S::kPausing, S::kPause, S::kNone, S::kPaused, S::kFailed);
  add(S::kPaused, S::kResume, S::kResuming, S::kStarted, S::kFailed);
  add(S::kPaused, S::kStop, S::kStopping, S::kStopped, S::kFailed);
  add(S::kPaused, S::kCustomTask, S::kPaused, S::kPaused, S::kPaused);
  add(S::kResuming, S::kResume, S::kNone, S::kStarted, S::kFailed);
  add(S::kFailed, S::kStop, S::kStopping, S::kStopped, S::kFailed);
  return t;
}

// One table for all machines; a static object, so unloading the library
// frees it.
const TransitionMap& transitionTable() {
  static const TransitionMap kTransitions = buildTransitions();
  return kTransitions;
}

// Built at load, like the rest of the static tables.
const bool kTableBuilt = !transitionTable().empty();

enum Kind { kBegin = 0, kSuccess = 1, kFailure = 2 };

}  // namespace

bool StateTable::isTransient(MachineState state) const {
  return state == S::kStarting || state == S::kStopping || state == S::kPausing ||
         state == S::kResuming;
}

const std::map<MachineState, std::map<MachineEvent, StateTransition>>& StateTable::transitions()
    const {
  return transitionTable();
}

MachineState StateTable::initialState() const { return S::kStopped; }

std::shared_ptr<StateMachine> StateMachine::create(std::shared_ptr<BaseWorker> worker) {
  std::unique_ptr<StateTable> table(new StateTable);
  if (!kTableBuilt || table->transitions().empty()) return nullptr;
  std::shared_ptr<StateMachine> machine(new StateMachine(std::move(worker), std::move(table)));
  machine->self_ = machine;
  return machine;
}

StateMachine::StateMachine(std::shared_ptr<BaseWorker> worker, std::unique_ptr<StateTable> table)
    : worker_(std::move(worker)), table_(std::move(table)), state_(table_->initialState()) {}

StateMachine::~StateMachine() = default;

MachineState StateMachine::next(MachineState state, MachineEvent event, int kind) const {
  const auto& table = table_->transitions();
  auto from = table.find(state);
  if (from == table.end() || from->second.empty()) return kNone;
  // A transient state has one row: it is left by the completion of the
  // command that entered it, whatever event is asked about.
  if (table_->isTransient(state)) event = from->second.begin()->first;
  auto row = from->second.find(event);
  if (row == from->second.end()) return kNone;
  switch (kind) {
    case kBegin:
      return row->second.onBegin;
    case kSuccess:
      return row->second.onSuccess;
    case kFailure:
      return row->second.onFailure;
    default:
      return kNone;
  }
}

bool StateMachine::allowed(MachineState state, MachineEvent event) const {
  const auto& table = table_->transitions();
  auto from = table.find(state);
  if (from == table.end()) return false;
  auto row = from->second.find(event);
  return row != from->second.end() && row->second.onBegin != kNone;
}

int StateMachine::postEvent(MachineEvent event, Callback callback) {
  MutexLock lock(&lock_);
  queue_.push_back({event, std::move(callback)});
  int result = checkQueueLocked();
  if (result == 0 && inflight_.equals(0)) processEventsLocked();
  return result;
}

int StateMachine::postFence() {
  MutexLock lock(&lock_);
  queue_.push_back({kFence, nullptr});
  return 0;
}

int StateMachine::postCustomTask(Callback callback) {
  MutexLock lock(&lock_);
  queue_.push_back({kFence, nullptr});
  queue_.push_back({kCustomTask, std::move(callback)});
  checkQueueLocked();
  if (inflight_.equals(0)) processEventsLocked();
  return 0;
}

MachineState StateMachine::currentState() const {
  MutexLock lock(&lock_);
  return state_;
}

bool StateMachine::isChanging() const {
  MutexLock lock(&lock_);
  return table_->isTransient(state_);
}

bool StateMachine::isIdle() const {
  MutexLock lock(&lock_);
  if (!inflight_.equals(0)) return false;
  return std::all_of(queue_.begin(), queue_.end(),
                     [](const Entry& entry) { return entry.event == kFence; });
}

int StateMachine::checkQueueLocked() {
  // The state the machine is heading for: where the running command leads
  // when it succeeds.
  const MachineState base = table_->isTransient(state_) ? next(state_, kStart, kSuccess) : state_;
  MachineState sim = base;
  auto it = queue_.begin();
  while (it != queue_.end()) {
    if (it->event == kFence) return 0;
    if (!allowed(sim, it->event)) {
      it = queue_.erase(it);
      if (queue_.empty()) return kRejected;
      continue;
    }
    MachineState n = next(sim, it->event, kSuccess);
    if (n == base) {
      // Everything up to here cancels out.
      it = queue_.erase(queue_.begin(), it + 1);
      sim = base;
      continue;
    }
    sim = n;
    ++it;
  }
  if (queue_.size() < 2) return 0;
  if (allowed(base, queue_.back().event)) queue_.erase(queue_.begin(), queue_.end() - 1);
  return 0;
}

void StateMachine::processEventsLocked() {
  while (!queue_.empty() && queue_.front().event == kFence) queue_.pop_front();
  if (queue_.empty()) return;
  Entry entry = std::move(queue_.front());
  queue_.pop_front();
  inflight_.add(1);
  if (!allowed(state_, entry.event)) {
    inflight_.subtract(1);
    return;
  }
  const MachineState before = state_;
  state_ = next(state_, entry.event, kBegin);
  if (worker_ != nullptr) {
    std::weak_ptr<StateMachine> weak = self_;
    MachineEvent event = entry.event;
    Callback callback = std::move(entry.callback);
    int result = worker_->asyncCall(QOVIX_FROM_HERE, [weak, event, callback]() {
      if (auto machine = weak.lock()) machine->complete(event, callback);
    });
    if (result != 0) {
      // The worker is gone: the command cannot run, so the machine stays
      // where it was instead of waiting in a transient state for ever.
      commons::log(kLogWarning, "[SM] cannot post event %u: %d", static_cast<unsigned>(event),
                   result);
      state_ = before;
      inflight_.subtract(1);
    }
    return;
  }
  bool ok = entry.callback ? entry.callback() : true;
  state_ = next(state_, entry.event, ok ? kSuccess : kFailure);
  inflight_.subtract(1);
}

void StateMachine::complete(MachineEvent event, const Callback& callback) {
  bool ok = callback ? callback() : true;
  MutexLock lock(&lock_);
  state_ = next(state_, event, ok ? kSuccess : kFailure);
  checkQueueLocked();
  processEventsLocked();
  inflight_.subtract(1);
}

}  // namespace commons
}  // namespace qovix
