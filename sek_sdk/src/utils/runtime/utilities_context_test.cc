#include "sek_sdk/src/utils/runtime/utilities_context.h"

#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/runtime/worker_end_report.h"

namespace qovix {
namespace commons {
namespace {

// Notes, at the end of each watched worker's thread, its name and whether the
// process logger was still installed then.
class EndOfThreads {
 public:
  void watch(const std::shared_ptr<BaseWorker>& worker) {
    std::string name = worker->name();
    testing::runAtWorkerThreadEnd(worker,
                                  [this, name] { add(name + (getLogger() ? "+log" : "-log")); });
    worker->flushTasks(QOVIX_FROM_HERE);
  }
  std::vector<std::string> names() {
    qovix::commons::MutexLock lock(&mutex_);
    return names_;
  }

 private:
  void add(const std::string& name) {
    qovix::commons::MutexLock lock(&mutex_);
    names_.push_back(name);
  }
  qovix::commons::Mutex mutex_;
  std::vector<std::string> names_;
};

TEST(UtilitiesContextTest, FirstUserBuildsAndOthersShare) {
  ASSERT_EQ(utilitiesContext(), nullptr);
  ASSERT_EQ(getLogger(), nullptr);
  initUtilities();
  UtilitiesContext* context = utilitiesContext();
  ASSERT_NE(context, nullptr);
  ASSERT_NE(context->threadPool, nullptr);
  ASSERT_NE(context->objectTable, nullptr);
  EXPECT_EQ(getLogger(), context->logger);
  EXPECT_FALSE(getLogger()->enabled()) << "silent until the service opens it";
  EXPECT_EQ(getLogFolder(), "");
  std::shared_ptr<BaseWorker> major = context->threadPool->majorWorker();
  ASSERT_NE(major, nullptr);
  EXPECT_EQ(context->threadPool->entries().at(0).name, "QovixObjMgrWorker");

  initUtilities();
  EXPECT_EQ(utilitiesContext(), context);
  EXPECT_EQ(context->threadPool->majorWorker(), major);
  uninitUtilities();
  EXPECT_EQ(utilitiesContext(), context) << "a count of 2 is only lowered";
  EXPECT_TRUE(major->isValid());
  sweepGlobal();
  uninitUtilities();
  EXPECT_EQ(utilitiesContext(), nullptr);
  EXPECT_EQ(getLogger(), nullptr);
  EXPECT_FALSE(major->isValid());
}

TEST(UtilitiesContextTest, TearDownOrder) {
  EndOfThreads ends;
  initUtilities();
  ThreadPool* pool = utilitiesContext()->threadPool.get();
  ends.watch(pool->entries().at(0).worker);  // the object table's worker
  ends.watch(pool->eventListenerWorker());
  ends.watch(pool->callbackWorker());
  ends.watch(pool->majorWorker());
  uninitUtilities();
  EXPECT_EQ(ends.names(),
            (std::vector<std::string>{"QovixObjMgrWorker+log", "QovixEventListenerWorker+log",
                                      "QovixCallbackWorker+log", "QovixMajorWorker+log"}));
  EXPECT_EQ(getLogger(), nullptr) << "the logger goes after the workers";
}

TEST(UtilitiesContextTest, RebuiltAfterTearDown) {
  initUtilities();
  std::shared_ptr<Logger> first_logger = getLogger();
  uninitUtilities();
  initUtilities();
  ASSERT_NE(utilitiesContext(), nullptr);
  EXPECT_NE(getLogger(), first_logger);
  EXPECT_TRUE(utilitiesContext()->threadPool->majorWorker()->isValid());
  uninitUtilities();
}

}  // namespace
}  // namespace commons
}  // namespace qovix
