#include "media_engine2/qovix/video_frame_buffer/picture_block_reserve.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"

namespace webrtc {
namespace {

size_t HeapInUse() {
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

// The reserve is the process's: blocks an earlier case (or an earlier
// round of --gtest_repeat) left waiting would be taken back where a case
// counts new mappings. A case sets aside the waiting blocks of the sizes it
// uses, and they go back at its end.
class PictureBlockReserveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& aside : aside_)
      PictureBlockReserve::Instance()->Free(aside.first, aside.second);
  }
  // Takes blocks of `bytes` until the reserve maps a new one: none of that
  // size waits afterwards.
  void setAside(size_t bytes) {
    PictureBlockReserve* reserve = PictureBlockReserve::Instance();
    for (;;) {
      const int64_t mapped = reserve->mappedBlocks();
      uint8_t* block = reserve->Allocate(bytes);
      ASSERT_NE(block, nullptr);
      aside_.emplace_back(block, bytes);
      if (reserve->mappedBlocks() != mapped) return;
    }
  }

 private:
  std::vector<std::pair<uint8_t*, size_t>> aside_;
};

// A picture copied per frame (a captured frame, an application's pushed
// one) takes the block of the last one back instead of a new mapping, and
// the heap never holds it: a freed picture then cannot raise the heap's
// mapping threshold, after which pictures would come from the heap and
// leave it grown.
TEST_F(PictureBlockReserveTest, PicturesCopiedPerFrameReuseOneBlockOutsideTheHeap) {
  if (!PictureBlockReserve::keepsBlocks()) GTEST_SKIP() << "blocks come from the heap here";
  PictureBlockReserve* reserve = PictureBlockReserve::Instance();
  constexpr int kWidth = 702;
  constexpr int kHeight = 502;
  std::vector<uint8_t> source(I420Buffer::BlockSize(kHeight, kWidth, kWidth / 2, kWidth / 2));
  setAside(source.size());
  const int64_t mapped_before = reserve->mappedBlocks();
  const size_t heap_before = HeapInUse();
  for (int frame = 0; frame < 30; ++frame) {
    std::memset(source.data(), frame, source.size());
    const uint8_t* y = source.data();
    const uint8_t* u = y + kWidth * kHeight;
    const uint8_t* v = u + (kWidth / 2) * (kHeight / 2);
    rtc::scoped_refptr<I420Buffer> copy =
        I420Buffer::Copy(kWidth, kHeight, y, kWidth, u, kWidth / 2, v, kWidth / 2);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->DataY()[kWidth * kHeight - 1], frame);
    EXPECT_EQ(copy->DataV()[(kWidth / 2) * (kHeight / 2) - 1], frame);
    EXPECT_LT(HeapInUse(), heap_before + source.size() / 4) << "frame " << frame;
  }
  EXPECT_EQ(reserve->mappedBlocks() - mapped_before, 1);
}

// Freed blocks wait while fewer than two of their size and four in all do
// (the oldest goes when a fifth comes); the rest go back to the system.
TEST_F(PictureBlockReserveTest, BlocksWaitingAreBoundedPerSizeAndInAll) {
  if (!PictureBlockReserve::keepsBlocks()) GTEST_SKIP() << "blocks come from the heap here";
  PictureBlockReserve* reserve = PictureBlockReserve::Instance();
  const size_t sizes[] = {200'003, 300'007, 400'009};
  for (size_t bytes : sizes) setAside(bytes);
  for (size_t bytes : sizes) {
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 3; ++i) {
      uint8_t* block = reserve->Allocate(bytes);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
      block[bytes - 1] = 1;
      blocks.push_back(block);
    }
    for (uint8_t* block : blocks) reserve->Free(block, bytes);
  }
  EXPECT_EQ(reserve->waitingBlocks(), PictureBlockReserve::kKeptInAll);
  EXPECT_EQ(reserve->waitingBytes(), 2 * sizes[1] + 2 * sizes[2]);
  // Asked again, the waiting ones of a size come back before new mappings.
  const int64_t mapped_before = reserve->mappedBlocks();
  std::vector<uint8_t*> again;
  for (int i = 0; i < 3; ++i) again.push_back(reserve->Allocate(sizes[2]));
  EXPECT_EQ(reserve->mappedBlocks() - mapped_before, 1);
  EXPECT_EQ(reserve->waitingBytes(), 2 * sizes[1]);
  // Given back, two wait again and the third goes.
  for (uint8_t* block : again) reserve->Free(block, sizes[2]);
  EXPECT_EQ(reserve->waitingBytes(), 2 * sizes[1] + 2 * sizes[2]);
}

