// Fixed-point halving, doubling and block converters.
#include "media_engine2/webrtc/common_audio/resampler/fixed_point_resamplers.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/audio_peers.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Tone(size_t length, double frequency, int rate, double amplitude) {
  std::vector<int16_t> tone(length);
  for (size_t i = 0; i < length; ++i) {
    tone[i] = static_cast<int16_t>(amplitude * std::sin(2 * kPi * frequency * i / rate));
  }
  return tone;
}

// How purely a tone came through `y` from `skip` on, whatever its delay.
double ToneSnrDb(const std::vector<int16_t>& y, size_t skip, double frequency, int rate) {
  return qovix::testing::toneSnrDb(y.data() + skip, y.size() - skip, frequency, rate);
}

// Root mean square from `skip` on.
double Rms(const std::vector<int16_t>& y, size_t skip) {
  double sum = 0;
  for (size_t i = skip; i < y.size(); ++i) sum += static_cast<double>(y[i]) * y[i];
  return std::sqrt(sum / (y.size() - skip));
}

TEST(ResampleBy2Test, HalvesAndDoubles) {
  int32_t state[8] = {};
  std::vector<int16_t> zeros(100, 0);
  std::vector<int16_t> up(200, 7);
  ResampleUp2(zeros.data(), 100, up.data(), state);
  for (int16_t v : up) ASSERT_EQ(v, 0);

  // An odd length uses only the first length - 1 samples.
  const std::vector<int16_t> tone = Tone(401, 1000, 16000, 10000);
  int32_t odd_state[8] = {};
  int32_t even_state[8] = {};
  std::vector<int16_t> odd(201, 7);
  std::vector<int16_t> even(200);
  ResampleDown2(tone.data(), 401, odd.data(), odd_state);
  ResampleDown2(tone.data(), 400, even.data(), even_state);
  EXPECT_EQ(std::vector<int16_t>(odd.begin(), odd.begin() + 200), even);
  EXPECT_EQ(odd[200], 7);
  EXPECT_EQ(std::memcmp(odd_state, even_state, sizeof(odd_state)), 0);

  // A 1 kHz tone keeps its level and purity at half and twice the rate.
  const std::vector<int16_t> long_tone = Tone(3200, 1000, 16000, 10000);
  int32_t down_state[8] = {};
  std::vector<int16_t> half(1600);
  ResampleDown2(long_tone.data(), 3200, half.data(), down_state);
  EXPECT_GT(ToneSnrDb(half, 100, 1000, 8000), 50.0);
  EXPECT_NEAR(Rms(half, 100), 10000 / std::sqrt(2.0), 100);
  int32_t up_state[8] = {};
  std::vector<int16_t> twice(6400);
  ResampleUp2(long_tone.data(), 3200, twice.data(), up_state);
  EXPECT_GT(ToneSnrDb(twice, 200, 1000, 32000), 50.0);
  EXPECT_NEAR(Rms(twice, 200), 10000 / std::sqrt(2.0), 100);
}

// Each converter on 100 blocks of a tone and on full-scale constants.
struct Converter {
  const char* name;
  int in_rate;
  int out_rate;
  size_t in_block;
  size_t out_block;
  // Runs the whole input through a fresh state, block by block.
  std::vector<int16_t> (*convert)(const std::vector<int16_t>& in);
};

template <typename State, size_t kInBlock, size_t kOutBlock, size_t kTmpmemSize,
          void (*F)(const int16_t*, int16_t*, State*, int32_t*)>
std::vector<int16_t> ConvertBlocks(const std::vector<int16_t>& in) {
  State state = {};
  // Guard words after the scratch memory catch a converter writing past it.
  std::vector<int32_t> tmpmem(kTmpmemSize + 4, 0x5A5A5A5A);
  std::vector<int16_t> out;
  int16_t block[kOutBlock];
  for (size_t pos = 0; pos + kInBlock <= in.size(); pos += kInBlock) {
    F(&in[pos], block, &state, tmpmem.data());
    out.insert(out.end(), block, block + kOutBlock);
  }
  for (size_t i = kTmpmemSize; i < tmpmem.size(); ++i) EXPECT_EQ(tmpmem[i], 0x5A5A5A5A);
  return out;
}

