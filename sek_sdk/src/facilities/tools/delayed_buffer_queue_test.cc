#include "sek_sdk/src/facilities/tools/delayed_buffer_queue.h"

#include <atomic>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace util {
namespace {

struct Item {
  int id = 0;
  uint64_t dueTime = 0;
};

class DelayedBufferQueueTest : public ::testing::Test {
 protected:
  using Queue = DelayedBufferQueue<Item>;

  void SetUp() override {
    commons::initUtilities();
    worker_ = commons::utilitiesContext()->threadPool->majorWorker();
  }
  void TearDown() override {
    queue_.reset();
    worker_->flushTasks(QOVIX_FROM_HERE);
    worker_.reset();
    commons::uninitUtilities();
  }

  // A queue whose timer ticks every `interval_ms` and whose consumer records
  // the ids (and runs `also` after recording, when set).
  void makeQueue(uint32_t capacity, uint32_t interval_ms) {
    queue_ = Queue::create(
        capacity, interval_ms,
        [this](Item& item) {
          received_.update([&] { ids_.push_back(item.id); });
          if (also_) also_(item);
          return 0;
        },
        worker_, [this] { return now_.load(); });
  }
  int push(int id, uint64_t delay) { return queue_->push(Item{id, now_.load() + delay}); }
  bool waitForIds(size_t count) {
    return received_.waitUntil([&] { return ids_.size() >= count; });
  }
  std::vector<int> ids() {
    auto lock = received_.lock();
    return ids_;
  }
  bool timerRunning() {
    bool running = false;
    worker_->syncCall(QOVIX_FROM_HERE, [&] {
      running = queue_->timerRunning();
      return 0;
    });
    return running;
  }
  void flush() { worker_->flushTasks(QOVIX_FROM_HERE); }

  std::shared_ptr<commons::BaseWorker> worker_;
  std::atomic<uint64_t> now_{1000000};
  std::shared_ptr<Queue> queue_;
  std::function<void(Item&)> also_;
  testing::Notifier received_;
  std::vector<int> ids_;
};

TEST_F(DelayedBufferQueueTest, HoldsCapacityItemsAndRefusesTheNext) {
  makeQueue(1000, 10);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(push(i, 100), 0) << i;
  EXPECT_EQ(push(1000, 100), -1);
  EXPECT_EQ(queue_->size(), 1000u);

  now_ += 100;
  ASSERT_TRUE(waitForIds(1000));
  std::vector<int> got = ids();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
  EXPECT_TRUE(queue_->empty());
}

TEST_F(DelayedBufferQueueTest, AnUndueItemHoldsBackLaterOnes) {
  makeQueue(8, 5);
  ASSERT_EQ(push(1, 50), 0);
  ASSERT_EQ(push(2, 0), 0);
  flush();  // the immediate drain has run
  EXPECT_TRUE(timerRunning());
  EXPECT_TRUE(ids().empty());

  now_ += 50;
  ASSERT_TRUE(waitForIds(2));
  EXPECT_EQ(ids(), (std::vector<int>{1, 2}));
}

TEST_F(DelayedBufferQueueTest, DueItemLeavesFromTheImmediateDrainAndTimerFollowsTheQueue) {
  // A timer this slow never ticks during the test.
  makeQueue(8, 60000);
  ASSERT_EQ(push(1, 0), 0);
  ASSERT_TRUE(waitForIds(1));
  flush();
  EXPECT_FALSE(timerRunning());

  // An undue item restarts the timer; once it has left, the timer stops.
  queue_.reset();
  makeQueue(8, 5);
  ASSERT_EQ(push(2, 20), 0);
  flush();
  EXPECT_TRUE(timerRunning());
  now_ += 20;
  ASSERT_TRUE(waitForIds(2));
  flush();
  EXPECT_FALSE(timerRunning());
  ASSERT_EQ(push(3, 20), 0);
  flush();
  EXPECT_TRUE(timerRunning());
}

TEST_F(DelayedBufferQueueTest, ReleasingTheQueueDropsWaitingItems) {
  makeQueue(8, 5);
  ASSERT_EQ(push(1, 30), 0);
  ASSERT_EQ(push(2, 30), 0);
  flush();
  queue_.reset();
  now_ += 30;
  // Whatever was queued or armed for the released queue runs now.
  flush();
  flush();
  EXPECT_TRUE(ids().empty());
}

TEST_F(DelayedBufferQueueTest, ConsumerMayPushIntoItsOwnQueue) {
  makeQueue(8, 5);
  also_ = [this](Item& item) {
    if (item.id == 1) {
      EXPECT_EQ(push(2, 0), 0);
    }
  };
  ASSERT_EQ(push(1, 0), 0);
  ASSERT_TRUE(waitForIds(2));
  EXPECT_EQ(ids(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace util
}  // namespace qovix
