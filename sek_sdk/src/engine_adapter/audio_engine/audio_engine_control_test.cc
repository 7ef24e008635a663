#include "sek_sdk/src/engine_adapter/audio_engine/audio_engine_control.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_core_test_support.h"
#include "testing/media_engine_fakes/fake_audio.h"
#include "testing/media_engine_fakes/fake_audio_device_module.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeAudioDeviceModule;

TEST(AudioEngineControlTest, DeviceOperationsRunOnlyWhenTheyChangeSomething) {
  struct Case {
    const char* name;
    bool playing;
    bool recording;
    std::function<bool(AudioEngineControl*)> op;
    bool expected;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"start recording",
       false,
       false,
       [](AudioEngineControl* c) { return c->startRecording(); },
       true,
       {"InitRecording()", "StartRecording()"}},
      {"already recording",
       false,
       true,
       [](AudioEngineControl* c) { return c->startRecording(); },
       false,
       {}},
      {"stop recording",
       false,
       true,
       [](AudioEngineControl* c) { return c->stopRecording(); },
       true,
       {"StopRecording()"}},
      {"start playout",
       false,
       false,
       [](AudioEngineControl* c) { return c->startPlayout(); },
       true,
       {"InitPlayout()", "StartPlayout()"}},
      {"stop idle playout",
       false,
       false,
       [](AudioEngineControl* c) { return c->stopPlayout(); },
       false,
       {}},
      {"stop playout",
       true,
       false,
       [](AudioEngineControl* c) { return c->stopPlayout(); },
       true,
       {"StopPlayout()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioTestCore core(true);
    core.device->playing = c.playing;
    core.device->recording = c.recording;
    AudioEngineControl control;
    ASSERT_EQ(control.resetAudioState(core.core), 0);
    ASSERT_TRUE(control.isReady());
    EXPECT_EQ(c.op(&control), c.expected);
    EXPECT_EQ(core.device->Calls(), c.calls);
  }
}

TEST(AudioEngineControlTest, DeviceFailuresAreLoggedAndEndTheOperation) {
  testing::LogCapture log;
  AudioTestCore core(true);
  core.device->result = -1;
  AudioEngineControl control;
  control.resetAudioState(core.core);
  EXPECT_FALSE(control.startRecording());
  EXPECT_EQ(core.device->Calls(), std::vector<std::string>{"InitRecording()"});
  control.EnableAudioChatMode(true);
  EXPECT_EQ(log.count("adm->InitRecording failed"), 1);
  EXPECT_EQ(log.count("EnableAudioChatMode: 1"), 1);
  EXPECT_EQ(log.count("EnableAudioChatMode failed"), 1);
}

TEST(AudioEngineControlTest, AudioSourceAndPlayoutFactorBuildTheDeviceRecords) {
  struct Recording : FakeAudioDeviceModule {
    int32_t SetRecordParameters(const webrtc::AudioDeviceParameters& params) override {
      record = params;
      return 0;
    }
    int32_t SetPlayoutParameters(const webrtc::AudioDeviceParameters& params) override {
      playout = params;
      return 0;
    }
    webrtc::AudioDeviceParameters record;
    webrtc::AudioDeviceParameters playout;
  };
  ::rtc::scoped_refptr<Recording> device(new ::rtc::RefCountedObject<Recording>());
  auto atw = std::make_shared<AudioTransportWrapper>(nullptr, nullptr);
  AudioEnginePipeline pipeline;
  pipeline.audioDeviceModule = AudioDeviceModuleWrapper::create(device);
  pipeline.transportWrapper = atw;
  pipeline.audioProcessing =
      ::rtc::scoped_refptr<webrtc::AudioProcessing>(webrtc::ApmBuilder().Create());
  auto core = AudioStateWrapper::create(pipeline, nullptr);
  AudioEngineControl control;
  control.resetAudioState(core);

  control.SetAudioSource(7, true);
  EXPECT_EQ(device->record.sample_rate, absl::optional<int32_t>(16000));
  EXPECT_EQ(device->record.third, absl::optional<int32_t>(7));
  control.SetAudioSource(1, false);
  EXPECT_FALSE(device->record.sample_rate.has_value());
  EXPECT_FALSE(device->record.channels.has_value());
  EXPECT_EQ(device->record.third, absl::optional<int32_t>(1));
  control.SetPlayoutParameters(1.5f);
  EXPECT_FALSE(device->playout.sample_rate.has_value());
  EXPECT_EQ(device->playout.BufferSizeFactor(), absl::optional<float>(1.5f));
}

TEST(AudioEngineControlTest, TransportSettingsReachTheWrapper) {
  AudioTestCore core(true);
  AudioEngineControl control;
  control.resetAudioState(core.core);
  control.setPublishing(false);
  testing::FakeAudioTransport engine;
  core.atw->setRecordingCallback(&engine);
  std::vector<int16_t> block(160);
  uint32_t level = 0;
  EXPECT_EQ(
      core.atw->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false, level), 0);
  EXPECT_EQ(engine.Count("RecordedDataIsAvailable"), 0);
  control.setTransportRouting(3);
  EXPECT_EQ(core.atw->stats().outputRoute, 3);
  control.setPlayoutVolume(40);
  int volume = 0;
  core.atw->getPlayoutVolume(&volume);
  EXPECT_EQ(volume, 40);
  // The capture gain of the processing module, clamped to 0..400 percent.
  EXPECT_EQ(core.atw->setCaptureGain(150), 0);
  EXPECT_EQ(core.atw->getCaptureGain(&volume), 0);
  EXPECT_EQ(volume, 150);
  EXPECT_EQ(core.atw->setCaptureGain(900), 0);
  EXPECT_EQ(core.atw->getCaptureGain(&volume), 0);
  EXPECT_EQ(volume, 400);
}

