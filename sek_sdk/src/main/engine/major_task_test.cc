#include "sek_sdk/src/main/engine/major_task.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/io_engine_factory.h"

namespace qovix {
namespace rtc {
namespace {

using commons::BaseWorker;
using commons::OneShotEvent;

commons::IoEngineFactory* engineFactory() {
  static auto* factory =
      new commons::IoEngineFactory{[] { return new commons::NetworkEngine(false); }};
  return factory;
}

std::shared_ptr<BaseWorker> makeWorker(const char* name) {
  return std::make_shared<BaseWorker>(engineFactory(), name, 1);
}

template <typename Done>
void yieldUntil(Done done) {
  while (!done()) std::this_thread::yield();
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The task's answer reaches every kind of caller: an application thread, the
// worker's own thread (inline: a post would wait on itself), and a worker
// whose call is answered by a task calling back into that worker (the
// runtime's wait graph lets the waiting worker serve it; a plain post and
// wait there would deadlock both).
TEST(RunOnWorkerTest, AnswersApplicationThreadsTheWorkerItselfAndCallsBackAcrossWorkers) {
  auto major = makeWorker("major");
  auto other = makeWorker("other");
  EXPECT_EQ(runOnWorker(major, QOVIX_FROM_HERE, [] { return 41; }), 41);
  EXPECT_EQ(runOnWorker(major, QOVIX_FROM_HERE,
                        [&] {
                          EXPECT_TRUE(major->onOwnThread());
                          return runOnWorker(major, QOVIX_FROM_HERE, [] { return 7; }) + 1;
                        }),
            8);
  const int across = runOnWorker(other, QOVIX_FROM_HERE, [&] {
    return runOnWorker(major, QOVIX_FROM_HERE, [&] {
      // `other` waits on this task, and serves this call meanwhile.
      return runOnWorker(other, QOVIX_FROM_HERE, [&] { return other->onOwnThread() ? 5 : -5; });
    });
  });
  EXPECT_EQ(across, 5);
  // Without a worker the task runs inline.
  EXPECT_EQ(runOnWorker(nullptr, QOVIX_FROM_HERE, [] { return 3; }), 3);
}

// A call whose task is dropped unrun (a cancel of the worker's queue, a
// stopped worker) is released with the refusal instead of waiting for ever,
// and the task never runs afterwards.
TEST(RunOnWorkerTest, DroppedOrRefusedTaskAnswersTheRefusal) {
  auto major = makeWorker("major");
  OneShotEvent started, gate;
  major->asyncCall(QOVIX_FROM_HERE, [&] {
    started.set();
    gate.wait(-1);
  });
  ASSERT_EQ(started.wait(-1), 0);
  std::atomic<bool> body_ran{false};
  std::atomic<int> answer{0};
  std::thread caller([&] {
    answer = runOnWorker(major, QOVIX_FROM_HERE, [&] {
      body_ran = true;
      return 9;
    });
  });
  yieldUntil([&] { return major->queue()->size() == 1; });
  std::thread canceller([&] { major->cancelPendingTasks(); });
  yieldUntil([&] { return major->queue()->size() == 0; });
  gate.set();
  canceller.join();
  caller.join();
  EXPECT_EQ(answer.load(), kMajorTaskRefused);
  EXPECT_EQ(runOnWorker(major, QOVIX_FROM_HERE, [] { return 0; }), 0);
  EXPECT_FALSE(body_ran.load());

  major->stop();
  EXPECT_EQ(runOnWorker(major, QOVIX_FROM_HERE,
                        [&] {
                          body_ran = true;
                          return 9;
                        }),
            kMajorTaskRefused);
  EXPECT_FALSE(body_ran.load());
}

// A task that answers -7 itself is told apart from one that never ran, on
// each road a call takes (an application thread, another worker, inline);
// only the public form folds the two into one int.
TEST(RunOnWorkerTest, TellsATaskThatDidNotRunFromATaskAnsweringNotInitialized) {
  auto major = makeWorker("major");
  auto other = makeWorker("other");
  const auto answersRefusal = [] { return kMajorTaskRefused; };
  const auto fromOther = [&] {
    commons::SyncCallResult result;
    other->syncCall(QOVIX_FROM_HERE, [&] {
      result = callOnWorker(major, QOVIX_FROM_HERE, answersRefusal);
      return 0;
    });
    return result;
  };
  for (const commons::SyncCallResult& call :
       {callOnWorker(major, QOVIX_FROM_HERE, answersRefusal), fromOther(),
        callOnWorker(nullptr, QOVIX_FROM_HERE, answersRefusal)}) {
    EXPECT_TRUE(call.ran());
    EXPECT_EQ(call.value, kMajorTaskRefused);
  }
  major->stop();
  for (const commons::SyncCallResult& call :
       {callOnWorker(major, QOVIX_FROM_HERE, answersRefusal), fromOther()}) {
    EXPECT_FALSE(call.ran());
    EXPECT_EQ(call.valueOr(kMajorTaskRefused), errorResult(kErrNotInitialized));
  }
  EXPECT_EQ(runOnWorker(major, QOVIX_FROM_HERE, [] { return 0; }), kMajorTaskRefused);
}

// An application thread looks for its answer for a bounded stretch before it
// sleeps, and on a worker whose tasks take milliseconds those looks stop, so
// its processor time stays a small part of its wait (an unbounded or
// unscored spin would spend all of it).
TEST(RunOnWorkerTest, CallerOnASlowWorkerSleepsRatherThanSpins) {
  auto major = makeWorker("slow");
  OneShotEvent never;  // each task's 2 ms wait ends by its time-out
  constexpr int kCalls = 20;
  const double cpu_start = threadCpuMs();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(runOnWorker(major, QOVIX_FROM_HERE,
                          [&never, i] {
                            never.wait(2);
                            return i;
                          }),
              i);
  }
  const double cpu = threadCpuMs() - cpu_start;
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_GE(wall, 2.0 * kCalls);
  EXPECT_LT(cpu, wall / 4.0) << "the caller spun " << cpu << " ms of a " << wall << " ms wait";
}

// Many application threads at once each get their own answer.
TEST(RunOnWorkerTest, ConcurrentCallersEachGetTheirOwnAnswer) {
  auto major = makeWorker("major");
  constexpr int kThreads = 4;
  constexpr int kCalls = 500;
  int counter = 0;  // touched only on the worker
  std::atomic<int> wrong{0};
  std::thread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const int expected = t * kCalls + i;
        const int got = runOnWorker(major, QOVIX_FROM_HERE, [&counter, expected] {
          ++counter;
          return expected;
        });
        if (got != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(runOnWorker(major, QOVIX_FROM_HERE, [&counter] { return counter; }), kThreads * kCalls);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
