#include "media_engine2/qovix/modules/audio_coding/codecs/aac/aac_pcm.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct Case {
  float value;
  int16_t pcm;
};

// One LSB is 1 / 32768.
constexpr float kLsb = 1.0f / 32768.0f;
const Case kCases[] = {
    {0.0f, 0},
    {-0.0f, 0},
    {1.0f, 32767},  // 32768 saturates
    {-1.0f, -32768},
    {2.5f, 32767},
    {-7.0f, -32768},
    {0.5f * kLsb, 1},  // halves round up
    {-0.5f * kLsb, 0},
    {1.5f * kLsb, 2},
    {-1.5f * kLsb, -1},
    {0.49f * kLsb, 0},
    {-0.51f * kLsb, -1},
    {32766.5f * kLsb, 32767},
    {-32767.5f * kLsb, -32767},
    {std::numeric_limits<float>::infinity(), 32767},
    {-std::numeric_limits<float>::infinity(), -32768},
    {std::numeric_limits<float>::quiet_NaN(), -32768},
};
constexpr size_t kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

// Every case in every position of blocks of eight and of the tails after
// them, for counts up to 40.
TEST(AacPcmTest, ScalesSaturatesAndRoundsHalvesUpAtEveryPosition) {
  for (size_t count = 1; count <= 40; ++count) {
    for (size_t shift = 0; shift < kCaseCount; ++shift) {
      SCOPED_TRACE("count " + std::to_string(count) + ", shift " + std::to_string(shift));
      std::vector<float> left(count);
      std::vector<float> right(count);
      std::vector<int16_t> want_left(count);
      std::vector<int16_t> want_right(count);
      for (size_t i = 0; i < count; ++i) {
        const Case& l = kCases[(i + shift) % kCaseCount];
        const Case& r = kCases[(i + shift + 5) % kCaseCount];
        left[i] = l.value;
        want_left[i] = l.pcm;
        right[i] = r.value;
        want_right[i] = r.pcm;
      }
      std::vector<int16_t> mono(count + 1, 0x5555);
      AacFloatToS16(left.data(), 1.0f, count, mono.data());
      std::vector<int16_t> stereo(2 * count + 1, 0x5555);
      AacFloatToS16Interleaved(left.data(), right.data(), count, stereo.data());
      for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(mono[i], want_left[i]) << "sample " << i;
        ASSERT_EQ(stereo[2 * i], want_left[i]) << "frame " << i;
        ASSERT_EQ(stereo[2 * i + 1], want_right[i]) << "frame " << i;
      }
      EXPECT_EQ(mono[count], 0x5555);  // nothing written past the count
      EXPECT_EQ(stereo[2 * count], 0x5555);
    }
  }
}

TEST(AacPcmTest, ScaleAppliesBeforeTheConversion) {
  // A stereo pair averaged: (a + b) * 0.5, as the mono downmix gives it.
  const std::vector<float> mix = {2.0f, -2.0f, 1.0f * kLsb, 3.0f * kLsb, -1.0f * kLsb,
                                  0.5f, -0.5f, 1.0f,        4.0f,        0.0f};
  const std::vector<int16_t> want = {32767, -32768, 1, 2, 0, 8192, -8192, 16384, 32767, 0};
  std::vector<int16_t> out(mix.size());
  AacFloatToS16(mix.data(), 0.5f, mix.size(), out.data());
  EXPECT_EQ(out, want);
}

TEST(AacPcmTest, ZeroCountWritesNothing) {
  int16_t out[2] = {7, 7};
  const float in[1] = {0.5f};
  AacFloatToS16(in, 1.0f, 0, out);
  AacFloatToS16Interleaved(in, in, 0, out);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 7);
}

}  // namespace
}  // namespace webrtc
