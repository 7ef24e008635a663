#include "sek_sdk/src/utils/io_engine/network_engine.h"

#include <event2/event.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace {

TEST(NetworkEngineTest, PrioritiesBelowTwoAreIgnored) {
  NetworkEngine one(false);
  ASSERT_TRUE(one.isValid());
  one.setPriorities(1);
  EXPECT_EQ(event_base_get_npriorities(one.base()), 1);
  NetworkEngine three(false);
  three.setPriorities(3);
  EXPECT_EQ(event_base_get_npriorities(three.base()), 3);
}

TEST(NetworkEngineTest, BufferEventOptionsFollowTheConstructorFlag) {
  EXPECT_EQ(NetworkEngine(true).bufferEventOptions(), 2);
  EXPECT_EQ(NetworkEngine(false).bufferEventOptions(), 0);
}

TEST(NetworkEngineTest, CountersAccumulateAndReset) {
  NetworkEngine engine(false);
  engine.countSent(100);
  engine.countSent(28);
  engine.countReceived(1000);
  engine.countReceived(70000);
  engine.countUnhandled();
  engine.countDropped();
  engine.countDropped();
  EXPECT_EQ(engine.bytesSent(), 128u);
  EXPECT_EQ(engine.packetsSent(), 2u);
  EXPECT_EQ(engine.bytesReceived(), 71000u);
  EXPECT_EQ(engine.packetsReceived(), 2u);
  EXPECT_EQ(engine.lastReceivedSize(), 4464u);  // low 16 bits of 70000
  EXPECT_EQ(engine.unhandledCount(), 1u);
  EXPECT_EQ(engine.droppedCount(), 2u);
  engine.resetStatistics();
  EXPECT_EQ(engine.bytesSent() + engine.bytesReceived() + engine.packetsSent() +
                engine.packetsReceived() + engine.lastReceivedSize() + engine.unhandledCount() +
                engine.droppedCount(),
            0u);
}

TEST(NetworkEngineTest, LoopWithoutEventsReturnsAtOnce) {
  NetworkEngine engine(false);
  EXPECT_EQ(engine.run(), 1);
}

int timerDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    char target[64] = {0};
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == "anon_inode:[timerfd]") ++count;
  }
  closedir(dir);
  return count;
}

// One timer descriptor per engine, its timers': the event library's precise
// timers would add one that it re-arms before every sleep of the loop.
TEST(NetworkEngineTest, AnEngineHasOneTimerDescriptor) {
  const int before = timerDescriptors();
  ASSERT_GE(before, 0);
  NetworkEngine engine(false);
  ASSERT_TRUE(engine.isValid());
  EXPECT_EQ(timerDescriptors(), before + 1);
}

TEST(NetworkEngineTest, EmptyTimerCallbackIsRefused) {
  NetworkEngine engine(false);
  EXPECT_EQ(engine.createTimer(nullptr, 10, true), nullptr);
}

// A repeating timer paces the test: the one-shot timer is checked after the
// repeating one has fired a few times, without sleeping.
TEST(NetworkEngineTest, OneShotTimerFiresOncePerStart) {
  NetworkEngine engine(false);
  int one_shot_fires = 0;
  int ticks = 0;
  int fires_at_tick_6 = -1;
  IoTimerPtr one_shot_owner = engine.createTimer([&](IoTimer*) { ++one_shot_fires; }, 5, false);
  ASSERT_NE(one_shot_owner, nullptr);
  IoTimer* one_shot = one_shot_owner.get();
  std::unique_ptr<IoTimer> ticker(engine.createTimer(
      [&](IoTimer* self) {
        ++ticks;
        if (ticks == 3) {
          EXPECT_EQ(one_shot_fires, 0) << "a one-shot timer is not armed by createTimer";
          one_shot->start(1);
        }
        if (ticks == 6) fires_at_tick_6 = one_shot_fires;
        if (ticks == 9) {
          EXPECT_EQ(one_shot_fires, fires_at_tick_6) << "fired again without a new start";
          self->stop();
        }
      },
      5, true));
  ASSERT_NE(ticker, nullptr);
  EXPECT_EQ(engine.run(), 1) << "the loop ends once no timer is armed";
  EXPECT_EQ(one_shot_fires, 1);
  EXPECT_EQ(ticks, 9);
}