const Converter kConverters[] = {
    {"48To16", 48000, 16000, 480, 160,
     &ConvertBlocks<Resample48To16State, 480, 160, kResample48To16TmpmemSize, Resample48To16>},
    {"16To48", 16000, 48000, 160, 480,
     &ConvertBlocks<Resample16To48State, 160, 480, kResample16To48TmpmemSize, Resample16To48>},
    {"48To8", 48000, 8000, 480, 80,
     &ConvertBlocks<Resample48To8State, 480, 80, kResample48To8TmpmemSize, Resample48To8>},
    {"22To16", 22000, 16000, 220, 160,
     &ConvertBlocks<Resample22To16State, 220, 160, kResample22To16TmpmemSize, Resample22To16>},
    {"16To22", 16000, 22000, 160, 220,
     &ConvertBlocks<Resample16To22State, 160, 220, kResample16To22TmpmemSize, Resample16To22>},
    {"22To8", 22000, 8000, 220, 80,
     &ConvertBlocks<Resample22To8State, 220, 80, kResample22To8TmpmemSize, Resample22To8>},
    {"8To22", 8000, 22000, 80, 220,
     &ConvertBlocks<Resample8To22State, 80, 220, kResample8To22TmpmemSize, Resample8To22>},
};

TEST(BlockConverterTest, TonesPassCleanly) {
  for (const Converter& c : kConverters) {
    // 500 Hz, well inside every rate's band, at -10 dBFS.
    const std::vector<int16_t> in = Tone(c.in_block * 100, 500, c.in_rate, 10000);
    const std::vector<int16_t> out = c.convert(in);
    ASSERT_EQ(out.size(), c.out_block * 100) << c.name;
    const size_t skip = c.out_block * 5;
    EXPECT_GT(ToneSnrDb(out, skip, 500, c.out_rate), 40.0) << c.name;
    EXPECT_NEAR(Rms(out, skip), 10000 / std::sqrt(2.0), 250) << c.name;
  }
}

TEST(BlockConverterTest, FullScaleSaturatesWithoutWrapping) {
  for (const Converter& c : kConverters) {
    for (int16_t level : {int16_t{32767}, int16_t{-32768}}) {
      // A step from silence to full scale overshoots; the output clips.
      std::vector<int16_t> in(c.in_block * 20, level);
      std::fill(in.begin(), in.begin() + c.in_block * 10, 0);
      const std::vector<int16_t> out = c.convert(in);
      for (size_t i = c.out_block * 12; i < out.size(); ++i) {
        ASSERT_GT(level > 0 ? out[i] : -out[i], 30000) << c.name << " sample " << i;
      }
      for (size_t i = 1; i < out.size(); ++i) {
        ASSERT_LT(std::abs(out[i] - out[i - 1]), 40000) << c.name << " sample " << i;
      }
    }
  }
}

TEST(BlockConverterTest, StateCarriesAcrossBlocks) {
  // Two 10 ms calls equal one continuous run of the stages over 20 ms.
  const std::vector<int16_t> in = Tone(960, 700, 48000, 20000);
  Resample48To16State state = {};
  int32_t tmpmem[kResample48To16TmpmemSize];
  std::vector<int16_t> blocks(320);
  Resample48To16(in.data(), blocks.data(), &state, tmpmem);
  Resample48To16(in.data() + 480, blocks.data() + 160, &state, tmpmem);

  int32_t lowpass[16] = {};
  int32_t halving[8] = {};
  std::vector<int32_t> work(8 + 960);  // zero history, then the low-passed signal
  AllpassLowpassShortToInt(in.data(), 960, work.data() + 8, lowpass);
  std::vector<int32_t> fractional(640);
  Fractional3To2(work.data(), fractional.data(), 320);
  std::vector<int16_t> continuous(320);
  AllpassDown2IntToShort(fractional.data(), 640, continuous.data(), halving);
  EXPECT_EQ(blocks, continuous);
}

}  // namespace
}  // namespace webrtc
