#include <cstdlib>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/worker_end_report.h"

namespace qovix {
namespace commons {
namespace {

void exitWithRuntimeRunning() {
  initUtilities();
  testing::reportRuntimeWorkerEnds(utilitiesContext()->threadPool.get());
  std::exit(0);
}

TEST(UtilitiesContextExitTest, ExitTearsTheRuntimeDownInOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithRuntimeRunning(), ::testing::ExitedWithCode(0),
              testing::kRuntimeWorkerEndLines);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
