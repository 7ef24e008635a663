#include "sek_sdk/src/utils/thread/worker_check.h"

#include <memory>

#include "gtest/gtest.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace commons {
namespace {

#ifndef NDEBUG
// The check passes on the worker's thread and where there is no worker, and
// stops the process, naming the site, anywhere else.
TEST(WorkerCheckDeathTest, FiresOnlyOffTheWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::shared_ptr<BaseWorker> worker = testing::makeTestWorker("WorkerCheckTest");
  ASSERT_TRUE(worker->isValid());
  bool passed = false;
  ASSERT_EQ(0, worker->asyncCall(QOVIX_FROM_HERE, [&] {
    QOVIX_DCHECK_ON_WORKER(worker);
    QOVIX_DCHECK_ON_WORKER(worker.get());
    passed = true;
  }));
  ASSERT_EQ(0, worker->flushTasks(QOVIX_FROM_HERE));
  EXPECT_TRUE(passed);
  std::shared_ptr<BaseWorker> none;
  QOVIX_DCHECK_ON_WORKER(none);
  EXPECT_DEATH(QOVIX_DCHECK_ON_WORKER(worker), "worker_check_test.cc:[0-9]+: not on worker worker");
  worker->stop();
}
#endif

}  // namespace
}  // namespace commons
}  // namespace qovix
