#ifndef SEK_SDK_SRC_UTILS_STATE_MACHINE_STATE_MACHINE_H_
#define SEK_SDK_SRC_UTILS_STATE_MACHINE_STATE_MACHINE_H_

// Serialises the life-cycle commands of an object that starts, stops, pauses
// and resumes asynchronously. Commands are posted as events with a callback
// doing the work; the machine drops commands the current state does not
// allow, collapses sequences that cancel each other out (Start then Stop) and
// runs one callback at a time on its worker. The callback's result picks the
// next state: success or failure.
//
//   auto machine = StateMachine::create(worker);
//   machine->postEvent(StateMachine::kStart, [this] { return openDevice(); });
//   machine->postEvent(StateMachine::kStop, [this] { closeDevice(); return true; });
//
// Fences keep later commands from being merged with earlier ones; custom
// tasks run in turn between the commands without changing the state.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

class BaseWorker;

using MachineState = uint8_t;
using MachineEvent = uint8_t;

struct StateTransition {
  MachineEvent event;
  MachineState onBegin;
  MachineState onSuccess;
  MachineState onFailure;
};

// The transition table of the machine; one static table shared by all.
class StateTable {
 public:
  virtual ~StateTable() = default;
  virtual bool isTransient(MachineState state) const;
  virtual const std::map<MachineState, std::map<MachineEvent, StateTransition>>& transitions()
      const;
  MachineState initialState() const;
};

// Thread: any may post and read; callbacks run on the worker (or, without
// one, on the posting thread).
class StateMachine {
 public:
  enum State : MachineState {
    kStarting = 0,
    kStarted = 1,
    kStopping = 2,
    kStopped = 3,
    kPausing = 4,
    kPaused = 5,
    kResuming = 6,
    kFailed = 7,
    kNone = 8,
  };
  enum Event : MachineEvent {
    kStart = 0,
    kStop = 1,
    kResume = 2,
    kPause = 3,
    kFence = 4,
    kCustomTask = 5,
  };
  // Returns true on success; an empty callback counts as success.
  using Callback = std::function<bool()>;

  static constexpr int kRejected = -8;

  // A machine in kStopped whose callbacks run on `worker`; a null worker runs
  // them on the posting thread, inside postEvent, with the machine's lock
  // held (such a callback must not call back into the machine).
  static std::shared_ptr<StateMachine> create(std::shared_ptr<BaseWorker> worker);
  ~StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // 0, or -8 when the event is not allowed and nothing remains queued.
  int postEvent(MachineEvent event, Callback callback);
  // Queues a fence: entries after it are not merged with those before.
  int postFence();
  // Queues a fence and a custom task that runs in turn.
  int postCustomTask(Callback callback);

  MachineState currentState() const;
  // True while a command's callback runs (a transient state).
  bool isChanging() const;
  // True when no command or task runs and none waits (fences aside).
  bool isIdle() const;

 private:
  struct Entry {
    MachineEvent event;
    Callback callback;
  };

  StateMachine(std::shared_ptr<BaseWorker> worker, std::unique_ptr<StateTable> table);

  MachineState next(MachineState state, MachineEvent event, int kind) const;
  bool allowed(MachineState state, MachineEvent event) const;
  int checkQueueLocked() REQUIRES(lock_);
  void processEventsLocked() REQUIRES(lock_);
  void complete(MachineEvent event, const Callback& callback);

  std::weak_ptr<StateMachine> self_;
  std::shared_ptr<BaseWorker> worker_;
  std::unique_ptr<StateTable> table_;
  mutable Mutex lock_;
  MachineState state_ GUARDED_BY(lock_);
  WaitableCounter inflight_;
  std::deque<Entry> queue_ GUARDED_BY(lock_);
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_STATE_MACHINE_STATE_MACHINE_H_
