#include <sys/prctl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "media_engine2/webrtc/rtc_base/race_checker.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace rtc {
namespace {

TEST(EventTest, DeadlineCarriesNanosecondsIntoSeconds) {
  struct Case {
    timespec now;
    int ms;
    timespec expected;
  };
  const Case cases[] = {
      {{0, 0}, 1999, {1, 999000000}},
      {{5, 999000000}, 1999, {7, 998000000}},
      {{1, 500000000}, 500, {2, 0}},
      {{3, 1}, 0, {3, 1}},
  };
  for (const Case& c : cases) {
    const timespec deadline = event_internal::AddMilliseconds(c.now, c.ms);
    EXPECT_EQ(deadline.tv_sec, c.expected.tv_sec) << c.ms;
    EXPECT_EQ(deadline.tv_nsec, c.expected.tv_nsec) << c.ms;
  }
}

TEST(EventTest, ZeroWaitTestsOnceAndAutoResetConsumesTheSignal) {
  Event event(/*manual_reset=*/false, /*initially_signaled=*/false);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));

  Event initially(false, true);
  EXPECT_TRUE(initially.Wait(0));
  EXPECT_FALSE(initially.Wait(0));
}

TEST(EventTest, TimedWaitLastsAtLeastItsTime) {
  Event event(false, false);
  const int64_t start = ClockNowMillis();
  EXPECT_FALSE(event.Wait(20));
  EXPECT_GE(ClockNowMillis() - start, 20);
}

TEST(EventTest, ManualResetReleasesEveryWaiterAndStaysSignalled) {
  Event event(/*manual_reset=*/true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(Event::kForever)) ++released;
    });
  }
  event.Set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, AutoResetLetsOneWaiterThroughPerSet) {
  Event event(false, false);
  Event returned(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      event.Wait(Event::kForever);
      ++released;
      returned.Set();
    });
  }
  event.Set();
  ASSERT_TRUE(returned.Wait(Event::kForever));
  // The signal went to that one waiter: nothing is left for anybody else.
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
}

TEST(MutexTest, IsRecursiveAndExcludesOtherThreads) {
  Mutex mutex;
  {
    ScopedMutexLock outer(&mutex);
    ScopedMutexLock inner(&mutex);
  }
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5000; ++n) {
        ScopedMutexLock lock(&mutex);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

std::string CurrentThreadName() {
  char name[32] = {};
  prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(name));  // NOLINT
  return name;
}

struct RunOnceProbe {
  std::string name;
  int kernel_id = 0;
  Event done{false, false};
};

void RecordName(void* param) {
  auto* probe = static_cast<RunOnceProbe*>(param);
  probe->name = CurrentThreadName();
  probe->kernel_id = ThreadKernelId();
  probe->done.Set();
}

TEST(PlatformThreadTest, RunOnceThreadIsNamedAndRunsOnItsOwnThread) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {{nullptr, "webrtc"},
                        {"DecodingThread", "DecodingThread"},
                        {"a_name_longer_than_fifteen", "a_name_longer_t"}};
  for (const Case& c : cases) {
    RunOnceProbe probe;
    PlatformThread thread(&RecordName, &probe, c.name, kHighestPriority);
    EXPECT_FALSE(thread.IsRunning());
    thread.Start();
    EXPECT_TRUE(thread.IsRunning());
    ASSERT_TRUE(probe.done.Wait(Event::kForever));
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ThreadRef(), pthread_t{0});
    EXPECT_EQ(probe.name, c.expected);
    EXPECT_NE(probe.kernel_id, ThreadKernelId());
  }
}

bool StopAtOnce(void* param) {
  ++*static_cast<int*>(param);
  return false;
}

TEST(PlatformThreadTest, LoopThatAnswersFalseRunsOnce) {
  int calls = 0;
  PlatformThread thread(&StopAtOnce, &calls, "loop");
  thread.Start();
  thread.Stop();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(thread.IsRunning());
}

struct LoopProbe {
  std::atomic<int> calls{0};
  Event first_call{false, false};
};

bool CountAndContinue(void* param) {
  auto* probe = static_cast<LoopProbe*>(param);
  if (++probe->calls == 1) probe->first_call.Set();
  return true;
}

TEST(PlatformThreadTest, LoopRunsUntilStoppedAndCanBeRestarted) {
  LoopProbe probe;
  PlatformThread thread(&CountAndContinue, &probe, "loop");
  for (int round = 0; round < 2; ++round) {
    probe.calls = 0;
    thread.Start();
    ASSERT_TRUE(probe.first_call.Wait(Event::kForever));
    thread.Stop();
    EXPECT_GE(probe.calls.load(), 1);
    EXPECT_FALSE(thread.IsRunning());
  }
}

TEST(PlatformThreadTest, FifoPriorityLevels) {
  struct Case {
    int min;
    int max;
    int expected[5];  // low, normal, high, highest, realtime
  };
  const Case cases[] = {
      {1, 99, {2, 49, 96, 97, 98}},   {0, 3, {1, 1, 1, 1, 2}},
      {0, 2, {-1, -1, -1, -1, -1}},  // narrower than 3
      {-1, 99, {-1, -1, -1, -1, -1}}, {1, -1, {-1, -1, -1, -1, -1}},
  };
  const ThreadPriority priorities[] = {kLowPriority, kNormalPriority, kHighPriority,
                                       kHighestPriority, kRealtimePriority};
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(FifoPriorityFor(priorities[i], c.min, c.max), c.expected[i])
          << c.min << ".." << c.max << " level " << priorities[i];
    }
  }
}

TEST(PlatformThreadTest, PriorityOfAThreadThatDoesNotRunIsRefused) {
  int calls = 0;
  PlatformThread thread(&StopAtOnce, &calls, "idle");
  EXPECT_FALSE(thread.SetPriority(kHighPriority));
}

TEST(ThreadIdentityTest, HandlesCompareByThread) {
  const pthread_t self = ThreadSelfRef();
  pthread_t other = 0;
  int other_kernel_id = 0;
  std::thread t([&] {
    other = ThreadSelfRef();
    other_kernel_id = ThreadKernelId();
  });
  t.join();
  EXPECT_TRUE(ThreadRefsEqual(self, ThreadSelfRef()));
  EXPECT_FALSE(ThreadRefsEqual(self, other));
  EXPECT_NE(other_kernel_id, ThreadKernelId());
}

TEST(ThreadOwnerGuardTest, NestingOnOneThreadIsFineASecondThreadIsARace) {
  ThreadOwnerGuard guard;
  {
    ThreadOwnerGuard::Scope outer(&guard);
    ThreadOwnerGuard::Scope inner(&guard);
    EXPECT_FALSE(outer.RaceDetected());
    EXPECT_FALSE(inner.RaceDetected());
  }
  Event inside(false, false);
  Event leave(false, false);
  std::thread owner([&] {
    ThreadOwnerGuard::Scope scope(&guard);
    inside.Set();
    leave.Wait(Event::kForever);
  });
  ASSERT_TRUE(inside.Wait(Event::kForever));
  {
    ThreadOwnerGuard::Scope intruder(&guard);
    EXPECT_TRUE(intruder.RaceDetected());
  }
  leave.Set();
  owner.join();
  ThreadOwnerGuard::Scope later(&guard);
  EXPECT_FALSE(later.RaceDetected());
}

}  // namespace
}  // namespace rtc
