#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(SharedByteBufferTest, CopiesShareUntilOneChanges) {
  SharedByteBuffer original(std::string("abcdef"));
  SharedByteBuffer copy = original;
  EXPECT_EQ(copy.cdata(), original.cdata());
  EXPECT_TRUE(original.IsShared());

  copy.SetSize(3);
  EXPECT_NE(copy.cdata(), original.cdata());
  EXPECT_EQ(original.size(), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(original.cdata()), 6), "abcdef");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.cdata()), 3), "abc");
  EXPECT_EQ(copy.capacity(), 6u);

  SharedByteBuffer writer = original;
  writer.MutableData()[0] = 'X';
  EXPECT_EQ(original.cdata()[0], 'a');
  EXPECT_FALSE(original.IsShared());
}

TEST(SharedByteBufferTest, GrowsByHalfItsCapacity) {
  SharedByteBuffer buffer(100);
  memset(buffer.MutableData(), 7, 100);
  buffer.SetSize(101);
  EXPECT_EQ(buffer.capacity(), 150u);
  EXPECT_EQ(buffer.cdata()[99], 7);
  buffer.SetSize(400);
  EXPECT_EQ(buffer.capacity(), 400u);
  EXPECT_EQ(buffer.cdata()[0], 7);
}

TEST(SharedByteBufferTest, EmptyBuffersAndCapacities) {
  SharedByteBuffer empty(0);
  EXPECT_EQ(empty.cdata(), nullptr);
  EXPECT_EQ(empty.MutableData(), nullptr);
  empty.SetSize(0);
  EXPECT_EQ(empty.capacity(), 0u);
  empty.SetSize(4);
  EXPECT_EQ(empty.size(), 4u);
  EXPECT_EQ(empty.capacity(), 4u);

  SharedByteBuffer sized(10, 4);
  EXPECT_EQ(sized.capacity(), 10u);
  SharedByteBuffer roomy(4, 32);
  EXPECT_EQ(roomy.size(), 4u);
  EXPECT_EQ(roomy.capacity(), 32u);
}

TEST(SharedByteBufferTest, CloneWithCapacityOnlyTouchesSharedStorage) {
  SharedByteBuffer buffer(std::string("xyz"));
  buffer.CloneWithCapacity(50);
  EXPECT_EQ(buffer.capacity(), 3u);  // not shared: left alone
  SharedByteBuffer copy = buffer;
  copy.CloneWithCapacity(50);
  EXPECT_EQ(copy.capacity(), 50u);
  EXPECT_NE(copy.cdata(), buffer.cdata());
  EXPECT_EQ(copy, buffer);
  SharedByteBuffer other = buffer;
  other.CloneWithCapacity(1);
  EXPECT_EQ(other.capacity(), 3u);  // never below the size
}

// The lender's bytes live on the heap and are freed before the copies are
// read, so a copy that still pointed at them is a use after free under
// AddressSanitizer (and reads the changed bytes without it).
TEST(SharedByteBufferTest, BorrowedBytesAreReadInPlaceAndCopiesOwnTheirs) {
  auto lender = std::make_unique<uint8_t[]>(4);
  memcpy(lender.get(), "abcd", 4);
  SharedByteBuffer borrowed = SharedByteBuffer::Borrow(lender.get(), 4);
  EXPECT_EQ(borrowed.cdata(), lender.get());
  EXPECT_EQ(borrowed.size(), 4u);
  EXPECT_EQ(borrowed.capacity(), 4u);
  EXPECT_TRUE(borrowed.IsBorrowed());
  EXPECT_TRUE(borrowed.IsShared());

  const SharedByteBuffer constructed(borrowed);
  SharedByteBuffer assigned(std::string("xy"));
  assigned = borrowed;
  SharedByteBuffer moved = std::move(borrowed);  // the borrow moves along
  EXPECT_EQ(moved.cdata(), lender.get());
  SharedByteBuffer written = SharedByteBuffer::Borrow(lender.get(), 4);
  written.MutableData()[0] = 'W';  // the first change makes the bytes its own
  SharedByteBuffer resized = SharedByteBuffer::Borrow(lender.get(), 4);
  resized.SetSize(2);
  SharedByteBuffer grown = SharedByteBuffer::Borrow(lender.get(), 4);
  grown.SetSize(6);
  EXPECT_EQ(lender[0], 'a');
  EXPECT_EQ(grown.capacity(), 6u);
  moved = SharedByteBuffer();
  lender.reset();

  auto text = [](const SharedByteBuffer& buffer, size_t size) {
    return std::string(reinterpret_cast<const char*>(buffer.cdata()), size);
  };
  EXPECT_FALSE(constructed.IsShared() || assigned.IsShared());
  EXPECT_EQ(text(constructed, constructed.size()), "abcd");
  EXPECT_EQ(text(assigned, assigned.size()), "abcd");
  EXPECT_EQ(text(written, 4), "Wbcd");
  EXPECT_EQ(text(resized, resized.size()), "ab");
  EXPECT_EQ(text(grown, 4), "abcd");
  EXPECT_FALSE(written.IsBorrowed() || resized.IsBorrowed() || grown.IsBorrowed());

  EXPECT_EQ(SharedByteBuffer::Borrow(nullptr, 4).cdata(), nullptr);
  EXPECT_EQ(SharedByteBuffer::Borrow(reinterpret_cast<const uint8_t*>("z"), 0).size(), 0u);
}

