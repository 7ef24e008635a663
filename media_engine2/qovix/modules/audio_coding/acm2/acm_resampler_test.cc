#include "media_engine2/qovix/modules/audio_coding/acm2/acm_resampler.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace acm2 {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Interleaved blocks of a tone, `blocks` 10 ms blocks long.
std::vector<int16_t> Tone(int fs_hz, size_t channels, double frequency_hz, size_t frames) {
  std::vector<int16_t> out(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const int16_t value =
        static_cast<int16_t>(std::lround(8000 * std::sin(2 * kPi * frequency_hz * i / fs_hz)));
    for (size_t ch = 0; ch < channels; ++ch) out[i * channels + ch] = value;
  }
  return out;
}

// Power of `frequency_hz` in channel 0 (Goertzel), relative to the signal power.
double RelativeTonePower(const std::vector<int16_t>& x, size_t channels, int fs_hz,
                         double frequency_hz) {
  const double coefficient = 2 * std::cos(2 * kPi * frequency_hz / fs_hz);
  double s1 = 0;
  double s2 = 0;
  double energy = 0;
  const size_t frames = x.size() / channels;
  for (size_t i = 0; i < frames; ++i) {
    const double v = x[i * channels];
    const double s = v + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += v * v;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return energy > 0 ? 2 * power / (frames * energy) : 0;
}

TEST(ACMResamplerTest, EqualRatesCopy) {
  ACMResampler resampler;
  const std::vector<int16_t> in = Tone(16000, 2, 440, 160);
  std::vector<int16_t> out(320);
  EXPECT_EQ(160, resampler.Resample10Msec(in.data(), 16000, 16000, 2, out.size(), out.data()));
  EXPECT_EQ(in, out);
  // One sample short of the block.
  EXPECT_EQ(-1, resampler.Resample10Msec(in.data(), 16000, 16000, 2, 319, out.data()));
}

TEST(ACMResamplerTest, RateChangesKeepTheTone) {
  struct Case {
    int in_hz;
    int out_hz;
    size_t channels;
  };
  for (const Case& c : {Case{16000, 48000, 1}, Case{48000, 8000, 2}, Case{32000, 44100, 2}}) {
    SCOPED_TRACE(c.out_hz);
    ACMResampler resampler;
    const size_t in_block = static_cast<size_t>(c.in_hz / 100) * c.channels;
    const size_t out_block = static_cast<size_t>(c.out_hz / 100) * c.channels;
    const std::vector<int16_t> in = Tone(c.in_hz, c.channels, 1000, 20 * in_block / c.channels);
    std::vector<int16_t> out;
    std::vector<int16_t> block(out_block);
    for (size_t b = 0; b < 20; ++b) {
      ASSERT_EQ(static_cast<int>(out_block / c.channels),
                resampler.Resample10Msec(&in[b * in_block], c.in_hz, c.out_hz, c.channels,
                                         block.size(), block.data()));
      if (b >= 2) out.insert(out.end(), block.begin(), block.end());  // past the start-up
    }
    EXPECT_GT(RelativeTonePower(out, c.channels, c.out_hz, 1000), 0.9);
    // A short output buffer is refused.
    EXPECT_EQ(-1, resampler.Resample10Msec(in.data(), c.in_hz, c.out_hz, c.channels, out_block - 1,
                                           block.data()));
  }
}

TEST(ACMResamplerTest, RefusesWhatCannotBeServed) {
  ACMResampler resampler;
  std::vector<int16_t> in(480 * 3);
  std::vector<int16_t> out(4000);
  EXPECT_EQ(-1, resampler.Resample10Msec(in.data(), 48000, 16000, 3, out.size(), out.data()));
  EXPECT_EQ(-1, resampler.Resample10Msec(in.data(), 0, 16000, 1, out.size(), out.data()));
  EXPECT_EQ(-1, resampler.Resample10Msec(in.data(), 16000, 16000, 0, out.size(), out.data()));
}

}  // namespace
}  // namespace acm2
}  // namespace webrtc
