// The split fence orders a store before a later load on both sides: in
// Dekker's pattern, raced round after round by two threads released at the
// same moment, never do both sides miss the other's store. (With compiler
// fences alone in both places the same race shows both missing within a
// few thousand rounds on x86.)

#include "sek_sdk/src/utils/sync/asymmetric_fence.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

// Spins briefly, then yields, so that a loaded machine still moves on.
void waitFor(const std::atomic<int>& value, int wanted) {
  for (int spins = 0; value.load(std::memory_order_acquire) != wanted; ++spins) {
    if (spins > 2000) std::this_thread::yield();
  }
}

TEST(AsymmetricFenceTest, EitherSideSeesTheOthersStore) {
  std::printf("expedited membarrier: %s\n", asymmetricFencesReady() ? "yes" : "no");
  constexpr int kRounds = 20000;
  std::atomic<int> frequent_flag{0};
  std::atomic<int> rare_flag{0};
  std::atomic<int> go{0};
  std::atomic<int> frequent_done{0};
  std::atomic<int> rare_done{0};
  std::atomic<int> frequent_saw{1};
  std::atomic<int> rare_saw{1};
  // One side's rounds: its store, its half of the fence, its look at the
  // other's store.
  auto side = [&](std::atomic<int>* mine, const std::atomic<int>* theirs, void (*fence)(),
                  std::atomic<int>* saw, std::atomic<int>* done) {
    for (int round = 1; round <= kRounds; ++round) {
      waitFor(go, round);
      mine->store(1, std::memory_order_relaxed);
      fence();
      saw->store(theirs->load(std::memory_order_relaxed), std::memory_order_relaxed);
      done->store(round, std::memory_order_release);
    }
  };
  std::thread frequent(side, &frequent_flag, &rare_flag, &asymmetricLightFence, &frequent_saw,
                       &frequent_done);
  std::thread rare(side, &rare_flag, &frequent_flag, &asymmetricHeavyFence, &rare_saw, &rare_done);
  int both_missed = 0;
  for (int round = 1; round <= kRounds; ++round) {
    frequent_flag.store(0, std::memory_order_relaxed);
    rare_flag.store(0, std::memory_order_relaxed);
    go.store(round, std::memory_order_release);
    waitFor(frequent_done, round);
    waitFor(rare_done, round);
    if (frequent_saw.load(std::memory_order_relaxed) == 0 &&
        rare_saw.load(std::memory_order_relaxed) == 0) {
      ++both_missed;
    }
  }
  frequent.join();
  rare.join();
  EXPECT_EQ(both_missed, 0);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
