#include "media_engine2/webrtc/rtc_base/slab_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/sanitizers/sanitizers.h"
#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"

namespace rtc {
namespace {

#if defined(QOVIX_ADDRESS_SANITIZER)
constexpr bool kSlabsMapped = false;
#else
constexpr bool kSlabsMapped = true;
#endif

// Whether the page at `address` is mapped in this process.
bool Mapped(const void* address) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char state = 0;
  return mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1)), page,
                 &state) == 0;
}

// A swell of blocks in flight (ten slabs' worth), once freed, leaves only
// the kept empty slabs mapped; the others' pages are gone from the process.
// Sizes are a video packet's and an audio packet's block.
TEST(SlabBlocksTest, ASwellOfBlocksGoesBackToTheSystemOnceFreed) {
  for (size_t bytes : {size_t{1280}, size_t{1536}}) {
    SCOPED_TRACE(bytes);
    SlabBlocks blocks(bytes);
    const size_t count = 10 * blocks.blocksPerSlab();
    std::vector<void*> held;
    std::set<uintptr_t> addresses;
    for (size_t i = 0; i < count; ++i) {
      void* block = blocks.Allocate();
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
      std::memset(block, static_cast<int>(i), bytes);
      held.push_back(block);
      addresses.insert(reinterpret_cast<uintptr_t>(block));
    }
    // No two blocks overlap, and each kept what was written into it.
    ASSERT_EQ(addresses.size(), count);
    uintptr_t previous = 0;
    for (uintptr_t a : addresses) {
      EXPECT_TRUE(previous == 0 || a - previous >= bytes);
      previous = a;
    }
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(static_cast<uint8_t*>(held[i])[bytes - 1], static_cast<uint8_t>(i));
    }
    EXPECT_EQ(blocks.blocksInUse(), count);
    if (kSlabsMapped) {
      EXPECT_EQ(blocks.mappedSlabs(), 10u);
    }
    for (void* block : held) blocks.Free(block);
    EXPECT_EQ(blocks.blocksInUse(), 0u);
    if (!kSlabsMapped) continue;
    EXPECT_EQ(blocks.mappedSlabs(), SlabBlocks::kKeptSlabs);
    size_t still_mapped = 0;
    for (size_t s = 0; s < 10; ++s)
      still_mapped += Mapped(held[s * blocks.blocksPerSlab()]) ? 1 : 0;
    EXPECT_EQ(still_mapped, SlabBlocks::kKeptSlabs);
    // The next blocks come from the kept slabs, not new mappings.
    void* again = blocks.Allocate();
    EXPECT_EQ(blocks.mappedSlabs(), SlabBlocks::kKeptSlabs);
    blocks.Free(again);
  }
}

// Packets freed out of order (a history that keeps some a little longer):
// new blocks are cut from the fullest slab with room, so a slab the swell
// left nearly empty drains instead of being refilled, and goes back.
TEST(SlabBlocksTest, BlocksComeFromTheFullestSlabSoThatEmptierOnesDrain) {
  if (!kSlabsMapped) GTEST_SKIP() << "blocks come from the heap here";
  SlabBlocks blocks(2048);
  const size_t per_slab = blocks.blocksPerSlab();
  // Three full slabs, and the kept empty ones used up by them.
  std::vector<void*> slab_blocks[3];
  for (auto& slab : slab_blocks) {
    for (size_t i = 0; i < per_slab; ++i) slab.push_back(blocks.Allocate());
  }
  ASSERT_EQ(blocks.mappedSlabs(), 3u);
  // The first slab keeps one block, the second half of them.
  for (size_t i = 1; i < per_slab; ++i) blocks.Free(slab_blocks[0][i]);
  for (size_t i = per_slab / 2; i < per_slab; ++i) blocks.Free(slab_blocks[1][i]);
  // As many new blocks as the second slab has room for all land in it.
  std::vector<void*> fresh;
  for (size_t i = per_slab / 2; i < per_slab; ++i) fresh.push_back(blocks.Allocate());
  const uintptr_t second =
      reinterpret_cast<uintptr_t>(slab_blocks[1][0]) & ~(SlabBlocks::kSlabBytes - 1);
  for (void* block : fresh) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) & ~(SlabBlocks::kSlabBytes - 1), second);
  }
  // The first slab's last block freed: it is empty and waits (kept), and
  // nothing was mapped meanwhile.
  blocks.Free(slab_blocks[0][0]);
  EXPECT_EQ(blocks.mappedSlabs(), 3u);
  EXPECT_EQ(blocks.blocksInUse(), 2 * per_slab);
  for (void* block : fresh) blocks.Free(block);
  for (size_t i = 0; i < per_slab / 2; ++i) blocks.Free(slab_blocks[1][i]);
  for (void* block : slab_blocks[2]) blocks.Free(block);
  EXPECT_EQ(blocks.mappedSlabs(), SlabBlocks::kKeptSlabs);
}

