#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"

#include <cmath>
#include <memory>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(StreamConfigTest, FramesFollowTheRate) {
  StreamConfig config(44100, 2);
  EXPECT_EQ(config.num_frames(), 441u);
  EXPECT_EQ(config.num_samples(), 882u);
  config.set_sample_rate_hz(0);
  EXPECT_EQ(config.num_frames(), 0u);
  config.set_sample_rate_hz(48000);
  EXPECT_EQ(config.num_frames(), 480u);

  // Equality ignores nothing but the derived frames.
  EXPECT_EQ(StreamConfig(16000, 1), StreamConfig(16000, 1, false));
  EXPECT_NE(StreamConfig(16000, 1), StreamConfig(16000, 1, true));
  EXPECT_NE(StreamConfig(16000, 1), StreamConfig(16000, 2));
  EXPECT_NE(StreamConfig(16000, 1), StreamConfig(32000, 1));

  ProcessingFormats a;
  ProcessingFormats b;
  EXPECT_EQ(a, b);
  b.reverse_output_stream().set_num_channels(2);
  EXPECT_NE(a, b);
}

TEST(ChannelLayoutTest, ChannelsAndKeyboard) {
  struct Case {
    int layout;
    size_t channels;
    bool keyboard;
  };
  for (const Case& c : {Case{0, 1, false}, Case{1, 2, false}, Case{2, 1, true}, Case{3, 2, true},
                        Case{7, 0, false}, Case{-1, 0, false}}) {
    const auto layout = static_cast<ChannelLayout>(c.layout);
    EXPECT_EQ(ChannelsFromLayout(layout), c.channels) << c.layout;
    EXPECT_EQ(LayoutHasKeyboard(layout), c.keyboard) << c.layout;
  }
}

TEST(ApmConfigTest, DefaultsAndGainController2Text) {
  ApmConfig config;
  EXPECT_FALSE(config.echo_canceller.enabled);
  EXPECT_TRUE(config.residual_echo_detector.enabled);
  EXPECT_EQ(config.pre_amplifier.fixed_gain_factor, 1.0f);
  EXPECT_TRUE(config.gain_controller2.adaptive_digital_mode);
  EXPECT_TRUE(config.gain_controller2.Validate());
  EXPECT_EQ(config.gain_controller2.ToString(), "{enabled: false, fixed_gain_dB: 0}");
  config.gain_controller2.enabled = true;
  config.gain_controller2.fixed_gain_db = -0.5f;
  EXPECT_FALSE(config.gain_controller2.Validate());
  EXPECT_EQ(config.gain_controller2.ToString(), "{enabled: true, fixed_gain_dB: -0.5}");
  config.gain_controller2.fixed_gain_db = std::nanf("");
  EXPECT_FALSE(config.gain_controller2.Validate());
}

// Counts destroyed records.
struct CountedOption : KeyedOption {
  static constexpr int kId = 11;
  explicit CountedOption(int* destroyed) : destroyed(destroyed) {}
  ~CountedOption() override { ++*destroyed; }
  int* destroyed;
};

TEST(KeyedOptionMapTest, DefaultsStoredRecordsAndOwnership) {
  int destroyed = 0;
  {
    KeyedOptionMap options;
    const ExperimentalAgc& agc = options.Get<ExperimentalAgc>();
    EXPECT_TRUE(agc.enabled);
    EXPECT_EQ(agc.startup_min_volume, 85);
    EXPECT_EQ(agc.clipped_level_min, 170);
    EXPECT_FALSE(options.Get<ExperimentalNs>().enabled);
    EXPECT_FALSE(options.Get<Intelligibility>().enabled);

    options.Set(std::make_unique<ExperimentalAgc>(false));
    options.Set(std::make_unique<ExperimentalNs>(true));
    EXPECT_FALSE(options.Get<ExperimentalAgc>().enabled);
    EXPECT_TRUE(options.Get<ExperimentalNs>().enabled);
    // The default record is untouched by the stored one.
    EXPECT_TRUE(KeyedOptionMap().Get<ExperimentalAgc>().enabled);

    // A record of another type under the same id reads as the default.
    options.Set(std::make_unique<CountedOption>(&destroyed));
    EXPECT_FALSE(options.Get<Intelligibility>().enabled);
    options.Set(std::make_unique<CountedOption>(&destroyed));  // replaces
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(RuntimeSettingTest, EncodingsAndQueues) {
  const RuntimeSetting gain = RuntimeSetting::CreateFloat(RuntimeSetting::kCapturePreGain, 2.5f);
  EXPECT_EQ(gain.type, 1);
  EXPECT_EQ(gain.value, 0x40200000u);
  EXPECT_EQ(gain.float_value(), 2.5f);
  const RuntimeSetting aux =
      RuntimeSetting::CreateBool(RuntimeSetting::kEchoCancellerAuxFlag, true);
  EXPECT_EQ(aux.value, 1u);
  EXPECT_TRUE(aux.bool_value());
  RuntimeSetting high_bits =
      RuntimeSetting::CreateInt(RuntimeSetting::kEchoCancellerAuxFlag, 0x100);
  EXPECT_FALSE(high_bits.bool_value());  // the low byte only
  EXPECT_EQ(high_bits.int_value(), 0x100);

  using Queue = RuntimeSetting::Queue;
  const Queue expected[] = {Queue::kNone, Queue::kCapture, Queue::kCapture, Queue::kCapture,
                            Queue::kBoth, Queue::kRender,  Queue::kRender,  Queue::kCapture};
  for (int type = 0; type <= 7; ++type) EXPECT_EQ(RuntimeSetting::QueueOf(type), expected[type]);
  EXPECT_EQ(RuntimeSetting::QueueOf(-1), Queue::kNone);
  EXPECT_EQ(RuntimeSetting::QueueOf(8), Queue::kNone);
}

}  // namespace
}  // namespace webrtc
