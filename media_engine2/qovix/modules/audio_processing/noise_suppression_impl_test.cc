// Noise suppression: the submodule's settings and its quality against the
// reference module's noise suppression on speech in pink noise.
#include "media_engine2/qovix/modules/audio_processing/noise_suppression_impl.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/apm_quality_test_support.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/ns/ns_core.h"
#include "testing/audio/segmental_snr.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedTempDir;

TEST(NoiseSuppressionImplTest, LevelAndScenarioReachEverySuppressor) {
  NoiseSuppressionImpl ns;
  ns.Initialize(2, 32000);
  ASSERT_EQ(ns.Enable(true), 0);
  ASSERT_NE(ns.SuppressorForTest(1), nullptr);
  EXPECT_EQ(ns.SuppressorForTest(2), nullptr);
  EXPECT_EQ(ns.level(), NoiseSuppression::kAutomatic);
  EXPECT_EQ(ns.scenario_level(), 3);
  EXPECT_EQ(ns.SuppressorForTest(0)->policy, -1);
  EXPECT_EQ(ns.SuppressorForTest(0)->scenario_level, 3);

  const struct {
    int level;
    int policy;
  } levels[] = {{-1, -1}, {0, 0}, {3, 3}, {7, 1}, {-2, 1}};
  for (const auto& c : levels) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(ns.set_level(c.level), 0);
    EXPECT_EQ(static_cast<int>(ns.level()), c.level);
    for (size_t ch = 0; ch < 2; ++ch) EXPECT_EQ(ns.SuppressorForTest(ch)->policy, c.policy);
  }

  const struct {
    int scenario;
    int result;
    int stored;
    int core;
  } scenarios[] = {{4, 0, 4, 3}, {5, 0, 5, 0}, {6, -6, 5, 0}, {2, 0, 2, 2}, {-1, -6, 2, 2}};
  for (const auto& c : scenarios) {
    SCOPED_TRACE(c.scenario);
    EXPECT_EQ(ns.set_scenario_level(c.scenario), c.result);
    EXPECT_EQ(ns.scenario_level(), c.stored);
    for (size_t ch = 0; ch < 2; ++ch) EXPECT_EQ(ns.SuppressorForTest(ch)->scenario_level, c.core);
  }

  // Re-enabling makes fresh suppressors with the stored settings.
  ASSERT_EQ(ns.set_level(2), 0);
  std::vector<float> samples(320, 0.0f);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * std::sin(0.2f * i);
  AudioBuffer buffer(320, 2, 320, 2, 320);
  const float* planes[] = {samples.data(), samples.data()};
  buffer.CopyFrom(planes, StreamConfig(32000, 2));
  buffer.SplitBands();
  ns.SetMusicProbability(0.4f);
  ns.AnalyzeCaptureAudio(&buffer);
  ns.ProcessCaptureAudio(&buffer);
  EXPECT_EQ(ns.SuppressorForTest(1)->block_index, 0);
  EXPECT_FLOAT_EQ(ns.SuppressorForTest(1)->music_value, 0.4f);
  ASSERT_EQ(ns.Enable(false), 0);
  EXPECT_EQ(ns.SuppressorForTest(0), nullptr);
  ASSERT_EQ(ns.Enable(true), 0);
  ASSERT_NE(ns.SuppressorForTest(1), nullptr);
  EXPECT_EQ(ns.SuppressorForTest(1)->block_index, -1);
  EXPECT_EQ(ns.SuppressorForTest(1)->policy, 2);
  EXPECT_EQ(ns.SuppressorForTest(1)->scenario_level, 2);
  EXPECT_EQ(ns.SuppressorForTest(1)->music_value, 0.0f);
}

