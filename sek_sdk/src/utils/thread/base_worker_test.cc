#include "sek_sdk/src/utils/thread/base_worker.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace commons {
namespace {

// The task's value of a call that must have run.
int ranValue(const SyncCallResult& call) {
  EXPECT_TRUE(call.ran());
  return call.value;
}

IoEngineFactory* engineFactory() {
  static IoEngineFactory* factory = new IoEngineFactory{[] { return new NetworkEngine(false); }};
  return factory;
}

std::shared_ptr<BaseWorker> makeWorker(const std::string& name) {
  return std::make_shared<BaseWorker>(engineFactory(), name, 1);
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Spins (yielding) until `done()` holds; for states that have no event.
template <typename Done>
void spinUntil(Done done) {
  while (!done()) std::this_thread::yield();
}

// Sets `event` when the calling thread exits.
void signalAtThreadExit(OneShotEvent* event) {
  struct Sentinel {
    OneShotEvent* event = nullptr;
    ~Sentinel() {
      if (event != nullptr) event->set();
    }
  };
  thread_local Sentinel sentinel;
  sentinel.event = event;
}

TEST(BaseWorkerTest, WithoutFactoryTheWorkerIsInert) {
  testing::LogCapture capture;
  {
    BaseWorker worker(nullptr, "inert", 1);
    EXPECT_FALSE(worker.isValid());
    EXPECT_EQ(worker.asyncCall(QOVIX_FROM_HERE, [] {}), kWorkerNotValid);
    EXPECT_EQ(worker.syncCall(QOVIX_FROM_HERE, [] { return 1; }).status,
              SyncCallStatus::kNotRunning);
    EXPECT_EQ(worker.createTimer([] {}, 10, true), nullptr);
    worker.stop();
  }
  EXPECT_EQ(capture.count("[BW]: failed in ctor since IO engine factory is nullptr"), 1);
  EXPECT_GE(capture.count("[BW]: exit from stop since async queue is nullptr"), 1);
}

TEST(BaseWorkerTest, TasksRunOnTheWorkersOwnBoundThread) {
  auto worker = makeWorker("alpha");
  OneShotEvent done;
  const char* name = nullptr;
  BaseWorker* bound = nullptr;
  pthread_t thread = 0;
  Location made;
  ASSERT_EQ(worker->asyncCall(QOVIX_FROM_HERE,
                              [&] {
                                name = currentThreadName();
                                bound = currentWorker()->worker;
                                thread = pthread_self();
                                made = QOVIX_FROM_HERE;
                                done.set();
                              }),
            kWorkerOk);
  ASSERT_EQ(done.wait(-1), 0);
  EXPECT_STREQ(name, "alpha");
  EXPECT_EQ(bound, worker.get());
  EXPECT_TRUE(pthread_equal(thread, worker->threadHandle()));
  EXPECT_STREQ(made.threadName(), "alpha");
  EXPECT_EQ(currentWorker(), nullptr) << "the test thread was never bound";
  char thread_name[16] = {};
  pthread_getname_np(worker->threadHandle(), thread_name, sizeof(thread_name));
  EXPECT_STREQ(thread_name, "alpha");
}

TEST(BaseWorkerTest, EmptyTasksAreRefused) {
  testing::LogCapture capture;
  auto worker = makeWorker("empty");
  EXPECT_EQ(worker->asyncCall(QOVIX_FROM_HERE, nullptr), kWorkerEmptyTask);
  EXPECT_EQ(worker->asyncCallOrRun(QOVIX_FROM_HERE, nullptr), kWorkerEmptyTask);
  EXPECT_EQ(worker->syncCall(QOVIX_FROM_HERE, nullptr).status, SyncCallStatus::kEmptyTask);
  worker.reset();
  EXPECT_EQ(capture.count("[BW]: failed to post async task since the task is empty"), 2);
  EXPECT_EQ(capture.count("[BW]: failed to send sync task since the task is empty"), 1);
}

TEST(BaseWorkerTest, StopRunsQueuedTasksAndRefusesLaterPosts) {
  testing::LogCapture capture;
  auto worker = makeWorker("stopping");
  OneShotEvent started, release;
  std::atomic<int> ran{0};
  worker->asyncCall(QOVIX_FROM_HERE, [&] {
    started.set();
    release.wait(-1);
    ++ran;
  });
  for (int i = 0; i < 10; ++i) worker->asyncCall(QOVIX_FROM_HERE, [&] { ++ran; });
  ASSERT_EQ(started.wait(-1), 0);
  std::thread stopper([&] { worker->stop(); });
  spinUntil([&] { return !worker->isValid(); });
  EXPECT_EQ(worker->asyncCall(QOVIX_FROM_HERE, [&] { ran += 100; }), kWorkerNotValid);
  EXPECT_EQ(worker->syncCall(QOVIX_FROM_HERE, [] { return 0; }).status,
            SyncCallStatus::kNotRunning);
  release.set();
  stopper.join();
  EXPECT_EQ(ran.load(), 11);
  QueueStatistics statistics;
  EXPECT_FALSE(worker->getQueueStatistics(&statistics));
  worker->stop();
  EXPECT_EQ(capture.count("[BW]: exit from stop since async queue is nullptr"), 1);
  EXPECT_EQ(capture.count("[BW]: failed to post async task since not valid"), 1);
  EXPECT_EQ(capture.count("[BW]: failed to send sync task since not valid"), 1);
}

TEST(BaseWorkerTest, StopFromItsOwnTaskLetsThatTaskAndTheQueuedOnesFinish) {
  auto worker = makeWorker("selfstop");
  OneShotEvent gate, tail;
  std::atomic<bool> continued{false};
  std::atomic<int> refused{0};
  worker->asyncCall(QOVIX_FROM_HERE, [&] { gate.wait(-1); });
  worker->asyncCall(QOVIX_FROM_HERE, [&] {
    worker->stop();
    continued = true;
    refused = worker->asyncCall(QOVIX_FROM_HERE, [] {});
  });
  worker->asyncCall(QOVIX_FROM_HERE, [&] { tail.set(); });
  gate.set();
  ASSERT_EQ(tail.wait(-1), 0);
  EXPECT_TRUE(continued.load());
  EXPECT_EQ(refused.load(), kWorkerNotValid);
  worker.reset();  // joins the thread, whose loop has ended
}

TEST(BaseWorkerTest, WorkerReleasedByItsOwnTaskTearsDownSafely) {
  auto worker = makeWorker("selfdestruct");
  BaseWorker* raw = worker.get();
  OneShotEvent gate, tail, exited;
  raw->asyncCall(QOVIX_FROM_HERE, [&] {
    signalAtThreadExit(&exited);
    gate.wait(-1);
  });
  raw->asyncCall(QOVIX_FROM_HERE, [holder = std::move(worker)]() mutable { holder.reset(); });
  raw->asyncCall(QOVIX_FROM_HERE, [&] { tail.set(); });
  gate.set();
  EXPECT_EQ(tail.wait(-1), 0) << "tasks queued behind the release still run";
  EXPECT_EQ(exited.wait(-1), 0) << "the thread ends on its own";
}

TEST(BaseWorkerTest, SyncCallFromItsOwnThreadRunsInlineWithoutHistory) {
  auto worker = makeWorker("inline");
  int result = 0;
  size_t before = 0, after = 0;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    before = worker->recentTasks().size();
    result = worker->syncCall(QOVIX_FROM_HERE, [] { return 9; }).value;
    after = worker->recentTasks().size();
    return 0;
  });
  EXPECT_EQ(result, 9);
  EXPECT_EQ(before, after);
  EXPECT_EQ(worker->syncCall(QOVIX_FROM_HERE, [] { return 4; }).value, 4);
  EXPECT_EQ(worker->recentTasks().size(), 2u);
}

