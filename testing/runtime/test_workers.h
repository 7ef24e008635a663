#ifndef TESTING_RUNTIME_TEST_WORKERS_H_
#define TESTING_RUNTIME_TEST_WORKERS_H_

// Workers of their own for tests that need a few, outside the process-wide
// runtime, and a bounded wait for tests that could deadlock. Link
// qovix_utils_thread.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace testing {

// A worker with its own event loop; stop() it (or let the last reference go)
// at the end of the test.
inline std::shared_ptr<commons::BaseWorker> makeTestWorker(const std::string& name) {
  static commons::IoEngineFactory* factory =
      new commons::IoEngineFactory{[] { return new commons::NetworkEngine(false); }};
  return std::make_shared<commons::BaseWorker>(factory, name, 1);
}

// Waits for `event`. Threads caught in a deadlock can be neither joined nor
// stopped, so instead of hanging until the CTest time-out the test program
// ends, naming `what`, once a minute has passed without the event.
inline void waitOrAbort(commons::OneShotEvent* event, const char* what) {
  if (event->wait(60000) == 0) return;
  fprintf(stderr, "deadlock: %s did not happen within a minute\n", what);
  fflush(stderr);
  abort();
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RUNTIME_TEST_WORKERS_H_
