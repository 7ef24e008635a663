#include "sek_sdk/src/utils/io_engine/network_engine.h"

#include <event2/event.h>

#include <atomic>
#include <memory>
#include <thread>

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