TEST(BaseWorkerTest, AsyncCallOrRunRunsAtOnceOnlyOnItsOwnThread) {
  auto worker = makeWorker("orrun");
  bool ran_inline = false;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    bool ran = false;
    worker->asyncCallOrRun(QOVIX_FROM_HERE, [&] { ran = true; });
    ran_inline = ran;
    return 0;
  });
  EXPECT_TRUE(ran_inline);
  OneShotEvent ran;
  EXPECT_EQ(worker->asyncCallOrRun(QOVIX_FROM_HERE, [&] { ran.set(); }), kWorkerOk);
  EXPECT_EQ(ran.wait(-1), 0);
}

TEST(BaseWorkerTest, FlushTasks) {
  auto worker = makeWorker("flush");
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) worker->asyncCall(QOVIX_FROM_HERE, [&] { ++ran; });
  EXPECT_EQ(worker->flushTasks(QOVIX_FROM_HERE), 0);
  EXPECT_EQ(ran.load(), 20);
  // On the worker's own thread a flush returns at once; queued tasks are not waited for.
  std::atomic<bool> later{false};
  bool later_at_flush = true;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    worker->asyncCall(QOVIX_FROM_HERE, [&] { later = true; });
    EXPECT_EQ(worker->flushTasks(QOVIX_FROM_HERE), 0);
    later_at_flush = later.load();
    return 0;
  });
  EXPECT_FALSE(later_at_flush);
  worker->flushTasks(QOVIX_FROM_HERE);
  EXPECT_TRUE(later.load());
}

TEST(BaseWorkerTest, SyncCallOnAStoppedWorkerIsRefusedFromAnyThread) {
  auto target = makeWorker("stopped");
  auto caller = makeWorker("caller");
  target->stop();
  EXPECT_EQ(target->syncCall(QOVIX_FROM_HERE, [] { return 1; }).status,
            SyncCallStatus::kNotRunning);
  SyncCallResult nested;
  EXPECT_TRUE(caller
                  ->syncCall(QOVIX_FROM_HERE,
                             [&] {
                               nested = target->syncCall(QOVIX_FROM_HERE, [] { return 1; });
                               return 0;
                             })
                  .ran());
  EXPECT_EQ(nested.status, SyncCallStatus::kNotRunning);
  EXPECT_EQ(nested.value, 0) << "the task's 1 never came back";
  EXPECT_EQ(target->createTimer([] {}, 10, true), nullptr);
}

TEST(BaseWorkerTest, TwoWorkersCallingEachOtherComplete) {
  testing::LogCapture capture;
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  pthread_t innermost = 0;
  int result = ranValue(a->syncCall(QOVIX_FROM_HERE, [&] {
    return 100 + ranValue(b->syncCall(QOVIX_FROM_HERE, [&] {
             return 10 + ranValue(a->syncCall(QOVIX_FROM_HERE, [&] {
                      innermost = pthread_self();
                      return 3;
                    }));
           }));
  }));
  EXPECT_EQ(result, 113);
  EXPECT_TRUE(pthread_equal(innermost, a->threadHandle())) << "run by A from inside its wait";
  a.reset();
  b.reset();
  EXPECT_EQ(capture.count("FAILED"), 0);
}

TEST(BaseWorkerTest, ThreeWorkerCycleCompletes) {
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  auto c = makeWorker("C");
  int result = ranValue(a->syncCall(QOVIX_FROM_HERE, [&] {
    return ranValue(b->syncCall(QOVIX_FROM_HERE, [&] {
      return ranValue(c->syncCall(QOVIX_FROM_HERE, [&] {
        // C calls A, which waits on B, which waits on C.
        return ranValue(a->syncCall(QOVIX_FROM_HERE, [&] {
          return ranValue(b->syncCall(QOVIX_FROM_HERE, [] { return 5; })) + 1;
        }));
      }));
    }));
  }));
  EXPECT_EQ(result, 6);
}