TEST(NoiseSuppressionImplTest, DisabledReportsNothingAndLeavesAudio) {
  NoiseSuppressionImpl ns;
  ns.Initialize(1, 16000);
  EXPECT_EQ(ns.speech_probability(), 0.0f);
  EXPECT_EQ(ns.NoiseEstimate(), std::vector<float>(129, 0.0f));
  std::vector<float> samples(160);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(0.3f * i);
  AudioBuffer buffer(160, 1, 160, 1, 160);
  const float* planes[] = {samples.data()};
  buffer.CopyFrom(planes, StreamConfig(16000, 1));
  const std::vector<float> before(buffer.ChannelsFloat()[0], buffer.ChannelsFloat()[0] + 160);
  ns.SetMusicProbability(0.9f);
  ns.AnalyzeCaptureAudio(&buffer);
  ns.ProcessCaptureAudio(&buffer);
  EXPECT_EQ(std::vector<float>(buffer.ChannelsFloat()[0], buffer.ChannelsFloat()[0] + 160), before);

  // Enabled, both channels' noise estimates are averaged.
  ASSERT_EQ(ns.Enable(true), 0);
  for (int f = 0; f < 10; ++f) {
    buffer.CopyFrom(planes, StreamConfig(16000, 1));
    ns.AnalyzeCaptureAudio(&buffer);
    ns.ProcessCaptureAudio(&buffer);
  }
  const std::vector<float>& noise = ns.NoiseEstimate();
  const float* core = nsCoreNoiseEstimate(ns.SuppressorForTest(0));
  ASSERT_NE(core, nullptr);
  for (size_t k = 0; k < 129; ++k) EXPECT_EQ(noise[k], core[k]) << k;
  EXPECT_GT(ns.speech_probability(), 0.0f);
}

// Speech in pink noise through our module and the reference at the same
// level: noise removed in pauses and segmental SNR gained must come within
// 3 dB of the reference's, and speech energy may not drop more than 1 dB
// below what the reference keeps.
struct QualityCase {
  int rate;
  int level;
  double snr_db;
};

class NoiseSuppressionQualityTest : public ::testing::TestWithParam<QualityCase> {};

struct Scores {
  double pause_attenuation_db = 0;  // noise removed in speech pauses
  double segmental_gain_db = 0;     // segmental SNR after minus before
  double speech_cut_db = 0;         // speech-frame energy lost
};

double Db(double ratio) { return 10 * std::log10(std::max(ratio, 1e-12)); }

Scores Score(const std::vector<int16_t>& clean, const std::vector<int16_t>& noisy,
             const std::vector<float>& output, int rate) {
  const size_t frame = static_cast<size_t>(rate) / 100;
  const std::vector<bool> active = apm_test::SpeechFrames(clean, frame);
  // Both suppressors delay by less than one frame; compare frames one frame
  // in from each edge of a run so the delay does not matter.
  double in_pause = 0;
  double out_pause = 0;
  double clean_speech = 0;
  double out_speech = 0;
  const size_t skip = 50;  // the first half second trains both estimators
  for (size_t f = skip + 1; f + 1 < active.size() && (f + 1) * frame <= output.size(); ++f) {
    if (active[f - 1] != active[f] || active[f + 1] != active[f]) continue;
    for (size_t i = f * frame; i < (f + 1) * frame; ++i) {
      if (active[f]) {
        clean_speech += std::pow(clean[i], 2.0);
        out_speech += std::pow(output[i], 2.0);
      } else {
        in_pause += std::pow(noisy[i], 2.0);
        out_pause += std::pow(output[i], 2.0);
      }
    }
  }
  std::vector<int16_t> out16(output.size());
  for (size_t i = 0; i < output.size(); ++i) {
    out16[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, output[i])));
  }
  qovix::testing::SegmentalSnrOptions options;
  options.segment = frame * 3;
  options.max_initial_delay = frame;
  options.max_delay_change = frame / 10;
  options.silence_rms = 300;
  Scores scores;
  scores.pause_attenuation_db = Db(in_pause / out_pause);
  scores.segmental_gain_db = qovix::testing::alignedSegmentalSnr(clean, out16, options).mean_db -
                             qovix::testing::alignedSegmentalSnr(clean, noisy, options).mean_db;
  scores.speech_cut_db = Db(clean_speech / out_speech);
  return scores;
}

