#ifndef SEK_SDK_SRC_UTILS_THREAD_WORKER_CHECK_H_
#define SEK_SDK_SRC_UTILS_THREAD_WORKER_CHECK_H_

// A method that belongs to a worker says so with a check instead of prose:
//
//   void Call::onLinkLost() {
//     QOVIX_DCHECK_ON_WORKER(majorWorker());
//     ...
//
// Debug builds abort with the site when the worker (a pointer or shared
// pointer; null passes, as where there is no runtime and work runs inline)
// is valid and the caller is not its thread. Other builds do not evaluate
// the argument.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {

inline const BaseWorker* workerOf(const BaseWorker* worker) { return worker; }
inline const BaseWorker* workerOf(const std::shared_ptr<BaseWorker>& worker) {
  return worker.get();
}

inline void checkOnWorker(const BaseWorker* worker, const char* file, int line,
                          const char* expression) {
  if (worker == nullptr || worker->onOwnThread() || !worker->isValid()) return;
  std::fprintf(stderr, "%s:%d: not on worker %s\n", file, line, expression);
  std::abort();
}

}  // namespace commons
}  // namespace qovix

#ifndef NDEBUG
#define QOVIX_DCHECK_ON_WORKER(worker) \
  ::qovix::commons::checkOnWorker(::qovix::commons::workerOf(worker), __FILE__, __LINE__, #worker)
#else
#define QOVIX_DCHECK_ON_WORKER(worker) static_cast<void>(0)
#endif

#endif  // SEK_SDK_SRC_UTILS_THREAD_WORKER_CHECK_H_
