#include "sek_sdk/src/utils/thread/event_async_queue.h"

#include <event2/event.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/queue_wake_ups.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace {

// A queue on a loop that the test turns by hand.
class EventAsyncQueueTest : public ::testing::Test {
 protected:
  EventAsyncQueueTest()
      : engine_(false),
        queue_(
            engine_.base(), [](async_queue_task& task) { task.function(); }, "test") {}

  // One turn of the loop: runs whatever the queue's event has to serve.
  void turn() { event_base_loop(engine_.base(), EVLOOP_NONBLOCK); }

  std::function<void()> append(int value) {
    return [this, value] { ran_.push_back(value); };
  }

  async_queue_task syncTask(int64_t id, std::vector<pthread_t> permitted, int value) {
    async_queue_task task(append(value));
    task.id = id;
    task.permitted = std::move(permitted);
    return task;
  }

  NetworkEngine engine_;
  EventAsyncQueue queue_;
  std::vector<int> ran_;
};

TEST_F(EventAsyncQueueTest, OneWakeUpDrainsEverythingInOrder) {
  ASSERT_FALSE(queue_.isClosed());
  EXPECT_EQ(queue_.post(append(1)), 0);
  EXPECT_EQ(queue_.post(append(2)), 0);
  EXPECT_EQ(queue_.size(), 2u);
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
  EXPECT_TRUE(queue_.empty());
  EXPECT_EQ(queue_.waitEmpty(0), 0);
}

// Only a post that may find the loop asleep writes a wake-up: the first one
// after a drain has left. Posts behind it, and posts made while a drain runs,
// are picked up without one.
TEST_F(EventAsyncQueueTest, OnlyAPostThatMayFindTheLoopAsleepWakesIt) {
  // A drain preempted past its share would hand back and wake the loop for
  // the rest: not what this case counts.
  queue_.setLoopShare(60000);
  const uint64_t start = queueWakeUps();
  for (int i = 1; i <= 3; ++i) queue_.post(append(i));
  EXPECT_EQ(queueWakeUps() - start, 1u);
  queue_.post([this] {
    ran_.push_back(4);
    queue_.post(append(5));
  });
  EXPECT_EQ(queueWakeUps() - start, 1u);
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(queueWakeUps() - start, 1u) << "the post made during the drain needed no wake-up";
  queue_.post(append(6));
  EXPECT_EQ(queueWakeUps() - start, 2u) << "the drain has left: the loop must be woken";
  turn();
  EXPECT_EQ(ran_.back(), 6);
}

TEST_F(EventAsyncQueueTest, TasksPostedByATaskRunInTheSamePass) {
  queue_.post([this] {
    ran_.push_back(1);
    queue_.post(append(2));
  });
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
}

TEST_F(EventAsyncQueueTest, FullQueueDropsItsOldestAndWarnsOncePerThousand) {
  testing::LogCapture capture;
  queue_.setCapacity(3);
  for (int i = 1; i <= 4; ++i) queue_.post(append(i));
  EXPECT_EQ(queue_.size(), 4u);
  queue_.post(append(5));
  EXPECT_EQ(queue_.size(), 4u) << "a queue of capacity C holds C + 1 after a drop";
  EXPECT_EQ(queue_.dropCount(), 1u);
  for (int i = 6; i <= 1005; ++i) queue_.post(append(i));
  EXPECT_EQ(queue_.dropCount(), 1001u);
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1002, 1003, 1004, 1005}));
  EXPECT_EQ(queue_.waitEmpty(0), 0) << "dropped tasks leave the in-flight count";
  EXPECT_EQ(capture.count(
                "[EAQ]: DROP task in event async queue (test), capacity: 3, drop task cnt: 1, "),
            1);
  EXPECT_EQ(capture.count("drop task cnt: 1001, current thread: ExternalThread"), 1);
  EXPECT_EQ(capture.count("DROP task in event async queue"), 2);
}