TEST(BaseWorkerTest, CallChainAndWaitGraph) {
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  auto c = makeWorker("C");
  std::vector<Location> chain;
  bool b_waited_on_by_a = false, a_waited_on_by_b = true, self = true;
  a->syncCall(QOVIX_FROM_HERE, [&] {
    return ranValue(b->syncCall(Location("a_to_b.cc", 1), [&] {
      b_waited_on_by_a = isWaitingOn(b.get(), a->threadHandle());
      a_waited_on_by_b = isWaitingOn(a.get(), b->threadHandle());
      self = isWaitingOn(b.get(), b->threadHandle());
      return ranValue(c->syncCall(Location("b_to_c.cc", 2), [&] {
        chain = callChain(c.get());
        return 0;
      }));
    }));
  });
  EXPECT_TRUE(b_waited_on_by_a);
  EXPECT_FALSE(a_waited_on_by_b);
  EXPECT_FALSE(self);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_STREQ(chain[0].file(), "b_to_c.cc");
  EXPECT_STREQ(chain[0].threadName(), "B");
  EXPECT_STREQ(chain[1].file(), "a_to_b.cc");
  EXPECT_TRUE(callChain(a.get()).empty());
}

// What a call's task holds ends with the call, on the target's thread,
// before the caller goes on: from a worker and from a plain thread, with a
// time limit and without.
TEST(BaseWorkerTest, ATasksCapturesEndOnTheTargetBeforeTheCallReturns) {
  auto target = makeWorker("target");
  auto caller = makeWorker("caller");
  struct Token {
    std::atomic<pthread_t>* endedOn;
    ~Token() { endedOn->store(pthread_self()); }
  };
  auto call = [&](int timeout_ms) {
    std::atomic<pthread_t> ended_on{0};
    auto token = std::make_shared<Token>(Token{&ended_on});
    int value = ranValue(target->syncCall(
        QOVIX_FROM_HERE, [token = std::move(token)] { return token ? 1 : 0; }, timeout_ms));
    EXPECT_EQ(value, 1);
    return ended_on.load();
  };
  for (int i = 0; i < 200; ++i) {
    for (int timeout_ms : {-1, 60000}) {
      pthread_t from_worker = 0;
      caller->syncCall(QOVIX_FROM_HERE, [&] {
        from_worker = call(timeout_ms);
        return 0;
      });
      ASSERT_TRUE(pthread_equal(from_worker, target->threadHandle())) << i;
      ASSERT_TRUE(pthread_equal(call(timeout_ms), target->threadHandle())) << i;
    }
  }
}

// Two workers that call each other at the same moment: each registers its
// call on the other before it asks whether the other waits on it, so at
// least one sees the other's call and hands its own over; neither may miss
// both, which would leave the two waiting on each other for ever.
TEST(BaseWorkerTest, WorkersCallingEachOtherAtOnceNeverDeadlock) {
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  for (int round = 0; round < 2000; ++round) {
    std::atomic<int> ready{0};
    OneShotEvent a_done, b_done;
    int a_got = 0, b_got = 0;
    auto call = [&](BaseWorker* other, int* got, OneShotEvent* done) {
      ++ready;
      spinUntil([&] { return ready.load() == 2; });
      *got = other->syncCall(QOVIX_FROM_HERE, [] { return 1; }).value;
      done->set();
    };
    a->asyncCall(QOVIX_FROM_HERE, [&] { call(b.get(), &a_got, &a_done); });
    b->asyncCall(QOVIX_FROM_HERE, [&] { call(a.get(), &b_got, &b_done); });
    ASSERT_EQ(a_done.wait(20000), 0) << "round " << round;
    ASSERT_EQ(b_done.wait(20000), 0) << "round " << round;
    EXPECT_EQ(a_got + b_got, 2);
  }
}

// A worker's calls outside any other call's wait share one completion bit:
// a call whose answer came before its caller fell asleep must not leave the
// signal for the next call, which would then end before its task ran.
TEST(BaseWorkerTest, ACallAnsweredAtOnceLeavesNoSignalForTheNext) {
  auto caller = makeWorker("caller");
  auto target = makeWorker("target");
  OneShotEvent never;
  caller->syncCall(QOVIX_FROM_HERE, [&] {
    for (int i = 0; i < 50; ++i) {
      // Answered within the caller's first look, most often.
      EXPECT_EQ(ranValue(target->syncCall(QOVIX_FROM_HERE, [] { return 1; })), 1) << i;
      // Outlasts that look: the caller waits for the signal.
      SyncCallResult slow = target->syncCall(QOVIX_FROM_HERE, [&] {
        never.wait(3);
        return 2;
      });
      EXPECT_EQ(slow.status, SyncCallStatus::kRan) << i;
      EXPECT_EQ(slow.value, 2) << i;
    }
    return 0;
  });
}

