#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

TEST(RefBufferTest, SlicesShareOneBufferUntilTheLastGoes) {
  RefBuffer* buffer = RefBuffer::CreateCopy("hello world", 11);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->ref_count(), 0);
  {
    RefBufferSlice first(buffer);
    EXPECT_EQ(buffer->ref_count(), 1);
    EXPECT_EQ(first.view(), "hello world");
    {
      RefBufferSlice second = first;
      EXPECT_EQ(buffer->ref_count(), 2);
      second.RemovePrefix(6);
      EXPECT_EQ(second.view(), "world");
      EXPECT_EQ(first.view(), "hello world");
      RefBufferSlice moved = std::move(second);
      EXPECT_EQ(buffer->ref_count(), 2);
      EXPECT_EQ(second.buffer(), nullptr);
      EXPECT_EQ(moved.view(), "world");
    }
    // The moved-to slice is gone: one reference left, the buffer lives on
    // (AddressSanitizer would report a read of freed memory here).
    EXPECT_EQ(buffer->ref_count(), 1);
    EXPECT_EQ(first.view(), "hello world");
  }
}

TEST(RefBufferTest, AssigningOverTheLastReferenceKeepsTheSourceAlive) {
  RefBufferSlice slice(RefBuffer::CreateCopy("abc", 3));
  RefBufferSlice copy = slice;
  RefBufferSlice& same = slice;
  slice = same;  // self-assignment keeps the one reference
  EXPECT_EQ(slice.buffer()->ref_count(), 2);
  copy = RefBufferSlice(RefBuffer::CreateCopy("xyz", 3));
  EXPECT_EQ(slice.buffer()->ref_count(), 1);
  EXPECT_EQ(copy.view(), "xyz");
  copy = slice;
  EXPECT_EQ(copy.view(), "abc");
  EXPECT_EQ(slice.buffer()->ref_count(), 2);
}

TEST(RefBufferTest, AssigningASliceOfTheSameBufferTakesItsBounds) {
  RefBufferSlice slice(RefBuffer::CreateCopy("hello world", 11));
  RefBufferSlice tail = slice;
  tail.RemovePrefix(6);
  RefBufferSlice other(RefBuffer::CreateCopy("xyz", 3));
  other = tail;  // a new buffer: one more reference on it
  EXPECT_EQ(slice.buffer()->ref_count(), 3);
  other = slice;  // the same buffer: the count stays, the bounds follow
  EXPECT_EQ(slice.buffer()->ref_count(), 3);
  EXPECT_EQ(other.view(), "hello world");
  tail = other;
  EXPECT_EQ(tail.view(), "hello world");
  EXPECT_EQ(slice.buffer()->ref_count(), 3);
}

TEST(RefBufferTest, LengthAndPrefixStayInsideTheBuffer) {
  RefBufferSlice slice(RefBuffer::Create(50));
  EXPECT_EQ(slice.length(), 50u);
  slice.RemovePrefix(46);
  EXPECT_EQ(slice.length(), 4u);
  slice.RemovePrefix(10);
  EXPECT_TRUE(slice.empty());
  EXPECT_EQ(slice.begin(), 50u);

  RefBufferSlice other(RefBuffer::Create(50));
  other.SetLength(10);
  EXPECT_EQ(other.end(), 10u);
  other.SetLength(100);
  EXPECT_EQ(other.end(), 50u);
  other.RemovePrefix(20);
  other.SetLength(UINT32_MAX);  // begin + n past 32 bits keeps end at begin
  EXPECT_EQ(other.end(), 20u);

  RefBufferSlice reset;
  reset.Reset(RefBuffer::CreateCopy("1234", 4));
  EXPECT_EQ(reset.view(), "1234");
  reset.Reset(nullptr);
  EXPECT_EQ(reset.buffer(), nullptr);
  EXPECT_TRUE(reset.empty());
}

TEST(RefBufferTest, AWholeBufferSliceIsCappedAtFourMebibytesButResetAndAllocateAreNot) {
  constexpr uint32_t kBig = kMaxRefBufferSliceLength + 16;
  RefBuffer* buffer = RefBuffer::Create(kBig);
  ASSERT_NE(buffer, nullptr);
  RefBufferSlice capped(buffer);
  EXPECT_EQ(capped.length(), kMaxRefBufferSliceLength);
  RefBufferSlice whole;
  whole.Reset(buffer);
  EXPECT_EQ(whole.length(), kBig);
  EXPECT_EQ(RefBufferSlice::Allocate(kBig).length(), kBig);
}

