#include "sek_sdk/src/utils/sync/sync_primitives.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

TEST(AutoResetEventTest, EachSetReleasesOneWait) {
  AutoResetEvent event;
  EXPECT_EQ(event.wait(0), -1);
  event.set();
  event.set();
  EXPECT_EQ(event.wait(0), 0);
  EXPECT_EQ(event.wait(0), -1);
}

TEST(AutoResetEventTest, WaitIsReleasedByAnotherThreadAndTimesOut) {
  AutoResetEvent event;
  std::thread setter([&] { event.set(); });
  EXPECT_EQ(event.wait(-1), 0);
  setter.join();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.wait(30), -1);
  EXPECT_GE(elapsedMs(start), 29);
}

TEST(OneShotEventTest, StaysSetUntilResetAndReleasesEveryWaiter) {
  OneShotEvent event;
  std::vector<std::thread> waiters;
  std::vector<int> results(3, -2);
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] { results[i] = event.wait(-1); });
  }
  event.set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(results, std::vector<int>({0, 0, 0}));
  EXPECT_EQ(event.wait(0), 0);
  EXPECT_EQ(event.wait(5), 0);
  event.reset();
  EXPECT_EQ(event.wait(0), -1);
}

TEST(WaitableCounterTest, CountsAndWaitsForAValue) {
  WaitableCounter counter;
  counter.add(1);
  counter.add(1);
  EXPECT_TRUE(counter.equals(2));
  counter.subtract(2);
  EXPECT_EQ(counter.waitUntil(0, 0), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(counter.waitUntil(5, 40), -1);
  EXPECT_GE(elapsedMs(start), 39);

  counter.add(3);
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) counter.subtract(1);
  });
  EXPECT_EQ(counter.waitUntil(0, -1), 0);
  worker.join();
  EXPECT_EQ(counter.value(), 0);
}

TEST(EventGroupTest, HandlesTakeTheLowestFreeBit) {
  EventGroup group;
  std::vector<std::unique_ptr<EventGroupHandle>> handles;
  for (int i = 0; i < EventGroup::kBits; ++i) {
    handles.push_back(std::make_unique<EventGroupHandle>(&group));
    EXPECT_EQ(handles.back()->bit(), i);
  }
  EventGroupHandle overflow(&group);
  EXPECT_EQ(overflow.bit(), -1);
  overflow.signal();  // a handle without a bit does nothing

  handles[1].reset();
  EventGroupHandle again(&group);
  EXPECT_EQ(again.bit(), 1);
}

TEST(EventGroupTest, AnyWaitConsumesOnlyTheBitsThatWereSet) {
  EventGroup group;
  EventGroupHandle b0(&group), b1(&group), b2(&group), b3(&group), b4(&group), b5(&group);
  const int bits[] = {3, 5};
  b5.signal();
  EXPECT_EQ(group.wait(2, bits, false, 0), uint64_t{1} << 5);
  EXPECT_EQ(group.wait(2, bits, false, 0), 0u) << "bit 5 was consumed, bit 3 never set";
  b3.signal();
  b5.signal();
  EXPECT_EQ(group.wait(2, bits, false, 0), (uint64_t{1} << 3) | (uint64_t{1} << 5));
}

TEST(EventGroupTest, AllWaitNeedsEveryBit) {
  EventGroup group;
  EventGroupHandle b0(&group), b1(&group);
  const int bits[] = {0, 1};
  b0.signal();
  EXPECT_EQ(group.wait(2, bits, true, 0), 0u);
  uint64_t result = 0;
  std::thread waiter([&] { result = group.wait(2, bits, true, -1); });
  b1.signal();
  waiter.join();
  EXPECT_EQ(result, 3u);
}

TEST(EventGroupTest, BadArgumentsAnswerZeroAtOnce) {
  EventGroup group;
  EventGroupHandle b0(&group);
  b0.signal();
  const int bits[] = {0};
  const int bad[] = {64};
  EXPECT_EQ(group.wait(0, bits, false, -1), 0u);
  EXPECT_EQ(group.wait(64, bits, false, -1), 0u);
  EXPECT_EQ(group.wait(1, nullptr, false, -1), 0u);
  EXPECT_EQ(group.wait(1, bad, false, -1), 0u);
  EXPECT_EQ(group.wait(1, bits, false, 0), 1u);
}

TEST(EventGroupTest, TimedWaitGivesZeroWhenNothingCame) {
  EventGroup group;
  EventGroupHandle b0(&group);
  const int bits[] = {0};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(group.wait(1, bits, false, 30), 0u);
  EXPECT_GE(elapsedMs(start), 29);
}

TEST(EventGroupTest, ReleasedBitDoesNotCarryItsSignalToTheNextOwner) {
  EventGroup group;
  auto first = std::make_unique<EventGroupHandle>(&group);
  first->signal();
  first.reset();
  EventGroupHandle second(&group);
  const int bits[] = {second.bit()};
  EXPECT_EQ(group.wait(1, bits, false, 0), 0u);
}

TEST(EventGroupTest, TwoWaitersOnDifferentBitsAreBothWoken) {
  EventGroup group;
  EventGroupHandle a(&group), b(&group);
  const int bit_a[] = {a.bit()};
  const int bit_b[] = {b.bit()};
  uint64_t got_a = 0, got_b = 0;
  std::thread wa([&] { got_a = group.wait(1, bit_a, false, -1); });
  std::thread wb([&] { got_b = group.wait(1, bit_b, false, -1); });
  // Whichever waiter a signal wakes first, the other's signal must still arrive.
  b.signal();
  a.signal();
  wa.join();
  wb.join();
  EXPECT_EQ(got_a, uint64_t{1} << a.bit());
  EXPECT_EQ(got_b, uint64_t{1} << b.bit());
}

TEST(RwLockTest, ReadersShareAndWritersExclude) {
  RwLock lock;
  EXPECT_EQ(lock.init(), 0);
  EXPECT_EQ(lock.lockRead(), 0);
  EXPECT_EQ(lock.lockRead(), 0);
  EXPECT_EQ(lock.unlock(), 0);
  EXPECT_EQ(lock.unlock(), 0);

  int64_t value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        lock.lockWrite();
        ++value;
        lock.unlock();
        lock.lockRead();
        int64_t seen = value;
        lock.unlock();
        ASSERT_GT(seen, 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(value, 4000);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
