#include "sek_sdk/src/utils/state_machine/state_machine.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace {

using SM = StateMachine;

class StateMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_.createEngine = [] { return new NetworkEngine(false); };
    worker_ = std::make_shared<BaseWorker>(&factory_, "StateMachineTest", 1);
    bindWorkerThread(worker_, QOVIX_FROM_HERE);
    machine_ = StateMachine::create(worker_);
    ASSERT_NE(machine_, nullptr);
  }
  void TearDown() override {
    machine_.reset();
    worker_->stop();
  }

  // A callback that records its name and returns `result`.
  SM::Callback step(const std::string& name, bool result = true) {
    return [this, name, result] {
      qovix::commons::MutexLock lock(&mutex_);
      ran_.push_back(name);
      return result;
    };
  }
  // A callback that blocks the worker until release() and records its name.
  SM::Callback blocker(const std::string& name) {
    return [this, name] {
      entered_.set_value();
      // Bounded: a test that failed before release() must not hold the
      // worker for ever.
      release_future_.wait_for(qovix::testing::kWaitLimit);
      qovix::commons::MutexLock lock(&mutex_);
      ran_.push_back(name);
      return true;
    };
  }
  void waitEntered() {
    ASSERT_EQ(entered_future_.wait_for(qovix::testing::kWaitLimit), std::future_status::ready);
  }
  void release() { release_.set_value(); }
  // Each completion posts the next command's task behind the flush, so a
  // chain of commands takes one flush per link.
  void settle() {
    for (int i = 0; i < 4; ++i) worker_->flushTasks(QOVIX_FROM_HERE);
  }
  std::vector<std::string> ran() {
    qovix::commons::MutexLock lock(&mutex_);
    return ran_;
  }

  IoEngineFactory factory_;
  std::shared_ptr<BaseWorker> worker_;
  std::shared_ptr<StateMachine> machine_;
  qovix::commons::Mutex mutex_;
  std::vector<std::string> ran_;
  std::promise<void> entered_;
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> release_;
  std::shared_future<void> release_future_ = release_.get_future().share();
};

TEST_F(StateMachineTest, NewMachineIsStopped) {
  EXPECT_EQ(machine_->currentState(), SM::kStopped);
  EXPECT_FALSE(machine_->isChanging());
}

TEST_F(StateMachineTest, DisallowedEventIsRejected) {
  EXPECT_EQ(machine_->postEvent(SM::kStop, step("stop")), SM::kRejected);
  EXPECT_EQ(machine_->postEvent(SM::kResume, step("resume")), SM::kRejected);
  settle();
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(machine_->currentState(), SM::kStopped);
}

TEST_F(StateMachineTest, StartRunsOnTheWorkerAndItsResultPicksTheState) {
  EXPECT_EQ(machine_->postEvent(SM::kStart, blocker("start")), 0);
  waitEntered();
  EXPECT_EQ(machine_->currentState(), SM::kStarting);
  EXPECT_TRUE(machine_->isChanging());
  release();
  settle();
  EXPECT_EQ(machine_->currentState(), SM::kStarted);
  EXPECT_FALSE(machine_->isChanging());

  auto failing = StateMachine::create(worker_);
  EXPECT_EQ(failing->postEvent(SM::kStart, step("bad start", false)), 0);
  settle();
  EXPECT_EQ(failing->currentState(), SM::kFailed);
  // From Failed only Stop leads on.
  EXPECT_EQ(failing->postEvent(SM::kStart, step("again")), SM::kRejected);
  EXPECT_EQ(failing->postEvent(SM::kStop, nullptr), 0);
  settle();
  EXPECT_EQ(failing->currentState(), SM::kStopped);
}

TEST_F(StateMachineTest, FullLifeCycle) {
  EXPECT_EQ(machine_->postEvent(SM::kStart, step("start")), 0);
  settle();
  EXPECT_EQ(machine_->postEvent(SM::kPause, step("pause")), 0);
  settle();
  EXPECT_EQ(machine_->currentState(), SM::kPaused);
  EXPECT_EQ(machine_->postEvent(SM::kResume, step("resume")), 0);
  settle();
  EXPECT_EQ(machine_->currentState(), SM::kStarted);
  EXPECT_EQ(machine_->postEvent(SM::kStop, step("stop")), 0);
  settle();
  EXPECT_EQ(machine_->currentState(), SM::kStopped);
  EXPECT_EQ(ran(), (std::vector<std::string>{"start", "pause", "resume", "stop"}));
}

