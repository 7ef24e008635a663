#ifndef TESTING_RUNTIME_MAJOR_WORKER_H_
#define TESTING_RUNTIME_MAJOR_WORKER_H_

// Test fixtures of the runtime: steps on the major worker (this header), test
// workers (test_worker.h, test_workers.h), waits on events (wait.h), log
// capture and lines (log_capture.h, log_lines.h), fake clocks (fake_clock.h),
// temp folders (scoped_temp_dir.h) and the event loop of a test
// (engine_loop.h).
//
// Runs a test step on the process's major worker, where connection-owned
// objects live, and waits for it (the runtime must be initialised):
//
//   commons::initUtilities();
//   runOnMajorWorker([&] { context.createCallContext(); });

#include <functional>

#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace testing {

inline void runOnMajorWorker(const std::function<void()>& step) {
  commons::utilitiesContext()->threadPool->majorWorker()->syncCall(QOVIX_FROM_HERE, [&] {
    step();
    return 0;
  });
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_MAJOR_WORKER_H_
