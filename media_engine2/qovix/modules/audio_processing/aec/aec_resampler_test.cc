// Drift resampler and drift estimation of the echo canceller front end.
#include "media_engine2/qovix/modules/audio_processing/aec/aec_resampler.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct Resampler {
  AecResampler* r = aecResamplerCreate();
  explicit Resampler(int rate) { aecResamplerInit(r, rate); }
  ~Resampler() { aecResamplerFree(r); }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
};

TEST(AecResamplerTest, UnitStepDelaysByOneSample) {
  Resampler res(16000);
  std::vector<float> out(kAecResamplerMaxOutput);
  float previous_last = 0.f;
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<float> in(160);
    for (int i = 0; i < 160; ++i) in[i] = static_cast<float>(frame * 160 + i + 1);
    size_t n = 0;
    ASSERT_EQ(aecResamplerProcess(res.r, in.data(), in.size(), 0.f, out.data(), &n), 0);
    ASSERT_EQ(n, 160u);
    EXPECT_EQ(out[0], previous_last);
    for (int i = 1; i < 160; ++i) ASSERT_EQ(out[i], in[i - 1]) << frame << " " << i;
    previous_last = in.back();
  }
}

TEST(AecResamplerTest, SkewInterpolatesARampAndKeepsCount) {
  const float skews[] = {0.25f, -0.2f, 0.01f};
  for (const float skew : skews) {
    Resampler res(16000);
    std::vector<float> out(kAecResamplerMaxOutput);
    size_t total = 0;
    float sample = 1.f;
    for (int frame = 0; frame < 50; ++frame) {
      std::vector<float> in(160);
      for (float& v : in) v = sample++;
      size_t n = 0;
      ASSERT_EQ(aecResamplerProcess(res.r, in.data(), in.size(), skew, out.data(), &n), 0);
      if (frame > 0) {
        // A ramp is reproduced exactly by linear interpolation: successive
        // outputs differ by the step.
        for (size_t i = 1; i < n; ++i) ASSERT_NEAR(out[i] - out[i - 1], 1.f + skew, 1e-2f);
      }
      total += n;
    }
    EXPECT_NEAR(static_cast<double>(total), 50 * 160 / (1.0 + skew), 1.5) << skew;
    EXPECT_EQ(res.r->cut_samples, 0);
  }
}

TEST(AecResamplerTest, NeverWritesPastItsLimits) {
  struct Case {
    const char* name;
    size_t size;
    float skew;
    int result;
    size_t count;
    bool cut;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"largest frame", kAecResamplerMaxInput, 0.f, 0, kAecResamplerMaxInput, false},
      {"too large", kAecResamplerMaxInput + 1, 0.f, -1, 0, false},
      {"not a number", 160, nan, 0, 160, false},
      {"slowest", 160, -0.5f, 0, 320, false},
      {"below the range", 239, -0.9f, 0, kAecResamplerMaxOutput, true},  // 478 cut to 400
      {"empty", 0, 0.f, 0, 0, false},
  };
  for (const Case& c : cases) {
    Resampler res(48000);
    std::vector<float> in(c.size + 1, 1000.f);
    // Exactly the limit, so that a write past it is caught.
    auto out = std::make_unique<float[]>(kAecResamplerMaxOutput);
    size_t n = 99;
    EXPECT_EQ(aecResamplerProcess(res.r, in.data(), c.size, c.skew, out.get(), &n), c.result)
        << c.name;
    EXPECT_EQ(n, c.count) << c.name;
    EXPECT_EQ(res.r->cut_samples > 0, c.cut) << c.name;
    EXPECT_GE(res.r->position, 0.f) << c.name;
  }
}

// The read position carried to the next frame stays under one step, also
// where rounding the frame's end would reach it: at a step of 2, a position
// just under 1 and an odd frame land just under 2.
TEST(AecResamplerTest, CarriedPositionStaysUnderOneStep) {
  Resampler res(48000);
  res.r->position = 0.999997f;
  std::vector<float> in(64, 1000.f);
  std::vector<float> out(kAecResamplerMaxOutput);
  size_t n = 0;
  ASSERT_EQ(aecResamplerProcess(res.r, in.data(), 63, 1.0f, out.data(), &n), 0);
  EXPECT_EQ(n, 32u);
  EXPECT_GT(res.r->position, 1.99f);
  EXPECT_LT(res.r->position, 2.f);
}

TEST(AecResamplerTest, DriftEstimate) {
  struct Case {
    const char* name;
    int rate;
    int value;
    int result;
    float estimate;
  };
  const Case cases[] = {
      {"steady drift", 16000, 5, 0, 5.f},
      {"no drift", 48000, 0, 0, 0.f},
      {"all beyond the outer limit", 16000, 640, -1, 0.f},
  };
  for (const Case& c : cases) {
    Resampler res(c.rate);
    float estimate = 123.f;
    for (int i = 0; i < kAecDriftHistorySize; ++i) {
      ASSERT_EQ(aecResamplerDrift(res.r, c.value, &estimate), 0);
    }
    EXPECT_EQ(estimate, 123.f) << c.name;  // untouched while gathering
    EXPECT_EQ(aecResamplerDrift(res.r, c.value, &estimate), c.result) << c.name;
    EXPECT_NEAR(estimate, c.estimate, 1e-3f) << c.name;
    // Later calls hand out the stored estimate.
    estimate = 123.f;
    EXPECT_EQ(aecResamplerDrift(res.r, 9999, &estimate), 0) << c.name;
    EXPECT_NEAR(estimate, c.estimate, 1e-3f) << c.name;
  }
}

}  // namespace
}  // namespace webrtc
