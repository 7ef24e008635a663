#include "media_engine2/webrtc/modules/utility/source/process_thread_impl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"

namespace webrtc {
namespace {

// Far below the thread's one-minute idle wait: a step that is not woken
// would miss it.
constexpr int kWakeTimeoutMs = 30000;

class CountingModule : public ProcessModule {
 public:
  // Due after `first_interval_ms`, then only when woken.
  explicit CountingModule(int64_t first_interval_ms) : first_interval_ms_(first_interval_ms) {}

  int64_t TimeUntilNextProcess() override {
    return processed_ == 0 ? first_interval_ms_ : kOneHourMs;
  }
  void Process() override {
    process_thread_id_ = rtc::ThreadKernelId();
    if (++processed_ >= wanted_) processed_enough_.Set();
  }
  void ProcessThreadAttached(ProcessThread* process_thread) override {
    std::lock_guard<std::mutex> lock(mutex_);
    attached_.push_back(process_thread);
  }

  void WantProcessed(int count) { wanted_ = count; }
  bool WaitProcessed() { return processed_enough_.Wait(kWakeTimeoutMs); }
  int processed() const { return processed_; }
  int process_thread_id() const { return process_thread_id_; }
  std::vector<ProcessThread*> attached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attached_;
  }

 private:
  static constexpr int64_t kOneHourMs = 3600 * 1000;
  const int64_t first_interval_ms_;
  std::atomic<int> processed_{0};
  std::atomic<int> wanted_{1};
  std::atomic<int> process_thread_id_{0};
  rtc::Event processed_enough_{false, false};
  std::mutex mutex_;
  std::vector<ProcessThread*> attached_;
};

class RecordingTask : public ProcessTask {
 public:
  RecordingTask(std::vector<int>* order, int id, std::atomic<int>* deleted, rtc::Event* done)
      : order_(order), id_(id), deleted_(deleted), done_(done) {}
  ~RecordingTask() override { ++*deleted_; }
  bool Run() override {
    order_->push_back(id_);
    if (done_ != nullptr) done_->Set();
    return true;
  }

 private:
  std::vector<int>* const order_;
  const int id_;
  std::atomic<int>* const deleted_;
  rtc::Event* const done_;
};

TEST(ProcessThreadImplTest, AddModuleWakesAnIdleThread) {
  ProcessThreadImpl thread("ProcessThreadTest");
  thread.Start();
  // Once the task has run the thread goes to its one-minute wait.
  std::vector<int> order;
  std::atomic<int> deleted{0};
  rtc::Event task_done(false, false);
  thread.QueueTask(std::make_unique<RecordingTask>(&order, 1, &deleted, &task_done));
  ASSERT_TRUE(task_done.Wait(kWakeTimeoutMs));

  CountingModule module(0);
  thread.AddModule(&module, RTC_FROM_HERE);
  ASSERT_TRUE(module.WaitProcessed());
  EXPECT_NE(module.process_thread_id(), rtc::ThreadKernelId());
  EXPECT_EQ(module.attached(), std::vector<ProcessThread*>{&thread});
  thread.Stop();
  EXPECT_EQ(module.attached(), (std::vector<ProcessThread*>{&thread, nullptr}));
  thread.RemoveModule(&module);
  EXPECT_EQ(deleted.load(), 1);
}

TEST(ProcessThreadImplTest, WakeModuleMarksEveryRegistration) {
  ProcessThreadImpl thread("ProcessThreadTest");
  CountingModule module(3600 * 1000);  // not due by itself
  thread.AddModule(&module, RTC_FROM_HERE);
  thread.AddModule(&module, RTC_FROM_HERE);
  thread.Start();
  EXPECT_EQ(module.attached().size(), 2u);  // once per registration
  module.WantProcessed(2);
  thread.WakeModule(&module);
  ASSERT_TRUE(module.WaitProcessed());
  thread.Stop();
  EXPECT_EQ(module.processed(), 2);
  thread.RemoveModule(&module);
}

// Its Process wakes another module of the same thread. Due after a short
// first wait, so that the wake comes after the thread has taken the
// registrations' wake-up and a step that then waited would sleep.
class WakingModule : public CountingModule {
 public:
  WakingModule(ProcessThread* thread, ProcessModule* target)
      : CountingModule(50), thread_(thread), target_(target) {}
  void Process() override {
    thread_->WakeModule(target_);
    CountingModule::Process();
  }

