// The capture path's small stages: low-cut filter, capture gain and level
// estimator, against their defining cases and against the reference
// library's high-pass filter and level estimator on the same frames.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/level_estimator_impl.h"
#include "media_engine2/qovix/modules/audio_processing/low_cut_filter.h"
#include "testing/apm_peer/webrtc_apm_peer.h"

namespace webrtc {
namespace {

// Speech-band noise over a strong 50 Hz hum and a DC offset: what a low-cut
// filter exists to remove.
std::vector<int16_t> HummingNoise(int rate, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 2000.0);
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const double hum = 8000.0 * std::sin(2.0 * M_PI * 50.0 * static_cast<double>(i) / rate);
    const double v = 1500.0 + hum + noise(random);
    samples[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
  }
  return samples;
}

double Energy(const int16_t* samples, size_t count) {
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return sum;
}

TEST(LowCutFilterTest, MatchesTheReferenceHighPassWithinOneStep) {
  for (const int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    const size_t frame = static_cast<size_t>(rate / 100);
    const std::vector<int16_t> input = HummingNoise(rate, frame * 300, 7);
    void* peer = apmPeerCreate(rate, 1);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(apmPeerSetHighPassFilter(peer, 1), 0);
    LowCutBiquad ours(rate == 8000 ? &LowCutBiquad::k8kHz : &LowCutBiquad::kOtherRates);
    int worst = 0;
    for (size_t at = 0; at < input.size(); at += frame) {
      std::vector<int16_t> theirs(input.begin() + at, input.begin() + at + frame);
      std::vector<int16_t> mine = theirs;
      ASSERT_EQ(apmPeerProcessInt16(peer, nullptr, theirs.data(), 0), 0);
      ours.Process(mine.data(), frame);
      for (size_t i = 0; i < frame; ++i) worst = std::max(worst, std::abs(mine[i] - theirs[i]));
    }
    apmPeerDestroy(peer);
    EXPECT_LE(worst, 1);
  }
}

TEST(LowCutFilterTest, RemovesHumAndOffsetPerChannelWithTheRatesCoefficients) {
  // Two channels at 16 kHz: each has its own history, so filtering a
  // silent second channel leaves it silent while the first loses its hum.
  AudioBuffer buffer(160, 2, 160, 2, 160);
  LowCutFilter filter(2, 16000);
  const std::vector<int16_t> input = HummingNoise(16000, 160 * 100, 3);
  double in_energy = 0.0, out_energy = 0.0;
  for (size_t f = 0; f < 100; ++f) {
    int16_t* const* channels = buffer.MutableChannels16();
    std::copy(input.begin() + f * 160, input.begin() + (f + 1) * 160, channels[0]);
    std::fill(channels[1], channels[1] + 160, 0);
    filter.Process(&buffer);
    if (f < 50) continue;  // past the settling
    in_energy += Energy(input.data() + f * 160, 160);
    out_energy += Energy(buffer.Channels16()[0], 160);
    EXPECT_EQ(Energy(buffer.Channels16()[1], 160), 0.0);
  }
  // Hum and offset carry most of the input's energy; the noise stays.
  EXPECT_LT(out_energy, 0.2 * in_energy);
  EXPECT_GT(out_energy, 0.01 * in_energy);

  // The 8 kHz set differs from the others: the same input filters apart.
  std::vector<int16_t> at8(input.begin(), input.begin() + 800);
  std::vector<int16_t> at16 = at8;
  LowCutBiquad(&LowCutBiquad::k8kHz).Process(at8.data(), at8.size());
  LowCutBiquad(&LowCutBiquad::kOtherRates).Process(at16.data(), at16.size());
  EXPECT_NE(at8, at16);
}

TEST(CaptureGainTest, CurveCases) {
  struct Case {
    float gain;
    int16_t in;
    int16_t out;
  };
  const Case cases[] = {
      // Within 2 % of unity nothing changes: 1.02f - 1 is just below 0.02f.
      {1.01f, 1000, 1000},
      {1.02f, 1000, 1000},
      // 1.05 applies the curve: small samples lose about 5.8 % of the gain.
      {1.05f, 1000, 989},
      {1.05f, -1000, -989},
      {1.05f, 0, 0},
      // Gain 4 on full scale: x = -4, c = 128 takes the last entry and the
      // sample stays just inside full scale.
      {4.0f, -32768, -32606},
      {4.0f, 32767, 32604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gain << " " << c.in);
    AudioBuffer buffer(160, 1, 160, 1, 160);
    int16_t* samples = buffer.MutableChannels16()[0];
    std::fill(samples, samples + 160, c.in);
    ApplyCaptureGain(c.gain, &buffer);
    EXPECT_EQ(buffer.Channels16()[0][0], c.out);
    EXPECT_EQ(buffer.Channels16()[0][159], c.out);
  }
  // The curve only ever takes away: every output keeps the sign of the
  // gained sample and is no larger than it.
  for (const float gain : {1.5f, 2.0f, 4.0f, 8.0f}) {
    for (int s = -32768; s <= 32767; s += 97) {
      const int out = CaptureGainSample(gain, static_cast<int16_t>(s));
      const double plain = static_cast<double>(s) * gain;
      EXPECT_LE(std::abs(out), std::abs(plain) + 1.0) << gain << " " << s;
      EXPECT_GE(out * plain, 0.0) << gain << " " << s;
    }
  }
  // A broken (non-finite) gain setting leaves the audio alone.
  AudioBuffer buffer(160, 1, 160, 1, 160);
  std::fill(buffer.MutableChannels16()[0], buffer.MutableChannels16()[0] + 160, 1234);
  ApplyCaptureGain(std::nanf(""), &buffer);
  ApplyCaptureGain(INFINITY, &buffer);
  EXPECT_EQ(buffer.Channels16()[0][80], 1234);
}

TEST(LevelEstimatorTest, OffAnswersMinusTwelveAndOnMatchesTheReference) {
  LevelEstimatorImpl ours;
  EXPECT_EQ(ours.RMS(), LevelEstimatorImpl::kNotEnabled);
  AudioBuffer buffer(160, 1, 160, 1, 160);
  const std::vector<int16_t> input = HummingNoise(16000, 160 * 100, 11);
  // Frames while off are not counted.
  std::copy(input.begin(), input.begin() + 160, buffer.MutableChannels16()[0]);
  ours.ProcessStream(&buffer);
  ASSERT_EQ(ours.Enable(true), 0);

  void* peer = apmPeerCreate(16000, 1);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(apmPeerSetLevelEstimator(peer, 1), 0);
  for (const double scale : {1.0, 0.1, 0.003}) {
    SCOPED_TRACE(scale);
    for (size_t f = 0; f < 100; ++f) {
      std::vector<int16_t> frame(160);
      for (size_t i = 0; i < 160; ++i) {
        frame[i] = static_cast<int16_t>(std::lround(input[f * 160 + i] * scale));
      }
      std::copy(frame.begin(), frame.end(), buffer.MutableChannels16()[0]);
      ours.ProcessStream(&buffer);
      ASSERT_EQ(apmPeerProcessInt16(peer, nullptr, frame.data(), 0), 0);
    }
    // Our scale counts up from silence (127 is full scale), the reference
    // counts dB down from full scale.
    const int mine = ours.RMS();
    const int theirs = apmPeerLevelRms(peer);
    EXPECT_NEAR(mine, 127 - theirs, 1);
    EXPECT_GT(mine, 0);
  }
  apmPeerDestroy(peer);
  // A read clears the measurement: nothing since the last read reads as the
  // quiet end of the scale.
  EXPECT_EQ(ours.RMS(), 0);
  ASSERT_EQ(ours.Enable(false), 0);
  EXPECT_EQ(ours.RMS(), LevelEstimatorImpl::kNotEnabled);
}

}  // namespace
}  // namespace webrtc