// A post checks the capacity under the lock only when the queue may be past
// it; whatever took tasks out before (drains of batches longer than a chunk
// of spare nodes, a clear, runTasks) must leave that check in time.
TEST_F(EventAsyncQueueTest, CapacityStillDropsAfterDrainsClearsAndRunTasks) {
  queue_.setCapacity(3);
  uint64_t drops = 0;
  auto fill_past_capacity = [&](int first) {
    ran_.clear();
    for (int i = first; i < first + 5; ++i) queue_.post(append(i));
    EXPECT_EQ(queue_.dropCount(), ++drops);
    EXPECT_EQ(queue_.size(), 4u);
  };
  fill_past_capacity(1);
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{2, 3, 4, 5}));

  // A long batch that runs to its end, with a capacity that lets it be.
  queue_.setCapacity(0);
  for (int i = 0; i < 300; ++i) queue_.post([] {});
  turn();
  queue_.setCapacity(3);
  fill_past_capacity(10);
  queue_.clear(false);
  fill_past_capacity(20);
  EXPECT_FALSE(queue_.runTasks(pthread_self()));  // sets every task aside
  queue_.post(append(30));
  EXPECT_EQ(queue_.dropCount(), ++drops);
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{22, 23, 24, 30}));
}

TEST_F(EventAsyncQueueTest, PostAfterCloseIsRefusedAndTheTaskStaysWithTheCaller) {
  testing::LogCapture capture;
  queue_.post(append(1));
  queue_.close();
  EXPECT_EQ(ran_, (std::vector<int>{1})) << "close runs what is left on the calling thread";
  EXPECT_TRUE(queue_.isClosed());
  async_queue_task task(append(2));
  EXPECT_EQ(queue_.postTask(std::move(task)), -1);
  EXPECT_TRUE(static_cast<bool>(task.function)) << "a refused task is not taken";
  EXPECT_EQ(queue_.post(append(3)), -1);
  EXPECT_EQ(capture.count("[EAQ]: failed to post queue task to event async queue since it has been "
                          "closed (test) - 1"),
            2);
}

TEST_F(EventAsyncQueueTest, UnexecutedTasksWithALocationAreReported) {
  testing::LogCapture capture;
  {
    async_queue_task located(append(1));
    located.id = 7;
    located.location = Location("here.cc", 42);
    queue_.postTask(std::move(located));
    queue_.post(append(2));  // no location: dropped silently
    queue_.clear(false);
  }
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(capture.count("async_queue_task: destroying UNEXECUTED task: id: 7, location: "
                          "[ExternalThread] here.cc (42) "),
            1);
  EXPECT_EQ(capture.count("UNEXECUTED"), 1);
}

// A task built in its node by the post runs like any other; refused by a
// closed queue it is still built, once, and reported as never run.
TEST_F(EventAsyncQueueTest, MadeTaskRunsOrIsReportedUnexecutedWhenRefused) {
  testing::LogCapture capture;
  int made = 0;
  auto make = [&](InlineTask* into) {
    ++made;
    *into = append(made);
  };
  EXPECT_EQ(queue_.postLocatedMade(InlineTaskMaker(make), Location("here.cc", 42), false),
            kQueueOk);
  EXPECT_EQ(queue_.postLocatedMade(InlineTaskMaker(make), Location("here.cc", 43), false),
            kQueueOk);
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
  queue_.close();
  EXPECT_EQ(queue_.postLocatedMade(InlineTaskMaker(make), Location("here.cc", 44), false),
            kQueueClosed);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(ran_, (std::vector<int>{1, 2}));
  EXPECT_EQ(capture.count("[EAQ]: failed to post queue task to event async queue since it has been "
                          "closed (test) - 1"),
            1);
  EXPECT_EQ(capture.count("async_queue_task: destroying UNEXECUTED task: id: 0, location: "
                          "[ExternalThread] here.cc (44) "),
            1);
  EXPECT_EQ(capture.count("UNEXECUTED"), 1);
}

TEST_F(EventAsyncQueueTest, ClearDropsOrRuns) {
  testing::LogCapture capture;
  for (int i = 0; i < 5; ++i) queue_.post(append(i));
  queue_.clear(false);
  EXPECT_EQ(queue_.waitEmpty(0), 0);
  EXPECT_TRUE(ran_.empty());
  for (int i = 0; i < 3; ++i) queue_.post(append(i));
  queue_.clear(true);
  EXPECT_EQ(ran_, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queue_.waitEmpty(0), 0);
  EXPECT_EQ(capture.count("[EAQ]: DROP 5 task(s) in do_clear() (test)"), 1);
  EXPECT_EQ(capture.count("do_clear"), 1);
}