TEST(AudioEngineControlTest, WithoutACompleteCoreNothingHappens) {
  testing::LogCapture log;
  AudioTestCore core(false);  // no processing module
  AudioEngineControl control;
  EXPECT_FALSE(control.startRecording());
  control.resetAudioState(core.core);
  EXPECT_FALSE(control.isReady());
  EXPECT_FALSE(control.startRecording());
  EXPECT_FALSE(control.startPlayout());
  bool chat = false;
  EXPECT_EQ(control.getAudioChatMode(&chat), -1);
  control.EnableAudioChatMode(true);
  control.SetAudioSource(7, true);
  control.setPlayoutVolume(10);
  EXPECT_TRUE(core.device->Calls().empty());
  int volume = 0;
  core.atw->getPlayoutVolume(&volume);
  EXPECT_EQ(volume, 100);
  EXPECT_EQ(control.resetAudioState(nullptr), -1);
  EXPECT_EQ(log.count("[AOE]: Reset audio state"), 1);
  EXPECT_EQ(log.count("EnableAudioChatMode"), 0);
}

// Each processing setting reaches its part of the module; refused values
// leave the part as it was.
TEST(AudioEngineControlTest, ProcessingSettingsReachTheModule) {
  struct Case {
    const char* name;
    std::function<void(AudioEngineControl*)> op;
    std::function<int(webrtc::AudioProcessing*)> read;
    int expected;
  };
  const std::vector<Case> cases = {
      {"delay offset", [](AudioEngineControl* c) { c->setDelayOffset(35); },
       [](webrtc::AudioProcessing* a) { return a->DelayOffsetMs(); }, 35},
      {"suppression level", [](AudioEngineControl* c) { c->setEchoSuppressionLevel(0); },
       [](webrtc::AudioProcessing* a) { return int{a->echo_cancellation()->suppression_level()}; },
       0},
      {"suppression level 3 refused", [](AudioEngineControl* c) { c->setEchoSuppressionLevel(3); },
       [](webrtc::AudioProcessing* a) { return int{a->echo_cancellation()->suppression_level()}; },
       -1},
      {"delay type", [](AudioEngineControl* c) { c->setEchoDelayType(2); },
       [](webrtc::AudioProcessing* a) { return a->echo_cancellation()->delay_mode(); }, 2},
      {"delay type 3 refused", [](AudioEngineControl* c) { c->setEchoDelayType(3); },
       [](webrtc::AudioProcessing* a) { return a->echo_cancellation()->delay_mode(); }, -1},
      {"nlp", [](AudioEngineControl* c) { c->setEchoNlpAggressiveness(4); },
       [](webrtc::AudioProcessing* a) { return a->echo_cancellation()->suppression_override(); },
       4},
      {"nlp 5 refused", [](AudioEngineControl* c) { c->setEchoNlpAggressiveness(5); },
       [](webrtc::AudioProcessing* a) { return a->echo_cancellation()->suppression_override(); },
       -1},
      {"echo canceller on", [](AudioEngineControl* c) { c->enableEchoCanceller(true); },
       [](webrtc::AudioProcessing* a) {
         return a->echo_cancellation()->is_enabled() +
                2 * a->echo_cancellation()->are_metrics_enabled();
       },
       3},
      {"ns level", [](AudioEngineControl* c) { c->setNoiseSuppressionLevel(3); },
       [](webrtc::AudioProcessing* a) { return int{a->noise_suppression()->level()}; }, 3},
      {"ns on", [](AudioEngineControl* c) { c->enableNoiseSuppressor(true); },
       [](webrtc::AudioProcessing* a) { return int{a->noise_suppression()->is_enabled()}; }, 1},
      {"agc mode", [](AudioEngineControl* c) { c->setGainControlMode(1); },
       [](webrtc::AudioProcessing* a) { return int{a->gain_control()->mode()}; }, 1},
      {"agc gain", [](AudioEngineControl* c) { c->setGainControlCompressionGain(17); },
       [](webrtc::AudioProcessing* a) { return a->gain_control()->compression_gain_db(); }, 17},
      {"agc target", [](AudioEngineControl* c) { c->setGainControlTargetLevel(9); },
       [](webrtc::AudioProcessing* a) { return a->gain_control()->target_level_dbfs(); }, 9},
      {"agc on with limiter", [](AudioEngineControl* c) { c->enableGainControl(true); },
       [](webrtc::AudioProcessing* a) {
         return a->gain_control()->is_enabled() + 2 * a->gain_control()->is_limiter_enabled();
       },
       3},
      {"music detector", [](AudioEngineControl* c) { c->enableMusicDetector(true); },
       [](webrtc::AudioProcessing* a) { return int{a->music_detection()->is_enabled()}; }, 1},
      {"high-pass filter", [](AudioEngineControl* c) { c->enableHighPassFilter(true); },
       [](webrtc::AudioProcessing* a) { return int{a->high_pass_filter()->IsEnabled()}; }, 1},
      {"howling control", [](AudioEngineControl* c) { c->enableHowlingControl(true); },
       [](webrtc::AudioProcessing* a) { return int{a->effect_filters()->is_enabled()}; }, 1},
      {"tone remover", [](AudioEngineControl* c) { c->enableToneRemover(true); },
       [](webrtc::AudioProcessing* a) { return int{a->GetConfig().tone_remover.enabled}; }, 1},
      {"pitch smoother", [](AudioEngineControl* c) { c->enablePitchSmoother(true); },
       [](webrtc::AudioProcessing* a) { return int{a->GetConfig().pitch_smoother.enabled}; }, 1},
      {"routing", [](AudioEngineControl* c) { c->setAudioRouting(3); },
       [](webrtc::AudioProcessing* a) {
         return a->echo_cancellation()->scenario_level() * 100 +
                a->noise_suppression()->scenario_level() * 10 + a->gain_control()->scenario_level();
       },
       333},
  };
  // The settings touch different parts, so one module serves every case.
  AudioTestCore core(true);
  AudioEngineControl control;
  control.resetAudioState(core.core);
  AudioTestCore idle(true);
  AudioEngineControl none;  // without a core
  testing::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = c.read(core.apm());
    c.op(&control);
    // -1: refused, so unchanged (and an error line, below).
    EXPECT_EQ(c.read(core.apm()), c.expected == -1 ? before : c.expected);
    const int idle_before = c.read(idle.apm());
    c.op(&none);
    EXPECT_EQ(c.read(idle.apm()), idle_before);
  }
  EXPECT_EQ(log.count("out of range"), 3);
  EXPECT_EQ(log.count("[AOE]: echo suppression level 3 out of range 0..2, not applied"), 1);
  EXPECT_EQ(log.count("[AOE]: echo delay type 3 out of range 0..2"), 1);
  EXPECT_EQ(log.count("[AOE]: echo NLP aggressiveness 5 out of range 0..4"), 1);
}