// Threads making and freeing blocks of one instance, each freeing some of
// the others' (a sender's packets freed by the pacer): no block is handed
// out twice while held, and all come back.
TEST(SlabBlocksTest, ThreadsMakingAndFreeingEachOthersBlocks) {
  SlabBlocks blocks(256);
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<std::vector<void*>> handed(kThreads);
  std::mutex handed_lock;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<void*> mine;
      for (int round = 0; round < kRounds; ++round) {
        uint8_t* block = static_cast<uint8_t*>(blocks.Allocate());
        ASSERT_NE(block, nullptr);
        std::memset(block, t + 1, 256);
        mine.push_back(block);
        if (mine.size() == 16) {
          for (void* held : mine) {
            const uint8_t* bytes = static_cast<const uint8_t*>(held);
            ASSERT_EQ(bytes[0], t + 1);
            ASSERT_EQ(bytes[255], t + 1);
          }
          // Half freed here, half handed to the next thread to free.
          std::lock_guard<std::mutex> lock(handed_lock);
          for (size_t i = 0; i < 8; ++i) blocks.Free(mine[i]);
          for (size_t i = 8; i < 16; ++i) handed[(t + 1) % kThreads].push_back(mine[i]);
          std::vector<void*> theirs;
          theirs.swap(handed[t]);
          for (void* block_of_another : theirs) blocks.Free(block_of_another);
          mine.clear();
        }
      }
      for (void* held : mine) blocks.Free(held);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (auto& list : handed) {
    for (void* block : list) blocks.Free(block);
  }
  EXPECT_EQ(blocks.blocksInUse(), 0u);
  if (kSlabsMapped) {
    EXPECT_LE(blocks.mappedSlabs(), SlabBlocks::kKeptSlabs);
  }
}

// What a sender builds (a buffer with a packet's capacity, a shared one
// replaced before a write) lives in slab blocks: a slow moment's packets in
// flight, once sent and freed, leave no more slabs mapped than before them.
TEST(SlabBlocksTest, PacketsASenderBuildsGiveTheirSlabsBackOnceFreed) {
  if (!kSlabsMapped) GTEST_SKIP() << "blocks come from the heap here";
  const size_t before = SharedByteBuffer::SlabsMappedForTest();
  std::vector<SharedByteBuffer> in_flight;
  std::vector<SharedByteBuffer> history;
  for (int i = 0; i < 3000; ++i) {
    SharedByteBuffer packet(12, i % 3 == 0 ? 1460 : 1200);
    packet.SetSize(1000);
    packet.MutableData()[999] = static_cast<uint8_t>(i);
    history.push_back(packet);  // shared: the next write copies
    packet.MutableData()[0] = 1;
    in_flight.push_back(std::move(packet));
  }
  EXPECT_GT(SharedByteBuffer::SlabsMappedForTest(), before + 50);
  EXPECT_EQ(history[2999].cdata()[999], static_cast<uint8_t>(2999));
  EXPECT_EQ(history[2999].capacity(), 1200u);
  EXPECT_EQ(history[3].capacity(), 1460u);
  in_flight.clear();
  history.clear();
  EXPECT_LE(SharedByteBuffer::SlabsMappedForTest(), before + 5 * SlabBlocks::kKeptSlabs);
}

}  // namespace
}  // namespace rtc