TEST_F(EventAsyncQueueTest, RunTasksRunsOnlyTheCallsPermittedToTheKey) {
  const pthread_t key = pthread_self();
  const pthread_t other = key + 1;
  queue_.post(append(1));
  queue_.postTask(syncTask(7, {key}, 2));
  queue_.postTask(syncTask(8, {other}, 3));
  queue_.postTask(syncTask(0, {key}, 4));  // id 0 is never a synchronous call
  EXPECT_TRUE(queue_.runTasks(key));
  EXPECT_EQ(ran_, (std::vector<int>{2}));
  EXPECT_EQ(queue_.size(), 3u);
  EXPECT_FALSE(queue_.runTasks(key));
  EXPECT_EQ(queue_.waitEmpty(0), -1) << "set-aside tasks stay in flight";
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{2, 1, 3, 4}));
  EXPECT_EQ(queue_.waitEmpty(0), 0);
}

// One wake takes every queued task as a batch; the tasks of the batch that
// have not started still count as queued, and a clear, a capacity drop,
// runTasks() or close() reaches them.
TEST_F(EventAsyncQueueTest, TasksOfTheRunningBatchCanBeClearedAndCounted) {
  testing::LogCapture capture;
  queue_.post([this] {
    ran_.push_back(1);
    EXPECT_EQ(queue_.size(), 2u);
    queue_.post(append(4));
    EXPECT_EQ(queue_.size(), 3u);
    queue_.clear(false);
    EXPECT_EQ(queue_.size(), 0u);
  });
  queue_.post(append(2));
  queue_.post(append(3));
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1}));
  EXPECT_EQ(queue_.waitEmpty(0), 0);
  EXPECT_EQ(capture.count("[EAQ]: DROP 3 task(s) in do_clear() (test)"), 1);
  // The queue works on.
  queue_.post(append(5));
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1, 5}));
}

TEST_F(EventAsyncQueueTest, RunTasksAndCapacityReachIntoTheRunningBatch) {
  const pthread_t key = pthread_self();
  bool ran_any = false;
  queue_.post([&] {
    ran_.push_back(1);
    ran_any = queue_.runTasks(key);
  });
  queue_.postTask(syncTask(7, {key}, 7));
  queue_.postTask(syncTask(8, {key + 1}, 8));
  queue_.postTask(syncTask(9, {key}, 9));
  turn();
  EXPECT_TRUE(ran_any);
  EXPECT_EQ(ran_, (std::vector<int>{1, 7, 9, 8}));

  ran_.clear();
  queue_.setCapacity(2);
  queue_.post([this] {
    ran_.push_back(1);
    queue_.post(append(4));  // 2, 3 and 4 queued: not more than 2 before it
    queue_.post(append(5));  // drops 2, the oldest, from the running batch
  });
  queue_.post(append(2));
  queue_.post(append(3));
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(queue_.dropCount(), 1u);
  EXPECT_EQ(queue_.waitEmpty(0), 0);
}

TEST_F(EventAsyncQueueTest, CloseFromATaskRunsTheRestOfItsBatch) {
  queue_.post([this] {
    ran_.push_back(1);
    queue_.close();
    ran_.push_back(10);
  });
  queue_.post(append(2));
  queue_.post(append(3));
  turn();
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 10}));
  EXPECT_EQ(queue_.post(append(4)), -1);
  EXPECT_EQ(queue_.waitEmpty(0), 0);
}

TEST_F(EventAsyncQueueTest, StatisticsAverageTheWaitsAndReset) {
  int64_t now = static_cast<int64_t>(tickMs());
  queue_.post(append(1), now - 10);
  queue_.post(append(2), now - 30);
  QueueStatistics pending;
  queue_.getStatistics(&pending);
  EXPECT_EQ(pending.pendingTasks, 2u);
  EXPECT_EQ(pending.pickedTasks, 0u);
  turn();
  QueueStatistics stats;
  EXPECT_TRUE(queue_.getStatistics(&stats));
  EXPECT_EQ(stats.pendingTasks, 0u);
  EXPECT_EQ(stats.pickedTasks, 2u);
  // Waits of 10 and 30 ms plus however late the loop turned.
  EXPECT_GE(stats.averageWaitMs, 20u);
  EXPECT_GE(stats.maxWaitMs, 30u);
  EXPECT_GE(stats.maxWaitMs, stats.averageWaitMs + 10);
  EXPECT_GE(queue_.lastPickupTime(), now);
  QueueStatistics again;
  queue_.getStatistics(&again);
  EXPECT_EQ(again.pickedTasks, 0u);
  EXPECT_EQ(again.averageWaitMs, 0u);
  EXPECT_EQ(again.maxWaitMs, 0u);
}

