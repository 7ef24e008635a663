#include "sek_sdk/src/utils/net/link/worker_access.h"

#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {

NetworkEngine* workerEngine(BaseWorker* worker) {
  return worker != nullptr ? worker->ioEngine() : nullptr;
}

std::unique_ptr<IoTimer> makeWorkerTimer(BaseWorker* worker, std::function<void()> callback,
                                         uint64_t interval_ms, bool repeat) {
  if (worker == nullptr) return nullptr;
  return std::unique_ptr<IoTimer>(worker->createTimer(std::move(callback), interval_ms, repeat));
}

}  // namespace commons
}  // namespace qovix