 private:
  ProcessThread* const thread_;
  ProcessModule* const target_;
};

// A module woken from another module's Process, on the thread that holds
// its own lock, is processed at once: whether the step has visited it
// already (it comes next step, with no wait) or not yet.
TEST(ProcessThreadImplTest, WakeModuleFromAModulesProcessRunsItWithoutAWait) {
  for (const bool target_first : {true, false}) {
    SCOPED_TRACE(target_first ? "woken module visited first" : "woken module visited later");
    ProcessThreadImpl thread("ProcessThreadTest");
    CountingModule target(3600 * 1000);  // not due by itself
    WakingModule waking(&thread, &target);
    if (target_first) thread.AddModule(&target, RTC_FROM_HERE);
    thread.AddModule(&waking, RTC_FROM_HERE);
    if (!target_first) thread.AddModule(&target, RTC_FROM_HERE);
    thread.Start();
    // Far below the thread's one-minute wait, which a missed wake would sit out.
    ASSERT_TRUE(target.WaitProcessed());
    thread.Stop();
    EXPECT_EQ(waking.processed(), 1);
    EXPECT_EQ(target.processed(), 1);
    thread.RemoveModule(&waking);
    thread.RemoveModule(&target);
  }
}

// A lock with a bounded wait, so that a test of a deadlock fails instead of
// hanging.
class TimedLock {
 public:
  void Lock() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Unlock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Waits until the lock is free; false when it is not within `timeout_ms`.
  bool WaitFree(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return released_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [this] { return !held_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// Waits in its Process for a lock that another thread holds while it wakes
// a module, as the packet router does when it hands a module a REMB: the
// wake must not wait for the thread, which is busy in this Process.
class LockingModule : public CountingModule {
 public:
  LockingModule(TimedLock* lock, rtc::Event* lock_held)
      : CountingModule(0), lock_(lock), lock_held_(lock_held) {}
  void Process() override {
    if (processed() == 0) {
      entered_.Set();
      if (lock_held_->Wait(kWakeTimeoutMs)) got_lock_ = lock_->WaitFree(kWakeTimeoutMs);
    }
    CountingModule::Process();
  }
  bool got_lock() const { return got_lock_; }
  bool WaitEntered() { return entered_.Wait(kWakeTimeoutMs); }

 private:
  TimedLock* const lock_;
  rtc::Event* const lock_held_;
  std::atomic<bool> got_lock_{false};
  rtc::Event entered_{false, false};
};

TEST(ProcessThreadImplTest, WakeModuleWithALockAProcessWaitsForDoesNotDeadlock) {
  ProcessThreadImpl thread("ProcessThreadTest");
  TimedLock lock;
  rtc::Event lock_held(false, false);
  LockingModule locking(&lock, &lock_held);
  CountingModule target(3600 * 1000);  // not due by itself
  thread.AddModule(&locking, RTC_FROM_HERE);
  thread.AddModule(&target, RTC_FROM_HERE);
  thread.Start();
  ASSERT_TRUE(locking.WaitEntered());  // its first Process is under way
  lock.Lock();
  lock_held.Set();
  thread.WakeModule(&target);
  lock.Unlock();
  ASSERT_TRUE(target.WaitProcessed());
  thread.Stop();
  EXPECT_TRUE(locking.got_lock());
  thread.RemoveModule(&locking);
  thread.RemoveModule(&target);
}

// Asked for its time as often as the thread likes; due when the test says,
// and an hour away again once processed.
class SteeredModule : public ProcessModule {
 public:
  static constexpr int64_t kOneHourMs = 3600 * 1000;
  int64_t TimeUntilNextProcess() override {
    asked.fetch_add(1);
    return interval_ms.load();
  }
  void Process() override {
    processed.fetch_add(1);
    interval_ms = kOneHourMs;
    done.Set();
  }
  std::atomic<int64_t> interval_ms{kOneHourMs};
  std::atomic<int> asked{0};
  std::atomic<int> processed{0};
  rtc::Event done{false, false};
};

TEST(ProcessThreadImplTest, RescheduleModuleAsksAgainAndProcessesOnlyWhenDue) {
  ProcessThreadImpl thread("ProcessThreadImplTest");
  SteeredModule steered;
  CountingModule barrier(SteeredModule::kOneHourMs);  // processed only when woken
  thread.AddModule(&steered, RTC_FROM_HERE);
  thread.AddModule(&barrier, RTC_FROM_HERE);
  thread.Start();
  // Once the barrier has run, the steered module's step has been taken too.
  thread.WakeModule(&barrier);
  ASSERT_TRUE(barrier.WaitProcessed());
  const int asked = steered.asked.load();
  EXPECT_GE(asked, 1);

  // Not due: asked again, not processed.
  thread.RescheduleModule(&steered);
  barrier.WantProcessed(2);
  thread.WakeModule(&barrier);
  ASSERT_TRUE(barrier.WaitProcessed());
  EXPECT_GT(steered.asked.load(), asked);
  EXPECT_EQ(steered.processed.load(), 0);

  // Due now: processed without waiting out the hour it gave before.
  steered.interval_ms = 0;
  thread.RescheduleModule(&steered);
  ASSERT_TRUE(steered.done.Wait(kWakeTimeoutMs));

  // A wake with a reschedule still processes at once.
  const int processed = steered.processed.load();
  thread.RescheduleModule(&steered);
  thread.WakeModule(&steered);
  ASSERT_TRUE(steered.done.Wait(kWakeTimeoutMs));
  EXPECT_GT(steered.processed.load(), processed);
  thread.Stop();
  thread.RemoveModule(&barrier);
  thread.RemoveModule(&steered);
}

TEST(ProcessThreadImplTest, StopBeforeStartDoesNothing) {
  ProcessThreadImpl thread("ProcessThreadTest");
  CountingModule module(10);
  thread.AddModule(&module, RTC_FROM_HERE);
  thread.Stop();
  EXPECT_TRUE(module.attached().empty());
  EXPECT_EQ(module.processed(), 0);
  thread.RemoveModule(&module);
  EXPECT_EQ(module.attached(), std::vector<ProcessThread*>{nullptr});
}

TEST(ProcessThreadImplTest, TasksRunInOrderAndUnrunOnesAreDeleted) {
  std::vector<int> order;
  std::atomic<int> deleted{0};
  {
    ProcessThreadImpl thread("ProcessThreadTest");
    rtc::Event last_done(false, false);
    thread.QueueTask(std::make_unique<RecordingTask>(&order, 1, &deleted, nullptr));
    thread.QueueTask(std::make_unique<RecordingTask>(&order, 2, &deleted, nullptr));
    thread.QueueTask(std::make_unique<RecordingTask>(&order, 3, &deleted, &last_done));
    thread.Start();
    ASSERT_TRUE(last_done.Wait(kWakeTimeoutMs));
    thread.Stop();
    EXPECT_EQ(deleted.load(), 3);
    // Queued after the stop: never run, deleted with the thread.
    thread.QueueTask(std::make_unique<RecordingTask>(&order, 4, &deleted, nullptr));
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(deleted.load(), 4);
}

TEST(ProcessThreadImplTest, RestartsAfterStopAndStopsWhenDestroyedRunning) {
  CountingModule module(0);
  auto thread = ProcessThread::Create("ProcessThreadTest");
  ProcessThread* const raw = thread.get();
  thread->AddModule(&module, RTC_FROM_HERE);
  thread->Start();
  thread->Start();  // already running: nothing happens
  ASSERT_TRUE(module.WaitProcessed());
  thread->Stop();
  module.WantProcessed(2);
  thread->Start();
  thread->WakeModule(&module);
  ASSERT_TRUE(module.WaitProcessed());
  // Destroyed while running: the thread is joined, the module not told.
  thread.reset();
  EXPECT_EQ(module.attached(), (std::vector<ProcessThread*>{raw, nullptr, raw}));
}

}  // namespace
}  // namespace webrtc
