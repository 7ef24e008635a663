// The frame buffer's ordering, its expiry when full and its judgement of the
// backlog. No runtime runs here, so the check timer never starts; the
// judgement is tested on its samples.
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_streaming_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qovix {
namespace rtmp {
namespace {

RtmpStreamingFrame frame(char kind, uint32_t pts) {
  RtmpStreamingFrame f;
  f.data = static_cast<uint8_t*>(malloc(4));
  f.size = 4;
  f.pts = pts;
  f.isVideo = kind != 'A';
  f.isKeyFrame = kind == 'K';
  return f;
}

// Pushes `kinds` (K key, P inter, A audio) with pts 0, 1, 2...
void pushAll(RtmpStreamingBuffer* buffer, const std::string& kinds, uint32_t first_pts = 0) {
  for (size_t i = 0; i < kinds.size(); ++i) {
    ASSERT_EQ(buffer->pushFrame(frame(kinds[i], first_pts + static_cast<uint32_t>(i))), 0);
  }
}

// Pops every ready frame as "<kind><pts> ...".
std::string popAll(RtmpStreamingBuffer* buffer) {
  std::string out;
  RtmpStreamingFrame f;
  while (buffer->popFirstFrame(&f)) {
    if (!out.empty()) out += " ";
    out += (f.isVideo ? (f.isKeyFrame ? "K" : "P") : "A") + std::to_string(f.pts);
    free(f.data);
  }
  return out;
}

TEST(RtmpStreamingBufferTest, RestoresPtsOrderOverFiveFrames) {
  RtmpStreamingBuffer buffer(nullptr, 500);
  const uint32_t pts[] = {5, 1, 4, 3, 2};
  for (uint32_t p : pts) ASSERT_EQ(buffer.pushFrame(frame('A', p)), 0);
  EXPECT_EQ(buffer.frameCount(), 0) << "five frames wait in the window";
  ASSERT_EQ(buffer.pushFrame(frame('A', 6)), 0);
  EXPECT_EQ(popAll(&buffer), "A1");
  pushAll(&buffer, "AAAA", 7);
  EXPECT_EQ(popAll(&buffer), "A2 A3 A4 A5");

  RtmpStreamingFrame empty = frame('A', 9);
  empty.size = 0;
  EXPECT_EQ(buffer.pushFrame(empty), -1);
  free(empty.data);
  EXPECT_FALSE(buffer.popFirstFrame(&empty)) << "nothing ready";
}

TEST(RtmpStreamingBufferTest, FullListDropsWholeGroupsFirst) {
  struct Case {
    const char* name;
    std::string list;  // the six frames ready when the list is full
    std::string after;
  };
  // The list holds 6 (the limit), the window pts 6..10 (audio); one more
  // push makes room, then frame 6 joins the list.
  const Case cases[] = {
      {"P frames behind the first key frame go up to the next", "KPAPKP", "K0 A2 K4 P5 A6"},
      {"P frames before the first key frame go", "PPAKPA", "A2 K3 P4 A5 A6"},
      {"only key frames: the oldest group goes", "KAKAKA", "A1 K2 A3 K4 A5 A6"},
      {"only audio: everything goes", "AAAAAA", "A6"},
  };
  for (const Case& c : cases) {
    RtmpStreamingBuffer buffer(nullptr, 6);
    pushAll(&buffer, c.list + "AAAAA");
    ASSERT_EQ(buffer.frameCount(), 6) << c.name;
    ASSERT_EQ(buffer.pushFrame(frame('A', 11)), 0);
    EXPECT_EQ(popAll(&buffer), c.after) << c.name;
  }
}

TEST(RtmpStreamingBufferTest, KeyGroupWithEqualPtsGoesTogether) {
  RtmpStreamingBuffer buffer(nullptr, 6);
  // Two key frames of one picture (pts 0) and a later group, no P frames:
  // the whole oldest picture goes.
  const char kinds[] = {'K', 'K', 'A', 'K', 'A', 'A'};
  const uint32_t pts[] = {0, 0, 1, 2, 3, 4};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(buffer.pushFrame(frame(kinds[i], pts[i])), 0);
  pushAll(&buffer, "AAAAA", 5);
  ASSERT_EQ(buffer.pushFrame(frame('A', 10)), 0);
  EXPECT_EQ(popAll(&buffer), "A1 K2 A3 A4 A5");
}

TEST(RtmpStreamingBufferTest, TrailingPFramesGoUpToTheNextKeyFrame) {
  RtmpStreamingBuffer buffer(nullptr, 500);
  pushAll(&buffer, "PAPKPAAAAA");
  EXPECT_EQ(buffer.removeTrailingPFrames(), 2);
  EXPECT_EQ(popAll(&buffer), "A1 K3 P4");
  buffer.reset();
  EXPECT_EQ(buffer.frameCount(), 0);
  pushAll(&buffer, "AAAAAA", 20);
  EXPECT_EQ(popAll(&buffer), "A20") << "the window was emptied by Reset";
}

TEST(RtmpStreamingBufferTest, BacklogTrendFromFiveSamples) {
  struct Case {
    std::vector<int32_t> samples;
    int state;
  };
  const Case cases[] = {
      {{10, 20, 30, 40, 50}, kRtmpStreamingBufferStateGrowing},
      {{50, 40, 30, 20, 10}, kRtmpStreamingBufferStateShrinking},
      {{0, 0, 0, 0, 0}, kRtmpStreamingBufferStateShrinking},
      {{10, 20, 10, 20, 10}, 0},
      {{10, 10, 10, 10, 10}, 0},
      {{0, 5, 9, 20, 0}, kRtmpStreamingBufferStateGrowing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RtmpStreamingBuffer::assessSamples(c.samples), c.state)
        << ::testing::PrintToString(c.samples);
  }
}

TEST(RtmpStreamingBufferTest, ObserverRegistrationsAreCounted) {
  struct Observer : IRtmpStreamingBufferObserver {
    void onStreamingBufferStateChanged(int) override {}
  } observer;
  RtmpStreamingBuffer buffer(nullptr, 500);
  EXPECT_EQ(buffer.registerRtmpStreamingBufferObserver(nullptr), -2);
  EXPECT_EQ(buffer.unregisterRtmpStreamingBufferObserver(nullptr), -2);
  EXPECT_EQ(buffer.registerRtmpStreamingBufferObserver(&observer), 1);
  EXPECT_EQ(buffer.unregisterRtmpStreamingBufferObserver(&observer), 0);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
