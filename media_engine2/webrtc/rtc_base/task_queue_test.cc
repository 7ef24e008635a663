#include "media_engine2/webrtc/rtc_base/task_queue.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace rtc {
namespace {

// Records the order in which tasks ran.
class Journal {
 public:
  void Add(const std::string& entry) {
    ScopedMutexLock lock(&mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() {
    ScopedMutexLock lock(&mutex_);
    return entries_;
  }

 private:
  Mutex mutex_;
  std::vector<std::string> entries_;
};

TEST(TaskQueueTest, RemainingDelay) {
  using task_queue_internal::RemainingDelayMs;
  EXPECT_EQ(RemainingDelayMs(100, 1000, 1030), 70u);  // ran 30 ms late
  EXPECT_EQ(RemainingDelayMs(100, 1000, 1150), 0u);   // ran 150 ms late: at once
  EXPECT_EQ(RemainingDelayMs(100, 1000, 1100), 0u);
  EXPECT_EQ(RemainingDelayMs(100, 0xFFFFFFF0u, 10), 74u);  // clock wrapped
}

TEST(TaskQueueTest, TasksFromOtherThreadsRunInPostingOrder) {
  TaskQueue queue("order");
  Event release(false, false);
  Event done(false, false);
  Journal journal;
  queue.Post([&] {
    release.Wait(Event::kForever);
    journal.Add("long");
  });
  for (int i = 0; i < 500; ++i) queue.Post([&journal, i] { journal.Add(std::to_string(i)); });
  release.Set();
  queue.Post([&] { done.Set(); });
  ASSERT_TRUE(done.Wait(Event::kForever));
  const std::vector<std::string> entries = journal.entries();
  ASSERT_EQ(entries.size(), 501u);
  EXPECT_EQ(entries[0], "long");
  for (int i = 0; i < 500; ++i) EXPECT_EQ(entries[i + 1], std::to_string(i));
}

TEST(TaskQueueTest, CurrentIsTheQueueOnlyOnItsThread) {
  TaskQueue queue("current");
  EXPECT_EQ(TaskQueue::Current(), nullptr);
  EXPECT_FALSE(queue.IsCurrentThread());
  Event done(false, false);
  TaskQueue* current = nullptr;
  bool is_current = false;
  queue.Post([&] {
    current = TaskQueue::Current();
    is_current = queue.IsCurrentThread();
    done.Set();
  });
  ASSERT_TRUE(done.Wait(Event::kForever));
  EXPECT_EQ(current, &queue);
  EXPECT_TRUE(is_current);
}

TEST(TaskQueueTest, TaskPostedFromItsOwnQueueRunsAfterTheRunningTask) {
  TaskQueue queue("self");
  Journal journal;
  Event done(false, false);
  queue.Post([&] {
    TaskQueue::Current()->Post([&] { journal.Add("first"); });
    TaskQueue::Current()->Post([&] {
      journal.Add("second");
      done.Set();
    });
    journal.Add("poster ends");
  });
  ASSERT_TRUE(done.Wait(Event::kForever));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"poster ends", "first", "second"}));
}

TEST(TaskQueueTest, DelayedTasksWaitAtLeastTheirDelay) {
  TaskQueue queue("delayed");
  Event from_outside(false, false);
  Event from_inside(false, false);
  const int64_t start = ClockNowMillis();
  int64_t outside_ran_at = 0;
  int64_t inside_ran_at = 0;
  int64_t inside_posted_at = 0;
  queue.PostDelayed(
      [&] {
        outside_ran_at = ClockNowMillis();
        from_outside.Set();
      },
      30);
  queue.Post([&] {
    inside_posted_at = ClockNowMillis();
    TaskQueue::Current()->PostDelayed(
        [&] {
          inside_ran_at = ClockNowMillis();
          from_inside.Set();
        },
        20);
  });
  ASSERT_TRUE(from_outside.Wait(Event::kForever));
  ASSERT_TRUE(from_inside.Wait(Event::kForever));
  // A post from outside stamps whole milliseconds, so the remaining delay may
  // come out up to 1 ms short.
  EXPECT_GE(outside_ran_at - start, 29);
  // Both stamps are whole milliseconds of a clock read around the post, so
  // the measured delay may also come out 1 ms short.
  EXPECT_GE(inside_ran_at - inside_posted_at, 19);
}

// Counts its runs and destruction; answers `result` from Run().
class ProbeTask : public PostedTask {
 public:
  ProbeTask(std::atomic<int>* runs, std::atomic<int>* destroyed, bool result, Event* ran)
      : runs_(runs), destroyed_(destroyed), result_(result), ran_(ran) {}
  ~ProbeTask() override { ++*destroyed_; }
  bool Run() override {
    ++*runs_;
    if (ran_ != nullptr) ran_->Set();
    return result_;
  }

 private:
  std::atomic<int>* const runs_;
  std::atomic<int>* const destroyed_;
  const bool result_;
  Event* const ran_;
};

TEST(TaskQueueTest, TaskAnsweringFalseIsNotDestroyedByTheQueue) {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  Event ran(false, false);
  auto task = std::make_unique<ProbeTask>(&runs, &destroyed, false, &ran);
  ProbeTask* raw = task.get();
  {
    TaskQueue queue("keeps");
    queue.Post(std::move(task));
    ASSERT_TRUE(ran.Wait(Event::kForever));
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(destroyed.load(), 0);
  delete raw;
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(TaskQueueTest, DestroyingTheQueueDestroysTasksThatDidNotRun) {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  Event ready(false, false);
  {
    TaskQueue queue("teardown");
    queue.PostDelayed(std::make_unique<ProbeTask>(&runs, &destroyed, true, nullptr), 60000);
    queue.Post([&] {
      TaskQueue::Current()->PostDelayed(
          std::make_unique<ProbeTask>(&runs, &destroyed, true, nullptr), 60000);
      ready.Set();
    });
    ASSERT_TRUE(ready.Wait(Event::kForever));
  }
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(destroyed.load(), 2);
}

TEST(TaskQueueTest, ManyThreadsPostConcurrently) {
  TaskQueue queue("busy");
  std::atomic<int> count{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) queue.Post([&count] { ++count; });
    });
  }
  for (std::thread& t : posters) t.join();
  Event done(false, false);
  queue.Post([&] { done.Set(); });
  ASSERT_TRUE(done.Wait(Event::kForever));
  EXPECT_EQ(count.load(), 4000);
}

TEST(TaskQueueTest, PriorityArgumentPicksTheThreadPriority) {
  struct Case {
    int argument;
    ThreadPriority expected;
  };
  const Case cases[] = {{0, kNormalPriority},
                        {1, kRealtimePriority},
                        {2, kLowPriority},
                        {7, kNormalPriority},
                        {-1, kNormalPriority}};
  for (const Case& c : cases) {
    TaskQueue queue("prio", c.argument);
    Event done(false, false);
    int policy = -1;
    sched_param param = {};
    queue.Post([&] {
      pthread_getschedparam(pthread_self(), &policy, &param);
      done.Set();
    });
    ASSERT_TRUE(done.Wait(Event::kForever));
    // Unprivileged processes may be refused realtime scheduling; the queue
    // then runs at its inherited priority.
    if (policy == SCHED_FIFO) {
      EXPECT_EQ(param.sched_priority,
                FifoPriorityFor(c.expected, sched_get_priority_min(SCHED_FIFO),
                                sched_get_priority_max(SCHED_FIFO)))
          << c.argument;
    }
  }
}

}  // namespace
}  // namespace rtc
