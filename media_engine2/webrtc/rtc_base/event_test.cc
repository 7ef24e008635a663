#include "media_engine2/webrtc/rtc_base/event.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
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

// Two threads hand a turn back and forth through two auto-reset events, so
// that every Set() races the other thread's way into its wait (before it
// counts itself as a sleeper, after, or while it sleeps). A lost wake-up
// stops the exchange for good.
TEST(EventTest, SetRacingAWaiterGoingToSleepIsNeverLost) {
  constexpr int kRounds = 20000;
  Event ping(false, false);
  Event pong(false, false);
  int served = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(ping.Wait(Event::kForever));
      ++served;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    ASSERT_TRUE(pong.Wait(Event::kForever));
  }
  other.join();
  EXPECT_EQ(served, kRounds);
  EXPECT_FALSE(ping.Wait(0));
  EXPECT_FALSE(pong.Wait(0));
}

// The waiter released by a Set() may destroy the event at once, while the
// setting thread is still on its way out of Set(): nothing of the event may
// be touched after the signal is out (the sanitizers see it).
TEST(EventTest, TheReleasedWaiterMayDestroyTheEventAtOnce) {
  for (int round = 0; round < 200; ++round) {
    auto event = std::make_unique<Event>(round % 2 == 0, false);
    Event* raw = event.get();
    std::thread setter([raw] { raw->Set(); });
    EXPECT_TRUE(event->Wait(Event::kForever));
    event.reset();
    setter.join();
  }
}

// A timed wait that a Set() ends early answers true and takes the signal; one
// that runs out answers false and leaves a later Set() for the next wait.
TEST(EventTest, TimedWaitsTakeASetThatComesWhileTheyWait) {
  Event event(false, false);
  Event started(false, false);
  std::thread setter([&] {
    started.Wait(Event::kForever);
    event.Set();
  });
  started.Set();
  EXPECT_TRUE(event.Wait(60000));
  setter.join();
  EXPECT_FALSE(event.Wait(1));
  event.Set();
  EXPECT_TRUE(event.Wait(1));
}

}  // namespace
}  // namespace rtc
