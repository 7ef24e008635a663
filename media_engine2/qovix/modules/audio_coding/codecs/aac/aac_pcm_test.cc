#include "media_engine2/qovix/modules/audio_coding/codecs/aac/aac_pcm.h"

#include <cmath>
#include <cstdint>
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
    // Past full scale, where the vector forms leave the clamp to the pack:
    // just above it, where the biased value passes 16 bits, where it passes
    // int32, and the largest float.
    {32767.4f * kLsb, 32767},
    {32767.6f * kLsb, 32767},
    {65536.0f * kLsb, 32767},
    {65536.0f, 32767},
    {1e30f, 32767},
    {std::numeric_limits<float>::max(), 32767},
    {-std::numeric_limits<float>::max(), -32768},
    {-1e30f, -32768},
    {-32768.6f * kLsb, -32768},
    {std::numeric_limits<float>::denorm_min(), 0},
};
constexpr size_t kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

const AacPcmIsa kIsas[] = {AacPcmIsa::kBaseline, AacPcmIsa::kAvx2};

// Every case in every position of blocks of eight and sixteen and of the
// tails after them, for counts up to 50, on each instruction set this
// processor has.
TEST(AacPcmTest, ScalesSaturatesAndRoundsHalvesUpAtEveryPosition) {
  EXPECT_TRUE(AacPcmIsaSupported(AacPcmIsa::kBaseline));
  for (const AacPcmIsa isa : kIsas) {
    if (!AacPcmIsaSupported(isa)) continue;
    for (size_t count = 1; count <= 50; ++count) {
      for (size_t shift = 0; shift < kCaseCount; ++shift) {
        SCOPED_TRACE("isa " + std::to_string(static_cast<int>(isa)) + ", count " +
                     std::to_string(count) + ", shift " + std::to_string(shift));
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
        AacFloatToS16On(isa, left.data(), 1.0f, count, mono.data());
        std::vector<int16_t> stereo(2 * count + 1, 0x5555);
        AacFloatToS16InterleavedOn(isa, left.data(), right.data(), count, stereo.data());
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
}

// The functions without an instruction set named answer as each named one.
TEST(AacPcmTest, TheDefaultFormsMatchEveryInstructionSet) {
  std::vector<float> left(1024);
  std::vector<float> right(1024);
  uint32_t seed = 7;
  for (size_t i = 0; i < left.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    left[i] = static_cast<float>(static_cast<int32_t>(seed)) / 1.5e9f;  // past full scale too
    right[i] = std::sin(static_cast<float>(i) * 0.01f) * 1.1f;
  }
  std::vector<int16_t> mono(left.size());
  std::vector<int16_t> stereo(2 * left.size());
  AacFloatToS16(left.data(), 0.5f, left.size(), mono.data());
  AacFloatToS16Interleaved(left.data(), right.data(), left.size(), stereo.data());
  for (const AacPcmIsa isa : kIsas) {
    if (!AacPcmIsaSupported(isa)) continue;
    SCOPED_TRACE(static_cast<int>(isa));
    std::vector<int16_t> mono_on(left.size());
    std::vector<int16_t> stereo_on(2 * left.size());
    AacFloatToS16On(isa, left.data(), 0.5f, left.size(), mono_on.data());
    AacFloatToS16InterleavedOn(isa, left.data(), right.data(), left.size(), stereo_on.data());
    EXPECT_EQ(mono_on, mono);
    EXPECT_EQ(stereo_on, stereo);
  }
}

// Copies of several lengths at every placement of the destination from 0
// to 70 bytes past the source modulo 4096 (where the copy goes piecewise)
// and a few far ones, with guards on both sides.
TEST(AacPcmTest, CopySamplesCopiesAtEveryPlacement) {
  const size_t kLengths[] = {0, 1, 511, 512, 513, 1920, 3000, 4096};
  std::vector<int16_t> source(4096 + 8);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>(i * 7919 + 3);
  // Room for the destination at any offset in two pages and its guards.
  std::vector<int16_t> room(3 * 4096 + 4096 + 16);
  const uintptr_t src = reinterpret_cast<uintptr_t>(source.data() + 4);
  for (size_t length : kLengths) {
    for (size_t past = 0; past <= 4096; past += (past < 70 ? 2 : 682)) {
      SCOPED_TRACE("length " + std::to_string(length) + ", past " + std::to_string(past));
      // The first int16_t slot at least 8 bytes into the room whose distance
      // from the source modulo 4096 is `past`.
      const uintptr_t base = reinterpret_cast<uintptr_t>(room.data()) + 16;
      const uintptr_t want = (src + past) & 4095u;
      const uintptr_t to = base + ((want - (base & 4095u)) & 4095u);
      ASSERT_EQ((to - src) & 4095u, past & 4095u);
      int16_t* out = reinterpret_cast<int16_t*>(to);
      std::fill(room.begin(), room.end(), static_cast<int16_t>(0x5A5A));
      AacCopySamples(source.data() + 4, length, out);
      for (size_t i = 0; i < length; ++i) ASSERT_EQ(out[i], source[4 + i]) << "sample " << i;
      EXPECT_EQ(out[-1], 0x5A5A);
      EXPECT_EQ(out[length], 0x5A5A);
    }
  }
}

TEST(AacPcmTest, ScaleAppliesBeforeTheConversion) {
  // A stereo pair averaged: (a + b) * 0.5, as the mono downmix gives it.
  const std::vector<float> mix = {2.0f, -2.0f, 1.0f * kLsb, 3.0f * kLsb, -1.0f * kLsb,
                                  0.5f, -0.5f, 1.0f,        4.0f,        0.0f};
  const std::vector<int16_t> want = {32767, -32768, 1, 2, 0, 8192, -8192, 16384, 32767, 0};
  for (const AacPcmIsa isa : kIsas) {
    if (!AacPcmIsaSupported(isa)) continue;
    std::vector<int16_t> out(mix.size());
    AacFloatToS16On(isa, mix.data(), 0.5f, mix.size(), out.data());
    EXPECT_EQ(out, want);
  }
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