TEST_F(StateMachineTest, StartThenStopCancelOut) {
  // Started, then a Stop is in flight: the base state is Stopped.
  machine_->postEvent(SM::kStart, step("start"));
  settle();
  machine_->postEvent(SM::kStop, blocker("stop"));
  waitEntered();
  EXPECT_EQ(machine_->postEvent(SM::kStart, step("start 2")), 0);
  EXPECT_EQ(machine_->postEvent(SM::kStop, step("stop 2")), 0);
  // A further Start is kept and taken up normally.
  EXPECT_EQ(machine_->postEvent(SM::kStart, step("start 3")), 0);
  release();
  settle();
  EXPECT_EQ(ran(), (std::vector<std::string>{"start", "stop", "start 3"}));
  EXPECT_EQ(machine_->currentState(), SM::kStarted);
}

TEST_F(StateMachineTest, FenceKeepsLaterEntriesApartUntilItsTurn) {
  machine_->postEvent(SM::kStart, step("start"));
  settle();
  machine_->postEvent(SM::kStop, blocker("stop"));
  waitEntered();
  EXPECT_EQ(machine_->postCustomTask(step("custom")), 0);
  machine_->postEvent(SM::kStart, step("start a"));
  machine_->postEvent(SM::kStop, step("stop b"));
  machine_->postEvent(SM::kStart, step("start c"));
  release();
  settle();
  // After the custom task, "start a" and "stop b" cancel out.
  EXPECT_EQ(ran(), (std::vector<std::string>{"start", "stop", "custom", "start c"}));
  EXPECT_EQ(machine_->currentState(), SM::kStarted);
}

TEST_F(StateMachineTest, NewestEntryAloneWhenItIsAllowedFromTheBase) {
  machine_->postEvent(SM::kStart, step("start"));
  settle();
  // A custom task keeps the worker busy in Started.
  machine_->postCustomTask(blocker("custom"));
  waitEntered();
  machine_->postEvent(SM::kPause, step("pause"));
  machine_->postEvent(SM::kStop, step("stop"));
  release();
  settle();
  EXPECT_EQ(ran(), (std::vector<std::string>{"start", "custom", "stop"}));
  EXPECT_EQ(machine_->currentState(), SM::kStopped);
}

TEST_F(StateMachineTest, CustomTaskRunsInTurnAndKeepsTheState) {
  machine_->postEvent(SM::kStart, step("start"));
  machine_->postCustomTask(step("custom", false));
  machine_->postFence();
  settle();
  EXPECT_EQ(ran(), (std::vector<std::string>{"start", "custom"}));
  EXPECT_EQ(machine_->currentState(), SM::kStarted);
}

// Idle: nothing runs and nothing but fences waits, so a caller can tell
// that a chain of commands has come to its end.
TEST_F(StateMachineTest, IdleOnlyWhenNothingRunsOrWaits) {
  EXPECT_TRUE(machine_->isIdle());
  machine_->postEvent(SM::kStart, blocker("start"));
  waitEntered();
  EXPECT_FALSE(machine_->isIdle());
  machine_->postCustomTask(step("custom"));
  machine_->postFence();
  release();
  settle();
  EXPECT_EQ(ran(), (std::vector<std::string>{"start", "custom"}));
  EXPECT_TRUE(machine_->isIdle()) << "a fence left alone keeps nothing waiting";
}

TEST_F(StateMachineTest, DestroyedMachineRunsNothingMore) {
  machine_->postEvent(SM::kStart, blocker("start"));
  waitEntered();
  machine_->postEvent(SM::kPause, step("pause"));
  std::weak_ptr<StateMachine> weak = machine_;
  machine_.reset();
  release();
  settle();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ran(), (std::vector<std::string>{"start"}));
}

TEST_F(StateMachineTest, StoppedWorkerLeavesTheStateAlone) {
  worker_->stop();
  EXPECT_EQ(machine_->postEvent(SM::kStart, step("start")), 0);
  EXPECT_EQ(machine_->currentState(), SM::kStopped);
  EXPECT_FALSE(machine_->isChanging());
  EXPECT_TRUE(ran().empty());
}

TEST(StateMachineWithoutWorkerTest, RunsCallbacksInsidePostEvent) {
  auto machine = StateMachine::create(nullptr);
  std::vector<int> states;
  EXPECT_EQ(machine->postEvent(SM::kStart,
                               [&] {
                                 states.push_back(1);
                                 return true;
                               }),
            0);
  EXPECT_EQ(machine->currentState(), SM::kStarted);
  EXPECT_EQ(machine->postCustomTask([&] {
    states.push_back(2);
    return true;
  }),
            0);
  EXPECT_EQ(machine->postEvent(SM::kPause, [] { return false; }), 0);
  EXPECT_EQ(machine->currentState(), SM::kFailed);
  EXPECT_EQ(states, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
