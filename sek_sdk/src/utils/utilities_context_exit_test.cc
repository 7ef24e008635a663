#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/utilities_context.h"

namespace qovix {
namespace commons {
namespace {

// Writes the worker's name to standard error when its thread ends.
void reportEnd(const std::shared_ptr<BaseWorker>& worker) {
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

void exitWithRuntimeRunning() {
  initUtilities();
  ThreadPool* pool = utilitiesContext()->threadPool.get();
  reportEnd(pool->entries().at(0).worker);
  reportEnd(pool->eventListenerWorker());
  reportEnd(pool->callbackWorker());
  reportEnd(pool->majorWorker());
  std::exit(0);
}

TEST(UtilitiesContextExitTest, ExitTearsTheRuntimeDownInOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithRuntimeRunning(), ::testing::ExitedWithCode(0),
              "end QovixObjMgrWorker\nend QovixEventListenerWorker\nend QovixCallbackWorker\nend "
              "QovixMajorWorker\n");
}

}  // namespace
}  // namespace commons
}  // namespace qovix
