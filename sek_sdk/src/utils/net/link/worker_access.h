#ifndef SEK_SDK_SRC_UTILS_NET_LINK_WORKER_ACCESS_H_
#define SEK_SDK_SRC_UTILS_NET_LINK_WORKER_ACCESS_H_

// What the links need of a worker: its engine and its timers.

#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/utils/net/engine/network_engine.h"

namespace qovix {
namespace commons {

class BaseWorker;

// The worker's engine; null without a worker or engine.
NetworkEngine* workerEngine(BaseWorker* worker);
// A timer on the worker (owned by the caller); null when none could be made.
std::unique_ptr<IoTimer> makeWorkerTimer(BaseWorker* worker, std::function<void()> callback,
                                         uint64_t interval_ms, bool repeat);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_LINK_WORKER_ACCESS_H_
