#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_CLOCK_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_CLOCK_H_

// How the worker-manager channel and the relay manager keep time: the
// monotonic clock and timers of the major worker. Their waits run to
// minutes, so tests hand in a clock and timers they move by hand.
//
//   WorkerClock clock = workerClockOn(worker);
//   TimerHandle alive = clock.makeTimer(2000, true, [this] { checkAlive(); });
//   alive.reset();   // cancels

#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace worker_manager {

// Dropping the handle cancels the timer, also from inside its own callback.
class ITimerHandle {
 public:
  virtual ~ITimerHandle() = default;
};
using TimerHandle = std::unique_ptr<ITimerHandle>;

// Thread: the major worker runs the timers' callbacks.
struct WorkerClock {
  // Monotonic milliseconds.
  commons::TickSource tick;
  // A timer that calls `fire` on the major worker `ms` from now, then every
  // `ms` when `repeat`; null when none could be made.
  std::function<TimerHandle(uint64_t ms, bool repeat, std::function<void()> fire)> makeTimer;
};

// The real clock and timers of `worker`.
WorkerClock workerClockOn(const std::shared_ptr<commons::BaseWorker>& worker);

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_WORKER_CLOCK_H_
