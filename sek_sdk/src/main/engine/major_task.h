#ifndef SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_
#define SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_

// A synchronous task on the process's major worker, where the channel layer
// keeps its state: inline when the caller is already there or no runtime
// runs (nothing else can then reach the state), -7 when the worker refuses
// or drops it unrun.
//
//   int result = runOnMajor(QOVIX_FROM_HERE, [&] { return proxy.leave(); });
//
// From an application thread (no worker of its own) the call posts the task
// and looks for its result for a bounded, self-adjusting stretch before it
// sleeps (see major_task.cc); from another worker it is the worker's
// synchronous call, with its wait-graph bookkeeping.

#include <functional>
#include <memory>

#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk/src/utils/utilities_context.h"

namespace qovix {
namespace rtc {

constexpr int kMajorTaskRefused = -7;

inline std::shared_ptr<commons::BaseWorker> processMajorWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  return context != nullptr && context->threadPool ? context->threadPool->majorWorker() : nullptr;
}

int runOnMajor(const commons::Location& location, const std::function<int()>& task);

// runOnMajor() on `worker`: inline without one or on its own thread.
int runOnWorker(const std::shared_ptr<commons::BaseWorker>& worker,
                const commons::Location& location, const std::function<int()>& task);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_
