// The fixed gain controller and its limiter.
#include "media_engine2/qovix/modules/audio_processing/agc2/fixed_gain_controller.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr float kDecay = 0.9998849f;

// Planar frames owned by the test.
struct Frame {
  Frame(size_t channels, size_t length, float value = 0.0f)
      : data(channels, std::vector<float>(length, value)), pointers(channels) {
    for (size_t ch = 0; ch < channels; ++ch) pointers[ch] = data[ch].data();
  }
  FloatFrameView view() { return FloatFrameView{pointers.data(), pointers.size(), data[0].size()}; }
  void Sine(float peak, double step) {
    for (auto& channel : data) {
      for (size_t i = 0; i < channel.size(); ++i) {
        channel[i] = static_cast<float>(peak * std::sin(step * static_cast<double>(i)));
      }
    }
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

TEST(GainCurveLimiterTest, TransparentBelowKnee) {
  GainCurveLimiter limiter(48000, nullptr, "TestTransparent");
  for (int round = 0; round < 5; ++round) {
    Frame frame(2, 480);
    frame.Sine(30057.0f, 0.37);
    const auto before = frame.data;
    ASSERT_EQ(limiter.Process(frame.view()), kLimiterOk);
    EXPECT_EQ(frame.data, before);
  }
  EXPECT_EQ(limiter.curve().lookups(LimiterGainCurve::kIdentity), 100u);

  // Exactly at the knee start: counted as knee, yet gain 1.
  LimiterGainCurve curve(nullptr, "TestKneeEdge");
  EXPECT_EQ(curve.gainFor(kLimiterKneeStart), 1.0f);
  EXPECT_EQ(curve.lookups(LimiterGainCurve::kKnee), 1u);
  // The curve is continuous and falling across its regions, and lands
  // peaks beyond +1 dBFS exactly on full scale.
  float last = 1.0f;
  for (float v = kLimiterKneeStart; v < 40000.0f; v += 37.0f) {
    const float gain = curve.gainFor(v);
    EXPECT_LE(gain, last + 1e-4f) << v;
    EXPECT_LE(gain * v, 32768.0f * 1.0001f) << v;
    last = gain;
  }
  EXPECT_FLOAT_EQ(curve.gainFor(40000.0f) * 40000.0f, 32768.0f);
}

// Single loud samples outside the first sub-frame (which starts at the
// factor carried from the last frame) never leave the limiter beyond full
// scale.
TEST(GainCurveLimiterTest, BurstsStayWithinFullScale) {
  for (const int rate : {8000, 16000, 32000, 48000}) {
    const size_t n = static_cast<size_t>(rate) / 100;
    for (size_t at = n / 20; at < n; at += n / 40 + 1) {
      SCOPED_TRACE(std::to_string(rate) + " at " + std::to_string(at));
      GainCurveLimiter limiter(rate, nullptr, "TestBurst");
      Frame quiet(1, n);
      quiet.Sine(1000.0f, 0.1);
      ASSERT_EQ(limiter.Process(quiet.view()), kLimiterOk);
      Frame frame(1, n);
      frame.Sine(1000.0f, 0.1);
      frame.data[0][at] = (at % 2) ? -40000.0f : 40000.0f;
      ASSERT_EQ(limiter.Process(frame.view()), kLimiterOk);
      for (size_t i = 0; i < n; ++i) ASSERT_LE(std::fabs(frame.data[0][i]), 32768.0f) << i;
    }
  }
  // Through the controller the clamp gives at most 32767, also with gain.
  FixedGainController controller(nullptr, "TestBurstController");
  controller.SetGain(12.0f);
  Frame loud(2, 480);
  loud.Sine(30000.0f, 0.05);
  ASSERT_EQ(controller.Process(loud.view()), kLimiterOk);
  for (const auto& channel : loud.data) {
    for (float v : channel) {
      ASSERT_LE(v, 32767.0f);
      ASSERT_GE(v, -32768.0f);
    }
  }
}

TEST(GainCurveLimiterTest, AttackFollowsEighthPowerAndDecayIsSlow) {
  GainCurveLimiter limiter(48000, nullptr, "TestAttack");
  Frame quiet(1, 480, 100.0f);
  ASSERT_EQ(limiter.Process(quiet.view()), kLimiterOk);
  Frame loud(1, 480, 40000.0f);
  ASSERT_EQ(limiter.Process(loud.view()), kLimiterOk);
  const float* gains = limiter.sampleGains();
  const float target = 32768.0f / 40000.0f;
  const size_t s = 24;
  for (size_t i = 0; i < s; ++i) {
    const float t = 1.0f - static_cast<float>(i) / s;
    EXPECT_NEAR(gains[i], std::pow(t, 8.0f) * (1.0f - target) + target, 1e-6f) << i;
  }
  EXPECT_EQ(gains[0], 1.0f);  // starts at the previous frame's last factor
  for (size_t i = s; i < 480; ++i) ASSERT_NEAR(gains[i], target, 1e-6f) << i;

  // Silence after the burst: the envelope decays by kDecay per sub-frame.
  Frame silent(1, 480);
  ASSERT_EQ(limiter.Process(silent.view()), kLimiterOk);
  gains = limiter.sampleGains();
  // Boundary j holds the gain for the level after j sub-frames of decay.
  const float level19 = 40000.0f * std::pow(kDecay, 19.0f);
  EXPECT_NEAR(gains[19 * s], 32768.0f / level19, 1e-5f);
  EXPECT_LT(gains[479], 0.83f);
}

TEST(FixedGainControllerTest, ChangedGainClearsPeakMemory) {
  struct Case {
    float second_gain_db;
    bool limited;  // the quiet frame after the burst is still held down
  } cases[] = {{0.0f, true}, {-1.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_gain_db);
    FixedGainController controller(nullptr, "TestSetGain");
    controller.SetGain(0.0f);
    Frame burst(1, 480, 40000.0f);
    ASSERT_EQ(controller.Process(burst.view()), kLimiterOk);
    controller.SetGain(c.second_gain_db);
    Frame frame(1, 480, 10000.0f);
    ASSERT_EQ(controller.Process(frame.view()), kLimiterOk);
    const float expected = 10000.0f * std::pow(10.0f, c.second_gain_db / 20.0f);
    // Past the first sub-frame, which ramps from the carried factor.
    for (size_t i = 24; i < 480; ++i) {
      if (c.limited) {
        ASSERT_LT(frame.data[0][i], expected * 0.9f) << i;
      } else {
        ASSERT_NEAR(frame.data[0][i], expected, 0.01f) << i;
      }
    }
  }
}

TEST(FixedGainControllerTest, RefusesBadRatesAndLengths) {
  FixedGainController controller(nullptr, "TestRefuse");
  EXPECT_EQ(controller.SetSampleRate(44100), kLimiterBadSampleRate);
  EXPECT_EQ(controller.SetSampleRate(96000), kLimiterBadSampleRate);  // 960 > 480
  EXPECT_EQ(controller.SetSampleRate(0), kLimiterBadSampleRate);
  // Still at 48000: 480 samples are taken, 441 or 481 are not.
  const struct {
    size_t length;
    int rate;
    int result;
  } cases[] = {{480, 48000, kLimiterOk},
               {441, 48000, kLimiterBadDataLength},
               {481, 48000, kLimiterBadDataLength},
               {960, 48000, kLimiterBadDataLength},
               {160, 16000, kLimiterOk},
               {80, 8000, kLimiterOk},
               {320, 8000, kLimiterBadDataLength},
               {320, 32000, kLimiterOk}};
  controller.SetGain(6.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(controller.SetSampleRate(c.rate), kLimiterOk);
    Frame frame(1, c.length, 1000.0f);
    EXPECT_EQ(controller.Process(frame.view()), c.result);
    if (c.result != kLimiterOk) {
      EXPECT_EQ(frame.data[0][0], 1000.0f);  // untouched
    }
  }
}

TEST(LimiterGainCurveTest, LogsRegionRunsInHundredsOfLookups) {
  metrics::Enable();
  const std::string prefix = "WebRTC.Audio.TestRuns.FixedDigitalGainCurveRegion.";
  {
    GainCurveLimiter limiter(16000, nullptr, "TestRuns");
    Frame quiet(1, 160, 100.0f);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(limiter.Process(quiet.view()), kLimiterOk);
    Frame loud(1, 160, 40000.0f);
    ASSERT_EQ(limiter.Process(loud.view()), kLimiterOk);
    EXPECT_EQ(limiter.curve().currentRegion(), LimiterGainCurve::kSaturation);
    EXPECT_EQ(limiter.curve().lookups(LimiterGainCurve::kSaturation), 20u);
    EXPECT_EQ(metrics::Samples(prefix + "Identity"), (std::map<int, int>{{2, 1}}));
    EXPECT_TRUE(metrics::Samples(prefix + "Saturation").empty());
  }
  // The run in progress is logged at destruction.
  EXPECT_EQ(metrics::Samples(prefix + "Saturation"), (std::map<int, int>{{0, 1}}));
}

}  // namespace
}  // namespace webrtc