// An allocated slice holds the new buffer's only reference, as a slice Reset
// to a new buffer does: shared and released like any other (AddressSanitizer
// reports a buffer freed early or never).
TEST(RefBufferTest, AnAllocatedSliceHoldsTheOnlyReference) {
  for (const uint32_t size : {0u, 1u, 1012u}) {
    RefBufferSlice slice = RefBufferSlice::Allocate(size);
    ASSERT_NE(slice.buffer(), nullptr);
    EXPECT_EQ(slice.buffer()->ref_count(), 1);
    EXPECT_EQ(slice.buffer()->size(), size);
    EXPECT_EQ(slice.begin(), 0u);
    EXPECT_EQ(slice.length(), size);
    if (size > 0) memset(slice.buffer()->data(), 0x5c, size);
    RefBufferSlice copy = slice;
    EXPECT_EQ(slice.buffer()->ref_count(), 2);
    slice = RefBufferSlice();
    EXPECT_EQ(copy.buffer()->ref_count(), 1);
    if (size > 0) {
      EXPECT_EQ(copy.data()[size - 1], 0x5c);
    }
  }
}

// Copies held in random order and numbers: no copy's bytes change while it
// is held (a block is written again only once none of its copies is), the
// arena holds at most two blocks, and copies above a quarter of a block get
// buffers of their own.
TEST(RefBufferArenaTest, HeldCopiesKeepTheirBytesWhileBlocksAreReused) {
  constexpr uint32_t kBlock = 256;
  RefBufferArena arena(kBlock);
  std::mt19937 random(7);
  std::vector<std::pair<RefBufferSlice, std::string>> held;
  for (int step = 0; step < 20000; ++step) {
    if (!held.empty() && random() % 3 == 0) {
      held.erase(held.begin() + random() % held.size());
    } else {
      const uint32_t n = random() % 90;
      std::string bytes(n, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      RefBufferSlice copy = arena.Copy(bytes.data(), n);
      ASSERT_EQ(copy.length(), n);
      if (n > kBlock / 4) {
        ASSERT_EQ(copy.buffer()->size(), n);
      } else {
        ASSERT_EQ(copy.buffer()->size(), kBlock);
      }
      held.emplace_back(std::move(copy), std::move(bytes));
      if (held.size() > 40) held.erase(held.begin());
    }
    ASSERT_LE(arena.blocks(), 2);
    for (const auto& [copy, bytes] : held) ASSERT_EQ(copy.view(), bytes) << "step " << step;
  }
}

// Once its copies are gone a block is written again from its start: a
// steady sender allocates nothing.
TEST(RefBufferArenaTest, ABlockWhoseCopiesAreGoneIsWrittenAgain) {
  RefBufferArena arena(64);
  RefBuffer* block = nullptr;
  for (int i = 0; i < 100; ++i) {
    const RefBufferSlice copy = arena.Copy("0123456789", 10);
    ASSERT_EQ(copy.view(), "0123456789");
    EXPECT_EQ(copy.begin(), 0u);
    if (block == nullptr) block = copy.buffer();
    EXPECT_EQ(copy.buffer(), block);
  }
  // One copy held from each of two blocks, then both let go: the full
  // block swaps with the spare rather than a third being made.
  std::vector<RefBufferSlice> held;
  for (int i = 0; i < 4; ++i) held.push_back(arena.Copy("abcdefghijklmnop", 16));
  held.push_back(arena.Copy("x", 1));
  EXPECT_NE(held.back().buffer(), held.front().buffer());
  RefBuffer* second = held.back().buffer();
  held.erase(held.begin(), held.begin() + 4);
  for (int i = 0; i < 4; ++i) held.push_back(arena.Copy("abcdefghijklmnop", 16));
  EXPECT_EQ(held.back().buffer(), block);
  EXPECT_EQ(held.front().buffer(), second);
  EXPECT_EQ(held.front().view(), "x");
  EXPECT_EQ(arena.blocks(), 2);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
