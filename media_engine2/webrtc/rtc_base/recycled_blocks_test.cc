#include "media_engine2/webrtc/rtc_base/recycled_blocks.h"

#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// A size of its own: no other code shares this list.
using Blocks = RecycledBlocks<48, 1024>;

template <typename Body>
void OnNewThread(Body body) {
  std::thread(body).join();
}

// A thread that takes the list keeps kMaxCached blocks and leaves the rest
// for the next, which then needs nothing new from the heap either; past
// kMaxWaiting freed blocks go back to the heap.
TEST(RecycledBlocksTest, ATakerKeepsItsShareAndLeavesTheRestOnTheList) {
  constexpr size_t kFreed = 1000;
  static_assert(kFreed > 3 * Blocks::kMaxCached, "three takers find blocks");
  std::vector<void*> freed;
  OnNewThread([&] {
    for (size_t i = 0; i < kFreed; ++i) freed.push_back(Blocks::Allocate());
  });
  OnNewThread([&] {
    for (void* block : freed) Blocks::Free(block);
  });
  ASSERT_EQ(Blocks::WaitingForTest(), kFreed);
  const std::set<void*> known(freed.begin(), freed.end());
  std::vector<void*> taken;
  for (int taker = 1; taker <= 3; ++taker) {
    OnNewThread([&] {
      std::vector<void*> mine;
      for (size_t i = 0; i < Blocks::kMaxCached; ++i) mine.push_back(Blocks::Allocate());
      // All from the list, and what the first take left stays there.
      EXPECT_EQ(Blocks::WaitingForTest(), kFreed - taker * Blocks::kMaxCached) << taker;
      for (void* block : mine) EXPECT_EQ(known.count(block), 1u);
      taken.insert(taken.end(), mine.begin(), mine.end());
    });
  }
  EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), taken.size());
  for (void* block : taken) Blocks::Free(block);
  EXPECT_EQ(Blocks::WaitingForTest(), kFreed);

  // Beyond the bound the heap takes them back.
  std::vector<void*> more;
  for (size_t i = 0; i < 100; ++i) more.push_back(::operator new(48));
  for (void* block : more) Blocks::Free(block);
  EXPECT_EQ(Blocks::WaitingForTest(), 1024u);
}

}  // namespace
}  // namespace rtc
