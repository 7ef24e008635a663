#ifndef SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_
#define SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_

// A synchronous task on the process's major worker, where the channel layer
// keeps its state: inline when the caller is already there or no runtime
// runs (nothing else can then reach the state), -7 when the worker refuses.
//
//   int result = runOnMajor(QOVIX_FROM_HERE, [&] { return proxy.leave(); });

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

inline int runOnMajor(const commons::Location& location, const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (!major) return task();
  commons::SyncCallResult call = major->syncCall(location, task, -1);
  return call.ran() ? call.value : kMajorTaskRefused;
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_MAJOR_TASK_H_
