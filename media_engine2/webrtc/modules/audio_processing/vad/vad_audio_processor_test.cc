// Voice activity features: block timing, the adaptive silence level, the
// spectral peaks and the high-pass filter.
#include "media_engine2/webrtc/modules/audio_processing/vad/vad_audio_processor.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/pole_zero_filter.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// 10 ms of a 1 kHz sine (well above the high-pass corner) at `amplitude`.
std::vector<int16_t> Tone(double amplitude, size_t offset = 0) {
  std::vector<int16_t> chunk(160);
  for (size_t n = 0; n < chunk.size(); ++n) {
    chunk[n] = static_cast<int16_t>(
        std::lrint(amplitude * std::sin(2 * kPi * 1000.0 * (n + offset) / 16000)));
  }
  return chunk;
}

// Feeds one 30 ms block of the tone; the features of the third chunk.
VadFeatures FeedBlock(VadAudioProcessor* processor, double amplitude, double audio_content) {
  VadFeatures features;
  for (int k = 0; k < 3; ++k) {
    const std::vector<int16_t> chunk = Tone(amplitude, 160 * k);
    EXPECT_EQ(processor->ComputeFeatures(chunk.data(), chunk.size(), audio_content, &features), 0);
    EXPECT_EQ(features.num_frames, k == 2 ? 3u : 0u);
  }
  return features;
}

TEST(VadAudioProcessorTest, EveryThirdChunkCompletesABlockAndBadLengthsChangeNothing) {
  VadAudioProcessor processor;
  const std::vector<int16_t> chunk = Tone(3000);
  VadFeatures features;
  features.num_frames = 7;
  EXPECT_EQ(processor.ComputeFeatures(chunk.data(), 159, 0, &features), -1);
  EXPECT_EQ(features.num_frames, 0u);
  EXPECT_EQ(processor.ComputeFeatures(chunk.data(), 161, 0, &features), -1);
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(processor.ComputeFeatures(chunk.data(), 160, 0, &features), 0);
      EXPECT_EQ(features.num_frames, k == 2 ? 3u : 0u) << round << " " << k;
    }
    EXPECT_FALSE(features.silence);
  }
}

// The threshold is the larger of 200 and a fifth of the level; the level
// starts with the first block while the caller reports more than 10 frames
// of speech content and then follows with weights 0.9, 0.995 or 0.999.
TEST(VadAudioProcessorTest, SilenceThresholdFollowsTheAdaptiveLevel) {
  {
    // Without speech content the threshold stays 200 (tone RMS = A / sqrt 2).
    VadAudioProcessor processor;
    VadFeatures loud = FeedBlock(&processor, 300, 0);
    for (int k = 0; k < 3; ++k) EXPECT_GT(loud.rms[k], 200.0);
    EXPECT_FALSE(loud.silence);
    VadFeatures quiet = FeedBlock(&processor, 270, 5);
    EXPECT_LT(quiet.rms[1], 200.0);
    EXPECT_TRUE(quiet.silence);
    EXPECT_EQ(processor.silence_level(), 0.0);
  }
  struct Case {
    double second_amplitude;
    double weight;
    double expected_level;  // for RMS 1000 then 3000 or 500 exactly
  };
  const Case cases[] = {{3000 * std::sqrt(2.0), 0.9, 1200.0}, {500 * std::sqrt(2.0), 0.999, 999.5}};
  for (const Case& c : cases) {
    VadAudioProcessor processor;
    const VadFeatures first = FeedBlock(&processor, 1000 * std::sqrt(2.0), 20);
    const double level1 = (first.rms[0] + first.rms[1] + first.rms[2]) / 3;
    EXPECT_NEAR(level1, 1000.0, 30.0);
    EXPECT_DOUBLE_EQ(processor.silence_level(), level1);
    const VadFeatures second = FeedBlock(&processor, c.second_amplitude, 20);
    const double m = (second.rms[0] + second.rms[1] + second.rms[2]) / 3;
    EXPECT_DOUBLE_EQ(processor.silence_level(), m * (1 - c.weight) + level1 * c.weight);
    EXPECT_NEAR(processor.silence_level(), c.expected_level, 0.03 * c.expected_level);
  }
  {
    // A level of about 2000 raises the threshold to about 400: RMS 300 is
    // silence although above 200.
    VadAudioProcessor processor;
    FeedBlock(&processor, 2000 * std::sqrt(2.0), 20);
    const VadFeatures quiet = FeedBlock(&processor, 300 * std::sqrt(2.0), 5);
    EXPECT_GT(quiet.rms[2], 250.0);
    EXPECT_TRUE(quiet.silence);
  }
}

TEST(VadAudioProcessorTest, SpectralPeaksOfSilenceAreZeroAndOfAFormantAreNearIt) {
  VadAudioProcessor processor;
  double peaks[3] = {1, 1, 1};
  processor.SpectralPeaks(peaks);
  for (double p : peaks) EXPECT_EQ(p, 0.0);

  // A resonance at 700 Hz: the envelope's first peak lies near it.
  float* buffer = processor.audio_buffer();
  uint32_t seed = 1;
  double y1 = 0;
  double y2 = 0;
  const double r = 0.97;
  const double theta = 2 * kPi * 700 / 16000;
  for (size_t n = 0; n < 560; ++n) {
    seed = seed * 1103515245u + 12345u;
    const double e = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
    const double y = 1000 * e + 2 * r * std::cos(theta) * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    buffer[n] = static_cast<float>(y);
  }
  processor.SpectralPeaks(peaks);
  for (double p : peaks) EXPECT_NEAR(p, 700.0, 80.0);
}

