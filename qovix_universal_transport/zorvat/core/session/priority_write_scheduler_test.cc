#include "qovix_universal_transport/zorvat/core/session/priority_write_scheduler.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

std::vector<uint16_t> PopAll(PriorityWriteScheduler* scheduler) {
  std::vector<uint16_t> order;
  while (scheduler->AnyStreamReady()) order.push_back(scheduler->PopReadyStreamId());
  return order;
}

struct OrderCase {
  const char* name;
  int32_t type;
  std::function<void(PriorityWriteScheduler*)> setup;
  std::vector<uint16_t> expected;
};

TEST(PriorityWriteSchedulerTest, PopOrder) {
  const std::vector<OrderCase> cases = {
      {"lower priority number first",
       kFifoScheduler,
       [](PriorityWriteScheduler* s) {
         s->AddStream(3, 2);
         s->AddStream(5, 1);
         s->SetStreamReady(3, 0, false);
         s->SetStreamReady(5, 0, false);
       },
       {5, 3}},
      {"fifo keeps arrival order",
       kFifoScheduler,
       [](PriorityWriteScheduler* s) {
         for (uint16_t id : {7, 8, 9}) s->AddStream(id, 4);
         for (uint16_t id : {7, 8, 9}) s->SetStreamReady(id, 100, false);
       },
       {7, 8, 9}},
      {"fifo add to front goes first",
       kFifoScheduler,
       [](PriorityWriteScheduler* s) {
         for (uint16_t id : {7, 8, 9}) s->AddStream(id, 4);
         s->SetStreamReady(7, 0, false);
         s->SetStreamReady(8, 0, false);
         s->SetStreamReady(9, 0, true);
       },
       {9, 7, 8}},
      {"byte-fair serves the smaller count first",
       kByteFairScheduler,
       [](PriorityWriteScheduler* s) {
         s->AddStream(1, 3);
         s->AddStream(2, 3);
         s->SetStreamReady(1, 3000, false);
         s->SetStreamReady(2, 500, true);
       },
       {2, 1}},
      {"byte-fair ties keep arrival order",
       kByteFairScheduler,
       [](PriorityWriteScheduler* s) {
         for (uint16_t id : {4, 2, 6}) s->AddStream(id, 0);
         for (uint16_t id : {4, 2, 6}) s->SetStreamReady(id, 10, false);
       },
       {4, 2, 6}},
      {"marking ready twice queues once",
       kFifoScheduler,
       [](PriorityWriteScheduler* s) {
         s->AddStream(1, 0);
         s->AddStream(2, 0);
         s->SetStreamReady(1, 0, false);
         s->SetStreamReady(2, 0, false);
         s->SetStreamReady(1, 0, false);
       },
       {1, 2}},
      {"priority change moves to the back of the new level",
       kFifoScheduler,
       [](PriorityWriteScheduler* s) {
         s->AddStream(1, 5);
         s->AddStream(2, 2);
         s->AddStream(3, 2);
         s->SetStreamReady(1, 0, false);
         s->SetStreamReady(2, 0, false);
         s->SetStreamReady(3, 0, false);
         s->SetStreamPriority(1, 2);
       },
       {2, 3, 1}},
      {"not ready and removed streams are skipped",
       kByteFairScheduler,
       [](PriorityWriteScheduler* s) {
         for (uint16_t id : {1, 2, 3}) s->AddStream(id, 1);
         for (uint16_t id : {1, 2, 3}) s->SetStreamReady(id, 0, false);
         s->SetStreamNotReady(2);
         s->RemoveStream(1);
       },
       {3}},
      {"priorities above 8 share the last level",
       kFifoScheduler,
       [](PriorityWriteScheduler* s) {
         s->AddStream(1, 200);
         s->AddStream(2, 8);
         s->SetStreamReady(1, 0, false);
         s->SetStreamReady(2, 0, false);
       },
       {1, 2}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    PriorityWriteScheduler scheduler(c.type);
    c.setup(&scheduler);
    EXPECT_EQ(scheduler.ReadyStreamCount(), c.expected.size());
    EXPECT_EQ(PopAll(&scheduler), c.expected);
    for (uint16_t id : c.expected) EXPECT_FALSE(scheduler.StreamReady(id));
  }
}

// The one-look-up form against the two calls it stands for, on both types,
// through random priorities, byte counts, pops and unknown ids.
TEST(PriorityWriteSchedulerTest, PriorityAndReadyInOneCallActsAsTheTwoCalls) {
  for (int32_t type : {kFifoScheduler, kByteFairScheduler}) {
    std::mt19937 random(static_cast<uint32_t>(type) + 11);
    PriorityWriteScheduler one(type);
    PriorityWriteScheduler two(type);
    for (uint16_t id = 1; id <= 6; ++id) {
      one.AddStream(id, static_cast<uint8_t>(id % 3));
      two.AddStream(id, static_cast<uint8_t>(id % 3));
    }
    for (int step = 0; step < 5000; ++step) {
      const auto id = static_cast<uint16_t>(random() % 8);  // 0 and 7 unknown
      if (random() % 3 == 0 && one.AnyStreamReady()) {
        ASSERT_EQ(one.PopReadyStreamId(), two.PopReadyStreamId()) << step;
        continue;
      }
      const auto priority = static_cast<uint8_t>(random() % 11);
      const uint32_t bytes = random() % 3000;
      one.SetStreamPriorityAndReady(id, priority, bytes);
      two.SetStreamPriority(id, priority);
      two.SetStreamReady(id, bytes, false);
      ASSERT_EQ(one.StreamPriority(id), two.StreamPriority(id));
      ASSERT_EQ(one.ReadyStreamCount(), two.ReadyStreamCount());
    }
    EXPECT_EQ(PopAll(&one), PopAll(&two));
  }
}

TEST(PriorityWriteSchedulerTest, ByteFairMarkLiftsIdleStreams) {
  PriorityWriteScheduler scheduler(kByteFairScheduler);
  for (uint16_t id : {1, 2, 3}) scheduler.AddStream(id, 4);
  // C (3) sends 100 bytes and goes idle.
  scheduler.SetStreamReady(3, 100, false);
  EXPECT_EQ(scheduler.PopReadyStreamId(), 3);
  scheduler.SetStreamReady(1, 3000, false);
  scheduler.SetStreamReady(2, 500, false);
  EXPECT_EQ(PopAll(&scheduler), (std::vector<uint16_t>{2, 1}));
  // The mark is now 3000: C is lifted to 1600 when next popped, so B at
  // 500 + 1000 = 1500 goes before it (an unlifted C at 100 would lead).
  scheduler.SetStreamReady(3, 0, false);
  EXPECT_EQ(scheduler.PopReadyStreamId(), 3);
  scheduler.SetStreamReady(1, 0, false);
  scheduler.SetStreamReady(2, 1000, false);
  scheduler.SetStreamReady(3, 0, false);
  EXPECT_EQ(PopAll(&scheduler), (std::vector<uint16_t>{2, 3, 1}));
}

TEST(PriorityWriteSchedulerTest, MustYield) {
  PriorityWriteScheduler scheduler(kFifoScheduler);
  scheduler.AddStream(1, 1);
  scheduler.AddStream(2, 1);
  scheduler.AddStream(3, 0);
  scheduler.AddStream(4, 6);
  EXPECT_FALSE(scheduler.MustYield(1));  // nothing ready anywhere
  scheduler.SetStreamReady(1, 0, false);
  EXPECT_FALSE(scheduler.MustYield(1));  // the only ready stream
  scheduler.SetStreamReady(2, 0, false);
  EXPECT_FALSE(scheduler.MustYield(1));  // it is its level's front
  EXPECT_TRUE(scheduler.MustYield(2));   // another stream is in front
  EXPECT_TRUE(scheduler.MustYield(4));   // better levels have ready streams
  scheduler.SetStreamReady(3, 0, false);
  EXPECT_TRUE(scheduler.MustYield(1));
  EXPECT_FALSE(scheduler.MustYield(3));
  EXPECT_FALSE(scheduler.MustYield(99));  // unknown
}

TEST(PriorityWriteSchedulerTest, UnknownIdsAndMisuseChangeNothing) {
  for (int32_t type : {kFifoScheduler, kByteFairScheduler}) {
    SCOPED_TRACE(type);
    PriorityWriteScheduler scheduler(type);
    EXPECT_EQ(scheduler.DebugString(),
              "PriorityWriteScheduler {num_streams=0 num_ready_streams=0}");
    EXPECT_EQ(scheduler.StreamPriority(42), 8);
    const PriorityWriteScheduler::Popped none = scheduler.PopReadyStream();
    EXPECT_EQ(none.stream_id, 0);
    EXPECT_EQ(none.priority, 8);
    scheduler.SetStreamReady(42, 10, false);
    scheduler.SetStreamNotReady(42);
    scheduler.RemoveStream(42);
    scheduler.SetStreamPriority(42, 1);
    EXPECT_FALSE(scheduler.StreamReady(42));
    EXPECT_FALSE(scheduler.HasStream(42));
    EXPECT_EQ(scheduler.StreamCount(), 0U);

    scheduler.AddStream(5, 3);
    scheduler.AddStream(5, 1);  // second registration ignored
    EXPECT_EQ(scheduler.StreamPriority(5), 3);
    scheduler.SetStreamReady(5, 0, false);
    EXPECT_EQ(scheduler.DebugString(),
              "PriorityWriteScheduler {num_streams=1 num_ready_streams=1}");
    scheduler.Clear();
    EXPECT_EQ(scheduler.StreamCount(), 0U);
    EXPECT_FALSE(scheduler.AnyStreamReady());
  }
}

TEST(PriorityWriteSchedulerTest, UnknownTypeFallsBackToByteFair) {
  for (int32_t type : {-1, 2, 7}) {
    PriorityWriteScheduler scheduler(type);
    EXPECT_EQ(scheduler.type(), kByteFairScheduler);
    scheduler.AddStream(1, 0);
    scheduler.AddStream(2, 0);
    scheduler.SetStreamReady(1, 900, false);
    scheduler.SetStreamReady(2, 10, false);
    EXPECT_EQ(PopAll(&scheduler), (std::vector<uint16_t>{2, 1}));
  }
  EXPECT_EQ(CreateReadyList(2), nullptr);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
