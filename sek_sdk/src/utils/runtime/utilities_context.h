#ifndef SEK_SDK_SRC_UTILS_RUNTIME_UTILITIES_CONTEXT_H_
#define SEK_SDK_SRC_UTILS_RUNTIME_UTILITIES_CONTEXT_H_

// The SDK runtime, below everything else of the SDK: this header starts it. Its
// folders: system facts, clocks, random and UUIDs (system/), locks, events and
// lock annotations (sync/), files and zip (file/), the log files (log/), JSON
// (json/), the binary packer (packer/), socket addresses (address/), the event
// loop (io_engine/), workers, task queues and synchronous calls (thread/), the
// object table (object/), state machines (state_machine/), observer sets
// (observer/), JNI helpers (jni/) and the network links (net/).
// docs/threading.md describes the worker model.
//
// The process-wide runtime of the SDK: the thread pool with its workers, the
// object table and the logger. Built by the first initUtilities() and torn
// down by the matching last uninitUtilities(), or at process exit.
//
//   commons::initUtilities();      // logger, thread pool, object table
//   auto major = commons::utilitiesContext()->threadPool->majorWorker();
//   commons::uninitUtilities();

#include <memory>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/object/object_table.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace commons {

struct UtilitiesContext {
  std::unique_ptr<ThreadPool> threadPool;
  std::unique_ptr<ObjectTable> objectTable;
  std::shared_ptr<Logger> logger;
};

// Counts one more user; the first builds the context: the logger (installed
// as the process's logger, silent until opened), the thread pool with its
// three workers, then the object table.
void initUtilities();
// Counts one user less; the last tears the context down: object table, thread
// pool (event-listener, callback, then major worker), logger.
void uninitUtilities();
// The current context, or null. It must not be torn down while other threads
// still use it.
UtilitiesContext* utilitiesContext();

// The process's major worker; null while the runtime is not started.
std::shared_ptr<BaseWorker> majorWorker();
// Sweeps the context's object table.
void sweepGlobal();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_RUNTIME_UTILITIES_CONTEXT_H_
