#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"

#include <functional>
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

::rtc::scoped_refptr<FakeAudioDeviceModule> makeFake() {
  return ::rtc::scoped_refptr<FakeAudioDeviceModule>(
      new ::rtc::RefCountedObject<FakeAudioDeviceModule>());
}

TEST(AudioDeviceModuleWrapperTest, OnlyTheFirstRegistrationReachesTheDeviceAndTheLastStopsIt) {
  testing::LogCapture log;
  auto fake = makeFake();
  auto adm = AudioDeviceModuleWrapper::create(fake);
  testing::FakeAudioTransport a;
  testing::FakeAudioTransport b;
  EXPECT_EQ(adm->RegisterAudioCallback(&a), 7);  // forwarded: the device's answer
  EXPECT_EQ(adm->RegisterAudioCallback(&b), 0);
  EXPECT_EQ(fake->callback.load(), &a);
  fake->StartPlayout();
  fake->StartRecording();
  fake->ClearCalls();

  EXPECT_EQ(adm->RegisterAudioCallback(nullptr), 0);
  EXPECT_TRUE(fake->Calls().empty());
  EXPECT_EQ(adm->RegisterAudioCallback(nullptr), 7);
  EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"StopPlayout()", "StopRecording()",
                                                     "RegisterAudioCallback(0)"}));
  // A withdrawal with nothing registered is not counted: the next holder's
  // callback reaches the device again.
  EXPECT_EQ(adm->RegisterAudioCallback(nullptr), 0);
  EXPECT_EQ(adm->RegisterAudioCallback(&b), 7);
  EXPECT_EQ(fake->callback.load(), &b);
  EXPECT_EQ(log.count("[ADMW]: Stop playout."), 1);
}

TEST(AudioDeviceModuleWrapperTest, ForwardsEveryOperationAndAnswersNeutrallyWithoutADevice) {
  struct Case {
    const char* name;
    std::function<int(webrtc::AudioDeviceModule*)> call;
    int deviceless;
  };
  webrtc::AudioDeviceParameters params;
  bool flag = false;
  uint32_t value = 0;
  float volume = 0;
  webrtc::AudioParameters audio_params;
  const std::vector<Case> cases = {
      {"Terminate", [](webrtc::AudioDeviceModule* m) { return m->Terminate(); }, -1},
      {"PlayoutDevices", [](webrtc::AudioDeviceModule* m) { return m->PlayoutDevices(); }, -1},
      {"RecordingDevices", [](webrtc::AudioDeviceModule* m) { return m->RecordingDevices(); }, -1},
      {"SetPlayoutDevice", [](webrtc::AudioDeviceModule* m) { return m->SetPlayoutDevice(1); }, -1},
      {"SetRecordingDevice",
       [](webrtc::AudioDeviceModule* m) {
         return m->SetRecordingDevice(webrtc::AudioDeviceModule::kDefaultDevice);
       },
       -1},
      {"PlayoutIsAvailable",
       [&](webrtc::AudioDeviceModule* m) { return m->PlayoutIsAvailable(&flag); }, -1},
      {"StartPlayout", [](webrtc::AudioDeviceModule* m) { return m->StartPlayout(); }, -1},
      {"StartRecording", [](webrtc::AudioDeviceModule* m) { return m->StartRecording(); }, -1},
      {"StopRecording", [](webrtc::AudioDeviceModule* m) { return m->StopRecording(); }, -1},
      {"InitSpeaker", [](webrtc::AudioDeviceModule* m) { return m->InitSpeaker(); }, -1},
      {"SetMicrophoneVolume",
       [](webrtc::AudioDeviceModule* m) { return m->SetMicrophoneVolume(12); }, -1},
      {"MicrophoneVolume",
       [&](webrtc::AudioDeviceModule* m) { return m->MicrophoneVolume(&value); }, -1},
      {"SetStereoPlayout", [](webrtc::AudioDeviceModule* m) { return m->SetStereoPlayout(true); },
       -1},
      {"EnableBuiltInAEC", [](webrtc::AudioDeviceModule* m) { return m->EnableBuiltInAEC(true); },
       -1},
      {"SetRecordParameters",
       [&](webrtc::AudioDeviceModule* m) { return m->SetRecordParameters(params); }, -1},
      {"SetEarMonitorVolume",
       [](webrtc::AudioDeviceModule* m) { return m->SetEarMonitorVolume(0.5f); }, -1},
      {"GetEarMonitorVolume",
       [&](webrtc::AudioDeviceModule* m) { return m->GetEarMonitorVolume(&volume); }, -1},
      {"GetPlayoutAudioParameters",
       [&](webrtc::AudioDeviceModule* m) { return m->GetPlayoutAudioParameters(&audio_params); },
       -1},
      // The start-up questions succeed without a device.
      {"Init", [](webrtc::AudioDeviceModule* m) { return m->Init(); }, 0},
      {"InitPlayout", [](webrtc::AudioDeviceModule* m) { return m->InitPlayout(); }, 0},
      {"InitRecording", [](webrtc::AudioDeviceModule* m) { return m->InitRecording(); }, 0},
      {"RecordingIsAvailable",
       [&](webrtc::AudioDeviceModule* m) { return m->RecordingIsAvailable(&flag); }, 0},
  };
  auto fake = makeFake();
  auto wrapped = AudioDeviceModuleWrapper::create(fake);
  auto deviceless = createDevicelessAudioDeviceModule();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->ClearCalls();
    EXPECT_EQ(c.call(wrapped.get()), 7);
    flag = false;
    EXPECT_EQ(c.call(deviceless.get()), c.deviceless);
  }
  bool available = false;
  EXPECT_EQ(deviceless->RecordingIsAvailable(&available), 0);
  EXPECT_TRUE(available);
  uint16_t delay = 9;
  EXPECT_EQ(deviceless->PlayoutDelay(&delay), 0);
  EXPECT_EQ(delay, 0);
  EXPECT_EQ(wrapped->PlayoutDelay(&delay), 7);
  EXPECT_EQ(delay, 42);

  struct StateCase {
    const char* name;
    std::function<bool(webrtc::AudioDeviceModule*)> query;
    bool deviceless;
  };
  const std::vector<StateCase> states = {
      {"Initialized", [](webrtc::AudioDeviceModule* m) { return m->Initialized(); }, false},
      {"Playing", [](webrtc::AudioDeviceModule* m) { return m->Playing(); }, false},
      {"Recording", [](webrtc::AudioDeviceModule* m) { return m->Recording(); }, false},
      {"PlayoutIsInitialized",
       [](webrtc::AudioDeviceModule* m) { return m->PlayoutIsInitialized(); }, false},
      {"RecordingIsInitialized",
       [](webrtc::AudioDeviceModule* m) { return m->RecordingIsInitialized(); }, true},
      {"BuiltInAECIsAvailable",
       [](webrtc::AudioDeviceModule* m) { return m->BuiltInAECIsAvailable(); }, false},
      {"AudioChatModeIsEnabled",
       [](webrtc::AudioDeviceModule* m) { return m->AudioChatModeIsEnabled(); }, false},
  };
  fake->StartPlayout();
  fake->StartRecording();
  for (const StateCase& c : states) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.query(wrapped.get()));
    EXPECT_EQ(c.query(deviceless.get()), c.deviceless);
  }
  EXPECT_EQ(wrapped->GetFineAudioBufferStats().playout_sample_rate, 44100);
  EXPECT_EQ(deviceless->GetFineAudioBufferStats().playout_sample_rate, 0);

  testing::LogCapture log;
  testing::FakeAudioTransport transport;
  EXPECT_EQ(deviceless->RegisterAudioCallback(&transport), -1);
  EXPECT_EQ(deviceless->StopPlayout(), -1);
  EXPECT_EQ(log.count("Stop playout."), 0);
}