// A caller asleep on its worker's kept completion bit always wakes: the
// task publishes the result before it signals, and the caller may have
// seen the result (and gone on to its next call) before that signal. Tasks
// of random length put the caller to sleep at every point of the hand-off.
// A lost wake-up leaves the caller asleep with its task long finished: the
// watchdog then fails the test (aborting, as the caller would never return).
TEST(BaseWorkerTest, ACallerAsleepOnItsKeptCompletionBitAlwaysWakes) {
  auto caller = makeWorker("caller");
  auto target = makeWorker("target");
  std::mt19937 random(12345);
  std::vector<int> lengths_us(3000);
  for (int& us : lengths_us) us = static_cast<int>(random() % 60);
  std::atomic<int> tasks_ended{0};
  std::atomic<int> calls_returned{0};
  OneShotEvent over;
  std::thread watchdog([&] {
    int seen = -1;
    auto since = std::chrono::steady_clock::now();
    while (over.wait(100) != 0) {
      const int returned = calls_returned.load();
      if (returned != seen) {
        seen = returned;
        since = std::chrono::steady_clock::now();
      } else if (tasks_ended.load() > returned && msSince(since) > 20000) {
        ADD_FAILURE() << "call " << returned << " ended on the target but its caller sleeps on";
        std::abort();
      }
    }
  });
  caller->syncCall(QOVIX_FROM_HERE, [&] {
    for (size_t i = 0; i < lengths_us.size(); ++i) {
      const int us = lengths_us[i];
      auto task = [us, &tasks_ended] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        while (std::chrono::steady_clock::now() < end) {
        }
        ++tasks_ended;
        return us + 1;
      };
      // Without a limit and with one (whose call state is shared, not in
      // the caller's frame).
      SyncCallResult call = target->syncCall(QOVIX_FROM_HERE, task, i % 2 == 0 ? -1 : 60000);
      ++calls_returned;
      EXPECT_EQ(call.status, SyncCallStatus::kRan) << i;
      EXPECT_EQ(call.value, us + 1) << i;
      if (!call.ran()) break;
    }
    return 0;
  });
  over.set();
  watchdog.join();
}

// The wait graph's readers keep what they copied of a call after the call
// has ended and its caller has gone on (a waiting caller keeps the call in
// its own frame): under AddressSanitizer a copy that still pointed there
// would read a frame that has returned.
TEST(BaseWorkerTest, WaitGraphCopiesOutliveTheCallsTheyDescribe) {
  auto caller = makeWorker("graph caller");
  auto target = makeWorker("graph target");
  std::atomic<int> ended{0};
  std::atomic<int> seen{0};
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (seen.load() < 50 && reading.load()) {
      const int before = ended.load();
      auto pending = target->syncCalls().pendingCopy();
      std::vector<Location> chain = callChain(target.get());
      if (pending.empty()) continue;
      // The call seen ends and its caller makes the next one in a new frame.
      spinUntil([&] { return ended.load() > before + 1 || !reading.load(); });
      EXPECT_STREQ(pending[0]->location.file(), "graph_call.cc");
      EXPECT_EQ(pending[0]->caller, caller.get());
      EXPECT_EQ(pending[0]->callerRef->name(), "graph caller");
      for (const Location& at : chain) EXPECT_STREQ(at.file(), "graph_call.cc");
      ++seen;
    }
  });
  caller->syncCall(QOVIX_FROM_HERE, [&] {
    for (int i = 0; i < 200000 && seen.load() < 50; ++i) {
      ranValue(target->syncCall(Location("graph_call.cc", 1), [] { return 0; }));
      ++ended;
    }
    return 0;
  });
  reading.store(false);
  reader.join();
  EXPECT_EQ(seen.load(), 50);
}

TEST(BaseWorkerTest, LimitedSyncCallTimesOutAndTheTaskRunsLater) {
  auto worker = makeWorker("busy");
  OneShotEvent gate, late;
  worker->asyncCall(QOVIX_FROM_HERE, [&] { gate.wait(-1); });
  auto start = std::chrono::steady_clock::now();
  SyncCallResult call = worker->syncCall(
      QOVIX_FROM_HERE,
      [&] {
        late.set();
        return 1;
      },
      100);
  EXPECT_EQ(call.status, SyncCallStatus::kTimedOut);
  EXPECT_EQ(call.value, 0) << "the late task's 1 does not reach the caller";
  EXPECT_GE(msSince(start), 99);
  gate.set();
  EXPECT_EQ(late.wait(-1), 0);
}

// A worker whose call timed out makes a new call that takes the same
// completion bit; the first call's late task must not complete the second.
TEST(BaseWorkerTest, LateTaskOfATimedOutCallDoesNotReachTheCaller) {
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  auto c = makeWorker("C");
  OneShotEvent gate, late_done;
  SyncCallResult first, second;
  a->syncCall(QOVIX_FROM_HERE, [&] {
    first = b->syncCall(
        QOVIX_FROM_HERE,
        [&] {
          gate.wait(-1);
          return 7;
        },
        30);
    // B's late completion finishes while this call is still waiting.
    b->asyncCall(QOVIX_FROM_HERE, [&] { late_done.set(); });
    second = c->syncCall(QOVIX_FROM_HERE, [&] {
      gate.set();
      late_done.wait(-1);
      return 42;
    });
    return 0;
  });
  EXPECT_EQ(first.status, SyncCallStatus::kTimedOut);
  EXPECT_TRUE(second.ran());
  EXPECT_EQ(second.value, 42);
}

// A's call to B timed out but is still registered on B. When B then calls A,
// it hands the call to A as if A were waiting; A, no longer waiting, must
// still run it.
TEST(BaseWorkerTest, CallHandedToAWorkerThatStoppedWaitingStillRuns) {
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  OneShotEvent gate, b_started;
  std::atomic<int> b_got{0};
  OneShotEvent b_done;
  b->asyncCall(QOVIX_FROM_HERE, [&] {
    b_started.set();
    gate.wait(-1);
    b_got = a->syncCall(
                 QOVIX_FROM_HERE, [] { return 5; }, 10000)
                .value;
    b_done.set();
  });
  ASSERT_EQ(b_started.wait(-1), 0);
  SyncCallResult timed_out;
  a->syncCall(QOVIX_FROM_HERE, [&] {
    timed_out = b->syncCall(
        QOVIX_FROM_HERE, [] { return 1; }, 20);
    return 0;
  });
  EXPECT_EQ(timed_out.status, SyncCallStatus::kTimedOut);
  gate.set();
  ASSERT_EQ(b_done.wait(-1), 0);
  EXPECT_EQ(b_got.load(), 5);
}

