#include "sek_sdk/src/main/worker_manager/worker_clock.h"

#include <utility>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace worker_manager {
namespace {

class IoTimerHandle : public ITimerHandle {
 public:
  explicit IoTimerHandle(commons::IoTimerPtr timer) : timer_(std::move(timer)) {}

 private:
  commons::IoTimerPtr timer_;
};

}  // namespace

WorkerClock workerClockOn(const std::shared_ptr<commons::BaseWorker>& worker) {
  WorkerClock clock;
  clock.tick = commons::tickSourceOr(nullptr);
  clock.makeTimer = [worker](uint64_t ms, bool repeat, std::function<void()> fire) -> TimerHandle {
    if (!worker) return nullptr;
    commons::IoTimerPtr timer = worker->createTimer(std::move(fire), ms, repeat);
    if (!timer) return nullptr;
    if (!repeat) timer->start(ms);  // the engine arms only repeating timers itself
    return std::make_unique<IoTimerHandle>(std::move(timer));
  };
  return clock;
}

}  // namespace worker_manager
}  // namespace qovix
