// Pitch analysis: the LPC helpers, the lag search on silence, noise and sox
// sines, the pre-filter's glide and interpolation, and the gain search.
#include "media_engine2/webrtc/modules/audio_processing/vad/pitch_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

using qovix::testing::rawPcmFormat;
using qovix::testing::readRawPcm;
using qovix::testing::runAudioPeer;
using qovix::testing::ScopedTempDir;

std::vector<double> Noise(size_t length, double amplitude, uint32_t seed) {
  std::vector<double> noise(length);
  for (double& v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = amplitude * (static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0);
  }
  return noise;
}

// `seconds` of a sox sine at `frequency`, 16-bit, at `rate`.
std::vector<int16_t> SoxSine(int rate, int frequency, int seconds) {
  ScopedTempDir dir("qovix_pitch");
  std::vector<std::string> args = {"sox", "-R", "-n"};
  for (const std::string& o : rawPcmFormat(rate, 1)) args.push_back(o);
  args.insert(args.end(), {dir.file("sine.raw"), "synth", std::to_string(seconds), "sine",
                           std::to_string(frequency), "vol", "0.3"});
  std::vector<int16_t> samples;
  EXPECT_TRUE(runAudioPeer(args));
  EXPECT_TRUE(readRawPcm(dir.file("sine.raw"), &samples));
  return samples;
}

TEST(LpcHelpersTest, ImpulseAutocorrelationAndSilentLevinson) {
  double impulse[40] = {1.0};
  double r[7];
  lpcAutoCorrelation(r, impulse, 40, 6);
  EXPECT_EQ(r[0], 1.0);
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(r[k], 0.0) << k;

  const double silent[7] = {0.0, 0.3, 0.2, 0.1, 0.0, 0.0, 0.0};
  double a[7] = {5, 5, 5, 5, 5, 5, 5};
  double k[6] = {5, 5, 5, 5, 5, 5};
  EXPECT_EQ(levinsonDurbinDouble(a, k, silent, 6), 0.0);
  EXPECT_EQ(a[0], 1.0);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(a[i], 0.0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(k[i], 0.0);

  // A first-order process x[n] = 0.5 x[n-1] + e: r = 0.5^lag; the
  // predictor is 1 - 0.5 z^-1 with error 1 - 0.25 (per unit r[0]).
  const double ar1[4] = {1.0, 0.5, 0.25, 0.125};
  double a3[4];
  double k3[3];
  EXPECT_NEAR(levinsonDurbinDouble(a3, k3, ar1, 3), 0.75, 1e-12);
  EXPECT_NEAR(a3[1], -0.5, 1e-12);
  EXPECT_NEAR(a3[2], 0.0, 1e-12);
  EXPECT_NEAR(a3[3], 0.0, 1e-12);
}

TEST(PitchAnalysisTest, SilenceGivesTheInitialLagsAndNoGain) {
  PitchAnalysisState state;
  pitchAnalysisInit(&state);
  const double zeros[kPitchFrameSize] = {};
  for (int frame = 0; frame < 3; ++frame) {
    double lags[4];
    double gains[4];
    pitchAnalysis(zeros, &state, lags, gains);
    EXPECT_EQ(lags[0], 20.0);
    EXPECT_EQ(lags[1], 20.0);
    EXPECT_EQ(lags[2], 34.0);
    EXPECT_EQ(lags[3], 34.0);
    for (double g : gains) EXPECT_EQ(g, 0.0);
  }
}

TEST(PitchAnalysisTest, LagsAndGainsStayInRangeOnNoiseAndLoudSignals) {
  PitchAnalysisState state;
  pitchAnalysisInit(&state);
  BandSplitState split;
  bandSplitInit(&split);
  const std::vector<double> noise = Noise(480 * 60, 8000.0, 7);
  for (size_t frame = 0; frame < 60; ++frame) {
    float block[480];
    for (size_t n = 0; n < 480; ++n) {
      // Alternate noise, clipped squares and near-DC.
      const double square = ((n / (20 + frame)) % 2 ? 32767.0 : -32768.0);
      block[n] = static_cast<float>(frame % 3 == 0 ? noise[frame * 480 + n]
                                                   : (frame % 3 == 1 ? square : 30000.0));
    }
    double band[kPitchFrameSize];
    bandSplit(block, band, &split);
    double lags[4];
    double gains[4];
    pitchAnalysis(band, &state, lags, gains);
    EXPECT_EQ(lags[0], lags[1]) << frame;
    EXPECT_EQ(lags[2], lags[3]) << frame;
    for (int k = 0; k < 4; ++k) {
      EXPECT_GE(lags[k], kPitchMinLag);
      EXPECT_LE(lags[k], kPitchMaxLag);
      EXPECT_GE(gains[k], 0.0);
      EXPECT_LE(gains[k], kPitchMaxGain);
    }
  }
}

// A 160 Hz sine at 8 kHz repeats every 50 samples.
TEST(PitchAnalysisTest, FindsTheFiftySamplePeriodOfASoxSine) {
  const std::vector<int16_t> sine = SoxSine(8000, 160, 1);
  ASSERT_GE(sine.size(), 8000u);
  PitchAnalysisState state;
  pitchAnalysisInit(&state);
  int checked = 0;
  double max_gain = 0.0;
  for (size_t frame = 0; frame + 1 < sine.size() / kPitchFrameSize; ++frame) {
    double input[kPitchFrameSize];
    for (size_t n = 0; n < kPitchFrameSize; ++n) input[n] = sine[frame * kPitchFrameSize + n];
    double lags[4];
    double gains[4];
    pitchAnalysis(input, &state, lags, gains);
    if (frame < 4) continue;  // the filters settle
    ++checked;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(lags[k], 50.0, 2.0) << "frame " << frame << " lag " << k;
      max_gain = std::max(max_gain, gains[k]);
    }
  }
  EXPECT_GT(checked, 20);
  // A perfectly periodic signal is predictable: the gains move off zero.
  EXPECT_GT(max_gain, 0.1);
}

