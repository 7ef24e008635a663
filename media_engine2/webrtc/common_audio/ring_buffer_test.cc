// Ring buffer of fixed-size elements.
#include "media_engine2/webrtc/common_audio/ring_buffer.h"

#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct Ring {
  RingBuffer* r;
  Ring(size_t count, size_t size) : r(RingBufferCreate(count, size)) {}
  ~Ring() { RingBufferFree(r); }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
};

TEST(RingBufferTest, CreationAndNullArguments) {
  EXPECT_EQ(RingBufferCreate(0, 4), nullptr);
  EXPECT_EQ(RingBufferCreate(4, 0), nullptr);
  EXPECT_EQ(RingBufferCreate(SIZE_MAX / 2, 4), nullptr);  // size overflows
  RingBufferFree(nullptr);
  int scratch = 0;
  void* ptr = &scratch;
  EXPECT_EQ(RingBufferRead(nullptr, &ptr, &scratch, 1), 0u);
  EXPECT_EQ(RingBufferWrite(nullptr, &scratch, 1), 0u);
  EXPECT_EQ(RingBufferMoveReadPtr(nullptr, 1), 0);
  EXPECT_EQ(RingBufferAvailableRead(nullptr), 0u);
  EXPECT_EQ(RingBufferAvailableWrite(nullptr), 0u);
  Ring ring(4, sizeof(int));
  ASSERT_NE(ring.r, nullptr);
  EXPECT_EQ(RingBufferWrite(ring.r, nullptr, 1), 0u);
  EXPECT_EQ(RingBufferRead(ring.r, &ptr, nullptr, 1), 0u);
  EXPECT_EQ(RingBufferAvailableWrite(ring.r), 4u);
}

TEST(RingBufferTest, WrapAroundWritesAndReads) {
  Ring ring(4, sizeof(int));
  const int in[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(RingBufferWrite(ring.r, in, 6), 4u);  // only the free space
  EXPECT_EQ(RingBufferAvailableWrite(ring.r), 0u);

  int scratch[4] = {};
  void* ptr = nullptr;
  // Contiguous: a pointer into the ring, nothing copied.
  EXPECT_EQ(RingBufferRead(ring.r, &ptr, scratch, 2), 2u);
  EXPECT_EQ(ptr, ring.r->data);
  EXPECT_EQ(static_cast<int*>(ptr)[0], 1);
  EXPECT_EQ(static_cast<int*>(ptr)[1], 2);
  EXPECT_EQ(scratch[0], 0);

  EXPECT_EQ(RingBufferWrite(ring.r, in + 4, 3), 2u);
  EXPECT_EQ(ring.r->write_pos, 2u);
  EXPECT_EQ(ring.r->rw_wrap, RingWrap::kDifferentWrap);
  EXPECT_EQ(RingBufferAvailableRead(ring.r), 4u);

  // Wrapped: both parts copied into the scratch in order.
  EXPECT_EQ(RingBufferRead(ring.r, &ptr, scratch, 4), 4u);
  EXPECT_EQ(ptr, static_cast<void*>(scratch));
  EXPECT_EQ(std::vector<int>(scratch, scratch + 4), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(ring.r->rw_wrap, RingWrap::kSameWrap);

  // Nothing left: zero elements and a null pointer.
  ptr = scratch;
  EXPECT_EQ(RingBufferRead(ring.r, &ptr, scratch, 3), 0u);
  EXPECT_EQ(ptr, nullptr);
}

TEST(RingBufferTest, MovingTheReadPointer) {
  Ring ring(4, sizeof(int));
  const int in[4] = {10, 20, 30, 40};
  RingBufferWrite(ring.r, in, 3);
  int scratch[4] = {};
  EXPECT_EQ(RingBufferRead(ring.r, nullptr, scratch, 2), 2u);  // copied without data_ptr
  EXPECT_EQ(scratch[1], 20);
  EXPECT_EQ(RingBufferMoveReadPtr(ring.r, -2), -2);  // re-read them
  EXPECT_EQ(RingBufferAvailableRead(ring.r), 3u);
  EXPECT_EQ(RingBufferRead(ring.r, nullptr, scratch, 4), 3u);  // partial read
  EXPECT_EQ(std::vector<int>(scratch, scratch + 3), (std::vector<int>{10, 20, 30}));
  // Backwards beyond the free space and forwards beyond what is readable
  // are both clamped.
  EXPECT_EQ(RingBufferMoveReadPtr(ring.r, -10), -4);
  EXPECT_EQ(RingBufferAvailableRead(ring.r), 4u);
  EXPECT_EQ(RingBufferMoveReadPtr(ring.r, 10), 4);
  EXPECT_EQ(RingBufferAvailableRead(ring.r), 0u);
  // Back across the start of the data: the reader is a lap behind again.
  RingBufferWrite(ring.r, in, 2);  // write wraps to 1
  RingBufferRead(ring.r, nullptr, scratch, 2);
  EXPECT_EQ(ring.r->read_pos, 1u);
  EXPECT_EQ(RingBufferMoveReadPtr(ring.r, -2), -2);
  EXPECT_EQ(ring.r->read_pos, 3u);
  EXPECT_EQ(ring.r->rw_wrap, RingWrap::kDifferentWrap);
  EXPECT_EQ(RingBufferRead(ring.r, nullptr, scratch, 2), 2u);
  EXPECT_EQ(std::vector<int>(scratch, scratch + 2), (std::vector<int>{10, 20}));
}

TEST(RingBufferTest, RandomTrafficMatchesAQueue) {
  // Element of 3 bytes so copies must use the element size.
  Ring ring(7, 3);
  std::mt19937 rng(1);
  std::vector<uint8_t> model;  // the bytes in order
  uint8_t next = 0;
  for (int step = 0; step < 2000; ++step) {
    const size_t count = rng() % 9;
    if (rng() % 2 == 0) {
      std::vector<uint8_t> in(count * 3);
      for (auto& b : in) b = next++;
      const size_t written = RingBufferWrite(ring.r, in.data(), count);
      ASSERT_EQ(written, std::min(count, 7 - model.size() / 3));
      model.insert(model.end(), in.begin(), in.begin() + written * 3);
    } else {
      std::vector<uint8_t> scratch(count * 3 + 1);
      void* ptr = nullptr;
      const size_t got = RingBufferRead(ring.r, &ptr, scratch.data(), count);
      ASSERT_EQ(got, std::min(count, model.size() / 3));
      if (got == 0) {
        ASSERT_EQ(ptr, nullptr);
        continue;
      }
      const auto* out = static_cast<const uint8_t*>(ptr);
      ASSERT_EQ(std::vector<uint8_t>(out, out + got * 3),
                std::vector<uint8_t>(model.begin(), model.begin() + got * 3))
          << "step " << step;
      model.erase(model.begin(), model.begin() + got * 3);
    }
    ASSERT_EQ(RingBufferAvailableRead(ring.r), model.size() / 3);
  }
}

}  // namespace
}  // namespace webrtc
