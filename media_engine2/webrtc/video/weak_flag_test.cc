#include "media_engine2/webrtc/video/weak_flag.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(WeakFlagTest, InvalidateEndsEveryOutstandingReference) {
  WeakFlagOwner owner;
  WeakReference before = owner.GetReference();
  WeakReference copy = before;
  EXPECT_TRUE(before.IsValid());
  EXPECT_TRUE(copy.SharesFlagWith(before));

  owner.Invalidate();
  EXPECT_FALSE(before.IsValid());
  EXPECT_FALSE(copy.IsValid());
  EXPECT_FALSE(owner.HasReferences());

  // A reference taken afterwards refers to a new, valid flag.
  WeakReference after = owner.GetReference();
  EXPECT_TRUE(after.IsValid());
  EXPECT_FALSE(after.SharesFlagWith(before));
  EXPECT_FALSE(before.IsValid());
}

TEST(WeakFlagTest, OutstandingReferencesShareOneFlagUntilAllAreDropped) {
  WeakFlagOwner owner;
  EXPECT_FALSE(WeakReference().IsValid());
  EXPECT_FALSE(WeakReference().SharesFlagWith(WeakReference()));
  EXPECT_FALSE(owner.HasReferences());

  WeakReference first = owner.GetReference();
  WeakReference second = owner.GetReference();
  EXPECT_TRUE(first.SharesFlagWith(second));
  EXPECT_TRUE(owner.HasReferences());

  first = WeakReference();
  second = WeakReference();
  // Only the owner holds the flag now: the next reference gets a fresh one,
  // which later invalidation still reaches.
  EXPECT_FALSE(owner.HasReferences());
  WeakReference third = owner.GetReference();
  EXPECT_TRUE(third.IsValid());
  owner.Invalidate();
  EXPECT_FALSE(third.IsValid());
}

TEST(WeakFlagTest, DestroyingTheOwnerInvalidates) {
  WeakReference reference;
  {
    WeakFlagOwner owner;
    reference = owner.GetReference();
    EXPECT_TRUE(reference.IsValid());
  }
  EXPECT_FALSE(reference.IsValid());
}

// References are copied and dropped on other threads while the owner hands
// out new ones and invalidates on its own; the count must stay exact (ASan
// and TSan catch a lost or doubled release).
TEST(WeakFlagTest, ReferencesMoveAcrossThreads) {
  WeakFlagOwner owner;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<WeakReference> seeds;
  for (int i = 0; i < 4; ++i) seeds.push_back(owner.GetReference());
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&stop, seed = seeds[i]]() mutable {
      while (!stop.load()) {
        WeakReference copy = seed;
        WeakReference another = copy;
        (void)another;
      }
      seed = WeakReference();
    });
  }
  for (int round = 0; round < 2000; ++round) {
    WeakReference reference = owner.GetReference();
    EXPECT_TRUE(reference.IsValid());
    if (round % 100 == 99) owner.Invalidate();
  }
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  seeds.clear();
  EXPECT_FALSE(owner.HasReferences());
}

}  // namespace
}  // namespace webrtc