// A block not taken back within the wait goes back to the system: the
// frames a slow moment had in flight leave no pages resident for the rest
// of the call, while one taken back in time is reused, pages and all.
TEST_F(PictureBlockReserveTest, BlocksNotTakenBackWithinTheWaitGoBackToTheSystem) {
  if (!PictureBlockReserve::keepsBlocks()) GTEST_SKIP() << "blocks come from the heap here";
  PictureBlockReserve* reserve = PictureBlockReserve::Instance();
  constexpr size_t kBytes = 700'001;
  setAside(kBytes);
  uint8_t* later = nullptr;
  {
    rtc::ScopedFakeClock clock;
    uint8_t* first = reserve->Allocate(kBytes);
    uint8_t* second = reserve->Allocate(kBytes);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first[0] = second[kBytes - 1] = 1;
    reserve->Free(first, kBytes);
    reserve->Free(second, kBytes);
    clock.AdvanceMs(PictureBlockReserve::kWaitMs - 1);
    const int64_t mapped_before = reserve->mappedBlocks();
    uint8_t* again = reserve->Allocate(kBytes);
    EXPECT_EQ(again, second) << "the newest of the size, still waiting";
    EXPECT_EQ(reserve->mappedBlocks(), mapped_before);
    reserve->Free(again, kBytes);
    // `first` has now waited past the limit; `second`, given back 1 ms
    // before the limit, has not.
    clock.AdvanceMs(2);
    uint8_t* newest = reserve->Allocate(kBytes);
    EXPECT_EQ(newest, second);
    uint8_t* fresh = reserve->Allocate(kBytes);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(reserve->mappedBlocks(), mapped_before + 1) << "the expired block was not kept";
    fresh[kBytes - 1] = 2;
    reserve->Free(newest, kBytes);
    reserve->Free(fresh, kBytes);
    // Both waited out: the next picture of the size takes a new mapping.
    clock.AdvanceMs(PictureBlockReserve::kWaitMs);
    const int64_t mapped_later = reserve->mappedBlocks();
    later = reserve->Allocate(kBytes);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(reserve->mappedBlocks(), mapped_later + 1);
  }
  // Given back on the real clock: nothing of this test waits stamped with
  // the fake one, which the real clock would find long expired.
  reserve->Free(later, kBytes);
}

// A block larger than the address space has no mapping: the reserve says
// so with null, counts no mapping and keeps its waiting blocks as they were.
TEST_F(PictureBlockReserveTest, AFailedMappingIsNotCountedAndComesBackNull) {
  if (!PictureBlockReserve::keepsBlocks()) GTEST_SKIP() << "the heap allocator stops the test";
  PictureBlockReserve* reserve = PictureBlockReserve::Instance();
  setAside(500'009);
  const int64_t mapped_before = reserve->mappedBlocks();
  const size_t waiting_before = reserve->waitingBytes();
  // Past any address space; a 32-bit size cannot say 2^48.
  std::vector<size_t> too_large = {SIZE_MAX - 4095};
  if (sizeof(size_t) > 4) too_large.push_back(static_cast<size_t>(uint64_t{1} << 48));
  for (size_t bytes : too_large) {
    EXPECT_EQ(reserve->Allocate(bytes), nullptr) << bytes;
    reserve->Free(nullptr, bytes);
  }
  EXPECT_EQ(reserve->mappedBlocks(), mapped_before);
  EXPECT_EQ(reserve->waitingBytes(), waiting_before);
  uint8_t* block = reserve->Allocate(500'009);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reserve->mappedBlocks(), mapped_before + 1);
  reserve->Free(block, 500'009);
}

// A block's resident bytes are the pages written, and a block waiting for
// reuse keeps them: the one taken back has them still, and the waiting
// figure loses exactly its share.
TEST_F(PictureBlockReserveTest, ResidentBytesAreThePagesWrittenAndWaitingBlocksKeepThem) {
  if (!PictureBlockReserve::keepsBlocks()) GTEST_SKIP() << "blocks come from the heap here";
  PictureBlockReserve* reserve = PictureBlockReserve::Instance();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kBytes = 600'011;
  setAside(kBytes);
  uint8_t* block = reserve->Allocate(kBytes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(PictureBlockReserve::ResidentBytes(block, kBytes), 0u);
  const size_t half = kBytes / 2;
  std::memset(block, 1, half);
  EXPECT_EQ(PictureBlockReserve::ResidentBytes(block, kBytes), (half + page - 1) / page * page);
  std::memset(block, 1, kBytes);
  const size_t whole = (kBytes + page - 1) / page * page;
  EXPECT_EQ(PictureBlockReserve::ResidentBytes(block, kBytes), whole);
  reserve->Free(block, kBytes);
  const size_t waiting = reserve->waitingResidentBytes();
  EXPECT_GE(waiting, whole);
  uint8_t* again = reserve->Allocate(kBytes);
  EXPECT_EQ(again, block);
  EXPECT_EQ(PictureBlockReserve::ResidentBytes(again, kBytes), whole);
  EXPECT_EQ(reserve->waitingResidentBytes(), waiting - whole);
  reserve->Free(again, kBytes);
}

// Small pictures stay on the heap (a mapping each would cost more than the
// block), and under AddressSanitizer every block does, so that its checks
// see overruns and late uses of pictures.
TEST_F(PictureBlockReserveTest, SmallBlocksAndAllUnderAddressSanitizerComeFromTheHeap) {
  PictureBlockReserve* reserve = PictureBlockReserve::Instance();
  const bool own = PictureBlockReserve::keepsBlocks();
  const size_t sizes[] = {PictureBlockReserve::kMinBytes - 1, PictureBlockReserve::kMinBytes};
  if (own) setAside(PictureBlockReserve::kMinBytes);
  for (size_t bytes : sizes) {
    const bool mapped = own && bytes >= PictureBlockReserve::kMinBytes;
    const int64_t mapped_before = reserve->mappedBlocks();
    const size_t heap_before = HeapInUse();
    uint8_t* block = reserve->Allocate(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    block[bytes - 1] = 1;
    EXPECT_EQ(reserve->mappedBlocks() - mapped_before, mapped ? 1 : 0) << bytes;
    // The heap's figures are glibc's: AddressSanitizer's allocator has its own.
    if (own) {
      EXPECT_EQ(HeapInUse() >= heap_before + bytes, !mapped) << bytes;
    }
    reserve->Free(block, bytes);
  }
}

}  // namespace
}  // namespace webrtc
