#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/post_decode_vad.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/random_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Tone(double frequency_hz, int fs_hz, size_t length, double amplitude,
                          size_t phase_offset = 0) {
  std::vector<int16_t> out(length);
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * kPi * frequency_hz * (i + phase_offset) / fs_hz)));
  }
  return out;
}

std::vector<int16_t> Noise(size_t length, double stddev, uint32_t seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> distribution(0.0, stddev);
  std::vector<int16_t> out(length);
  for (int16_t& sample : out) {
    sample = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, distribution(generator))));
  }
  return out;
}

double NormalizedCorrelation(const int16_t* a, const int16_t* b, size_t length) {
  double ab = 0;
  double aa = 0;
  double bb = 0;
  for (size_t i = 0; i < length; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

class RecordingStatistics : public StatisticsCalculator {
 public:
  void LogDelayedPacketOutageEvent(int outage_duration_ms) override {
    outages.push_back(outage_duration_ms);
    StatisticsCalculator::LogDelayedPacketOutageEvent(outage_duration_ms);
  }
  std::vector<int> outages;
};

// A sync buffer whose history is `channels` (all played), and an expand on it.
struct ExpandHarness {
  ExpandHarness(int fs_hz, const std::vector<std::vector<int16_t>>& channels)
      : sync_buffer(channels.size(), channels[0].size()),
        background_noise(channels.size()),
        expand(&background_noise, &sync_buffer, &random_vector, &stats, fs_hz, channels.size()) {
    for (size_t ch = 0; ch < channels.size(); ++ch) {
      sync_buffer.Channel(ch).OverwriteAt(channels[ch].data(), channels[ch].size(), 0);
    }
    sync_buffer.set_next_index(sync_buffer.Size());
    expand.Reset();
  }

  SyncBuffer sync_buffer;
  BackgroundNoise background_noise;
  RandomVector random_vector;
  RecordingStatistics stats;
  Expand expand;
};

TEST(ExpandTest, OverlapLengthFollowsTheRate) {
  const int rates[][2] = {{8000, 5}, {16000, 10}, {32000, 20}, {48000, 30}};
  for (const auto& r : rates) {
    ExpandHarness harness(r[0], {std::vector<int16_t>(r[0] / 8000 * 256 + 100, 0)});
    EXPECT_EQ(static_cast<size_t>(r[1]), harness.expand.overlap_length()) << r[0];
  }
}

TEST(ExpandTest, SilentHistoryGivesSilence) {
  ExpandHarness harness(8000, {std::vector<int16_t>(600, 0)});
  AudioMultiVector output(1);
  ASSERT_EQ(0, harness.expand.Process(&output));
  ASSERT_GT(output.Size(), 0u);
  EXPECT_EQ(0, harness.expand.VoiceMixFactor(0));
  const int16_t* filter = harness.expand.ArFilter(0);
  EXPECT_EQ(4096, filter[0]);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(0, filter[i]);
  for (size_t i = 0; i < output.Size(); ++i) ASSERT_EQ(0, output[0][i]) << i;
}

TEST(ExpandTest, ToneIsContinuedAtItsPitch) {
  struct Case {
    int fs_hz;
    double frequency_hz;
  };
  const Case cases[] = {{8000, 200}, {16000, 250}, {32000, 200}, {48000, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fs_hz);
    const size_t history = static_cast<size_t>(c.fs_hz / 8000) * 256 + 200;
    ExpandHarness harness(c.fs_hz, {Tone(c.frequency_hz, c.fs_hz, history, 8000)});
    AudioMultiVector output(1);
    ASSERT_EQ(0, harness.expand.Process(&output));
    const size_t length = output.Size();
    ASSERT_GT(length, 0u);
    // The lag is a whole number of periods.
    const double period = c.fs_hz / c.frequency_hz;
    const double periods = static_cast<double>(harness.expand.max_lag()) / period;
    EXPECT_NEAR(std::round(periods), periods, 0.1);
    EXPECT_GT(harness.expand.VoiceMixFactor(0), 13000);
    // The segment continues the tone where the history ends.
    const std::vector<int16_t> expected = Tone(c.frequency_hz, c.fs_hz, length, 8000, history);
    std::vector<int16_t> got(length);
    output[0].CopyTo(length, 0, got.data());
    EXPECT_GT(NormalizedCorrelation(got.data(), expected.data(), length), 0.95);
  }
}

TEST(ExpandTest, LongLossMutesAndCaps) {
  ExpandHarness harness(8000, {Tone(200, 8000, 600, 8000)});
  AudioMultiVector output(1);
  EXPECT_FALSE(harness.expand.Muted());
  int muted_at = -1;
  int16_t previous_mute = 16384;
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(0, harness.expand.Process(&output));
    // The mute factor never rises during a loss.
    EXPECT_LE(harness.expand.MuteFactor(0), previous_mute);
    previous_mute = harness.expand.MuteFactor(0);
    if (muted_at < 0 && harness.expand.Muted()) muted_at = i;
  }
  EXPECT_GE(muted_at, 3);
  EXPECT_TRUE(harness.expand.Muted());
  EXPECT_EQ(200, harness.expand.consecutive_expands());
  EXPECT_EQ(16000u, harness.expand.expand_duration_samples());
  // A muted segment carries no speech (the noise estimate is not ready).
  for (size_t i = 0; i < output.Size(); ++i) ASSERT_EQ(0, output[0][i]);

  // Ending the period: no longer muted, the outage reported.
  harness.expand.SetParametersForNormalAfterExpand();
  EXPECT_FALSE(harness.expand.Muted());
  ASSERT_EQ(1u, harness.stats.outages.size());
  EXPECT_EQ(2000, harness.stats.outages[0]);
  harness.expand.Reset();
  EXPECT_EQ(0, harness.expand.consecutive_expands());
  EXPECT_EQ(0u, harness.expand.max_lag());
}

TEST(ExpandTest, StereoChannelsAreConcealedFromTheirOwnHistory) {
  ExpandHarness harness(8000, {Tone(200, 8000, 600, 8000), Tone(200, 8000, 600, -8000)});
  AudioMultiVector output(2);
  ASSERT_EQ(0, harness.expand.Process(&output));
  ASSERT_EQ(2u, output.Channels());
  std::vector<int16_t> left(output.Size());
  std::vector<int16_t> right(output.Size());
  output[0].CopyTo(output.Size(), 0, left.data());
  output[1].CopyTo(output.Size(), 0, right.data());
  EXPECT_LT(NormalizedCorrelation(left.data(), right.data(), left.size()), -0.95);
}

TEST(BackgroundNoiseTest, WhiteNoiseBelowTheThresholdIsLearnt) {
  BackgroundNoise noise(1);
  PostDecodeVad vad;  // not running
  AudioMultiVector input(1);
  const std::vector<int16_t> block = Noise(256, 300.0, 7);
  input[0].PushBack(block.data(), block.size());
  noise.Update(input, vad);
  ASSERT_TRUE(noise.initialized());
  EXPECT_EQ(4096, noise.Filter(0)[0]);
  for (size_t i = 1; i <= BackgroundNoise::kMaxLpcOrder; ++i) {
    EXPECT_LT(std::abs(noise.Filter(0)[i]), 800) << i;
  }
  double energy = 0;
  for (int16_t s : block) energy += static_cast<double>(s) * s;
  energy /= 256;
  EXPECT_NEAR(energy, noise.Energy(0), energy * 0.05);
  EXPECT_EQ(noise.Energy(0), noise.energy_update_threshold(0));
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(block[248 + i], noise.FilterState(0)[i]);
}

TEST(BackgroundNoiseTest, SilenceAndColouredBlocks) {
  BackgroundNoise noise(1);
  PostDecodeVad vad;
  AudioMultiVector silence(1, 256);
  noise.Update(silence, vad);
  EXPECT_FALSE(noise.initialized());
  EXPECT_EQ(2500, noise.Energy(0));

  // A quiet pure tone: predictable, so its residual is tiny. The threshold
  // drops to its energy but the filter is not taken.
  AudioMultiVector tone(1);
  const std::vector<int16_t> block = Tone(300, 8000, 256, 200);
  tone[0].PushBack(block.data(), block.size());
  noise.Update(tone, vad);
  EXPECT_FALSE(noise.initialized());
  EXPECT_LT(noise.energy_update_threshold(0), 500000);
  EXPECT_EQ(4096, noise.Filter(0)[0]);
  EXPECT_EQ(0, noise.Filter(0)[1]);
}

TEST(BackgroundNoiseTest, LoudBlockRaisesTheThreshold) {
  BackgroundNoise noise(1);
  PostDecodeVad vad;
  AudioMultiVector input(1);
  const std::vector<int16_t> block = Noise(256, 3000.0, 3);
  input[0].PushBack(block.data(), block.size());
  noise.Update(input, vad);
  EXPECT_FALSE(noise.initialized());
  EXPECT_NEAR(500000 * 1.0035, noise.energy_update_threshold(0), 10);
  EXPECT_GT(noise.max_energy(0), 8000000);
  // Many loud blocks never overflow the threshold.
  for (int i = 0; i < 20000; ++i) noise.Update(input, vad);
  EXPECT_GT(noise.energy_update_threshold(0), 500000);
}

// The energy of most blocks against the routine it stands in for: edge
// magnitudes, every scaling from 0 up, lengths that are no multiple of a
// vector.
TEST(BackgroundNoiseTest, ScaledEnergyIsLagZeroOfTheAutocorrelation) {
  SplInitOnce();
  std::mt19937 random(5);
  std::vector<std::vector<int16_t>> inputs = {
      std::vector<int16_t>(256, 0),     std::vector<int16_t>(256, -32768),
      std::vector<int16_t>(256, 32767), std::vector<int16_t>(256, -1),
      std::vector<int16_t>(1, -32768),  std::vector<int16_t>(7, 3),
  };
  for (int peak : {1, 2, 15, 100, 1000, 5000, 16384, 32767, 32768}) {
    for (size_t length : {255u, 256u, 263u}) {
      std::uniform_int_distribution<int> sample(-peak, peak - 1);
      std::vector<int16_t> input(length);
      for (int16_t& value : input) value = static_cast<int16_t>(sample(random));
      inputs.push_back(input);
    }
  }
  std::vector<int16_t> lone_minimum(256, 10);
  lone_minimum[200] = -32768;
  inputs.push_back(lone_minimum);
  for (const std::vector<int16_t>& input : inputs) {
    SCOPED_TRACE(testing::Message() << input.size() << " samples from " << input.front());
    int32_t expected = 0;
    int expected_scale = -1;
    SplAutocorrelate(input.data(), input.size(), 0, &expected, &expected_scale);
    int scale = -1;
    EXPECT_EQ(expected, BackgroundNoise::ScaledEnergy(input.data(), input.size(), &scale));
    EXPECT_EQ(expected_scale, scale);
  }
}

TEST(BackgroundNoiseTest, FilterStateCopiesAtMostEight) {
  BackgroundNoise noise(2);
  const int16_t state[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  noise.SetFilterState(1, state, 12);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(state[i], noise.FilterState(1)[i]);
  EXPECT_EQ(0, noise.FilterState(0)[0]);
  noise.SetMuteFactor(1, 1234);
  EXPECT_EQ(1234, noise.MuteFactor(1));
}

}  // namespace
}  // namespace webrtc
