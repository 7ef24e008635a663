// The split fence orders a store before a later load on both sides: in
// Dekker's pattern, raced round after round, never do both sides miss the
// other's store.

#include "sek_sdk/src/utils/sync/asymmetric_fence.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

TEST(AsymmetricFenceTest, EitherSideSeesTheOthersStore) {
  std::printf("expedited membarrier: %s\n", asymmetricFencesReady() ? "yes" : "no");
  constexpr int kRounds = 20000;
  std::atomic<int> frequent_flag{0};
  std::atomic<int> rare_flag{0};
  std::atomic<int> go{0};
  std::atomic<int> done{0};
  std::atomic<int> frequent_saw{0};
  std::thread frequent([&] {
    for (int round = 1; round <= kRounds; ++round) {
      while (go.load(std::memory_order_acquire) != round) std::this_thread::yield();
      frequent_flag.store(1, std::memory_order_relaxed);
      asymmetricLightFence();
      frequent_saw.store(rare_flag.load(std::memory_order_relaxed), std::memory_order_relaxed);
      done.store(round, std::memory_order_release);
    }
  });
  int both_missed = 0;
  for (int round = 1; round <= kRounds; ++round) {
    frequent_flag.store(0, std::memory_order_relaxed);
    rare_flag.store(0, std::memory_order_relaxed);
    go.store(round, std::memory_order_release);
    rare_flag.store(1, std::memory_order_relaxed);
    asymmetricHeavyFence();
    const int rare_saw = frequent_flag.load(std::memory_order_relaxed);
    while (done.load(std::memory_order_acquire) != round) std::this_thread::yield();
    if (rare_saw == 0 && frequent_saw.load(std::memory_order_relaxed) == 0) ++both_missed;
  }
  frequent.join();
  EXPECT_EQ(both_missed, 0);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
