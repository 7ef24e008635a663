#include "media_engine2/webrtc/rtc_base/mutex.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"

namespace rtc {
namespace {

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

// Threads that lock twice, with the lock mostly held: the sleepers' path
// (wait and wake) runs as often as the free one, and the inner Unlock must
// not let anyone in.
TEST(MutexTest, NestedHoldersExcludeSleepersUntilTheLastUnlock) {
  Mutex mutex;
  int inside = 0;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        ScopedMutexLock outer(&mutex);
        EXPECT_EQ(++inside, 1);
        {
          ScopedMutexLock inner(&mutex);
          ++counter;
        }
        for (int spin = 0; spin < 50; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
        --inside;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

// A thread asleep in Lock behind a holder that locked twice gets the lock
// only with the holder's second Unlock, and then sees what the holder wrote
// in between.
TEST(MutexTest, SleeperWakesWithTheLastUnlock) {
  Mutex mutex;
  Event waiting(true, false);
  int written = 0;
  int seen = -1;
  mutex.Lock();
  mutex.Lock();
  std::thread sleeper([&] {
    waiting.Set();
    ScopedMutexLock lock(&mutex);
    seen = written;
  });
  ASSERT_TRUE(waiting.Wait(Event::kForever));
  mutex.Unlock();
  written = 1;
  mutex.Unlock();
  sleeper.join();
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace rtc