TEST(BaseWorkerTest, UnlimitedWaitLogsOnceWithTheTargetsHistoryAndGoesOn) {
  testing::LogCapture capture;
  setSyncWaitLogSliceMs(20);
  auto target = makeWorker("slow");
  auto caller = makeWorker("waiter");
  auto slow = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a task that takes long
    return 8;
  };
  EXPECT_EQ(target->syncCall(QOVIX_FROM_HERE, slow).value, 8);
  OneShotEvent done;
  int from_worker = 0;
  caller->asyncCall(QOVIX_FROM_HERE, [&] {
    from_worker = target->syncCall(QOVIX_FROM_HERE, slow).value;
    done.set();
  });
  ASSERT_EQ(done.wait(-1), 0);
  EXPECT_EQ(from_worker, 8);
  setSyncWaitLogSliceMs(15000);
  target.reset();
  caller.reset();
  EXPECT_EQ(capture.count("but FAILED (loc: "), 2) << capture.text();
  EXPECT_EQ(capture.count("[BW]: ===== ExternalThread ("), 1);
  EXPECT_EQ(capture.count("[BW]: ===== waiter ("), 1);
  EXPECT_EQ(capture.count(") wait slow ("), 2);
  EXPECT_EQ(
      capture.count(
          "===== target thread's task history =====\n[ExternalThread] sek_sdk/src/utils/thread/"
          "base_worker_test.cc ("),
      2);
}

TEST(BaseWorkerTest, StoppingAWorkerThatCallsBackIntoTheStopperCompletes) {
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  OneShotEvent b_started;
  std::atomic<int> callback{0};
  b->asyncCall(QOVIX_FROM_HERE, [&] {
    b_started.set();
    callback = a->syncCall(QOVIX_FROM_HERE, [] { return 77; }).value;
  });
  ASSERT_EQ(b_started.wait(-1), 0);
  EXPECT_EQ(a->syncCall(QOVIX_FROM_HERE,
                        [&] {
                          b->stop();
                          return 1;
                        })
                .value,
            1);
  EXPECT_EQ(callback.load(), 77);
}

TEST(BaseWorkerTest, CancelDropsQueuedTasksAndReleasesQueuedSyncCallers) {
  testing::LogCapture capture;
  auto worker = makeWorker("cancel");
  auto other = makeWorker("other");
  OneShotEvent started, gate, sync_done;
  std::atomic<int> ran{0};
  std::atomic<bool> body_ran{false};
  SyncCallResult sync_result{SyncCallStatus::kRan, -99};  // read after sync_done
  worker->asyncCall(QOVIX_FROM_HERE, [&] {
    started.set();
    gate.wait(-1);
  });
  ASSERT_EQ(started.wait(-1), 0);
  for (int i = 0; i < 10; ++i) worker->asyncCall(QOVIX_FROM_HERE, [&] { ++ran; });
  other->asyncCall(QOVIX_FROM_HERE, [&] {
    sync_result = worker->syncCall(QOVIX_FROM_HERE, [&] {
      body_ran = true;
      return 5;
    });
    sync_done.set();
  });
  spinUntil([&] { return worker->queue()->size() == 11; });
  std::thread canceller([&] { worker->cancelPendingTasks(); });
  spinUntil([&] { return worker->queue()->size() == 0; });
  gate.set();
  canceller.join();
  ASSERT_EQ(sync_done.wait(-1), 0);
  EXPECT_EQ(sync_result.status, SyncCallStatus::kCancelled);
  EXPECT_EQ(sync_result.value, 0);
  EXPECT_EQ(sync_result.statusCode(), kWorkerOk) << "answers as a call that did nothing";
  EXPECT_FALSE(body_ran.load());
  EXPECT_EQ(ran.load(), 0);
  worker.reset();
  other.reset();
  EXPECT_EQ(capture.count("[EAQ]: DROP 11 task(s) in do_clear() (cancel)"), 1);
}

TEST(BaseWorkerTest, WaitingForAnIdleWorkerReturnsAtOnce) {
  testing::LogCapture capture;
  auto worker = makeWorker("idle");
  worker->waitInflightTasks("idle");
  std::thread([&] { worker->waitInflightTasks("idle"); }).join();
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    worker->waitInflightTasks("self");  // its own running task is not waited for
    return 0;
  });
  worker.reset();
  // A wait that ran out would have said so.
  EXPECT_EQ(capture.count("WAIT_TIMEOUT"), 0);
  EXPECT_EQ(capture.count("POLL_FAILED"), 0);
}

// Shortens the 50 attempts of waitInflightTasks() from 100 ms to 2 ms each,
// so that its 5 s limit is seen without waiting for it.
class ShortInflightWait {
 public:
  ShortInflightWait() { setInflightWaitAttemptMs(2); }
  ~ShortInflightWait() { setInflightWaitAttemptMs(100); }
};

constexpr char kWaitTimeout[] =
    "[BW]: WAIT_TIMEOUT: failed to wait target inflight task(s) to finish running in ";
constexpr char kPollFailed[] =
    "[BW]: POLL_FAILED: unable to wait self inflight task(s) to finish running in ";

