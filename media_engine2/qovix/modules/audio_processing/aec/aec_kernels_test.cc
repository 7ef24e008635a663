// Biquad cascade and block mean of the echo canceller.
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_kernels.h"

namespace webrtc {
namespace {

// Direct Form I over a whole signal with the full numerator b0, b1, b2.
std::vector<float> DirectBiquad(const std::vector<float>& x, float b0, float b1, float b2, float a1,
                                float a2) {
  std::vector<float> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    const float xm1 = n >= 1 ? x[n - 1] : 0.f;
    const float xm2 = n >= 2 ? x[n - 2] : 0.f;
    const float ym1 = n >= 1 ? y[n - 1] : 0.f;
    const float ym2 = n >= 2 ? y[n - 2] : 0.f;
    y[n] = b0 * x[n] + b1 * xm1 + b2 * xm2 - a1 * ym1 - a2 * ym2;
  }
  return y;
}

EchoBiquadSection Section(float b0, float b1, float a1, float a2) {
  EchoBiquadSection s;
  s.b0 = b0;
  s.b1 = b1;
  s.a1 = a1;
  s.a2 = a2;
  return s;
}

TEST(BiquadCascadeTest, MatchesDirectFormulaAcrossBlocks) {
  // A band-pass first section, then two symmetric sections; b1 of the first
  // section is ignored even when set.
  EchoBiquadSection sections[3] = {Section(0.2f, 5.f, -1.1f, 0.45f),
                                   Section(0.6f, -0.3f, -0.5f, 0.2f),
                                   Section(0.9f, 1.1f, 0.3f, 0.1f)};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1000.f, 1000.f);
  std::vector<float> x(4 * kBiquadBlockLength);
  for (float& v : x) v = dist(rng);
  std::vector<float> y = DirectBiquad(x, 0.2f, 0.f, -0.2f, -1.1f, 0.45f);
  y = DirectBiquad(y, 0.6f, -0.3f, 0.6f, -0.5f, 0.2f);
  y = DirectBiquad(y, 0.9f, 1.1f, 0.9f, 0.3f, 0.1f);
  for (size_t start = 0; start < x.size(); start += kBiquadBlockLength) {
    float block[kBiquadBlockLength];
    for (int n = 0; n < kBiquadBlockLength; ++n) block[n] = x[start + n];
    biquadCascade64(block, sections);
    for (int n = 0; n < kBiquadBlockLength; ++n) {
      ASSERT_NEAR(block[n], y[start + n], 1e-3f * (1.f + std::fabs(y[start + n])))
          << "sample " << start + n;
    }
  }
  // The state is the last two inputs and outputs of the third section.
  EXPECT_NEAR(sections[2].y1, y.back(), 1e-3f * (1.f + std::fabs(y.back())));
}

TEST(BiquadCascadeTest, ZerosStayZeroAndStepDecays) {
  EchoBiquadSection sections[3] = {Section(0.3f, 0.f, -1.2f, 0.5f), Section(1.f, 2.f, -0.4f, 0.1f),
                                   Section(1.f, 2.f, -0.4f, 0.1f)};
  float block[kBiquadBlockLength] = {};
  biquadCascade64(block, sections);
  for (float v : block) ASSERT_EQ(v, 0.f);
  for (const EchoBiquadSection& s : sections) {
    EXPECT_EQ(s.x1, 0.f);
    EXPECT_EQ(s.y1, 0.f);
  }
  // A step: the first section's zero at DC makes the output die away.
  float last = 0.f;
  for (int b = 0; b < 20; ++b) {
    for (float& v : block) v = 1000.f;
    biquadCascade64(block, sections);
    if (b == 0) {
      EXPECT_GT(std::fabs(block[5]), 1.f);
    }
    last = block[kBiquadBlockLength - 1];
  }
  EXPECT_LT(std::fabs(last), 1e-2f);
}

TEST(BlockMeanTest, ReportsOnlyCompletedBlocks) {
  BlockMean mean(5);
  EXPECT_TRUE(mean.isBlockEnd());
  EXPECT_EQ(mean.latestMean(), 0.f);
  const float values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const bool ends[] = {false, false, false, false, true, false, false, false, false, true};
  const float means[] = {0, 0, 0, 0, 3, 3, 3, 3, 3, 8};
  for (int i = 0; i < 10; ++i) {
    mean.add(values[i]);
    EXPECT_EQ(mean.isBlockEnd(), ends[i]) << i;
    EXPECT_EQ(mean.latestMean(), means[i]) << i;
  }
  mean.add(100.f);
  mean.reset();
  EXPECT_TRUE(mean.isBlockEnd());
  EXPECT_EQ(mean.latestMean(), 0.f);
  mean.add(4.f);
  EXPECT_FALSE(mean.isBlockEnd());
}

}  // namespace
}  // namespace webrtc