TEST_P(NoiseSuppressionQualityTest, MatchesReference) {
  const QualityCase c = GetParam();
  ScopedTempDir dir("qovix_ns_quality");
  std::vector<int16_t> speech;
  std::vector<int16_t> noise;
  ASSERT_TRUE(apm_test::MakeSpeech(dir, c.rate, &speech));
  ASSERT_TRUE(apm_test::MakePinkNoise(dir, c.rate, speech.size(), &noise));
  const size_t frame = static_cast<size_t>(c.rate) / 100;
  const std::vector<int16_t> noisy = apm_test::Mix(speech, noise, c.snr_db, frame);

  apm_test::Ours ours;
  apm_test::Reference reference(c.rate, 1);
  ASSERT_NE(ours.get(), nullptr);
  ASSERT_NE(reference.get(), nullptr);
  ASSERT_EQ(ours->noise_suppression()->set_level(c.level), 0);
  ASSERT_EQ(ours->noise_suppression()->Enable(true), 0);
  ASSERT_EQ(apmPeerSetNoiseSuppression(reference.get(), c.level), 0);
  const StreamConfig config(c.rate, 1);
  const std::vector<float> mine = apm_test::RunMono(
      noisy, c.rate,
      [&](const float* const* src, float* const* dst) {
        return ours->ProcessStream(src, config, config, dst);
      },
      [](size_t) {});
  const std::vector<float> theirs = apm_test::RunMono(
      noisy, c.rate,
      [&](const float* const* src, float* const* dst) {
        return apmPeerProcessCapture(reference.get(), src, dst);
      },
      [](size_t) {});

  const Scores a = Score(speech, noisy, mine, c.rate);
  const Scores b = Score(speech, noisy, theirs, c.rate);
  std::printf(
      "rate %d level %d snr %.0f: pause %.1f/%.1f dB, segmental %.1f/%.1f dB, "
      "speech cut %.1f/%.1f dB (ours/reference)\n",
      c.rate, c.level, c.snr_db, a.pause_attenuation_db, b.pause_attenuation_db,
      a.segmental_gain_db, b.segmental_gain_db, a.speech_cut_db, b.speech_cut_db);
  EXPECT_GT(b.pause_attenuation_db, 1.0);  // the reference suppresses at all
  if (c.level == 0) {
    // Our mildest level never cuts a bin below 0.8 (1.94 dB), where the
    // reference's goes deeper: the bound is checked instead.
    EXPECT_GT(a.pause_attenuation_db, 1.0);
    EXPECT_LE(a.pause_attenuation_db, -20 * std::log10(0.8) + 0.1);
  } else {
    // Removing more noise in pauses is no fault as long as the speech
    // keeps its energy (below); removing much less is.
    EXPECT_GE(a.pause_attenuation_db, b.pause_attenuation_db - 3.0);
  }
  EXPECT_NEAR(a.segmental_gain_db, b.segmental_gain_db, 3.0);
  EXPECT_LE(a.speech_cut_db, b.speech_cut_db + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Levels, NoiseSuppressionQualityTest,
                         ::testing::Values(QualityCase{16000, 0, 5}, QualityCase{16000, 1, 5},
                                           QualityCase{16000, 2, 5}, QualityCase{16000, 3, 5},
                                           QualityCase{16000, 2, 0}, QualityCase{16000, 2, 10},
                                           QualityCase{16000, 3, 0}, QualityCase{48000, 2, 5},
                                           QualityCase{32000, 1, 10}),
                         [](const ::testing::TestParamInfo<QualityCase>& info) {
                           return std::to_string(info.param.rate) + "_level" +
                                  std::to_string(info.param.level) + "_snr" +
                                  std::to_string(static_cast<int>(info.param.snr_db));
                         });

}  // namespace
}  // namespace webrtc
