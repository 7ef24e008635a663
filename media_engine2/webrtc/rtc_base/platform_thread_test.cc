#include "media_engine2/webrtc/rtc_base/platform_thread.h"

#include <sys/prctl.h>

#include <atomic>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"

namespace rtc {
namespace {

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

}  // namespace
}  // namespace rtc