TEST(PoleZeroFilterTest, CreateChecksAndNormalises) {
  const float num[25] = {1, 0, 0};
  const float den[25] = {2, -1, 0.5f};
  const float zero_first[3] = {0, 1, 1};
  EXPECT_EQ(PoleZeroFilter::Create(num, 2, den, 25), nullptr);
  EXPECT_EQ(PoleZeroFilter::Create(num, 25, den, 2), nullptr);
  EXPECT_EQ(PoleZeroFilter::Create(num, 2, zero_first, 2), nullptr);
  EXPECT_EQ(PoleZeroFilter::Create(nullptr, 2, den, 2), nullptr);
  EXPECT_EQ(PoleZeroFilter::Create(num, 2, nullptr, 2), nullptr);
  EXPECT_NE(PoleZeroFilter::Create(num, 24, den, 24), nullptr);
  std::unique_ptr<PoleZeroFilter> filter = PoleZeroFilter::Create(num, 2, den, 2);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->denominator()[0], 1.0f);
  EXPECT_EQ(filter->denominator()[1], -0.5f);
  EXPECT_EQ(filter->denominator()[2], 0.25f);
  EXPECT_EQ(filter->numerator()[0], 0.5f);
  EXPECT_EQ(filter->numerator()[1], 0.0f);
  EXPECT_EQ(filter->numerator()[2], 0.0f);
  // y[n] = 0.5 x[n] + 0.5 y[n-1] - 0.25 y[n-2] on an impulse.
  const int16_t impulse[4] = {4, 0, 0, 0};
  float out[4];
  ASSERT_EQ(filter->Filter(impulse, 4, out), 0);
  EXPECT_FLOAT_EQ(out[0], 2.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  EXPECT_FLOAT_EQ(out[3], -0.25f);
  EXPECT_EQ(filter->Filter(nullptr, 4, out), -1);
  EXPECT_EQ(filter->Filter(impulse, 4, nullptr), -1);
}

TEST(PoleZeroFilterTest, PiecesGiveTheSameOutputAsOneCall) {
  const float num[] = {0.974827f, -1.94965f, 0.974827f};
  const float den[] = {1.0f, -1.971999f, 0.972457f};
  std::vector<int16_t> input(320);
  for (size_t n = 0; n < input.size(); ++n)
    input[n] = static_cast<int16_t>((n * 7919) % 20000 - 10000);
  for (const size_t first : {size_t{1}, size_t{2}, size_t{5}}) {
    std::unique_ptr<PoleZeroFilter> whole = PoleZeroFilter::Create(num, 2, den, 2);
    std::unique_ptr<PoleZeroFilter> pieces = PoleZeroFilter::Create(num, 2, den, 2);
    std::vector<float> a(320);
    std::vector<float> b(320);
    // Two blocks of 160, the second split as `first` + the rest.
    ASSERT_EQ(whole->Filter(input.data(), 160, a.data()), 0);
    ASSERT_EQ(whole->Filter(input.data() + 160, 160, a.data() + 160), 0);
    ASSERT_EQ(pieces->Filter(input.data(), first, b.data()), 0);
    ASSERT_EQ(pieces->Filter(input.data() + first, 160 - first, b.data() + first), 0);
    ASSERT_EQ(pieces->Filter(input.data() + 160, 160, b.data() + 160), 0);
    EXPECT_EQ(a, b) << first;
  }
}

TEST(InterpolatePitchParametersTest, WeightsTheSubframesIntoFrames) {
  double gains[4] = {0.1, 0.2, 0.3, 0.4};
  const double lags[4] = {40, 50, 60, 80};
  double last_gain = -2.0;
  double last_lag = 50.0;
  double log_gains[3];
  double hz[3];
  InterpolatePitchParameters(8000, gains, lags, 4, 3, &last_gain, &last_lag, log_gains, hz);
  EXPECT_NEAR(log_gains[0], 5.0 / 6 * std::log(0.1) + 1.0 / 6 * -2.0, 1e-9);
  EXPECT_NEAR(log_gains[1], 5.0 / 6 * std::log(0.2) + 1.0 / 6 * std::log(0.3), 1e-9);
  EXPECT_NEAR(log_gains[2], 0.5 * std::log(0.3) + 0.5 * std::log(0.4), 1e-9);
  EXPECT_NEAR(last_gain, std::log(0.4), 1e-9);
  EXPECT_NEAR(hz[0], 8000 / (5.0 / 6 * 40 + 1.0 / 6 * 50), 1e-9);
  EXPECT_NEAR(hz[1], 8000 / (5.0 / 6 * 50 + 1.0 / 6 * 60), 1e-9);
  EXPECT_NEAR(hz[2], 8000 / 70.0, 1e-9);
  EXPECT_EQ(last_lag, 80.0);
}

}  // namespace
}  // namespace webrtc