// A task's own pickup is counted before it runs, each pickup is reported
// once, and clearing the queue starts a new interval.
TEST_F(EventAsyncQueueTest, StatisticsCountEachPickupOnceBeforeItsTaskRuns) {
  int64_t now = static_cast<int64_t>(tickMs());
  QueueStatistics inside;
  queue_.post(append(1), now - 20);
  queue_.post([this, &inside] { queue_.getStatistics(&inside); }, now - 20);
  turn();
  EXPECT_EQ(inside.pickedTasks, 2u);
  EXPECT_GE(inside.averageWaitMs, 20u);
  QueueStatistics after;
  queue_.getStatistics(&after);
  EXPECT_EQ(after.pickedTasks, 0u);
  queue_.post(append(2));
  queue_.post(append(3));
  turn();
  queue_.clear(false);
  queue_.getStatistics(&after);
  EXPECT_EQ(after.pickedTasks, 0u);
  queue_.post(append(4));
  turn();
  queue_.getStatistics(&after);
  EXPECT_EQ(after.pickedTasks, 1u);
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(EventAsyncQueueTest, PlainQueueDoesNotSupportWaitingPosts) {
  int reply = 0;
  EXPECT_EQ(queue_.postWait(append(1), &reply, 100), -1);
  EXPECT_TRUE(queue_.empty());
}

TEST(EventAsyncQueueSetupTest, QueueWithoutALoopStaysClosed) {
  testing::LogCapture capture;
  EventAsyncQueue queue(
      nullptr, [](async_queue_task& task) { task.function(); }, "nowhere");
  EXPECT_TRUE(queue.isClosed());
  EXPECT_EQ(queue.post([] {}), -1);
  EXPECT_EQ(capture.count("[EAQ]: failed to create event async queue (nowhere)"), 1);
}

TEST(EventAsyncQueueSetupTest, QueueWithoutExecutorRunsNothing) {
  NetworkEngine engine(false);
  EventAsyncQueue queue(engine.base(), nullptr, "");
  bool ran = false;
  queue.post([&] { ran = true; });
  EXPECT_FALSE(queue.runTasks(pthread_self()));
  event_base_loop(engine.base(), EVLOOP_NONBLOCK);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queue.empty());
}

// The queue served by a loop on its own thread, fed by several producers.
TEST(EventAsyncQueueThreadsTest, ConcurrentProducersEachKeepTheirOrder) {
  NetworkEngine engine(false);
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  std::vector<std::vector<int>> seen(kProducers);
  EventAsyncQueue queue(
      engine.base(), [](async_queue_task& task) { task.function(); }, "busy");
  std::thread loop([&] { engine.run(); });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i)
        ASSERT_EQ(queue.post([&seen, p, i] { seen[p].push_back(i); }), 0);
    });
  }
  for (auto& t : producers) t.join();
  OneShotEvent last;
  queue.post([&] { last.set(); });
  ASSERT_EQ(last.wait(-1), 0);
  EXPECT_EQ(queue.waitEmpty(-1), 0);
  engine.breakLoop();
  loop.join();
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer));
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i);
  }
}

// Threads that take turns posting, each post made after the one before it on
// another thread: the queue runs them in that order, not grouped by thread.
// Callers rely on it (a task posted after another, through any
// synchronisation, runs after it), so a queue split per posting thread must
// still merge in posting order; ten threads, so that some would share a part.
TEST(EventAsyncQueueThreadsTest, PostsOrderedAcrossThreadsRunInThatOrder) {
  NetworkEngine engine(false);
  constexpr int kThreads = 10;
  constexpr int kTurns = 60;
  std::vector<int> ran;
  EventAsyncQueue queue(
      engine.base(), [](async_queue_task& task) { task.function(); }, "turns");
  std::thread loop([&] { engine.run(); });
  std::atomic<int> turn{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTurns; ++i) {
        int mine = i * kThreads + t;
        while (turn.load(std::memory_order_acquire) != mine) std::this_thread::yield();
        // A second post of the same turn lands in the same batch more often.
        EXPECT_EQ(queue.post([&ran, mine] { ran.push_back(2 * mine); }), 0);
        EXPECT_EQ(queue.post([&ran, mine] { ran.push_back(2 * mine + 1); }), 0);
        turn.store(mine + 1, std::memory_order_release);
      }
    });
  }
  for (auto& t : posters) t.join();
  OneShotEvent last;
  queue.post([&] { last.set(); });
  ASSERT_EQ(last.wait(-1), 0);
  engine.breakLoop();
  loop.join();
  ASSERT_EQ(ran.size(), static_cast<size_t>(2 * kThreads * kTurns));
  for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], static_cast<int>(i)) << "at " << i;
}

