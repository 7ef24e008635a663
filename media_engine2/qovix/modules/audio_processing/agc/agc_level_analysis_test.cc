// Gain control analysis: histogram bins and weights, burst removal, the
// window, loudness conversions, target limits and when an estimate is ready.
#include "media_engine2/qovix/modules/audio_processing/agc/agc_level_analysis.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/agc/level_histogram.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(LevelHistogramTest, BinCentresAndBins) {
  EXPECT_EQ(LevelHistogram::BinCentre(0), 0.0759621091765857);
  EXPECT_EQ(LevelHistogram::BinCentre(15), 1.0);
  EXPECT_EQ(LevelHistogram::BinCentre(76), 35664.7189489147);
  const double half_14_15 = (LevelHistogram::BinCentre(14) + LevelHistogram::BinCentre(15)) * 0.5;
  const double half_40_41 = (LevelHistogram::BinCentre(40) + LevelHistogram::BinCentre(41)) * 0.5;
  struct Case {
    double rms;
    int bin;
  };
  const Case cases[] = {{0.0, 0},
                        {-5.0, 0},
                        {0.07, 0},
                        {0.0759621091765857, 0},
                        {1.0, 15},
                        {half_14_15, 14},
                        {std::nextafter(half_14_15, 10.0), 15},
                        {half_40_41, 40},
                        {std::nextafter(half_40_41, 1e9), 41},
                        {35664.7189489147, 76},
                        {35665.0, 76},
                        {1e30, 76},
                        {NAN, 0},
                        {INFINITY, 76}};
  for (const Case& c : cases) EXPECT_EQ(LevelHistogram::BinOf(c.rms), c.bin) << c.rms;
  // Every centre lands in its own bin.
  for (int n = 0; n < LevelHistogram::kNumBins; ++n) {
    EXPECT_EQ(LevelHistogram::BinOf(LevelHistogram::BinCentre(n)), n);
  }
}

TEST(LevelHistogramTest, WeightsAtTheLowProbabilityThreshold) {
  struct Case {
    double probability;
    int64_t stored;  // 0 when the entry counts as unlikely
  };
  const Case cases[] = {
      {0.2, 0}, {0.2 + 1.0 / 1024, 205}, {1.0, 1024}, {0.5, 512}, {1.7, 1024}, {-0.3, 0}, {NAN, 0},
      {0.0, 0}};
  for (const Case& c : cases) {
    std::unique_ptr<LevelHistogram> h = LevelHistogram::Create(100);
    h->Update(1000.0, c.probability);
    EXPECT_EQ(h->bin_weight(LevelHistogram::BinOf(1000.0)), c.stored) << c.probability;
    EXPECT_EQ(h->audio_content_q10(), c.stored);
    EXPECT_EQ(h->update_count(), 1);
  }
  // Without a window nothing is thresholded.
  std::unique_ptr<LevelHistogram> plain = LevelHistogram::Create();
  plain->Update(1000.0, 0.2);
  EXPECT_EQ(plain->audio_content_q10(), 204);
  EXPECT_EQ(LevelHistogram::Create(-1), nullptr);
}

// A burst of up to seven likely entries ended by an unlikely one leaves no
// trace; eight or more stay.
TEST(LevelHistogramTest, ShortBurstsAreRemoved) {
  struct Case {
    int burst;
    bool removed;
  };
  for (const Case c : {Case{5, true}, Case{7, true}, Case{8, false}, Case{12, false}}) {
    std::unique_ptr<LevelHistogram> h = LevelHistogram::Create(100);
    for (int i = 0; i < 10; ++i) h->Update(500.0, 0.9);  // a long run first: it stays
    h->Update(500.0, 0.0);
    const int64_t content = h->audio_content_q10();
    const int64_t loud_bin = h->bin_weight(LevelHistogram::BinOf(3000.0));
    for (int i = 0; i < c.burst; ++i) h->Update(3000.0, 0.9);
    h->Update(3000.0, 0.1);
    EXPECT_EQ(h->update_count(), 11 + c.burst + 1);
    if (c.removed) {
      EXPECT_EQ(h->audio_content_q10(), content) << c.burst;
      EXPECT_EQ(h->bin_weight(LevelHistogram::BinOf(3000.0)), loud_bin);
    } else {
      EXPECT_EQ(h->audio_content_q10(), content + 921 * c.burst) << c.burst;
    }
    EXPECT_EQ(h->bin_weight(LevelHistogram::BinOf(500.0)), 10 * 921);
  }
  // A burst that wraps around the end of the window is removed as well.
  std::unique_ptr<LevelHistogram> wrap = LevelHistogram::Create(10);
  for (int i = 0; i < 8; ++i) wrap->Update(500.0, 0.0);
  for (int i = 0; i < 4; ++i) wrap->Update(3000.0, 0.9);
  wrap->Update(500.0, 0.0);
  EXPECT_EQ(wrap->audio_content_q10(), 0);
  EXPECT_EQ(wrap->bin_weight(LevelHistogram::BinOf(3000.0)), 0);
}