TEST(NetworkEngineTest, TimerMayDeleteItselfInItsCallback) {
  NetworkEngine engine(false);
  int fires = 0;
  // Owned by its own callback from here on.
  IoTimer* timer = engine
                       .createTimer(
                           [&](IoTimer* self) {
                             ++fires;
                             delete self;
                           },
                           1, true)
                       .release();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(engine.run(), 1);
  EXPECT_EQ(fires, 1);
}

TEST(NetworkEngineTest, StartRearmsAnArmedTimerFromNow) {
  NetworkEngine engine(false);
  int fires = 0;
  std::unique_ptr<IoTimer> timer;
  timer = engine.createTimer([&](IoTimer*) { ++fires; }, 60000, false);
  timer->start(60000);
  timer->start(1);  // replaces the minute-long arming
  EXPECT_EQ(engine.run(), 1);
  EXPECT_EQ(fires, 1);
}

// The timers' own heap: whatever the order they are started, stopped and
// re-armed in, they fire in the order they are due, and a stopped one never.
// Due times 2 ms apart, in a shuffled order; the expected order is that of
// the due times the test saw (its clock read just before each start).
TEST(NetworkEngineTest, TimersFireInTheOrderTheyAreDue) {
  using Clock = std::chrono::steady_clock;
  NetworkEngine engine(false);
  constexpr int kTimers = 32;
  std::vector<int> delays;
  for (int i = 1; i <= kTimers; ++i) delays.push_back(2 * i);
  std::mt19937 random(66);
  std::shuffle(delays.begin(), delays.end(), random);
  std::vector<int> fired;
  std::vector<IoTimerPtr> timers;
  std::vector<Clock::time_point> due(kTimers);
  auto start = [&](int i, int ms) {
    due[i] = Clock::now() + std::chrono::milliseconds(ms);
    return timers[i]->start(static_cast<uint64_t>(ms));
  };
  for (int i = 0; i < kTimers; ++i) {
    timers.push_back(engine.createTimer([&fired, i](IoTimer*) { fired.push_back(i); }, 1, false));
    ASSERT_NE(timers.back(), nullptr);
    // Every third one first far away, re-armed below.
    ASSERT_EQ(start(i, i % 3 == 0 ? 60000 : delays[i]), 0);
  }
  // Stops and re-arms across the heap, not only at its top.
  std::vector<std::pair<Clock::time_point, int>> expected;
  for (int i = 0; i < kTimers; ++i) {
    if (i % 3 == 0) {
      ASSERT_EQ(start(i, delays[i]), 0);
    } else if (i % 4 == 1) {
      timers[i]->stop();
      continue;
    }
  }
  for (int i = 0; i < kTimers; ++i) {
    if (i % 3 == 0 || i % 4 != 1) expected.emplace_back(due[i], i);
  }
  EXPECT_EQ(engine.run(), 1) << "the loop ends once every timer has fired or was stopped";
  std::sort(expected.begin(), expected.end());
  std::vector<int> due_order;
  for (const auto& entry : expected) due_order.push_back(entry.second);
  EXPECT_EQ(fired, due_order);
}

