// Channel buffers and sample conversion.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/audio_util.h"
#include "media_engine2/webrtc/common_audio/channel_buffer.h"

namespace webrtc {
namespace {

TEST(AudioUtilTest, FloatS16ToS16RoundsHalfAwayAndSaturates) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {32766.4f, 32766},
      {32766.5f, 32767},
      {40000.f, 32767},
      {0.5f, 1},
      {0.4f, 0},
      {-0.4f, 0},
      {-0.5f, -1},
      {-32767.4f, -32767},
      {-32767.5f, -32768},
      {-40000.f, -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const Case& c : cases) {
    int16_t out = 7;
    FloatS16ToS16(&c.in, 1, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Whole arrays take the eight-sample path: each value must convert as it
// does alone (the one-sample tail above), wherever it sits in the array.
TEST(AudioUtilTest, FloatS16ToS16ArraysConvertAsSingleSamples) {
  std::vector<float> in = {32766.4f,
                           32766.5f,
                           32767.f,
                           32767.5f,
                           40000.f,
                           0.5f,
                           0.4f,
                           0.f,
                           -0.f,
                           -0.4f,
                           -0.5f,
                           -1.5f,
                           2.5f,
                           -32767.5f,
                           -32768.f,
                           -32768.5f,
                           -40000.f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  uint32_t seed = 3;
  while (in.size() < 203) {  // not a multiple of eight: the tail runs too
    seed = seed * 1664525u + 1013904223u;
    in.push_back(static_cast<float>(static_cast<int32_t>(seed)) / 50000.f);
  }
  std::vector<int16_t> out(in.size(), 7);
  FloatS16ToS16(in.data(), in.size(), out.data());
  for (size_t i = 0; i < in.size(); ++i) {
    int16_t single = 7;
    FloatS16ToS16(&in[i], 1, &single);
    ASSERT_EQ(out[i], single) << "sample " << i << ": " << in[i];
  }
}

TEST(AudioUtilTest, FloatScalesAreAsymmetric) {
  const float unit[3] = {1.f, -1.f, 0.5f};
  float s16[3];
  FloatToFloatS16(unit, 3, s16);
  EXPECT_EQ(s16[0], 32767.f);
  EXPECT_EQ(s16[1], -32768.f);
  EXPECT_EQ(s16[2], 16383.5f);
  float back[3];
  FloatS16ToFloat(s16, 3, back);
  EXPECT_FLOAT_EQ(back[0], 1.f);
  EXPECT_FLOAT_EQ(back[1], -1.f);
  EXPECT_FLOAT_EQ(back[2], 0.5f);
}

TEST(AudioUtilTest, DownmixAndInterleave) {
  const int16_t pair[2] = {-3, 0};
  int16_t mono = 0;
  DownmixInterleavedToMono(pair, 1, 2, &mono);
  EXPECT_EQ(mono, -1);  // toward zero
  const int16_t three[6] = {1, 2, 4, 30000, 30000, 30000};
  int16_t out[2];
  DownmixInterleavedToMono(three, 2, 3, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 30000);  // summed in 32 bits
  DownmixInterleavedToMono(three, 2, 1, out);
  EXPECT_EQ(out[1], 2);  // one channel: a copy

  const int interleaved[6] = {1, 10, 2, 20, 3, 30};
  int left[3];
  int right[3];
  int* channels[] = {left, right};
  Deinterleave(interleaved, 3, 2, channels);
  EXPECT_EQ(right[2], 30);
  int joined[6];
  const int* sources[] = {left, right};
  Interleave(sources, 3, 2, joined);
  EXPECT_EQ(std::vector<int>(joined, joined + 6), std::vector<int>(interleaved, interleaved + 6));
}

TEST(ChannelBufferTest, LaysOutChannelsAndBands) {
  ChannelBuffer<float> buffer(480, 2, 3);
  EXPECT_EQ(buffer.num_frames_per_band(), 160u);
  EXPECT_EQ(buffer.channels(2)[1], buffer.data() + 480 + 320);
  EXPECT_EQ(buffer.bands(1)[2], buffer.data() + 480 + 320);
  EXPECT_EQ(buffer.channels()[1], buffer.data() + 480);
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer.data()[i], 0.f);
  buffer.set_num_channels(1);
  EXPECT_EQ(buffer.num_channels(), 1u);
  EXPECT_EQ(buffer.num_allocated_channels(), 2u);
}

TEST(DualChannelBufferTest, ConvertsLazily) {
  DualChannelBuffer buffer(4, 1, 1);
  ChannelBuffer<float>* floats = buffer.floatWritable();
  const float values[4] = {1.4f, -0.5f, 40000.f, -2.6f};
  for (int i = 0; i < 4; ++i) floats->channels()[0][i] = values[i];
  const ChannelBuffer<int16_t>* ints = buffer.int16Readable();
  EXPECT_EQ(ints->channels()[0][0], 1);
  EXPECT_EQ(ints->channels()[0][1], -1);
  EXPECT_EQ(ints->channels()[0][2], 32767);
  EXPECT_EQ(ints->channels()[0][3], -3);
  // Reading the integers left the float data as written.
  EXPECT_EQ(buffer.floatReadable()->channels()[0][0], 1.4f);

  // Writing the integers makes the floats follow them, unscaled.
  buffer.int16Writable()->channels()[0][0] = 1234;
  EXPECT_EQ(buffer.floatReadable()->channels()[0][0], 1234.f);
  EXPECT_EQ(buffer.floatReadable()->channels()[0][2], 32767.f);

  // A lowered channel count carries over to the refreshed view.
  DualChannelBuffer stereo(2, 2, 1);
  stereo.floatWritable()->set_num_channels(1);
  EXPECT_EQ(stereo.int16Readable()->num_channels(), 1u);
}

}  // namespace
}  // namespace webrtc