TEST(LevelHistogramTest, WindowKeepsTheLatestEntriesAndResetEmpties) {
  std::unique_ptr<LevelHistogram> h = LevelHistogram::Create(100);
  for (int i = 0; i < 100; ++i) h->Update(100.0, 1.0);
  EXPECT_DOUBLE_EQ(h->AudioContent(), 100.0);
  EXPECT_DOUBLE_EQ(h->CurrentRms(), LevelHistogram::BinCentre(LevelHistogram::BinOf(100.0)));
  for (int i = 0; i < 60; ++i) h->Update(4000.0, 1.0);
  EXPECT_EQ(h->bin_weight(LevelHistogram::BinOf(100.0)), 40 * 1024);
  EXPECT_EQ(h->bin_weight(LevelHistogram::BinOf(4000.0)), 60 * 1024);
  const double expected = 0.4 * LevelHistogram::BinCentre(LevelHistogram::BinOf(100.0)) +
                          0.6 * LevelHistogram::BinCentre(LevelHistogram::BinOf(4000.0));
  EXPECT_NEAR(h->CurrentRms(), expected, 1e-9 * expected);
  h->Reset();
  EXPECT_EQ(h->update_count(), 0);
  EXPECT_EQ(h->AudioContent(), 0.0);
  EXPECT_EQ(h->CurrentRms(), LevelHistogram::BinCentre(0));
  // After a reset nothing old is taken out of the fresh histogram.
  for (int i = 0; i < 150; ++i) h->Update(1000.0, 1.0);
  EXPECT_DOUBLE_EQ(h->AudioContent(), 100.0);
  EXPECT_EQ(h->bin_weight(LevelHistogram::BinOf(100.0)), 0);
}

TEST(AgcLevelAnalysisTest, LoudnessConversionsAndTargetLimits) {
  EXPECT_EQ(AgcLevelAnalysis::LinearToLoudness(0.0), -15.0);
  EXPECT_NEAR(AgcLevelAnalysis::LinearToLoudness(1000.0), 13.4 * 3, 1e-9);
  EXPECT_NEAR(AgcLevelAnalysis::DbfsToLoudness(-18), 48.24, 1e-9);
  EXPECT_NEAR(AgcLevelAnalysis::LoudnessToDb(13.4), 20.0, 1e-9);

  AgcLevelAnalysis analysis;
  EXPECT_EQ(analysis.TargetLevelDbfs(), -18);
  struct Case {
    int level;
    int result;
  };
  const Case cases[] = {{0, -1}, {-100, -1}, {5, -1}, {-1, 0}, {-99, 0}, {-30, 0}};
  int expected_target = -18;
  for (const Case& c : cases) {
    EXPECT_EQ(analysis.SetTargetLevelDbfs(c.level), c.result) << c.level;
    if (c.result == 0) expected_target = c.level;
    EXPECT_EQ(analysis.TargetLevelDbfs(), expected_target);
  }
}

