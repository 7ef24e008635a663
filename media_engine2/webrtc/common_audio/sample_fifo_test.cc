#include "media_engine2/webrtc/common_audio/sample_fifo.h"

#include <numeric>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

std::vector<int16_t> Ramp(int16_t first, size_t count) {
  std::vector<int16_t> samples(count);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

TEST(SampleFifoTest, RingGrowsAndKeepsOrderAcrossTheWrap) {
  SampleFifo fifo(480, SampleFifo::Layout::kRing);
  // Move the read position so the held samples wrap before growing.
  std::vector<int16_t> out(400);
  fifo.Push(Ramp(0, 300).data(), 300);
  ASSERT_TRUE(fifo.Pull(out.data(), 250));
  fifo.Push(Ramp(300, 350).data(), 350);  // 400 held, wrapped
  EXPECT_EQ(fifo.capacity(), 480u);
  fifo.Push(Ramp(650, 200).data(), 200);
  // 400 + 200 + 960 is more than twice 480.
  EXPECT_EQ(fifo.capacity(), 1560u);
  std::vector<int16_t> all(600);
  ASSERT_TRUE(fifo.Pull(all.data(), 600));
  EXPECT_EQ(all, Ramp(250, 600));
}

TEST(SampleFifoTest, LinearDoublesWhatItMustHold) {
  SampleFifo fifo(100, SampleFifo::Layout::kLinear);
  std::vector<int16_t> out(80);
  fifo.Push(Ramp(0, 100).data(), 100);
  ASSERT_TRUE(fifo.Pull(out.data(), 80));
  fifo.Push(Ramp(100, 60).data(), 60);  // fits once moved to the front
  EXPECT_EQ(fifo.capacity(), 100u);
  fifo.Push(Ramp(160, 50).data(), 50);  // 80 + 50 held: 2 x 130
  EXPECT_EQ(fifo.capacity(), 260u);
  std::vector<int16_t> all(130);
  ASSERT_TRUE(fifo.Pull(all.data(), 130));
  EXPECT_EQ(all, Ramp(80, 130));
}

TEST(SampleFifoTest, ShortPullGivesZerosAndTakesNothing) {
  for (const auto layout : {SampleFifo::Layout::kRing, SampleFifo::Layout::kLinear}) {
    SampleFifo fifo(16, layout);
    fifo.Push(Ramp(1, 5).data(), 5);
    std::vector<int16_t> out(10, 7);
    EXPECT_FALSE(fifo.Pull(out.data(), 10));
    EXPECT_EQ(out, std::vector<int16_t>(10, 0));
    EXPECT_EQ(fifo.size(), 5u);
    fifo.Push(nullptr, 0);
    EXPECT_EQ(fifo.size(), 5u);
  }
}

TEST(SampleFifoTest, RingWrapsItsWritePositionAtTheEnd) {
  SampleFifo fifo(8, SampleFifo::Layout::kRing);
  std::vector<int16_t> out(8);
  fifo.Push(Ramp(0, 8).data(), 8);  // exactly to the end
  ASSERT_TRUE(fifo.Pull(out.data(), 4));
  fifo.Push(Ramp(8, 4).data(), 4);  // written at the start again
  EXPECT_EQ(fifo.capacity(), 8u);
  ASSERT_TRUE(fifo.Pull(out.data(), 8));
  EXPECT_EQ(out, Ramp(4, 8));
}

TEST(SampleFifoTest, MaximumCapacityDropsTheOldestAndCountsThem) {
  for (const auto layout : {SampleFifo::Layout::kRing, SampleFifo::Layout::kLinear}) {
    SampleFifo fifo(4, layout, 10);
    fifo.Push(Ramp(0, 8).data(), 8);
    fifo.Push(Ramp(8, 6).data(), 6);
    EXPECT_EQ(fifo.size(), 10u);
    EXPECT_LE(fifo.capacity(), 10u);
    EXPECT_EQ(fifo.dropped(), 4u);
    fifo.Push(Ramp(14, 25).data(), 25);  // more than the whole limit
    EXPECT_EQ(fifo.dropped(), 29u);
    std::vector<int16_t> out(10);
    ASSERT_TRUE(fifo.Pull(out.data(), 10));
    EXPECT_EQ(out, Ramp(29, 10));
  }
}

}  // namespace
}  // namespace webrtc