// Producers that post a few tasks and wait for them keep the drain leaving
// and coming back, so posts race its exit (and its hand-over of the
// processor before it leaves) all the time: every task must still run.
TEST(EventAsyncQueueThreadsTest, PostsRacingTheDrainsExitAreNeverLost) {
  NetworkEngine engine(false);
  EventAsyncQueue queue(
      engine.base(), [](async_queue_task& task) { task.function(); }, "bursts");
  std::thread loop([&] { engine.run(); });
  constexpr int kProducers = 4;
  constexpr int kRounds = 300;
  testing::Notifier ran;
  std::vector<int> done(kProducers, 0);
  std::vector<std::thread> producers;
  std::atomic<int> stuck{-1};
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      int posted = 0;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i <= (round + p) % 3; ++i, ++posted) {
          queue.post([&ran, &done, p] { ran.update([&] { ++done[p]; }); });
        }
        if (!ran.waitUntil([&] { return done[p] == posted; })) {
          stuck.store(round);
          return;
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  engine.breakLoop();
  loop.join();
  EXPECT_EQ(stuck.load(), -1) << "a post was left unrun until the wait limit";
}

// A close that lands among posts from several threads: each post is either
// taken (and then runs exactly once, by the loop or by the close) or refused,
// and every post after the close is refused.
TEST(EventAsyncQueueThreadsTest, PostsRacingACloseRunOnceOrAreRefused) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    NetworkEngine engine(false);
    EventAsyncQueue queue(
        engine.base(), [](async_queue_task& task) { task.function(); }, "closing");
    std::thread loop([&] { engine.run(); });
    // The loop must be running for the break below to end it.
    OneShotEvent looping;
    ASSERT_EQ(queue.post([&looping] { looping.set(); }), 0);
    ASSERT_EQ(looping.wait(-1), 0);
    constexpr int kProducers = 4;
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    std::atomic<int> refused_after_close{0};
    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&] {
        started.fetch_add(1);
        while (queue.post([&ran] { ran.fetch_add(1); }) == 0) accepted.fetch_add(1);
        // Refused once: the queue stays closed.
        for (int i = 0; i < 10; ++i)
          if (queue.post([&ran] { ran.fetch_add(1); }) != 0) refused_after_close.fetch_add(1);
      });
    }
    // Close once every producer is posting and some posts were taken.
    while (started.load() < kProducers || accepted.load() < 100 * (attempt + 1))
      std::this_thread::yield();
    queue.close();
    for (auto& t : producers) t.join();
    engine.breakLoop();
    loop.join();
    EXPECT_EQ(ran.load(), accepted.load()) << "attempt " << attempt;
    EXPECT_EQ(refused_after_close.load(), kProducers * 10);
    EXPECT_TRUE(queue.isClosed());
  }
}