TEST(AgcLevelAnalysisTest, ClippedRatio) {
  AgcLevelAnalysis analysis;
  const int16_t frame[8] = {32767, -32768, 0, 100, 32766, -32767, 32767, 5};
  EXPECT_FLOAT_EQ(analysis.ClippedRatio(frame, 8), 3.0f / 8);
  EXPECT_EQ(analysis.ClippedRatio(frame, 0), 0.0f);
  EXPECT_EQ(analysis.ClippedRatio(nullptr, 8), 0.0f);
}

// 10 ms of a voiced, vowel-like signal at `amplitude`.
std::vector<int16_t> Voiced(size_t offset, double amplitude) {
  std::vector<int16_t> out(160);
  for (size_t n = 0; n < out.size(); ++n) {
    double v = 0;
    for (int h = 1; h * 140.0 < 3000; ++h) {
      const double f = h * 140.0;
      v += std::sin(2 * kPi * f * (n + offset) / 16000) / (1.0 + std::pow((f - 600.0) / 300.0, 2));
    }
    out[n] = static_cast<int16_t>(std::lrint(amplitude * v));
  }
  return out;
}

TEST(AgcLevelAnalysisTest, EstimatesOnlyAfterEnoughSpeechAndThenStartsOver) {
  AgcLevelAnalysis analysis;
  int error = 1234;
  EXPECT_FALSE(analysis.LevelErrorDb(&error));
  EXPECT_FALSE(analysis.LevelErrorDb(nullptr));
  // Chunks that complete no frame add nothing.
  const std::vector<int16_t> first = Voiced(0, 2000);
  ASSERT_EQ(analysis.Process(first.data(), 160, 16000), 0);
  ASSERT_EQ(analysis.Process(first.data(), 160, 16000), 0);
  EXPECT_EQ(analysis.histogram().update_count(), 0);
  ASSERT_EQ(analysis.Process(first.data(), 160, 16000), 0);
  EXPECT_EQ(analysis.histogram().update_count(), 3);
  EXPECT_EQ(analysis.Process(first.data(), 159, 16000), -1);
  EXPECT_EQ(analysis.histogram().update_count(), 3);

  // Silence: many updates but no speech content, so no estimate.
  const std::vector<int16_t> silence(160, 0);
  for (int k = 0; k < 330; ++k) ASSERT_EQ(analysis.Process(silence.data(), 160, 16000), 0);
  EXPECT_GE(analysis.histogram().update_count(), 100);
  EXPECT_LT(analysis.histogram().AudioContent(), 30.0);
  EXPECT_FALSE(analysis.LevelErrorDb(&error));
  EXPECT_EQ(error, 1234);

  // Speech-like audio: fewer than 100 updates give nothing, then an
  // estimate near the distance from -18 dBFS, after which it starts over.
  analysis.Reset();
  size_t offset = 0;
  int updates = 0;
  bool ready = false;
  while (!ready && updates < 3000) {
    const std::vector<int16_t> chunk = Voiced(offset, 2000);
    offset += 160;
    ASSERT_EQ(analysis.Process(chunk.data(), 160, 16000), 0);
    updates = analysis.histogram().update_count();
    const double content = analysis.histogram().AudioContent();
    ready = analysis.LevelErrorDb(&error);
    if (ready) {
      EXPECT_GE(updates, 100);
      EXPECT_GE(content, 30.0);
    } else {
      EXPECT_TRUE(updates < 100 || content < 30.0) << updates << " " << content;
    }
  }
  ASSERT_TRUE(ready) << "voice probability " << analysis.VoiceProbability();
  EXPECT_EQ(analysis.histogram().update_count(), 0);
  // Loudness is measured against 90 dB above an RMS of 1.
  double energy = 0;
  for (size_t k = 0; k < 30; ++k) {
    const std::vector<int16_t> chunk = Voiced(160 * k, 2000);
    for (int16_t s : chunk) energy += static_cast<double>(s) * s;
  }
  const double signal_db = 20 * std::log10(std::sqrt(energy / (30 * 160)));
  EXPECT_NEAR(error, -18 + 90 - signal_db, 2.0);
  EXPECT_FALSE(analysis.LevelErrorDb(&error));
  EXPECT_GT(analysis.VoiceProbability(), 0.0f);
}

}  // namespace
}  // namespace webrtc