// Two 20 ms timers due a fraction of a millisecond apart share each
// wake-up: the descriptor is armed once per period, not once per timer, and
// neither timer ever fires before it is due.
TEST(NetworkEngineTest, TimersDueCloseTogetherShareAWakeUp) {
  using Clock = std::chrono::steady_clock;
  constexpr int kPeriodMs = 20;
  constexpr int kFires = 10;
  NetworkEngine engine(false);
  struct Side {
    Clock::time_point armed;  // read just before start(): at or before the engine's
    std::vector<Clock::time_point> fired;
    IoTimerPtr timer;
  } sides[2];
  for (Side& side : sides) {
    side.timer = engine.createTimer(
        [&side](IoTimer* self) {
          side.fired.push_back(Clock::now());
          if (side.fired.size() == kFires) self->stop();
        },
        kPeriodMs, true);
    ASSERT_NE(side.timer, nullptr);
  }
  // The second one a third of a millisecond after the first; armed again
  // when the thread was held up between the two starts.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 100) << "never armed within a millisecond of each other";
    sides[0].armed = Clock::now();
    ASSERT_EQ(sides[0].timer->start(kPeriodMs), 0);
    while (Clock::now() - sides[0].armed < std::chrono::microseconds(300)) {
    }
    sides[1].armed = Clock::now();
    ASSERT_EQ(sides[1].timer->start(kPeriodMs), 0);
    if (Clock::now() - sides[0].armed < std::chrono::microseconds(900)) break;
  }
  const uint64_t armed = engine.timerArmings();
  EXPECT_EQ(engine.run(), 1);
  for (const Side& side : sides) {
    ASSERT_EQ(side.fired.size(), static_cast<size_t>(kFires));
    for (int k = 0; k < kFires; ++k) {
      EXPECT_GE(side.fired[k], side.armed + std::chrono::milliseconds(kPeriodMs * (k + 1)))
          << "firing " << k << " came before it was due";
    }
  }
  // One arming per shared wake-up, and one when the first timer stops; two
  // per period when each timer wakes the loop for itself.
  EXPECT_LE(engine.timerArmings() - armed, static_cast<uint64_t>(kFires + 2));
}