// Producers posting at once, each post made after reading how far every
// other producer's posts have got: a task must find, when it runs, its own
// producer's earlier tasks and every task whose post had returned before its
// own began already run. Nine producers, so that two share a stripe, with a
// second post of the same step now and then (it lands in the same batch
// more often), while another thread takes the posts in and counts them as a
// drain would, racing the posts between their place in the order and their
// stripe.
TEST(EventAsyncQueueThreadsTest, PostsKeepTheOrderOfEveryPostThatReturnedBeforeThem) {
  constexpr int kProducers = 9;
  constexpr int kSteps = 3000;
  NetworkEngine engine(false);
  EventAsyncQueue queue(
      engine.base(), [](async_queue_task& task) { task.function(); }, "ordered");
  std::thread loop([&] { engine.run(); });
  // Written by each producer once its post has returned; read by the others
  // before they post.
  std::atomic<int> returned[kProducers];
  for (auto& r : returned) r.store(-1);
  // The loop thread's: the last task run of each producer, and the faults.
  std::array<int, kProducers> ran;
  ran.fill(-1);
  int out_of_order = 0;
  int ran_early = 0;
  std::atomic<bool> posting{true};
  std::thread taker([&] {
    while (posting.load()) {
      queue.takeIn();
      (void)queue.size();
    }
  });
  std::atomic<int> ready{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      ready.fetch_add(1);
      while (ready.load() < kProducers) std::this_thread::yield();
      for (int i = 0; i < kSteps; ++i) {
        std::array<int, kProducers> before;
        for (int q = 0; q < kProducers; ++q)
          before[q] = returned[q].load(std::memory_order_acquire);
        const int copies = i % 7 == 0 ? 2 : 1;
        for (int c = 0; c < copies; ++c) {
          ASSERT_EQ(queue.post([&ran, &out_of_order, &ran_early, before, p, i, c] {
            if (ran[p] != (c == 0 ? i - 1 : i)) ++out_of_order;
            for (size_t q = 0; q < before.size(); ++q)
              if (static_cast<int>(q) != p && ran[q] < before[q]) ++ran_early;
            ran[p] = i;
          }),
                    0);
        }
        returned[p].store(i, std::memory_order_release);
      }
    });
  }
  for (auto& t : producers) t.join();
  posting.store(false);
  taker.join();
  OneShotEvent last;
  queue.post([&] { last.set(); });
  ASSERT_EQ(last.wait(-1), 0);
  engine.breakLoop();
  loop.join();
  EXPECT_EQ(out_of_order, 0) << "a producer's tasks ran out of their order";
  EXPECT_EQ(ran_early, 0) << "a task ran before one whose post returned before it was posted";
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(ran[p], kSteps - 1) << "producer " << p;
}

TEST(EventAsyncQueueThreadsTest, WaitEmptyCountsTheRunningTask) {
  NetworkEngine engine(false);
  EventAsyncQueue queue(
      engine.base(), [](async_queue_task& task) { task.function(); }, "");
  std::thread loop([&] { engine.run(); });
  OneShotEvent started, release;
  queue.post([&] {
    started.set();
    release.wait(-1);
  });
  ASSERT_EQ(started.wait(-1), 0);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.waitEmpty(0), -1);
  release.set();
  EXPECT_EQ(queue.waitEmpty(-1), 0);
  engine.breakLoop();
  loop.join();
}

// Two producers post to one queue, and one of them to a second queue too:
// it takes the first queue's spare nodes and posts some of them to the
// second, whose drain gets back more nodes than it keeps, while the other
// producer finds the first queue's spares gone. What the second queue does
// not keep must come back to the first through the process's reserve: deleted
// there and made anew here (eight a turn), the nodes were a steady stream of
// blocks made on one thread and freed on another.
TEST(EventAsyncQueueNodesTest, NodesThatTravelBetweenQueuesAreReusedNotMadeAgain) {
  NetworkEngine one_engine(false);
  NetworkEngine other_engine(false);
  auto run = [](async_queue_task& task) { task.function(); };
  EventAsyncQueue one(one_engine.base(), run, "one");
  EventAsyncQueue other(other_engine.base(), run, "other");
  constexpr int kPosts = 8;
  std::atomic<int> ran{0};
  AutoResetEvent go;
  AutoResetEvent posted;
  std::atomic<bool> stop{false};
  std::thread second([&] {
    while (go.wait(-1) == kWaitOk && !stop.load()) {
      for (int i = 0; i < kPosts; ++i) EXPECT_EQ(one.post([&ran] { ++ran; }), 0);
      posted.set();
    }
  });
  // The posts of a turn, then both drains, on this thread.
  auto turn = [&] {
    go.set();
    ASSERT_EQ(posted.wait(-1), kWaitOk);
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(one.post([&ran] { ++ran; }), 0);
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(other.post([&ran] { ++ran; }), 0);
    event_base_loop(one_engine.base(), EVLOOP_NONBLOCK);
    event_base_loop(other_engine.base(), EVLOOP_NONBLOCK);
  };
  for (int i = 0; i < 100; ++i) turn();
  const uint64_t made = queueNodesMade();
  for (int i = 0; i < 500; ++i) turn();
  stop.store(true);
  go.set();
  second.join();
  EXPECT_EQ(ran.load(), 600 * 3 * kPosts);
  EXPECT_EQ(queueNodesMade() - made, 0u);
}