TEST(AudioEngineControlTest, RoutingAlsoReachesTheTransportWrapper) {
  AudioTestCore core(true);
  AudioEngineControl control;
  control.resetAudioState(core.core);
  control.setAudioRouting(4);
  EXPECT_EQ(core.atw->stats().outputRoute, 4);
}

TEST(AudioEngineControlTest, PlatformEffectsTakeOverOrStepAside) {
  {
    SCOPED_TRACE("mobile path, platform canceller accepts");
    AudioTestCore core(true);
    AudioEngineControl control;
    control.resetAudioState(core.core);
    core.apm()->echo_control_mobile()->enable_comfort_noise(false);
    control.setEchoControl(true, false, true);
    EXPECT_EQ(core.device->Calls(), std::vector<std::string>{"EnableBuiltInAEC(1)"});
    EXPECT_FALSE(core.apm()->echo_control_mobile()->is_enabled());
    EXPECT_FALSE(core.apm()->echo_cancellation()->is_enabled());
    EXPECT_TRUE(core.apm()->echo_control_mobile()->is_comfort_noise_enabled());
  }
  {
    SCOPED_TRACE("full canceller: the platform one is switched off");
    AudioTestCore core(true);
    AudioEngineControl control;
    control.resetAudioState(core.core);
    core.apm()->echo_control_mobile()->enable_comfort_noise(false);
    control.setEchoControl(true, true, true);
    EXPECT_EQ(core.device->Calls(), std::vector<std::string>{"EnableBuiltInAEC(0)"});
    EXPECT_TRUE(core.apm()->echo_cancellation()->is_enabled());
    EXPECT_EQ(core.apm()->echo_cancellation()->suppression_level(),
              webrtc::EchoCancellation::kHighSuppression);
    EXPECT_FALSE(core.apm()->echo_control_mobile()->is_comfort_noise_enabled());
  }
  {
    SCOPED_TRACE("mobile path, platform canceller refuses");
    AudioTestCore core(true);
    core.device->result = -1;
    AudioEngineControl control;
    control.resetAudioState(core.core);
    core.apm()->echo_cancellation()->Enable(true);
    control.setEchoControl(true, false, false);
    EXPECT_TRUE(core.apm()->echo_control_mobile()->is_enabled());
    EXPECT_FALSE(core.apm()->echo_cancellation()->is_enabled());
  }
  {
    SCOPED_TRACE("gain control: the platform one replaces the software one");
    AudioTestCore core(true);
    AudioEngineControl control;
    control.resetAudioState(core.core);
    core.apm()->gain_control()->Enable(true);
    bool enable = true;
    control.setGainControl(&enable);
    EXPECT_FALSE(enable);
    EXPECT_FALSE(core.apm()->gain_control()->is_enabled());
    EXPECT_EQ(core.apm()->gain_control()->mode(), webrtc::GainControl::kFixedDigital);
    core.device->result = -1;
    enable = true;
    control.setGainControl(&enable);
    EXPECT_TRUE(enable);
    EXPECT_TRUE(core.apm()->gain_control()->is_enabled());
  }
  {
    SCOPED_TRACE("noise suppression in software only");
    AudioTestCore core(true);
    AudioEngineControl control;
    control.resetAudioState(core.core);
    control.setNoiseSuppression(true, true);
    EXPECT_EQ(core.device->Calls(), std::vector<std::string>{"EnableBuiltInNS(0)"});
    EXPECT_TRUE(core.apm()->noise_suppression()->is_enabled());
    control.setNoiseSuppression(true, false);
    EXPECT_EQ(core.device->Last(), "EnableBuiltInNS(1)");
    EXPECT_FALSE(core.apm()->noise_suppression()->is_enabled());
  }
}

