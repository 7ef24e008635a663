#include "sek_sdk/src/engine_adapter/audio_engine/audio_engine_control.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "testing/media_engine_fakes/fake_audio.h"
#include "testing/media_engine_fakes/fake_audio_device_module.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeAudioDeviceModule;

struct Core {
  explicit Core(bool with_processing) {
    device = ::rtc::scoped_refptr<FakeAudioDeviceModule>(
        new ::rtc::RefCountedObject<FakeAudioDeviceModule>());
    device->result = 0;
    state = ::rtc::scoped_refptr<testing::FakeAudioState>(
        new ::rtc::RefCountedObject<testing::FakeAudioState>());
    atw = std::make_shared<AudioTransportWrapper>(nullptr, nullptr);
    AudioEnginePipeline pipeline;
    pipeline.audioDeviceModule = AudioDeviceModuleWrapper::create(device);
    pipeline.transportWrapper = atw;
    if (with_processing) {
      pipeline.audioProcessing =
          ::rtc::scoped_refptr<webrtc::AudioProcessing>(webrtc::ApmBuilder().Create());
    }
    ::rtc::scoped_refptr<testing::FakeAudioState> made = state;
    core = AudioStateWrapper::create(
        pipeline, [made](const ::rtc::scoped_refptr<webrtc::AudioProcessing>&,
                         const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>&) {
          return ::rtc::scoped_refptr<webrtc::AudioState>(made);
        });
    device->ClearCalls();
  }
  ::rtc::scoped_refptr<FakeAudioDeviceModule> device;
  ::rtc::scoped_refptr<testing::FakeAudioState> state;
  std::shared_ptr<AudioTransportWrapper> atw;
  ::rtc::scoped_refptr<AudioStateWrapper> core;
};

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
    Core core(true);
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
  Core core(true);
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
  Core core(true);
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
  Core core(false);  // no processing module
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

TEST(AudioEngineControlTest, DestructionSwitchesPlayoutOff) {
  Core core(true);
  {
    AudioEngineControl control;
    control.resetAudioState(core.core);
  }
  EXPECT_EQ(core.state->Last(), "SetPlayout(0)");
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
