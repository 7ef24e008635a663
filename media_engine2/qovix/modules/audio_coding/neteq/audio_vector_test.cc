#include <algorithm>
#include <random>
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

// Every editing operation, at every ring position and with the vector as its
// own source, against a plain vector doing the same.
TEST(AudioVectorTest, EditsMatchAPlainVectorWhereverTheRingStarts) {
  std::mt19937 random(7);
  auto pick = [&random](size_t max) {
    return std::uniform_int_distribution<size_t>(0, max)(random);
  };
  AudioVector v;
  std::vector<int16_t> model;
  AudioVector other;
  std::vector<int16_t> other_model;
  int16_t next = 1;
  auto fresh = [&next](size_t n) {
    std::vector<int16_t> samples(n);
    for (int16_t& sample : samples) sample = next++;
    return samples;
  };
  for (int step = 0; step < 3000; ++step) {
    const size_t size = model.size();
    const size_t length = pick(12);
    const size_t position = pick(size + 2);
    const size_t clamped = std::min(position, size);
    const int op = static_cast<int>(pick(12));
    SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
    const std::vector<int16_t> samples = fresh(length);
    switch (op) {
      case 0:
        v.PushBack(samples.data(), length);
        model.insert(model.end(), samples.begin(), samples.end());
        break;
      case 1: {  // a part of itself appended
        const size_t from = std::min(position, size);
        const size_t count = std::min(length, size - from);
        v.PushBack(v, length, position);
        model.insert(model.end(), model.begin() + static_cast<ptrdiff_t>(from),
                     model.begin() + static_cast<ptrdiff_t>(from + count));
        break;
      }
      case 2: {
        other.Clear();
        other.PushBack(samples.data(), length);
        other_model = samples;
        const size_t from = std::min(position, length);
        v.PushBack(other, length, position);
        model.insert(model.end(), other_model.begin() + static_cast<ptrdiff_t>(from),
                     other_model.end());
        break;
      }
      case 3:
        v.PushFront(samples.data(), length);
        model.insert(model.begin(), samples.begin(), samples.end());
        break;
      case 4: {  // itself prepended
        const std::vector<int16_t> copy = model;
        v.PushFront(v);
        model.insert(model.begin(), copy.begin(), copy.end());
        break;
      }
      case 5:
        v.PopFront(length);
        model.erase(model.begin(), model.begin() + static_cast<ptrdiff_t>(std::min(length, size)));
        break;
      case 6:
        v.PopBack(length);
        model.resize(size - std::min(length, size));
        break;
      case 7:
        v.InsertAt(samples.data(), length, position);
        model.insert(model.begin() + static_cast<ptrdiff_t>(clamped), samples.begin(),
                     samples.end());
        break;
      case 8:
        v.InsertZerosAt(length, position);
        model.insert(model.begin() + static_cast<ptrdiff_t>(clamped), length, int16_t{0});
        break;
      case 9: {  // its own first samples written further on
        const size_t count = std::min(length, size);
        const std::vector<int16_t> head(model.begin(),
                                        model.begin() + static_cast<ptrdiff_t>(count));
        v.OverwriteAt(v, length, position);
        model.resize(std::max(size, clamped + count));
        std::copy(head.begin(), head.end(), model.begin() + static_cast<ptrdiff_t>(clamped));
        break;
      }
      case 10: {
        other.Clear();
        other.PushBack(samples.data(), length);
        v.OverwriteAt(other, length + 3, position);
        model.resize(std::max(size, clamped + length));
        std::copy(samples.begin(), samples.end(), model.begin() + static_cast<ptrdiff_t>(clamped));
        break;
      }
      case 11:
        v.Extend(length);
        model.resize(size + length, 0);
        break;
      default: {  // the second of two or three interleaved channels
        const size_t stride = 2 + step % 2;
        const std::vector<int16_t> interleaved = fresh(stride * length + 1);  // never empty
        v.PushBackStrided(interleaved.data() + 1, length, stride);
        for (size_t i = 0; i < length; ++i) model.push_back(interleaved[stride * i + 1]);
        break;
      }
    }
    ASSERT_EQ(model, Contents(v));
    {  // a part read out as one channel of two or three, the others untouched
      const size_t stride = 2 + step % 2;
      const size_t from = pick(model.size());
      const size_t count = pick(model.size() - from);
      std::vector<int16_t> out(stride * count + 1, -7);
      v.CopyStridedTo(count, from, out.data() + 1, stride);
      for (size_t i = 0; i < out.size(); ++i) {
        const bool written = i % stride == 1 && i / stride < count;
        ASSERT_EQ(written ? model[from + i / stride] : -7, out[i]) << "at " << i;
      }
    }
    if (model.size() > 60) {  // keep the ring small so that it keeps wrapping
      v.PopFront(40);
      model.erase(model.begin(), model.begin() + 40);
    }
  }
}

TEST(AudioMultiVectorTest, InterleavingAndChannelRules) {
  AudioMultiVector zero_channels(0);
  EXPECT_EQ(1u, zero_channels.Channels());

  AudioMultiVector stereo(2);
  const int16_t interleaved[] = {1, -1, 2, -2};
  stereo.PushBackInterleaved(interleaved, 4);
  EXPECT_EQ(2u, stereo.Size());
  EXPECT_EQ(-2, stereo[1][1]);
  stereo.PushBackInterleaved(nullptr, 0);  // an empty input may have no buffer
  EXPECT_EQ(2u, stereo.Size());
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

// Interleaved audio in and out of two and three channels whose rings start,
// wrap and grow at different places, against plain vectors.
TEST(AudioMultiVectorTest, InterleavedCopiesMatchPlainChannelsWhereverTheRingsStart) {
  for (size_t channels : {2u, 3u}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    std::mt19937 random(static_cast<uint32_t>(channels));
    auto pick = [&random](size_t max) {
      return std::uniform_int_distribution<size_t>(0, max)(random);
    };
    AudioMultiVector audio(channels);
    std::vector<std::vector<int16_t>> model(channels);
    // Channel 1 grows first and its ring starts further on.
    audio[1].PushBack(Ramp(37).data(), 37);
    audio[1].PopFront(37);
    int16_t next = 1;
    for (int step = 0; step < 2000; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const size_t frames = pick(40);
      std::vector<int16_t> interleaved(frames * channels);
      for (int16_t& sample : interleaved) sample = next++;
      audio.PushBackInterleaved(interleaved.data(), interleaved.size());
      for (size_t i = 0; i < interleaved.size(); ++i) {
        model[i % channels].push_back(interleaved[i]);
      }
      const size_t size = model[0].size();
      ASSERT_EQ(size, audio.Size());
      const size_t from = pick(size);
      const size_t length = pick(size - from + 2);  // may ask for more than there is
      std::vector<int16_t> out(channels * (length + 1), -7);
      const size_t read = std::min(length, size - from);
      ASSERT_EQ(read * channels, audio.ReadInterleavedFromIndex(from, length, out.data()));
      for (size_t i = 0; i < out.size(); ++i) {
        const int16_t expected =
            i < read * channels ? model[i % channels][from + i / channels] : -7;
        ASSERT_EQ(expected, out[i]) << "at " << i;
      }
      if (size > 50) {
        const size_t popped = pick(size);
        audio.PopFront(popped);
        for (auto& channel : model) {
          channel.erase(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(popped));
        }
      }
    }
  }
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