// A task that outlasts the wait (6 s against 5 s, scaled down): the waiter,
// a plain thread or another worker, gives up with the time-out log.
TEST(BaseWorkerTest, WaitForATaskThatOutlastsTheLimitLogsTheTimeOut) {
  testing::LogCapture capture;
  ShortInflightWait short_wait;
  auto worker = makeWorker("long");
  auto waiter = makeWorker("waiter");
  OneShotEvent started, release;
  worker->asyncCall(QOVIX_FROM_HERE, [&] {
    started.set();
    release.wait(-1);
  });
  ASSERT_EQ(started.wait(-1), 0);
  worker->cancelPendingTasks();
  waiter->syncCall(QOVIX_FROM_HERE, [&] {
    worker->waitInflightTasks("fromWorker");
    return 0;
  });
  release.set();
  // The task has ended before the stop, whose own 100 ms wait (2 ms
  // attempts) a loaded machine could outlast between the release and the
  // task's end.
  worker->flushTasks(QOVIX_FROM_HERE);
  worker.reset();
  waiter.reset();
  EXPECT_EQ(capture.count(kWaitTimeout), 2) << capture.text();
  EXPECT_EQ(capture.count(" seconds in cancel()"), 1);
  EXPECT_EQ(capture.count(" seconds in fromWorker()"), 1);
  EXPECT_EQ(capture.count("POLL_FAILED"), 0);
}

// A worker serving B's synchronous call waits for B's tasks: B waits on it,
// and nothing it could run here would free B.
TEST(BaseWorkerTest, WaitForAWorkerThatWaitsOnTheWaiterLogsThePollFailure) {
  testing::LogCapture capture;
  ShortInflightWait short_wait;
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  int result = ranValue(b->syncCall(QOVIX_FROM_HERE, [&] {
    return ranValue(a->syncCall(QOVIX_FROM_HERE, [&] {
      b->waitInflightTasks("poll");
      return 3;
    }));
  }));
  EXPECT_EQ(result, 3);
  a.reset();
  b.reset();
  EXPECT_EQ(capture.count(kPollFailed), 1) << capture.text();
  EXPECT_EQ(capture.count(" seconds in poll()"), 1);
  EXPECT_EQ(capture.count("WAIT_TIMEOUT"), 0);
}

// Each call a worker waits on holds one of its 64 event bits, one of which
// is its request event: A and B calling each other ever deeper (each call
// handed to the other from inside its wait) reach 63 outstanding calls on A,
// and A's 64th is refused while every other call completes.
TEST(BaseWorkerTest, AWorkerWaitsOnAtMost63CallsAtOnce) {
  testing::LogCapture capture;
  auto a = makeWorker("A");
  auto b = makeWorker("B");
  int refused_at = 0;  // written on A's thread, read after the calls
  std::function<int(int)> from_a;
  from_a = [&](int depth) {
    // On A: its call number `depth` to B; B's task calls back into A.
    SyncCallResult result = b->syncCall(QOVIX_FROM_HERE, [&, depth] {
      return a->syncCall(QOVIX_FROM_HERE, [&, depth] { return from_a(depth + 1); }).value;
    });
    if (result.ran()) return result.value;
    EXPECT_EQ(result.status, SyncCallStatus::kTimedOut);
    if (refused_at == 0) refused_at = depth;
    return depth;
  };
  EXPECT_EQ(a->syncCall(QOVIX_FROM_HERE, [&] { return from_a(1); }).value, 64);
  EXPECT_EQ(refused_at, 64);
  a.reset();
  b.reset();
  EXPECT_EQ(capture.count("[BW]: A has too many synchronous calls outstanding, call to B refused"),
            1);
  EXPECT_EQ(capture.count("but FAILED"), 0);
}

// A call's status tells a call that ran from one that did not, whatever the
// task answered: every way a call ends, and a task answering the numbers the
// worker used to answer with.
TEST(BaseWorkerTest, SyncCallKeepsTheTasksResultApartFromItsOwn) {
  auto worker = makeWorker("apart");
  auto caller = makeWorker("caller");
  // From a plain thread, from another worker and from the worker itself, a
  // task answering a worker code is still a call that ran.
  for (int answer : {kWorkerTimedOut, kWorkerNotValid, kWorkerEmptyTask, 7}) {
    SyncCallResult from_thread = worker->syncCall(
        QOVIX_FROM_HERE, [answer] { return answer; }, 1000);
    SyncCallResult from_worker, inline_call;
    caller->syncCall(QOVIX_FROM_HERE, [&] {
      from_worker = worker->syncCall(QOVIX_FROM_HERE, [answer] { return answer; });
      return 0;
    });
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      inline_call = worker->syncCall(QOVIX_FROM_HERE, [answer] { return answer; });
      return 0;
    });
    for (const SyncCallResult& call : {from_thread, from_worker, inline_call}) {
      EXPECT_EQ(call.status, SyncCallStatus::kRan) << answer;
      EXPECT_EQ(call.value, answer);
      EXPECT_EQ(call.valueOr(99), answer);
    }
  }
  // The calls that did not run: no value, and the fallback in its place.
  OneShotEvent gate;
  worker->asyncCall(QOVIX_FROM_HERE, [&] { gate.wait(-1); });
  struct Case {
    const char* name;
    SyncCallResult call;
    SyncCallStatus status;
    int code;
  };
  std::vector<Case> cases;
  cases.push_back({"timed out",
                   worker->syncCall(
                       QOVIX_FROM_HERE, [] { return 5; }, 20),
                   SyncCallStatus::kTimedOut, kWorkerTimedOut});
  SyncCallResult timed_out_from_worker;
  caller->syncCall(QOVIX_FROM_HERE, [&] {
    timed_out_from_worker = worker->syncCall(
        QOVIX_FROM_HERE, [] { return 5; }, 20);
    return 0;
  });
  cases.push_back({"timed out from a worker", timed_out_from_worker, SyncCallStatus::kTimedOut,
                   kWorkerTimedOut});
  gate.set();
  cases.push_back({"empty task", worker->syncCall(QOVIX_FROM_HERE, nullptr),
                   SyncCallStatus::kEmptyTask, kWorkerEmptyTask});
  worker->stop();
  cases.push_back({"stopped", worker->syncCall(QOVIX_FROM_HERE, [] { return 5; }),
                   SyncCallStatus::kNotRunning, kWorkerNotValid});
  SyncCallResult stopped_from_worker;
  caller->syncCall(QOVIX_FROM_HERE, [&] {
    stopped_from_worker = worker->syncCall(QOVIX_FROM_HERE, [] { return 5; });
    return 0;
  });
  cases.push_back({"stopped, from a worker", stopped_from_worker, SyncCallStatus::kNotRunning,
                   kWorkerNotValid});
  for (const Case& c : cases) {
    EXPECT_EQ(c.call.status, c.status) << c.name;
    EXPECT_FALSE(c.call.ran()) << c.name;
    EXPECT_EQ(c.call.value, 0) << c.name;
    EXPECT_EQ(c.call.valueOr(99), 99) << c.name;
    EXPECT_EQ(c.call.statusCode(), c.code) << c.name;
  }
}