TEST(AudioDeviceModuleWrapperTest, DestructionStopsUnregistersAndTerminatesTheDevice) {
  auto fake = makeFake();
  {
    auto adm = AudioDeviceModuleWrapper::create(fake);
    fake->ClearCalls();
  }
  EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"StopRecording()", "StopPlayout()",
                                                     "RegisterAudioCallback(0)", "Terminate()"}));
}

struct MakerLog {
  std::vector<int32_t> ids;
  std::vector<int> layers;
  bool fail = false;
};
MakerLog* g_maker_log = nullptr;

::rtc::scoped_refptr<webrtc::AudioDeviceModule> fakeMaker(
    int32_t id, webrtc::AudioDeviceModule::AudioLayer layer) {
  g_maker_log->ids.push_back(id);
  g_maker_log->layers.push_back(layer);
  if (g_maker_log->fail) return nullptr;
  return makeFake();
}

TEST(AudioDeviceModuleWrapperTest, MakersCreatePlatformModulesWithTheNextId) {
  MakerLog maker_log;
  g_maker_log = &maker_log;
  setPlatformAudioDeviceMaker(&fakeMaker);

  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> slot;
  auto first = createDefaultAudioDeviceModule(&slot);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(first->inner(), slot.get());
  // A filled slot is wrapped as it is.
  auto second = createDefaultAudioDeviceModule(&slot);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->inner(), slot.get());
  ASSERT_EQ(maker_log.ids.size(), 1u);

  maker_log.fail = true;
  EXPECT_EQ(createAudioDeviceModuleForLayer(webrtc::AudioDeviceModule::kDummyAudio), nullptr);
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> empty;
  EXPECT_EQ(createDefaultAudioDeviceModule(&empty), nullptr);
  EXPECT_EQ(empty, nullptr);
  maker_log.fail = false;
  auto third = createAudioDeviceModuleForLayer(webrtc::AudioDeviceModule::kDummyAudio);
  ASSERT_NE(third, nullptr);
  ASSERT_EQ(maker_log.ids.size(), 4u);
  // Ids advance by one per creation, failed ones included.
  for (size_t i = 1; i < maker_log.ids.size(); ++i) {
    EXPECT_EQ(maker_log.ids[i], maker_log.ids[0] + static_cast<int32_t>(i));
  }
  EXPECT_EQ(maker_log.layers, (std::vector<int>{0, 10, 0, 10}));
  EXPECT_EQ(createDevicelessAudioDeviceModule()->inner(), nullptr);
  setPlatformAudioDeviceMaker(nullptr);
  g_maker_log = nullptr;
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
