#ifndef TESTING_RUNTIME_WORKER_END_REPORT_H_
#define TESTING_RUNTIME_WORKER_END_REPORT_H_

// For tests of the order in which workers end: runAtWorkerThreadEnd runs a
// call when a worker's thread ends; at process exit, each runtime worker can
// write "end <name>" to standard error when its thread ends.
//
//   reportRuntimeWorkerEnds(utilitiesContext()->threadPool.get());
//   std::exit(0);  // in a death test expecting kRuntimeWorkerEndLines

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace testing {

// What reportRuntimeWorkerEnds() writes when the runtime ends in order.
constexpr char kRuntimeWorkerEndLines[] =
    "end QovixObjMgrWorker\nend QovixEventListenerWorker\nend QovixCallbackWorker\nend "
    "QovixMajorWorker\n";

// Runs `at_end` on `worker`'s thread as that thread ends, after the calls
// added before it. A task posted to the worker adds it: flush the worker
// when the call must be in place before going on.
inline void runAtWorkerThreadEnd(const std::shared_ptr<commons::BaseWorker>& worker,
                                 std::function<void()> at_end) {
  worker->asyncCall(QOVIX_FROM_HERE, [at_end = std::move(at_end)] {
    struct Sentinel {
      std::vector<std::function<void()>> calls;
      ~Sentinel() {
        for (const std::function<void()>& call : calls) call();
      }
    };
    thread_local Sentinel sentinel;
    sentinel.calls.push_back(at_end);
  });
}

inline void reportWorkerEnd(const std::shared_ptr<commons::BaseWorker>& worker) {
  std::string name = worker->name();
  runAtWorkerThreadEnd(worker, [name] {
    if (!name.empty()) fprintf(stderr, "end %s\n", name.c_str());
  });
  worker->flushTasks(QOVIX_FROM_HERE);
}

// The object table's worker, then the event-listener, callback and major
// workers.
inline void reportRuntimeWorkerEnds(commons::ThreadPool* pool) {
  reportWorkerEnd(pool->entries().at(0).worker);
  reportWorkerEnd(pool->eventListenerWorker());
  reportWorkerEnd(pool->callbackWorker());
  reportWorkerEnd(pool->majorWorker());
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_WORKER_END_REPORT_H_
