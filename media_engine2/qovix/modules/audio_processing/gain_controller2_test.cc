#include "media_engine2/qovix/modules/audio_processing/gain_controller2.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

namespace webrtc {
namespace {

// One 10 ms mono frame at 48 kHz in an audio buffer.
struct Frame48k {
  Frame48k() : buffer(480, 1, 480, 1, 480) {}
  void Fill(float value) {
    float* x = buffer.MutableChannelsFloat()[0];
    for (size_t i = 0; i < 480; ++i) x[i] = value;
  }
  float At(size_t i) const { return buffer.ChannelsFloat()[0][i]; }
  AudioBuffer buffer;
};

ApmConfig::GainController2 Config(bool adaptive, float fixed_gain_db) {
  ApmConfig::GainController2 config;
  config.enabled = true;
  config.adaptive_digital_mode = adaptive;
  config.fixed_gain_db = fixed_gain_db;
  return config;
}

TEST(GainController2ImplTest, ConfigurationTextAndValidity) {
  EXPECT_EQ(GainController2Impl::ToString(ApmConfig::GainController2()),
            "{enabled: false, fixed_gain_dB: 0}");
  EXPECT_FALSE(GainController2Impl::Validate(Config(true, -0.5f)));
  EXPECT_TRUE(GainController2Impl::Validate(Config(true, 0.0f)));
}

TEST(GainController2ImplTest, WithoutAdaptiveModeOnlyTheFixedGainApplies) {
  GainController2Impl controller;
  controller.ApplyConfig(Config(false, 6.0f));
  controller.Initialize(48000);
  Frame48k frame;
  frame.Fill(1000.0f);
  controller.NotifyAnalogLevel(10);
  controller.NotifyAnalogLevel(20);
  controller.Process(&frame.buffer);
  EXPECT_EQ(controller.resetCount(), 0);
  EXPECT_NEAR(frame.At(200), 1000.0f * std::pow(10.0f, 6.0f / 20.0f), 0.5f);
  EXPECT_EQ(controller.adaptiveGain().gainAdjuster().appliedGainDb(), 8.0f);
}

TEST(GainController2ImplTest, AnAnalogLevelChangeResetsTheAdaptiveStageOnce) {
  GainController2Impl controller;
  controller.ApplyConfig(Config(true, 0.0f));
  controller.Initialize(48000);
  controller.NotifyAnalogLevel(100);
  controller.NotifyAnalogLevel(100);
  EXPECT_EQ(controller.resetCount(), 1);
  EXPECT_EQ(controller.analogLevel(), 100);
  controller.NotifyAnalogLevel(101);
  EXPECT_EQ(controller.resetCount(), 2);
}

TEST(GainController2ImplTest, OutputNeverExceedsFullScale) {
  GainController2Impl controller;
  controller.ApplyConfig(Config(true, 20.0f));
  controller.Initialize(48000);
  Frame48k frame;
  for (int f = 0; f < 200; ++f) {
    float* x = frame.buffer.MutableChannelsFloat()[0];
    for (size_t i = 0; i < 480; ++i) {
      x[i] = (f % 20 < 10 ? 30000.0f : 300.0f) * std::sin(0.07f * static_cast<float>(f * 480 + i));
    }
    controller.Process(&frame.buffer);
    for (size_t i = 0; i < 480; ++i) {
      ASSERT_LE(frame.At(i), 32767.0f) << f;
      ASSERT_GE(frame.At(i), -32768.0f) << f;
    }
  }
}

}  // namespace
}  // namespace webrtc