// A queue that ends hands its spare nodes to the reserve, which keeps at most
// 1024 of them: a burst's nodes do not stay for the process's life.
TEST(EventAsyncQueueNodesTest, TheReserveKeepsABoundedNumberOfNodes) {
  {
    NetworkEngine engine(false);
    EventAsyncQueue queue(
        engine.base(), [](async_queue_task& task) { task.function(); }, "burst");
    int ran = 0;
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(queue.post([&ran] { ++ran; }), 0);
    event_base_loop(engine.base(), EVLOOP_NONBLOCK);
    ASSERT_EQ(ran, 3000);
  }
  EXPECT_EQ(queueReservedNodes(), 1024u);
}

// A burst leaves a queue thousands of spare nodes, far more than a steady
// trickle of posts takes again: those that no producer took for a whole
// window go to the reserve, and the reserve frees what it does not take out
// again, but for a few chunks. The nodes of the trickle itself stay in use
// and are made no more.
TEST(EventAsyncQueueNodesTest, ABurstsSpareNodesGoOnceSteadyUseLeavesThemIdle) {
  constexpr int64_t kWindowMs = 30;
  EventAsyncQueue::setSpareWindowForTesting(kWindowMs);
  {
    NetworkEngine engine(false);
    EventAsyncQueue queue(
        engine.base(), [](async_queue_task& task) { task.function(); }, "burst then steady");
    int ran = 0;
    auto turn = [&] { event_base_loop(engine.base(), EVLOOP_NONBLOCK); };
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(queue.post([&ran] { ++ran; }), 0);
    turn();
    ASSERT_EQ(ran, 3000);
    const uint64_t after_burst = queueNodesLive();
    EXPECT_GE(queue.spareNodes(), 2000u);
    // A task a turn: the queue's drain ends a batch at each, which is when it
    // looks at its window. A window finds the burst's nodes idle in the
    // queue, the next finds them idle in the reserve; the turns go on until
    // both have let go of them (the reserve keeps four chunks, and less than
    // a chunk more: it frees whole chunks).
    auto settled = [&] {
      return queue.spareNodes() <= 2 * 64u && queueReservedNodes() < 5 * 64u &&
             queueNodesLive() + 2000 <= after_burst;
    };
    auto trickle = [&](int64_t ms, bool until_settled) {
      const uint64_t until = tickMs() + static_cast<uint64_t>(ms);
      while (tickMs() < until && !(until_settled && settled())) {
        ASSERT_EQ(queue.post([&ran] { ++ran; }), 0);
        turn();
      }
    };
    trickle(testing::kWaitLimitMs, true);
    EXPECT_LE(queue.spareNodes(), 2 * 64u);
    EXPECT_LT(queueReservedNodes(), 5 * 64u);
    EXPECT_LE(queueNodesLive() + 2000, after_burst);
    // From here on the trickle reuses its nodes.
    const uint64_t made = queueNodesMade();
    const uint64_t live = queueNodesLive();
    trickle(4 * kWindowMs, false);
    EXPECT_EQ(queueNodesMade(), made);
    EXPECT_LE(queueNodesLive(), live);
  }
  EventAsyncQueue::setSpareWindowForTesting(10000);
}

}  // namespace
}  // namespace commons
}  // namespace qovix

namespace qovix {
namespace commons {
namespace {

// Posts to a queue with a capacity take their tasks in while a drain may be
// looking for more without the lock; every batch must still run.
TEST(EventAsyncQueueCapacityTest, BatchesFromAnotherThreadAllRun) {
  NetworkEngine engine(false);
  std::atomic<int> ran{0};
  EventAsyncQueue queue(
      engine.base(), [](async_queue_task& task) { task.function(); }, "capacity");
  queue.setCapacity(1000);
  std::thread loop([&engine] { engine.run(); });
  constexpr int kBatch = 500;
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < kBatch; ++i) queue.post([&ran] { ran.fetch_add(1); });
    const int wanted = (round + 1) * kBatch;
    const uint64_t deadline = tickMs() + testing::kWaitLimitMs;
    while (ran.load() < wanted && tickMs() < deadline) std::this_thread::yield();
    ASSERT_EQ(ran.load(), wanted) << "round " << round;
  }
  engine.breakLoop();
  loop.join();
}

}  // namespace
}  // namespace commons
}  // namespace qovix