TEST(BaseWorkerTest, RecentTasksFollowThePosts) {
  auto worker = makeWorker("history");
  for (int line = 1; line <= 6; ++line) worker->asyncCall(Location("posts.cc", line), [] {});
  worker->flushTasks(Location("flush.cc", 99));
  auto recent = worker->recentTasks();
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent[0].line(), 3);
  EXPECT_EQ(recent[4].line(), 99);
  EXPECT_FALSE(worker->slowestByExecuteTime().empty());
  QueueStatistics statistics;
  ASSERT_TRUE(worker->getQueueStatistics(&statistics));
  EXPECT_EQ(statistics.pickedTasks, 7u);
}

TEST(BaseWorkerTest, ManyThreadsCallingOneWorker) {
  auto worker = makeWorker("shared");
  int counter = 0;  // touched only on the worker's thread
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(
            worker
                ->syncCall(QOVIX_FROM_HERE, [&, t, i] { return ++counter > 0 ? t * 1000 + i : -1; })
                .value,
            t * 1000 + i);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(worker->syncCall(QOVIX_FROM_HERE, [&] { return counter; }).value, 800);
}

// A plain thread's call spins a little for its answer before it sleeps; on
// a worker whose tasks take milliseconds those spins stop, so the caller's
// processor time stays a small part of its wait (a spin without bound or
// score would spend all of it).
TEST(BaseWorkerTest, ThreadWaitingOnASlowWorkerSleepsRatherThanSpins) {
  auto worker = makeWorker("slow");
  OneShotEvent never;  // the task's 2 ms wait ends by its time-out
  auto cpu_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  };
  constexpr int kCalls = 20;
  const double cpu_start = cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(ranValue(worker->syncCall(QOVIX_FROM_HERE,
                                        [&never, i] {
                                          never.wait(2);
                                          return i;
                                        })),
              i);
  }
  const double cpu = cpu_ms() - cpu_start;
  const int64_t wall = msSince(start);
  ASSERT_GE(wall, 2 * kCalls);
  EXPECT_LT(cpu, wall / 4.0) << "the caller spun " << cpu << " ms of a " << wall << " ms wait";
}

// --- waiting posts ---------------------------------------------------------

TEST(BaseWorkerQueueTest, WaitingPostGetsItsReply) {
  auto worker = makeWorker("replier");
  BaseWorkerQueue* queue = worker->queue();
  int reply = -5;
  EXPECT_EQ(queue->postWait([queue] { queue->complete(42); }, &reply, -1), 0);
  EXPECT_EQ(reply, 42);
  OneShotEvent ran;
  EXPECT_EQ(queue->postWait([&] { ran.set(); }, &reply, 0), 0) << "a time-out of 0 only posts";
  EXPECT_EQ(ran.wait(-1), 0);
}

TEST(BaseWorkerQueueTest, LateReplyGoesToTheCallerThatGaveUp) {
  auto worker = makeWorker("replier");
  BaseWorkerQueue* queue = worker->queue();
  OneShotEvent gate;
  int first = 0, second = 0;
  EXPECT_EQ(queue->postWait(
                [queue, &gate] {
                  gate.wait(-1);
                  queue->complete(1);
                },
                &first, 30),
            kWorkerReplyTimedOut);
  std::thread next(
      [&] { EXPECT_EQ(queue->postWait([queue] { queue->complete(2); }, &second, -1), 0); });
  gate.set();
  next.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);
}

TEST(BaseWorkerQueueTest, BusyPostLockGivesUpInStepsOf100Ms) {
  auto worker = makeWorker("replier");
  BaseWorkerQueue* queue = worker->queue();
  OneShotEvent entered, gate;
  std::thread holder([&] {
    queue->postWait(
        [&, queue] {
          entered.set();
          gate.wait(-1);
          queue->complete(0);
        },
        nullptr, -1);
  });
  ASSERT_EQ(entered.wait(-1), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(queue->postWait([] {}, nullptr, 250), kWorkerReplyTimedOut);
  int64_t waited = msSince(start);
  EXPECT_GE(waited, 195);
  EXPECT_LT(waited, 1000);
  gate.set();
  holder.join();
}

TEST(BaseWorkerQueueTest, CloseReleasesWaitersWithoutReply) {
  auto worker = makeWorker("replier");
  BaseWorkerQueue* queue = worker->queue();
  OneShotEvent ran;
  int result = 0;
  std::thread waiter([&] { result = queue->postWait([&] { ran.set(); }, nullptr, -1); });
  ASSERT_EQ(ran.wait(-1), 0);
  worker->stop();
  waiter.join();
  EXPECT_EQ(result, -1);
}

// --- timers ----------------------------------------------------------------

TEST(WorkerTimerTest, RepeatingTimerFiresOnTheWorkersThread) {
  auto worker = makeWorker("timers");
  std::atomic<int> fires{0};
  std::atomic<bool> on_worker{true};
  OneShotEvent three;
  std::unique_ptr<IoTimer> timer(worker->createTimer(
      [&] {
        if (!pthread_equal(pthread_self(), worker->threadHandle())) on_worker = false;
        if (++fires == 3) three.set();
      },
      2, true));
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(three.wait(-1), 0);
  EXPECT_TRUE(on_worker.load());
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    timer.reset();
    return 0;
  });
}

