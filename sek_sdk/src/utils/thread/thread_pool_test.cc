#include "sek_sdk/src/utils/thread/thread_pool.h"

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "testing/runtime/worker_end_report.h"

namespace qovix {
namespace commons {
namespace {

std::string threadNameOf(const std::shared_ptr<BaseWorker>& worker) {
  char name[16] = {};
  pthread_getname_np(worker->threadHandle(), name, sizeof(name));
  return name;
}

// Records the order in which worker threads end.
class ExitOrder {
 public:
  void watch(const std::shared_ptr<BaseWorker>& worker) {
    std::string name = worker->name();
    testing::runAtWorkerThreadEnd(worker, [this, name] { add(name); });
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

TEST(ThreadPoolTest, LimitIsTwiceTheProcessorsButAtLeast16) {
  EXPECT_EQ(ThreadPool::workerLimitFor(1), 16);
  EXPECT_EQ(ThreadPool::workerLimitFor(4), 16);
  EXPECT_EQ(ThreadPool::workerLimitFor(8), 16);
  EXPECT_EQ(ThreadPool::workerLimitFor(12), 24);
  EXPECT_EQ(ThreadPool::workerLimitFor(0), 16);
  EXPECT_EQ(ThreadPool::workerLimitFor(-1), 16);
  ThreadPool pool;
  EXPECT_GE(pool.limit(), 16);
}

TEST(ThreadPoolTest, FixedWorkersRunBoundToThemselves) {
  ThreadPool pool(4);
  ASSERT_NE(pool.ioEngineFactory(), nullptr);
  const std::shared_ptr<BaseWorker>* fixed[] = {&pool.majorWorker(), &pool.callbackWorker(),
                                                &pool.eventListenerWorker()};
  const char* names[] = {"QovixMajorWorker", "QovixCallbackWorker", "QovixEventListenerWorker"};
  for (int i = 0; i < 3; ++i) {
    const auto& worker = *fixed[i];
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->name(), names[i]);
    std::shared_ptr<BaseWorker> bound;
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      bound = currentWorker()->workerRef;
      return 0;
    });
    EXPECT_EQ(bound, worker);
    EXPECT_EQ(threadNameOf(worker), std::string(names[i]).substr(0, 15));
  }
  // A named worker's task calls the major worker synchronously.
  auto named = pool.getOrCreateWorker("DefaultEventNotifierWorker", 0);
  EXPECT_EQ(
      named
          ->syncCall(
              QOVIX_FROM_HERE,
              [&] {
                return pool.majorWorker()->syncCall(QOVIX_FROM_HERE, [] { return 5; }).valueOr(-1);
              })
          .valueOr(-1),
      5);
}

TEST(ThreadPoolTest, SameNameSameWorkerAndEmptyNamesRefused) {
  ThreadPool pool(4);
  auto first = pool.getOrCreateWorker("PlayerWorker", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool.getOrCreateWorker("PlayerWorker", 1), first);
  EXPECT_EQ(pool.entries()[0].persistent, 0) << "a repeated request leaves the flag";
  EXPECT_EQ(pool.getOrCreateWorker("", 0), nullptr);
  EXPECT_EQ(pool.getOrCreateWorker(nullptr, 0), nullptr);
  EXPECT_EQ(pool.entries().size(), 1u);
}

TEST(ThreadPoolTest, PastTheLimitNamesShareWorkersInTurn) {
  ThreadPool pool(3);
  auto w1 = pool.getOrCreateWorker("n1", 0);
  auto w2 = pool.getOrCreateWorker("n2", 0);
  auto w3 = pool.getOrCreateWorker("n3", 0);
  EXPECT_NE(w1, w2);
  EXPECT_NE(w2, w3);
  EXPECT_EQ(pool.getOrCreateWorker("n4", 0), w1);
  EXPECT_EQ(pool.getOrCreateWorker("n5", 0), w2);
  EXPECT_EQ(pool.getOrCreateWorker("n6", 0), w3);
  EXPECT_EQ(pool.getOrCreateWorker("n7", 0), w1);
  // A folded name is not found again by name: it takes the next entry too.
  EXPECT_EQ(pool.getOrCreateWorker("n4", 0), w2);
  auto entries = pool.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "n1,n4,n7");
  EXPECT_EQ(entries[1].name, "n2,n5,n4");
  EXPECT_EQ(entries[2].name, "n3,n6");
  w1->flushTasks(QOVIX_FROM_HERE);
  EXPECT_EQ(threadNameOf(w1), "n1,n4,n7") << "the thread shows every name it serves";
}

TEST(ThreadPoolTest, NameAlreadyInsideTheSharedEntryIsNotAppended) {
  ThreadPool pool(1);
  auto player = pool.getOrCreateWorker("PlayerWorker", 0);
  EXPECT_EQ(pool.getOrCreateWorker("Worker", 0), player);
  EXPECT_EQ(pool.entries()[0].name, "PlayerWorker");
}

TEST(ThreadPoolTest, ReleaseKeepsPersistentWorkersIncludingSharedOnes) {
  ThreadPool pool(2);
  auto transient = pool.getOrCreateWorker("RtmpSendWorker", 0);
  auto kept = pool.getOrCreateWorker("VideoSourceDeviceWorker", 1);
  // Sharing a persistent name into the non-persistent entry keeps it too.
  EXPECT_EQ(pool.getOrCreateWorker("LocalPipeLineControlWorkerCamera", 1), transient);
  auto dropped = pool.getOrCreateWorker("DebugThread", 0);
  EXPECT_EQ(dropped, kept);
  pool.releaseUnflaggedWorkers();
  EXPECT_EQ(pool.entries().size(), 2u);
  EXPECT_TRUE(transient->isValid());
  EXPECT_TRUE(kept->isValid());
}

TEST(ThreadPoolTest, ReleasedNamesGetNewWorkers) {
  ThreadPool pool(2);
  auto old_worker = pool.getOrCreateWorker("AudioDeviceWorker", 0);
  auto kept = pool.getOrCreateWorker("LocalPipeLineControlWorkerScreen", 1);
  pool.releaseUnflaggedWorkers();
  EXPECT_FALSE(old_worker->isValid()) << "stopped";
  auto fresh = pool.getOrCreateWorker("AudioDeviceWorker", 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old_worker);
  EXPECT_TRUE(fresh->isValid());
  EXPECT_EQ(pool.entries().size(), 2u);
  EXPECT_EQ(pool.getOrCreateWorker("Another", 0), kept) << "the table is full again";
}

TEST(ThreadPoolTest, StatisticsCoverEveryQueue) {
  ThreadPool pool(4);
  auto named = pool.getOrCreateWorker("MixerForwardThread", 0);
  named->flushTasks(QOVIX_FROM_HERE);
  pool.majorWorker()->flushTasks(QOVIX_FROM_HERE);
  ThreadPoolStatistics statistics = pool.getStatistics();
  ASSERT_EQ(statistics.named.count("MixerForwardThread"), 1u);
  EXPECT_GE(statistics.named["MixerForwardThread"].pickedTasks, 1u);
  EXPECT_GE(statistics.major.pickedTasks, 1u);
  EXPECT_EQ(statistics.reserved.pickedTasks, 0u);
}

TEST(ThreadPoolTest, StopOrderAndDestructionEndEveryThread) {
  ExitOrder order;
  {
    ThreadPool pool(4);
    auto named = pool.getOrCreateWorker("PlayerWorker", 0);
    auto persistent = pool.getOrCreateWorker("VideoSourceDeviceWorker", 1);
    order.watch(named);
    order.watch(persistent);
    order.watch(pool.eventListenerWorker());
    order.watch(pool.callbackWorker());
    order.watch(pool.majorWorker());
    pool.stop();
    EXPECT_EQ(order.names(), (std::vector<std::string>{"PlayerWorker", "QovixEventListenerWorker",
                                                       "QovixCallbackWorker", "QovixMajorWorker"}));
    EXPECT_TRUE(persistent->isValid()) << "persistent workers live as long as the pool";
  }
  EXPECT_EQ(order.names().back(), "VideoSourceDeviceWorker");
}

}  // namespace
}  // namespace commons
}  // namespace qovix
