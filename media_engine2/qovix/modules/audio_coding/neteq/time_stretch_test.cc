#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/accelerate.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/preemptive_expand.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Tone(int fs_hz, double frequency_hz, size_t length, double amplitude) {
  std::vector<int16_t> out(length);
  for (size_t i = 0; i < length; ++i) {
    out[i] =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * frequency_hz * i / fs_hz)));
  }
  return out;
}

std::vector<int16_t> Noise(size_t length, double stddev, uint32_t seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> distribution(0.0, stddev);
  std::vector<int16_t> out(length);
  for (int16_t& s : out)
    s = static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, distribution(generator))));
  return out;
}

std::vector<int16_t> Channel0(const AudioMultiVector& v) {
  std::vector<int16_t> out(v.Size());
  v[0].CopyTo(v.Size(), 0, out.data());
  return out;
}

// The largest difference between `got` and the tone at the same positions:
// splicing whole periods of a pure tone keeps its waveform.
int MaxDeviationFromTone(const std::vector<int16_t>& got, const std::vector<int16_t>& tone) {
  int deviation = 0;
  for (size_t i = 0; i < got.size() && i < tone.size(); ++i) {
    deviation = std::max(deviation, std::abs(got[i] - tone[i]));
  }
  return deviation;
}

class TimeStretchTest : public ::testing::Test {
 protected:
  TimeStretchTest() : background_noise_(1) {}
  BackgroundNoise background_noise_;
};

TEST_F(TimeStretchTest, ShortBlocksPassThrough) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(fs);
    const size_t length = static_cast<size_t>(239 * fs / 8000 - 1);
    const std::vector<int16_t> input = Tone(fs, 200, length, 8000);
    Accelerate accelerate(fs, 1, background_noise_);
    AudioMultiVector output(1);
    size_t change = 99;
    EXPECT_EQ(TimeStretch::kError,
              accelerate.Process(input.data(), input.size(), false, &output, &change));
    EXPECT_EQ(input, Channel0(output));
    EXPECT_EQ(0u, change);

    PreemptiveExpand expand(fs, 1, background_noise_, static_cast<size_t>(fs / 1600));
    AudioMultiVector output2(1);
    EXPECT_EQ(TimeStretch::kError,
              expand.Process(input.data(), input.size(), 0, &output2, &change));
    EXPECT_EQ(input, Channel0(output2));
  }
  // Too much old data for a preemptive expand.
  const std::vector<int16_t> input = Tone(8000, 200, 240, 8000);
  PreemptiveExpand expand(8000, 1, background_noise_, 5);
  AudioMultiVector output(1);
  size_t change = 0;
  EXPECT_EQ(TimeStretch::kError, expand.Process(input.data(), input.size(), 235, &output, &change));
  EXPECT_EQ(input, Channel0(output));
}

TEST_F(TimeStretchTest, AccelerateRemovesWholePitchPeriodsOfATone) {
  struct Case {
    int fs;
    double frequency;
  };
  for (const Case c : {Case{8000, 200}, Case{16000, 250}, Case{32000, 160}, Case{48000, 300}}) {
    SCOPED_TRACE(c.fs);
    const size_t length = static_cast<size_t>(240 * c.fs / 8000);
    const std::vector<int16_t> input = Tone(c.fs, c.frequency, length, 8000);
    Accelerate accelerate(c.fs, 1, background_noise_);
    AudioMultiVector output(1);
    size_t change = 0;
    ASSERT_EQ(TimeStretch::kSuccess,
              accelerate.Process(input.data(), input.size(), false, &output, &change));
    const double period = c.fs / c.frequency;
    EXPECT_GT(change, 0u);
    EXPECT_NEAR(std::round(change / period), change / period, 0.05);
    EXPECT_EQ(length - change, output.Size());
    EXPECT_LT(MaxDeviationFromTone(Channel0(output), input), 400);
  }
}

TEST_F(TimeStretchTest, FastAccelerateRemovesAsManyPeriodsAsFitIn15Ms) {
  const std::vector<int16_t> input = Tone(8000, 200, 240, 8000);  // period 40
  Accelerate accelerate(8000, 1, background_noise_);
  AudioMultiVector output(1);
  size_t change = 0;
  ASSERT_EQ(TimeStretch::kSuccess,
            accelerate.Process(input.data(), input.size(), true, &output, &change));
  EXPECT_EQ(120u, change);
  EXPECT_EQ(120u, output.Size());
  EXPECT_LT(MaxDeviationFromTone(Channel0(output), input), 400);
}

TEST_F(TimeStretchTest, PreemptiveExpandRepeatsAPeriodAfterTheOldData) {
  const std::vector<int16_t> input = Tone(16000, 250, 480, 8000);  // period 64
  PreemptiveExpand expand(16000, 1, background_noise_, 10);
  AudioMultiVector output(1);
  size_t change = 0;
  ASSERT_EQ(TimeStretch::kSuccess,
            expand.Process(input.data(), input.size(), 100, &output, &change));
  EXPECT_EQ(0u, change % 64);
  EXPECT_EQ(480 + change, output.Size());
  const std::vector<int16_t> longer = Tone(16000, 250, output.Size(), 8000);
  EXPECT_LT(MaxDeviationFromTone(Channel0(output), longer), 400);
  // The old data is untouched.
  const std::vector<int16_t> got = Channel0(output);
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(input[i], got[i]);
}

TEST_F(TimeStretchTest, LoudNoiseIsNotStretchedQuietNoiseIs) {
  const std::vector<int16_t> loud = Noise(240, 6000, 11);
  Accelerate accelerate(8000, 1, background_noise_);
  AudioMultiVector output(1);
  size_t change = 0;
  EXPECT_EQ(TimeStretch::kNoStretch,
            accelerate.Process(loud.data(), loud.size(), false, &output, &change));
  EXPECT_EQ(loud, Channel0(output));
  EXPECT_EQ(0u, change);

  // Quiet: under 8 times the assumed noise energy per sample.
  const std::vector<int16_t> quiet = Noise(240, 60, 12);
  AudioMultiVector output2(1);
  EXPECT_EQ(TimeStretch::kSuccessLowEnergy,
            accelerate.Process(quiet.data(), quiet.size(), false, &output2, &change));
  EXPECT_GT(change, 0u);
  EXPECT_EQ(240 - change, output2.Size());

  PreemptiveExpand expand(8000, 1, background_noise_, 5);
  AudioMultiVector output3(1);
  EXPECT_EQ(TimeStretch::kSuccessLowEnergy,
            expand.Process(quiet.data(), quiet.size(), 0, &output3, &change));
  EXPECT_EQ(240 + change, output3.Size());
}

TEST_F(TimeStretchTest, StereoIsSplicedAtTheSamePointInBothChannels) {
  BackgroundNoise noise(2);
  const std::vector<int16_t> left = Tone(8000, 200, 240, 8000);
  std::vector<int16_t> interleaved(480);
  for (size_t i = 0; i < 240; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = static_cast<int16_t>(-left[i]);
  }
  Accelerate accelerate(8000, 2, noise);
  AudioMultiVector output(2);
  size_t change = 0;
  ASSERT_EQ(TimeStretch::kSuccess,
            accelerate.Process(interleaved.data(), interleaved.size(), false, &output, &change));
  ASSERT_EQ(240 - change, output.Size());
  for (size_t i = 0; i < output.Size(); ++i) {
    ASSERT_NEAR(output[0][i], -output[1][i], 1) << i;
  }
}

}  // namespace
}  // namespace webrtc
