#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/webrtc_cng.h"

#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

std::vector<int16_t> WhiteNoise(size_t n, double rms, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> dist(0.0, rms);
  std::vector<int16_t> out(n);
  for (int16_t& s : out) s = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, dist(gen))));
  return out;
}

double Rms(const std::vector<int16_t>& v, size_t from = 0) {
  double sum = 0;
  for (size_t i = from; i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(v.size() - from));
}

TEST(ComfortNoiseEncoderTest, CoefficientBytesAndLengthFollowTheQuality) {
  const std::vector<int16_t> noise = WhiteNoise(160, 1000, 1);
  for (int quality : {1, 8, 12}) {
    ComfortNoiseEncoder encoder(16000, 100, quality);
    rtc::Buffer sid;
    EXPECT_EQ(static_cast<size_t>(quality + 1), encoder.Encode(noise, true, &sid));
    ASSERT_EQ(static_cast<size_t>(quality + 1), sid.size());
    EXPECT_GE(sid.data()[0], 1);
    EXPECT_LE(sid.data()[0], 92);
    // White noise has reflection coefficients near 0: with the 127 offset
    // the bytes sit near 127, without it (quality 12) near 0 or 255.
    for (size_t i = 1; i < sid.size(); ++i) {
      const int k = quality == 12 ? static_cast<int8_t>(sid.data()[i]) : sid.data()[i] - 127;
      EXPECT_LT(std::abs(k), 48) << quality << " byte " << i;
    }
  }
}

TEST(ComfortNoiseEncoderTest, SidEveryIntervalAndSilenceIndex) {
  ComfortNoiseEncoder encoder(8000, 100, 8);
  const std::vector<int16_t> noise = WhiteNoise(80, 300, 2);
  std::vector<int> sid_blocks;
  for (int block = 0; block < 31; ++block) {
    rtc::Buffer out;
    if (encoder.Encode(noise, block == 0, &out) > 0) sid_blocks.push_back(block);
  }
  EXPECT_EQ((std::vector<int>{0, 10, 20, 30}), sid_blocks);

  ComfortNoiseEncoder silent(8000, 100, 8);
  rtc::Buffer out;
  ASSERT_EQ(9u, silent.Encode(std::vector<int16_t>(80, 0), true, &out));
  EXPECT_EQ(94, out.data()[0]);
  for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(127, out.data()[i]);
}

TEST(ComfortNoiseEncoderTest, BlockLimitAndQualityAreChecked) {
  EXPECT_DEATH(ComfortNoiseEncoder(8000, 100, 0), "quality > 0");
  EXPECT_DEATH(ComfortNoiseEncoder(8000, 100, 13), "quality <= 12");
  ComfortNoiseEncoder encoder(8000, 100, 8);
  rtc::Buffer out;
  EXPECT_DEATH(encoder.Encode(std::vector<int16_t>(641, 0), true, &out), "640");
}

TEST(ComfortNoiseDecoderTest, RefusesEmptySidAndOversizedBlocks) {
  ComfortNoiseDecoder decoder;
  EXPECT_FALSE(decoder.UpdateSid(rtc::ArrayView<const uint8_t>()));
  std::vector<int16_t> out(641);
  EXPECT_FALSE(decoder.Generate(out, true));
  std::vector<int16_t> ok(640);
  EXPECT_TRUE(decoder.Generate(ok, true));
}

TEST(ComfortNoiseDecoderTest, LevelAbove93ReadsAs93AndOneByteIsWhiteNoise) {
  const uint8_t level_93[] = {93};
  const uint8_t level_200[] = {200};
  ComfortNoiseDecoder a;
  ComfortNoiseDecoder b;
  ASSERT_TRUE(a.UpdateSid(level_93));
  ASSERT_TRUE(b.UpdateSid(level_200));
  std::vector<int16_t> out_a(160);
  std::vector<int16_t> out_b(160);
  a.Generate(out_a, true);
  b.Generate(out_b, true);
  EXPECT_EQ(out_a, out_b);

  const uint8_t loud[] = {30};
  ComfortNoiseDecoder white;
  ASSERT_TRUE(white.UpdateSid(loud));
  std::vector<int16_t> noise(640);
  for (int i = 0; i < 5; ++i) white.Generate(noise, i == 0);
  EXPECT_GT(Rms(noise), 100.0);
}

