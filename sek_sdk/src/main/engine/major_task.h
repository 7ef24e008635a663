#ifndef SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_
#define SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_

// A synchronous task on the process's major worker, where the channel layer
// keeps its state: inline when the caller is already there or no runtime
// runs (nothing else can then reach the state). How the call went is kept
// apart from the task's own answer, so a caller can tell a task that did
// not run (the worker refused or dropped it) from one that answered -7:
//
//   commons::SyncCallResult call =
//       callOnWorker(processMajorWorker(), QOVIX_FROM_HERE, [&] { return proxy.leave(); });
//   if (!call.ran()) ...;
//
// The public edge answers "not initialized" (-7) for a task that did not
// run, which runOnMajor() does in one step:
//
//   int result = runOnMajor(QOVIX_FROM_HERE, [&] { return proxy.leave(); });
//
// From an application thread (no worker of its own) the call posts the task
// and looks for its result for a bounded, self-adjusting stretch before it
// sleeps (see major_task.cc); from another worker it is the worker's
// synchronous call, with its wait-graph bookkeeping.

#include <functional>
#include <memory>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/errors/status.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/sync_call.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

// What the public API answers for a task that did not run.
constexpr int kMajorTaskRefused = errorResult(kErrNotInitialized);

inline std::shared_ptr<commons::BaseWorker> processMajorWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  return context != nullptr && context->threadPool ? context->threadPool->majorWorker() : nullptr;
}

// The task on `worker`: inline without one or on its own thread. kRan with
// the task's answer; any other status when it did not run.
commons::SyncCallResult callOnWorker(const std::shared_ptr<commons::BaseWorker>& worker,
                                     const commons::Location& location,
                                     const std::function<int()>& task);

// The public edge's forms: the task's result, or kMajorTaskRefused when it
// did not run.
int runOnMajor(const commons::Location& location, const std::function<int()>& task);
int runOnWorker(const std::shared_ptr<commons::BaseWorker>& worker,
                const commons::Location& location, const std::function<int()>& task);
// The form of the layers inside the SDK: the task's status, or
// kErrNotInitialized when it did not run.
Status statusOnMajor(const commons::Location& location, const std::function<Status()>& task);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_