TEST(WorkerTimerTest, OneShotTimerFiresOncePerStart) {
  auto worker = makeWorker("timers");
  std::atomic<int> shots{0};
  std::atomic<int> ticks{0};
  OneShotEvent shot;
  std::unique_ptr<IoTimer> one_shot(worker->createTimer(
      [&] {
        ++shots;
        shot.set();
      },
      1, false));
  ASSERT_NE(one_shot, nullptr);
  AutoResetEvent tick;
  std::unique_ptr<IoTimer> ticker(worker->createTimer(
      [&] {
        ++ticks;
        tick.set();
      },
      2, true));
  auto waitTicks = [&](int n) {
    for (int i = 0; i < n; ++i) tick.wait(-1);
  };
  waitTicks(5);
  EXPECT_EQ(shots.load(), 0) << "not armed by createTimer";
  worker->syncCall(QOVIX_FROM_HERE, [&] { return one_shot->start(1); });
  ASSERT_EQ(shot.wait(-1), 0);
  waitTicks(5);
  EXPECT_EQ(shots.load(), 1);
  shot.reset();
  worker->syncCall(QOVIX_FROM_HERE, [&] { return one_shot->start(1); });
  ASSERT_EQ(shot.wait(-1), 0);
  waitTicks(3);
  EXPECT_EQ(shots.load(), 2);
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    one_shot.reset();
    ticker.reset();
    return 0;
  });
}

// A repeating timer made at the end of a long task keeps its period from when
// it is made, not from when the worker last woke up: the second tick is not
// early.
TEST(WorkerTimerTest, TimerMadeLateInATaskKeepsItsPeriodFromCreation) {
  auto worker = makeWorker("timers");
  using Clock = std::chrono::steady_clock;
  Clock::time_point made_at;
  Clock::time_point second_at;
  int fires = 0;  // worker thread only
  OneShotEvent second;
  std::unique_ptr<IoTimer> timer;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a long task
    made_at = Clock::now();
    timer = worker->createTimer(
        [&] {
          if (++fires != 2) return;
          second_at = Clock::now();
          second.set();
        },
        50, true);
    return 0;
  });
  ASSERT_EQ(second.wait(-1), 0);
  // One millisecond of slack for the loop's millisecond rounding.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(second_at - made_at).count(), 99);
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    timer.reset();
    return 0;
  });
}

// A task that posts its follower before it ends keeps the worker's queue
// from ever running empty; the worker's timers and sockets must not starve:
// the queue hands the loop back now and then.
TEST(WorkerTimerTest, TimersFireWhileTasksKeepTheQueueBusy) {
  auto worker = makeWorker("busy");
  std::atomic<bool> stop{false};
  std::atomic<int64_t> chained{0};
  std::function<void()> link = [&] {
    ++chained;
    if (!stop.load()) worker->asyncCall(QOVIX_FROM_HERE, link);
  };
  worker->asyncCall(QOVIX_FROM_HERE, link);
  OneShotEvent fired;
  std::unique_ptr<IoTimer> timer(worker->createTimer([&] { fired.set(); }, 1, true));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(fired.wait(10000), 0);
  stop = true;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    timer.reset();
    return 0;
  });
  worker->flushTasks(QOVIX_FROM_HERE);
  EXPECT_GT(chained.load(), 0);
}

TEST(WorkerTimerTest, TimersCancelledInsideTheirOwnCallback) {
  auto worker = makeWorker("timers");
  IoTimerPtr deleted_in_callback;
  IoTimerPtr stopped_in_callback;
  std::atomic<int> deleted_fires{0}, stopped_fires{0};
  OneShotEvent deleted, stopped;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    // Made on the worker's own thread: returned at once, before any firing.
    deleted_in_callback = worker->createTimer(
        [&] {
          ++deleted_fires;
          deleted_in_callback.reset();
          deleted.set();
        },
        1, true);
    stopped_in_callback = worker->createTimer(
        [&] {
          ++stopped_fires;
          stopped_in_callback->stop();
          stopped.set();
        },
        1, true);
    return deleted_in_callback != nullptr && stopped_in_callback != nullptr ? 0 : -1;
  });
  ASSERT_EQ(deleted.wait(-1), 0);
  ASSERT_EQ(stopped.wait(-1), 0);
  // A few more rounds of the loop: neither fires again.
  AutoResetEvent tick;
  std::unique_ptr<IoTimer> ticker(worker->createTimer([&] { tick.set(); }, 1, true));
  for (int i = 0; i < 5; ++i) tick.wait(-1);
  EXPECT_EQ(deleted_fires.load(), 1);
  EXPECT_EQ(stopped_fires.load(), 1);
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    stopped_in_callback.reset();
    ticker.reset();
    return 0;
  });
}

}  // namespace
}  // namespace commons
}  // namespace qovix