TEST(ComfortNoiseDecoderTest, GlidesTowardsANewSid) {
  ComfortNoiseDecoder decoder;
  const uint8_t quiet[] = {60, 127, 127, 127, 127, 127, 127, 127, 127};
  const uint8_t loud[] = {30, 127, 127, 127, 127, 127, 127, 127, 127};
  std::vector<int16_t> block(160);
  ASSERT_TRUE(decoder.UpdateSid(quiet));
  for (int i = 0; i < 20; ++i) decoder.Generate(block, i == 0);
  const double quiet_rms = Rms(block);
  ASSERT_TRUE(decoder.UpdateSid(loud));
  std::vector<double> levels;
  for (int i = 0; i < 20; ++i) {
    decoder.Generate(block, false);
    levels.push_back(Rms(block));
  }
  EXPECT_GT(levels[0], quiet_rms);
  EXPECT_LT(levels[0], levels[10]);
  // 30 dB louder at the end, within the noise of a short block.
  EXPECT_NEAR(20 * std::log10(levels[19] / quiet_rms), 30.0, 3.0);
}

// The noise of a fixed run of SIDs (1 to 13 bytes, silent to loudest) and
// block sizes (1 to 640 samples, multiples of four and not), hashed: the
// value the decoder gave with one random draw and one filter output at a
// time. The faster draws and filter must give the same samples.
TEST(ComfortNoiseDecoderTest, GeneratesTheRecordedNoise) {
  const std::vector<std::vector<uint8_t>> sids = {
      {20},
      {35, 130, 100, 140, 120},
      {5, 1, 254, 128, 127, 200, 60, 90, 110},
      {60, 10, 250, 30, 200, 80, 170, 100, 150, 120, 140, 127, 129},
      {93, 127, 127, 127, 127},
      {0, 200, 50, 200, 50, 200, 50, 200, 50, 200, 50, 200, 50}};
  const size_t sizes[] = {160, 80, 1, 7, 640, 320, 161};
  ComfortNoiseDecoder decoder;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the samples
  size_t samples = 0;
  for (size_t round = 0; round < 40; ++round) {
    ASSERT_TRUE(decoder.UpdateSid(sids[round % sids.size()]));
    for (size_t b = 0; b < 5; ++b) {
      std::vector<int16_t> out(sizes[(round + b) % 7]);
      ASSERT_TRUE(decoder.Generate(out, b == 0));
      for (int16_t v : out) hash = (hash ^ static_cast<uint16_t>(v)) * 1099511628211ull;
      samples += out.size();
    }
  }
  EXPECT_EQ(samples, 39939u);
  EXPECT_EQ(hash, 4451357016190759637ull);
}

TEST(ComfortNoiseTest, RoundTripKeepsTheLevelWithin3Db) {
  for (int rate : {8000, 16000, 32000}) {
    const size_t block = static_cast<size_t>(rate / 100);
    ComfortNoiseEncoder encoder(rate, 100, 8);
    ComfortNoiseDecoder decoder;
    const std::vector<int16_t> input = WhiteNoise(block * 100, 800, 3);
    std::vector<int16_t> output;
    for (size_t i = 0; i < 100; ++i) {
      rtc::Buffer sid;
      encoder.Encode(rtc::ArrayView<const int16_t>(&input[i * block], block), i == 0, &sid);
      if (!sid.empty()) decoder.UpdateSid(rtc::ArrayView<const uint8_t>(sid.data(), sid.size()));
      std::vector<int16_t> out(block);
      ASSERT_TRUE(decoder.Generate(out, i == 0));
      output.insert(output.end(), out.begin(), out.end());
    }
    const double db = 20 * std::log10(Rms(output, output.size() / 2) / Rms(input));
    EXPECT_LT(std::abs(db), 3.0) << rate << " Hz: " << db << " dB";
  }
}

}  // namespace
}  // namespace webrtc