// The descriptor behind the timers is armed when the earliest due time
// changes, not on each turn of the loop: 2000 turns, made by a descriptor
// that wakes the loop again from its own callback and each re-arming a timer
// due after the earliest, cost no arming beyond the first timer's own.
TEST(NetworkEngineTest, LoopTurnsDoNotArmTheTimerDescriptor) {
  NetworkEngine engine(false);
  struct Turns {
    int fd = -1;
    int left = 2000;
    event* ev = nullptr;
    IoTimerPtr distant;
    IoTimerPtr later;
  } turns;
  turns.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(turns.fd, 0);
  turns.ev = event_new(
      engine.base(), turns.fd, EV_READ | EV_PERSIST,
      [](int fd, short, void* arg) {
        auto* t = static_cast<Turns*>(arg);
        uint64_t count = 0;
        EXPECT_EQ(read(fd, &count, sizeof(count)), static_cast<ssize_t>(sizeof(count)));
        if (--t->left == 0) {
          // The last turn: nothing is left for the loop.
          event_del(t->ev);
          t->later->stop();
          t->distant->stop();
          return;
        }
        // Due after the distant one: the earliest due time stays.
        t->later->start(900000);
        uint64_t one = 1;
        EXPECT_EQ(write(fd, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
      },
      &turns);
  ASSERT_NE(turns.ev, nullptr);
  ASSERT_EQ(event_add(turns.ev, nullptr), 0);
  // Due long after the turns are over.
  turns.distant = engine.createTimer([](IoTimer*) {}, 600000, false);
  ASSERT_NE(turns.distant, nullptr);
  ASSERT_EQ(turns.distant->start(600000), 0);
  turns.later = engine.createTimer([](IoTimer*) {}, 900000, false);
  ASSERT_NE(turns.later, nullptr);
  const uint64_t armed = engine.timerArmings();
  EXPECT_EQ(armed, 1u);
  uint64_t one = 1;
  ASSERT_EQ(write(turns.fd, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
  EXPECT_EQ(engine.run(), 1);
  EXPECT_EQ(turns.left, 0);
  EXPECT_EQ(engine.timerArmings(), armed) << "armed again during the loop's turns";
  event_free(turns.ev);
  close(turns.fd);
}

// A timer deleted on another thread while its callback runs waits for the
// callback, which may still use it.
TEST(NetworkEngineTest, TimerDeletedOnAnotherThreadWaitsForItsCallback) {
  NetworkEngine engine(false);
  OneShotEvent entered;
  std::atomic<bool> deleted{false};
  OneShotEvent deleted_event;
  bool deleted_while_running = true;
  IoTimer* timer = engine
                       .createTimer(
                           [&](IoTimer* self) {
                             entered.set();
                             // The deleting thread has had the time to try.
                             deleted_event.wait(50);
                             deleted_while_running = deleted.load();
                             self->stop();  // a use of the timer: freed here, ASan reports it
                           },
                           1, false)
                       .release();
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(timer->start(1), 0);
  std::thread deleter([&] {
    ASSERT_EQ(entered.wait(qovix::testing::kWaitLimitMs), 0);
    delete timer;
    deleted = true;
    deleted_event.set();
  });
  EXPECT_EQ(engine.run(), 1);
  deleter.join();
  EXPECT_FALSE(deleted_while_running);
  EXPECT_TRUE(deleted.load());
}

// Timers armed from another thread while the loop sleeps, fires, re-arms
// and stops its own, and while no timer is armed at all: each must fire. An
// arming lost to a race (the descriptor left at an older due time, or not
// listened to) leaves a timer that never fires and the wait runs out.
TEST(NetworkEngineTest, TimersArmedFromAnotherThreadAlwaysFire) {
  NetworkEngine engine(false);
  // Keeps the loop running while no timer is armed.
  int idle_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(idle_fd, 0);
  event* idle = event_new(
      engine.base(), idle_fd, EV_READ | EV_PERSIST, [](int, short, void*) {}, nullptr);
  ASSERT_NE(idle, nullptr);
  ASSERT_EQ(event_add(idle, nullptr), 0);
  // The loop's own: a repeating timer whose callback moves a second timer's
  // due time back and forth, so that the earliest due time changes under the
  // other thread's armings.
  IoTimerPtr mover = engine.createTimer([](IoTimer*) {}, 1, false);
  ASSERT_NE(mover, nullptr);
  int moves = 0;  // the loop's thread only
  IoTimerPtr churn = engine.createTimer(
      [&](IoTimer*) {
        if (++moves % 2 == 0) {
          mover->start(1);
        } else {
          mover->stop();
        }
      },
      1, true);
  ASSERT_NE(churn, nullptr);
  AutoResetEvent fired;
  IoTimerPtr armed = engine.createTimer([&](IoTimer*) { fired.set(); }, 0, false);
  ASSERT_NE(armed, nullptr);
  std::thread loop([&] { engine.run(); });
  for (int round = 0; round < 1500; ++round) {
    // A third of the rounds with no other timer armed.
    if (round % 500 == 0) churn->start(1);
    if (round % 500 == 333) {
      churn->stop();
      mover->stop();
    }
    EXPECT_EQ(armed->start(static_cast<uint64_t>(round % 3 == 0)), 0);
    if (fired.wait(qovix::testing::kWaitLimitMs) != 0) {
      ADD_FAILURE() << "the timer armed in round " << round << " never fired";
      break;
    }
  }
  engine.breakLoop();
  loop.join();
  event_free(idle);
  close(idle_fd);
}

TEST(NetworkEngineTest, BreakLoopFromAnotherThread) {
  NetworkEngine engine(false);
  OneShotEvent running;
  std::unique_ptr<IoTimer> keep_alive(
      engine.createTimer([&](IoTimer*) { running.set(); }, 1, true));
  std::atomic<int> result{-2};
  std::thread loop([&] { result = engine.run(); });
  ASSERT_EQ(running.wait(qovix::testing::kWaitLimitMs), 0);
  engine.breakLoop();
  loop.join();
  EXPECT_EQ(result.load(), 0);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