// What a receiver keeps of a borrowed packet lives in a recycled block up to
// about 2 KB (one of four sizes) and on the heap beyond; a copy freed on
// another thread gives its block to the next copy of its size.
TEST(SharedByteBufferTest, CopiesOfBorrowedBytesLiveInRecycledBlocks) {
  auto copy_of = [](const std::vector<uint8_t>& lender) {
    const SharedByteBuffer borrowed = SharedByteBuffer::Borrow(lender.data(), lender.size());
    SharedByteBuffer copy(borrowed);
    return copy;
  };
  struct Case {
    size_t size;
    int block;  // the size class it fits, from 1; 0 for the heap
  };
  // Each size fits its class whatever the width of the block's header (its
  // counts and pointer: 24 bytes on 32-bit targets, 48 on 64-bit ones), up
  // to 72 bytes; the edges themselves are checked below.
  const Case cases[] = {{1, 1},    {100, 1},  {180, 1},  {300, 2},  {440, 2},  {520, 3},
                        {1200, 3}, {1300, 4}, {1960, 4}, {2048, 0}, {65000, 0}};
  size_t capacities[5] = {0, 0, 0, 0, 0};
  for (const Case& c : cases) {
    std::vector<uint8_t> lender(c.size);
    for (size_t i = 0; i < c.size; ++i) lender[i] = static_cast<uint8_t>(i * 7 + 1);
    SharedByteBuffer copy = copy_of(lender);
    lender.assign(c.size, 0);  // the copy owns its bytes
    ASSERT_EQ(copy.size(), c.size);
    EXPECT_FALSE(copy.IsShared() || copy.IsBorrowed());
    for (size_t i = 0; i < c.size; ++i) {
      ASSERT_EQ(copy.cdata()[i], static_cast<uint8_t>(i * 7 + 1)) << c.size << " at " << i;
    }
    if (c.block == 0) {
      EXPECT_EQ(copy.capacity(), c.size);
    } else {
      // One capacity per block size, each above the last.
      size_t& capacity = capacities[c.block];
      if (capacity == 0) capacity = copy.capacity();
      EXPECT_EQ(copy.capacity(), capacity) << c.size;
      EXPECT_GT(capacity, capacities[c.block - 1]) << c.size;
    }
    // Growing past the block moves the bytes to the heap.
    copy.SetSize(copy.capacity() + 1);
    EXPECT_EQ(copy.cdata()[0], 1);
  }
  EXPECT_GE(capacities[4], 1960u);
  // At each class's edge: its capacity still fits, one byte more takes the
  // next class (the heap after the last).
  for (int block = 1; block <= 4; ++block) {
    const size_t edge = capacities[block];
    ASSERT_NE(edge, 0u) << block;
    EXPECT_EQ(copy_of(std::vector<uint8_t>(edge, 3)).capacity(), edge) << block;
    const size_t beyond = copy_of(std::vector<uint8_t>(edge + 1, 3)).capacity();
    EXPECT_EQ(beyond, block < 4 ? capacities[block + 1] : edge + 1) << block;
  }

  // Copied on one thread, freed on this one, the block goes to the next
  // thread that copies a packet of its size.
  const std::vector<uint8_t> packet(1200, 0x5A);
  std::unique_ptr<SharedByteBuffer> kept;
  std::thread([&] { kept = std::make_unique<SharedByteBuffer>(copy_of(packet)); }).join();
  const uint8_t* block_bytes = kept->cdata();
  kept.reset();
  const uint8_t* next_bytes = nullptr;
  std::thread([&] {
    SharedByteBuffer next = copy_of(packet);
    next_bytes = next.cdata();
    EXPECT_EQ(next.cdata()[1199], 0x5A);
  }).join();
  EXPECT_EQ(next_bytes, block_bytes);
}

}  // namespace
}  // namespace rtc
