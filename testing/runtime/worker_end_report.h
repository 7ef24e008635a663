#ifndef TESTING_RUNTIME_WORKER_END_REPORT_H_
#define TESTING_RUNTIME_WORKER_END_REPORT_H_

// For tests of the order in which the runtime's workers end at process exit:
// each worker writes "end <name>" to standard error when its thread ends.
//
//   reportRuntimeWorkerEnds(utilitiesContext()->threadPool.get());
//   std::exit(0);  // in a death test expecting kRuntimeWorkerEndLines

#include <cstdio>
#include <memory>
#include <string>

#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace testing {

// What reportRuntimeWorkerEnds() writes when the runtime ends in order.
constexpr char kRuntimeWorkerEndLines[] =
    "end QovixObjMgrWorker\nend QovixEventListenerWorker\nend QovixCallbackWorker\nend "
    "QovixMajorWorker\n";

inline void reportWorkerEnd(const std::shared_ptr<commons::BaseWorker>& worker) {
  std::string name = worker->name();
  worker->asyncCall(QOVIX_FROM_HERE, [name] {
    struct Sentinel {
      std::string name;
      ~Sentinel() {
        if (!name.empty()) fprintf(stderr, "end %s\n", name.c_str());
      }
    };
    thread_local Sentinel sentinel;
    sentinel.name = name;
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
