#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/audio_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"

namespace webrtc {
namespace {

std::vector<int16_t> Contents(const AudioVector& v) {
  std::vector<int16_t> out(v.Size());
  v.CopyTo(v.Size(), 0, out.data());
  return out;
}

std::vector<int16_t> Ramp(size_t n, int16_t first = 1) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(first + i);
  return v;
}

TEST(AudioVectorTest, GrowsToExactlyTheNeededCapacity) {
  AudioVector v;
  EXPECT_EQ(11u, v.Capacity());
  const std::vector<int16_t> ten = Ramp(10);
  v.PushBack(ten.data(), ten.size());
  EXPECT_EQ(11u, v.Capacity());
  const int16_t one = 11;
  v.PushBack(&one, 1);
  EXPECT_EQ(12u, v.Capacity());
  EXPECT_EQ(Ramp(11), Contents(v));
  AudioVector zeros(5);
  EXPECT_EQ(std::vector<int16_t>(5, 0), Contents(zeros));
  EXPECT_EQ(6u, zeros.Capacity());
}

TEST(AudioVectorTest, WrapsAroundThroughPushesAndPops) {
  AudioVector v;
  const std::vector<int16_t> six = Ramp(6);
  v.PushBack(six.data(), 6);
  v.PopFront(4);  // begin moves towards the end of the ring
  const std::vector<int16_t> more = Ramp(7, 100);
  v.PushBack(more.data(), 7);  // wraps without growing: 9 samples in 11
  EXPECT_EQ(11u, v.Capacity());
  std::vector<int16_t> expected = {5, 6};
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(expected, Contents(v));
  const int16_t front[] = {-2, -1};
  v.PushFront(front, 2);
  EXPECT_EQ(-2, v[0]);
  EXPECT_EQ(106, v[10]);
  v.PopBack(3);
  EXPECT_EQ(8u, v.Size());
  v.PopFront(100);
  EXPECT_TRUE(v.Empty());
}

TEST(AudioVectorTest, InsertsFromTheNearerEnd) {
  const std::vector<int16_t> five = Ramp(5);
  const int16_t add[] = {70, 71};
  struct Case {
    size_t position;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {{0, {70, 71, 1, 2, 3, 4, 5}},
                        {2, {1, 2, 70, 71, 3, 4, 5}},
                        {4, {1, 2, 3, 4, 70, 71, 5}},
                        {5, {1, 2, 3, 4, 5, 70, 71}},
                        {99, {1, 2, 3, 4, 5, 70, 71}}};
  for (const Case& c : cases) {
    AudioVector v;
    v.PushBack(five.data(), 5);
    v.InsertAt(add, 2, c.position);
    EXPECT_EQ(c.expected, Contents(v)) << c.position;
  }
  AudioVector v;
  v.PushBack(five.data(), 5);
  v.InsertZerosAt(2, 3);
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 0, 0, 4, 5}), Contents(v));
}

TEST(AudioVectorTest, OverwriteGrowsAndCopyToClamps) {
  AudioVector v;
  const std::vector<int16_t> five = Ramp(5);
  v.PushBack(five.data(), 5);
  const int16_t over[] = {9, 9, 9};
  v.OverwriteAt(over, 3, 4);
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4, 9, 9, 9}), Contents(v));
  int16_t out[4] = {};
  v.CopyTo(4, 5, out);
  EXPECT_EQ(9, out[0]);
  EXPECT_EQ(9, out[1]);
  EXPECT_EQ(0, out[2]);
  AudioVector copy;
  v.CopyTo(&copy);
  EXPECT_EQ(Contents(v), Contents(copy));
}

TEST(AudioVectorTest, CrossFadeUsesQ14RampAndAppendsTheRest) {
  AudioVector v;
  const std::vector<int16_t> own(5, 1000);
  v.PushBack(own.data(), own.size());
  AudioVector other;
  const std::vector<int16_t> next = {0, 0, 0, 7, 8};
  other.PushBack(next.data(), next.size());
  v.CrossFade(other, 3);
  // Factors 12288, 8192 and 4096 on the own samples.
  EXPECT_EQ((std::vector<int16_t>{1000, 1000, 750, 500, 250, 7, 8}), Contents(v));
}

TEST(AudioMultiVectorTest, InterleavingAndChannelRules) {
  AudioMultiVector zero_channels(0);
  EXPECT_EQ(1u, zero_channels.Channels());

  AudioMultiVector stereo(2);
  const int16_t interleaved[] = {1, -1, 2, -2};
  stereo.PushBackInterleaved(interleaved, 4);
  EXPECT_EQ(2u, stereo.Size());
  EXPECT_EQ(-2, stereo[1][1]);
  int16_t out[6] = {};
  EXPECT_EQ(4u, stereo.ReadInterleavedFromEnd(3, out));
  EXPECT_EQ((std::vector<int16_t>{1, -1, 2, -2}), std::vector<int16_t>(out, out + 4));
  EXPECT_EQ(2u, stereo.ReadInterleavedFromIndex(1, 5, out));
  EXPECT_EQ(2, out[0]);

  AudioMultiVector mono(1);
  mono.PushBackInterleaved(interleaved, 4);
  stereo.PushBack(mono);  // channel counts differ: nothing happens
  EXPECT_EQ(2u, stereo.Size());

  AudioMultiVector more(2);
  more.PushBackInterleaved(interleaved, 4);
  stereo.PushBackFromIndex(more, 9);  // clamped to the last frame
  EXPECT_EQ(3u, stereo.Size());
  EXPECT_EQ(-2, stereo[1][2]);
  stereo.AssertSize(5);
  EXPECT_EQ(5u, stereo[1].Size());
  stereo.CopyChannel(0, 1);
  EXPECT_EQ(2, stereo[1][1]);
}

TEST(SyncBufferTest, IndicesFollowPushesInsertionsAndFlush) {
  SyncBuffer sync(1, 8640);
  EXPECT_EQ(8640u, sync.Size());
  EXPECT_EQ(0u, sync.FutureLength());
  sync.set_next_index(100);
  AudioMultiVector block(1, 480);
  sync.PushBack(block);
  EXPECT_EQ(0u, sync.next_index());
  EXPECT_EQ(8640u, sync.Size());
  sync.set_next_index(8000);
  sync.set_dtmf_index(8100);
  sync.InsertZerosAtIndex(10, 7000);
  EXPECT_EQ(8010u, sync.next_index());
  EXPECT_EQ(8110u, sync.dtmf_index());
  EXPECT_EQ(8640u, sync.Size());

  AudioFrame frame;
  EXPECT_TRUE(sync.GetNextAudioInterleaved(160, &frame));
  EXPECT_EQ(160u, frame.samples_per_channel_);
  EXPECT_EQ(8170u, sync.next_index());
  sync.Flush();
  EXPECT_EQ(sync.Size(), sync.next_index());
  EXPECT_EQ(0u, sync.dtmf_index());

  SyncBuffer wide(2, 8640 * 6);
  EXPECT_EQ(51840u, wide.Size());
}

}  // namespace
}  // namespace webrtc
