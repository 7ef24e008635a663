#include "media_engine2/qovix/modules/audio_processing/pitch_smoother.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

namespace webrtc {
namespace {

constexpr size_t kBlock = 320;
constexpr size_t kPrefill = 6400;

// A 200 Hz sine at 32 kHz, from sample `first` on.
std::vector<int16_t> Sine(size_t first, size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(std::lround(
        10000.0 * std::sin(2.0 * M_PI * 200.0 * static_cast<double>(first + i) / 32000)));
  }
  return samples;
}

int LargestStep(const std::vector<int16_t>& samples) {
  int largest = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
  }
  return largest;
}

TEST(TimeScalerTest, PassesThroughWithTheBacklogAsAConstantDelay) {
  TimeScaler scaler(32000);
  scaler.Prefill(kPrefill);
  std::vector<int16_t> out;
  for (size_t b = 0; b < 40; ++b) {
    std::vector<int16_t> block = Sine(b * kBlock, kBlock);
    scaler.Process(block.data(), kBlock, /*speech=*/false);
    out.insert(out.end(), block.begin(), block.end());
    EXPECT_EQ(scaler.backlog(), kPrefill);
  }
  EXPECT_EQ(scaler.steps(), 1u);  // never scaled
  // First the queued silence, then the input exactly, 200 ms late.
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kPrefill, [](int16_t s) { return s == 0; }));
  EXPECT_EQ(std::vector<int16_t>(out.begin() + kPrefill, out.end()),
            Sine(0, out.size() - kPrefill));
}

TEST(TimeScalerTest, SpeechDrainsTheBacklogAndPausesRefillItWithoutSeams) {
  TimeScaler scaler(32000);
  scaler.Prefill(kPrefill);
  const int input_step = LargestStep(Sine(0, 32000));
  std::vector<int16_t> out;
  size_t smallest = kPrefill, largest = 0;
  size_t fed = 0;
  // 10 s: 3 s of speech, 4 s of pause, 3 s of speech.
  for (size_t b = 0; b < 1000; ++b) {
    const bool speech = b < 300 || b >= 700;
    std::vector<int16_t> block = Sine(fed, kBlock);
    fed += kBlock;
    scaler.Process(block.data(), kBlock, speech);
    out.insert(out.end(), block.begin(), block.end());
    if (b > 10) {
      smallest = std::min(smallest, scaler.backlog());
      largest = std::max(largest, scaler.backlog());
    }
    if (b == 299) {
      EXPECT_LT(scaler.backlog(), 1040u + kBlock) << "drained in speech";
    }
    if (b == 699) {
      EXPECT_GE(scaler.backlog(), kPrefill - kBlock) << "refilled in the pause";
    }
  }
  EXPECT_GT(scaler.steps(), 100u);
  // Never below what a speech step leaves (one step less its input hop),
  // never above the target and a block.
  EXPECT_GE(smallest, 1040u - 800u);
  EXPECT_LE(largest, kPrefill + kBlock);
  // Lags are searched for the best match, so the joins do not click: no
  // step between samples is larger than the sine's own (a little slack for
  // the even-lag search grid).
  const std::vector<int16_t> played(out.begin() + kPrefill, out.end());
  EXPECT_LE(LargestStep(played), input_step + input_step / 4);
}

// A mono or stereo 10 ms buffer at 32 kHz carrying a sine in both channels.
void Fill(AudioBuffer* buffer, size_t first) {
  const std::vector<int16_t> sine = Sine(first, kBlock);
  for (size_t ch = 0; ch < buffer->ChannelCount(); ++ch) {
    std::copy(sine.begin(), sine.end(), buffer->MutableChannels16()[ch]);
  }
}

TEST(PitchSmootherTest, SpeechStartsScalingFromTheFifthVoicedFrame) {
  PitchSmoother smoother;
  EXPECT_FALSE(smoother.IsActive());
  ASSERT_EQ(smoother.SetEnabled(true), 0);
  ASSERT_TRUE(smoother.IsActive());
  AudioBuffer buffer(kBlock, 1, kBlock, 1, kBlock);
  for (size_t frame = 1; frame <= 5; ++frame) {
    Fill(&buffer, frame * kBlock);
    ASSERT_EQ(smoother.Process(&buffer, 1.0f), 0);
    // Four voiced frames in the history make the fifth one speech.
    EXPECT_EQ(smoother.scaler_for_testing()->steps(), frame < 5 ? 1u : 2u) << frame;
  }
}

TEST(PitchSmootherTest, GateFollowsTheVoiceAndOnlyChannelZeroIsTouched) {
  PitchSmoother smoother;
  smoother.SetEnabled(true);
  AudioBuffer buffer(kBlock, 2, kBlock, 2, kBlock);
  // Unvoiced: the gate aims at 0.01 and the channel stays silent.
  for (size_t frame = 0; frame < 50; ++frame) {
    Fill(&buffer, frame * kBlock);
    smoother.Process(&buffer, 0.1f);
    const int16_t* zero = buffer.Channels16()[0];
    EXPECT_TRUE(std::all_of(zero, zero + kBlock, [](int16_t s) { return s == 0; })) << frame;
    EXPECT_EQ(std::vector<int16_t>(buffer.Channels16()[1], buffer.Channels16()[1] + kBlock),
              Sine(frame * kBlock, kBlock));
  }
  EXPECT_LT(smoother.gain_for_testing(), 0.011f);
  // Voiced: the gain rises to the probability and the delayed sine comes
  // through once the queued silence has played.
  double energy = 0.0;
  for (size_t frame = 50; frame < 120; ++frame) {
    Fill(&buffer, frame * kBlock);
    smoother.Process(&buffer, 1.0f);
    if (frame < 100) continue;
    for (size_t i = 0; i < kBlock; ++i) energy += std::pow(buffer.Channels16()[0][i], 2.0);
  }
  EXPECT_NEAR(smoother.gain_for_testing(), 1.0f, 0.01f);
  EXPECT_GT(energy / (20 * kBlock), 0.25 * 0.5 * 10000.0 * 10000.0);
  // Unvoiced again: once the voiced frames leave the history, the gain is
  // released slowly above 0.82 and quickly below, down to silence.
  for (size_t frame = 120; frame < 320; ++frame) {
    Fill(&buffer, frame * kBlock);
    smoother.Process(&buffer, 0.0f);
  }
  EXPECT_LT(smoother.gain_for_testing(), 0.011f);
  EXPECT_EQ(buffer.Channels16()[0][kBlock / 2], 0);
}

TEST(PitchSmootherTest, ReEnablingRebuildsTheScalerButKeepsTheGain) {
  PitchSmoother smoother;
  smoother.SetEnabled(true);
  AudioBuffer buffer(480, 1, 480, 1, 480);  // 48 kHz frames resampled inside
  for (size_t frame = 0; frame < 30; ++frame) {
    std::fill(buffer.MutableChannels16()[0], buffer.MutableChannels16()[0] + 480, 1000);
    smoother.Process(&buffer, 1.0f);
  }
  const float gain = smoother.gain_for_testing();
  EXPECT_GT(gain, 0.9f);
  EXPECT_GT(smoother.scaler_for_testing()->steps(), 1u);
  smoother.SetEnabled(false);
  EXPECT_FALSE(smoother.IsActive());
  smoother.SetEnabled(true);
  EXPECT_EQ(smoother.scaler_for_testing()->steps(), 1u);
  EXPECT_EQ(smoother.scaler_for_testing()->backlog(), kPrefill);
  EXPECT_EQ(smoother.gain_for_testing(), gain);
}

}  // namespace
}  // namespace webrtc
