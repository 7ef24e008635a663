#include "sek_sdk/src/engine_adapter/audio_engine/apm_helpers.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_core_test_support.h"
#include "testing/media_engine_fakes/fake_audio_device_module.h"

namespace qovix {
namespace rtc {
namespace {

// A device whose one named step fails.
class StepDevice : public ::qovix::testing::FakeAudioDeviceModule {
 public:
  int32_t Init() override { return step("Init"); }
  int32_t SetPlayoutDevice(uint16_t) override { return step("SetPlayoutDevice"); }
  int32_t InitSpeaker() override { return step("InitSpeaker"); }
  int32_t SetRecordingDevice(uint16_t) override { return step("SetRecordingDevice"); }
  int32_t InitMicrophone() override { return step("InitMicrophone"); }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    *available = true;
    return step("StereoRecordingIsAvailable");
  }
  int32_t SetStereoRecording(bool enable) override {
    stereo = enable;
    return step("SetStereoRecording");
  }

  std::string fail;
  mutable std::vector<std::string> steps;
  bool stereo = false;

 private:
  int32_t step(const char* name) const {
    steps.emplace_back(name);
    return fail == name ? -1 : 0;
  }
};

TEST(ApmHelpersTest, DeviceSetUpStopsOnlyWhereTheDeviceIsUnusable) {
  const std::vector<std::string> all = {
      "Init",           "SetPlayoutDevice",           "InitSpeaker",       "SetRecordingDevice",
      "InitMicrophone", "StereoRecordingIsAvailable", "SetStereoRecording"};
  struct Case {
    const char* fail;
    bool result;
    size_t steps;  // how many of `all` ran
    const char* line;
    bool stereo;
  };
  const Case cases[] = {
      {"", true, 7, nullptr, true},
      {"Init", false, 1, nullptr, false},
      {"SetPlayoutDevice", false, 2, "Unable to set playout device", false},
      {"InitSpeaker", true, 7, "Unable to access speaker.", true},
      {"SetRecordingDevice", false, 4, "Unable to set recording device.", false},
      {"InitMicrophone", true, 7, "Unable to access microphone.", true},
      {"StereoRecordingIsAvailable", true, 7, "Failed to query stereo recording.", true},
      {"SetStereoRecording", true, 7, "Failed to set stereo recording mode.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    MediaEngineLines lines;
    ::rtc::scoped_refptr<StepDevice> device(new ::rtc::RefCountedObject<StepDevice>());
    device->fail = c.fail;
    EXPECT_EQ(initAudioDevice(device.get()), c.result);
    EXPECT_EQ(device->steps, std::vector<std::string>(all.begin(), all.begin() + c.steps));
    EXPECT_EQ(device->stereo, c.stereo);
    if (c.line == nullptr) {
      EXPECT_EQ(lines.size(), 0u);
    } else {
      EXPECT_EQ(lines.count(c.line, ::rtc::LS_ERROR), 1);
    }
  }
  EXPECT_FALSE(initAudioDevice(nullptr));
}

// The engine keeps a module that initialises but refuses device 0 (the
// default devices are used, with a warning); it drops only one that does
// not initialise.
TEST(ApmHelpersTest, TheEngineKeepsADeviceThatRefusesDeviceZero) {
  struct Case {
    const char* fail;
    bool result;
    int warnings;
  };
  const Case cases[] = {{"", true, 0},
                        {"Init", false, 0},
                        {"SetPlayoutDevice", true, 1},
                        {"SetRecordingDevice", true, 1},
                        {"InitMicrophone", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    MediaEngineLines lines;
    ::rtc::scoped_refptr<StepDevice> device(new ::rtc::RefCountedObject<StepDevice>());
    device->fail = c.fail;
    EXPECT_EQ(initEngineAudioDevice(device.get()), c.result);
    EXPECT_EQ(lines.count("Audio device 0 not available, the default devices are used.",
                          ::rtc::LS_WARNING),
              c.warnings);
  }
  EXPECT_FALSE(initEngineAudioDevice(nullptr));
}

TEST(ApmHelpersTest, SettersSwitchTheModuleAndConfirmOrReport) {
  MediaEngineLines lines;
  ::rtc::scoped_refptr<webrtc::AudioProcessing> apm(webrtc::ApmBuilder().Create());
  apm->echo_cancellation()->enable_drift_compensation(true);
  apm->gain_control()->set_analog_level_limits(10, 1000);
  initApm(apm.get());
  EXPECT_FALSE(apm->echo_cancellation()->is_drift_compensation_enabled());
  EXPECT_EQ(apm->gain_control()->analog_level_minimum(), 0);
  EXPECT_EQ(apm->gain_control()->analog_level_maximum(), 255);

  // Switched off, the desktop canceller still gets high suppression.
  apm->echo_cancellation()->set_suppression_level(0);
  setEcStatus(apm.get(), false, kEcModeDesktop);
  EXPECT_FALSE(apm->echo_cancellation()->is_enabled());
  EXPECT_EQ(apm->echo_cancellation()->suppression_level(),
            webrtc::EchoCancellation::kHighSuppression);
  EXPECT_EQ(lines.count("Echo control set to 0 with mode 0", ::rtc::LS_INFO), 1);
  // The mobile control replaces an enabled desktop canceller.
  setEcStatus(apm.get(), true, kEcModeDesktop);
  setEcStatus(apm.get(), true, kEcModeMobile);
  EXPECT_FALSE(apm->echo_cancellation()->is_enabled());
  EXPECT_TRUE(apm->echo_control_mobile()->is_enabled());
  EXPECT_EQ(lines.count("Echo control set to 1 with mode 1", ::rtc::LS_INFO), 1);
  setEcStatus(apm.get(), true, kEcModeDesktop);
  EXPECT_FALSE(apm->echo_control_mobile()->is_enabled());
  EXPECT_TRUE(apm->echo_cancellation()->is_enabled());

  setCngStatus(apm.get(), true);
  EXPECT_TRUE(apm->echo_control_mobile()->is_comfort_noise_enabled());
  EXPECT_EQ(lines.count("CNG set to 1", ::rtc::LS_INFO), 1);
  setNsStatus(apm.get(), true);
  EXPECT_TRUE(apm->noise_suppression()->is_enabled());
  EXPECT_EQ(lines.count("NS set to 1", ::rtc::LS_INFO), 1);
  setTypingDetectionStatus(apm.get(), true);
  EXPECT_TRUE(apm->voice_detection()->is_enabled());
  EXPECT_EQ(apm->voice_detection()->likelihood(), webrtc::VoiceDetection::kVeryLowLikelihood);
  EXPECT_EQ(lines.count("VAD set to 1 for typing detection.", ::rtc::LS_INFO), 1);
  apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveAnalog);
  setAgcStatus(apm.get(), true);
  EXPECT_TRUE(apm->gain_control()->is_enabled());
  EXPECT_EQ(apm->gain_control()->mode(), webrtc::GainControl::kFixedDigital);
  EXPECT_EQ(lines.count("AGC set to 1 with mode 2", ::rtc::LS_INFO), 1);

  // Each gain field is tried, whatever the one before answered.
  AgcConfig config;
  config.targetLevelDbfs = 40;
  config.compressionGainDb = 100;
  config.limiterEnabled = false;
  setAgcConfig(apm.get(), config);
  EXPECT_EQ(lines.count("Failed to set target level: 40", ::rtc::LS_ERROR), 1);
  EXPECT_EQ(lines.count("Failed to set compression gain: 100", ::rtc::LS_ERROR), 1);
  EXPECT_FALSE(apm->gain_control()->is_limiter_enabled());
  config = {7, 11, true};
  setAgcConfig(apm.get(), config);
  const AgcConfig read = getAgcConfig(apm.get());
  EXPECT_EQ(read.targetLevelDbfs, 7);
  EXPECT_EQ(read.compressionGainDb, 11);
  EXPECT_TRUE(read.limiterEnabled);
  EXPECT_EQ(lines.count("Failed", ::rtc::LS_ERROR), 2);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