TEST(AudioEngineControlTest, GainConfigurationAndAnalogLevelControl) {
  AudioTestCore core(true);
  AudioEngineControl control;
  control.resetAudioState(core.core);
  AgcConfig config;
  config.targetLevelDbfs = 6;
  config.compressionGainDb = 12;
  config.limiterEnabled = false;
  control.writeGainControlConfig(config);
  const AgcConfig read = control.readGainControlConfig();
  EXPECT_EQ(read.targetLevelDbfs, 6);
  EXPECT_EQ(read.compressionGainDb, 12);
  EXPECT_FALSE(read.limiterEnabled);

  core.apm()->gain_control()->set_mode(webrtc::GainControl::kAdaptiveAnalog);
  core.apm()->gain_control()->Enable(true);
  control.updateAnalogLevelControl();
  EXPECT_TRUE(core.atw->analogLevelControl());
  core.apm()->gain_control()->set_mode(webrtc::GainControl::kFixedDigital);
  control.updateAnalogLevelControl();
  EXPECT_FALSE(core.atw->analogLevelControl());
}

TEST(AudioEngineControlTest, ConfigurationSwitchesApplyOnlyOnAChange) {
  AudioTestCore core(true);
  AudioEngineControl control;
  control.resetAudioState(core.core);
  std::optional<webrtc::ApmConfig> copy = control.getProcessingConfig();
  ASSERT_TRUE(copy.has_value());
  EXPECT_FALSE(copy->tone_remover.enabled);
  {
    // The module confirms every configuration it takes: an unchanged switch
    // applies nothing.
    MediaEngineLines lines;
    control.enableToneRemover(false);
    control.enablePitchSmoother(false);
    EXPECT_EQ(lines.count("tone remover activated", ::rtc::LS_INFO), 0);
    control.enableToneRemover(true);
    EXPECT_TRUE(core.apm()->GetConfig().tone_remover.enabled);
    EXPECT_EQ(lines.count("tone remover activated: 1", ::rtc::LS_INFO), 1);
    control.enableToneRemover(true);
    EXPECT_EQ(lines.count("tone remover activated", ::rtc::LS_INFO), 1);
  }
  copy->residual_echo_detector.enabled = false;
  control.applyProcessingConfig(*copy);
  EXPECT_FALSE(core.apm()->GetConfig().residual_echo_detector.enabled);
  AudioEngineControl none;
  EXPECT_FALSE(none.getProcessingConfig().has_value());
}

TEST(AudioEngineControlTest, DestructionSwitchesPlayoutOff) {
  AudioTestCore core(true);
  {
    AudioEngineControl control;
    control.resetAudioState(core.core);
  }
  EXPECT_EQ(core.state->Last(), "SetPlayout(0)");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