// Pre-filters `input` from a state whose last lag and gain are given.
std::vector<double> PreFilter(const std::vector<double>& input, double last_lag, double last_gain,
                              const double* lags, const double* gains) {
  PitchFilterState state = {};
  for (size_t n = 0; n < kPitchFilterBufferSize; ++n) state.buffer[n] = std::sin(0.37 * n) * 1000;
  state.last_lag = last_lag;
  state.last_gain = last_gain;
  std::vector<double> output(kPitchFrameSize);
  pitchPreFilter(input.data(), output.data(), &state, lags, gains);
  return output;
}

// The glide from the previous lag is skipped when the new lag is more than
// 1.5 times or less than 0.67 times the old one: the frame is then filtered
// as if the old lag and gain had been the new ones.
TEST(PitchPreFilterTest, GlideOnlyBetweenNearbyLags) {
  const std::vector<double> input = Noise(kPitchFrameSize, 500.0, 3);
  struct Case {
    double new_lag;
    bool glides;
  };
  const Case cases[] = {{75.0, true}, {75.5, false}, {33.5, true}, {33.0, false}, {60.0, true}};
  for (const Case& c : cases) {
    const double lags[4] = {c.new_lag, c.new_lag, c.new_lag, c.new_lag};
    const double gains[4] = {0.3, 0.3, 0.3, 0.3};
    const std::vector<double> from_old = PreFilter(input, 50.0, 0.1, lags, gains);
    const std::vector<double> from_new = PreFilter(input, c.new_lag, 0.3, lags, gains);
    EXPECT_EQ(from_old != from_new, c.glides) << c.new_lag;
  }
}

// Lag 48.5: offset lrint(50.5) = 50 and interpolation row 0 throughout. An
// impulse in the memory comes back 50 - i samples later through tap i,
// damped by the five-tap filter and the gain.
TEST(PitchPreFilterTest, LagFortyEightAndAHalfUsesRowZeroAtOffsetFifty) {
  const double table_row0[9] = {-0.02239172458614, 0.06653315052934,  -0.16515880017569,
                                0.60701333734125,  0.64671399919202,  -0.20249000396417,
                                0.09926548334755,  -0.04765933793109, 0.01754159521746};
  const double damping[5] = {-0.07, 0.25, 0.64, 0.25, -0.07};
  const double gain = 0.4;
  PitchFilterState state = {};
  state.buffer[150] = 1.0;
  state.last_lag = 48.5;
  state.last_gain = gain;
  const double lags[4] = {48.5, 48.5, 48.5, 48.5};
  const double gains[4] = {gain, gain, gain, gain};
  const double input[kPitchFrameSize] = {};
  double output[kPitchFrameSize];
  pitchPreFilter(input, output, &state, lags, gains);
  // Sample n reads memory n + 140 .. n + 148: the impulse at 150 is tap
  // 10 - n. Until n = 42 nothing of the output itself is read back.
  for (int n = 0; n < 42; ++n) {
    double expected = 0.0;
    for (int m = 0; m < 5; ++m) {
      const int tap = 10 - (n - m);
      if (n - m >= 0 && tap >= 0 && tap <= 8) expected -= damping[m] * gain * table_row0[tap];
    }
    EXPECT_NEAR(output[n], expected, 1e-12) << n;
  }
  EXPECT_EQ(state.last_lag, 48.5);
  EXPECT_EQ(state.last_gain, gain);
}

TEST(PitchGainSearchTest, SilentFrameGivesZeroGainsAndPeriodicFrameStaysBounded) {
  PitchFilterState state = {};
  state.last_lag = 50.0;
  const double lags[4] = {50.0, 50.0, 50.0, 50.0};
  const double zeros[kPitchFrameSize + kPitchLookahead] = {};
  double gains[4] = {1, 1, 1, 1};
  pitchGainSearch(zeros, lags, 0.0, state, gains);
  for (double g : gains) EXPECT_EQ(g, 0.0);

  // A signal that repeats every 50 samples, its past already in the memory.
  double periodic[kPitchFrameSize + kPitchLookahead];
  for (size_t n = 0; n < kPitchFilterBufferSize; ++n) {
    state.buffer[n] = 2.0 * 1000 * std::sin(2 * kPi * (static_cast<double>(n) - 190) / 50);
  }
  for (size_t n = 0; n < kPitchFrameSize + kPitchLookahead; ++n) {
    periodic[n] = 1000 * std::sin(2 * kPi * static_cast<double>(n) / 50);
  }
  pitchGainSearch(periodic, lags, 0.0, state, gains);
  for (double g : gains) {
    EXPECT_GT(g, 0.05);
    EXPECT_LE(g, kPitchMaxGain);
  }
}

}  // namespace
}  // namespace webrtc
