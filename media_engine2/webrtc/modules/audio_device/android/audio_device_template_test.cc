// The Android audio device over the Java stand-ins: the audio manager, the
// recording and playout drivers and the template that composes them.

#include "media_engine2/webrtc/modules/audio_device/android/audio_device_template.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_jni_test_support.h"
#include "testing/audio_device/loopback_audio_transport.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::LoopbackAudioTransport;
using qovix::testing::RtcLogLines;
using test::AudioDeviceJniTest;

class AudioManagerTest : public AudioDeviceJniTest {};

TEST_F(AudioManagerTest, ReportsWhatJavaCachedFromItsConstructor) {
  manager_.SetInt("sampleRate", 16000);
  manager_.SetInt("outputChannels", 2);
  manager_.SetInt("inputChannels", 1);
  manager_.SetBool("hardwareAec", true);
  manager_.SetInt("outputBufferSize", 640);
  AudioManager manager;
  EXPECT_EQ(manager.GetPlayoutAudioParameters().sample_rate, 16000);
  EXPECT_EQ(manager.GetPlayoutAudioParameters().frames_per_buffer, 640);
  EXPECT_EQ(manager.GetPlayoutAudioParameters().frames_per_10ms_buffer, 160);
  EXPECT_TRUE(manager.StereoPlayoutSupported());
  EXPECT_FALSE(manager.StereoRecordSupported());
  EXPECT_TRUE(manager.HardwareAecSupported());
  EXPECT_FALSE(manager.HardwareNsSupported());
  manager.SetActiveAudioLayer(5);
  EXPECT_EQ(manager.DelayEstimateInMilliseconds(), 150);
  manager.SetActiveAudioLayer(0);
  EXPECT_EQ(manager.DelayEstimateInMilliseconds(), 50);
  EXPECT_EQ(manager.EnableChatMode(true), 0);
  EXPECT_TRUE(manager.ChatModeEnabled());
  ASSERT_TRUE(manager.Init());
  EXPECT_TRUE(manager.Close());
  EXPECT_EQ(manager_.GetInt("initCalls"), 1);
  EXPECT_EQ(manager_.GetInt("disposeCalls"), 1);
}

TEST_F(AudioManagerTest, RefusedInitIsNotDisposed) {
  RtcLogLines log;
  manager_.SetBool("initResult", false);
  AudioManager manager;
  EXPECT_FALSE(manager.Init());
  EXPECT_TRUE(log.contains("Init() failed", rtc::LS_ERROR));
  EXPECT_TRUE(manager.Close());
  EXPECT_EQ(manager_.GetInt("disposeCalls"), 0);
}

TEST_F(AudioManagerTest, UnusableParametersFailInitWithoutAskingJava) {
  struct Case {
    int rate;
    int output_channels;
    int input_channels;
  };
  for (const Case& c : {Case{0, 1, 1}, Case{96000, 1, 1}, Case{48000, 3, 1}, Case{48000, 1, 0}}) {
    SCOPED_TRACE(c.rate);
    manager_.SetInt("sampleRate", c.rate);
    manager_.SetInt("outputChannels", c.output_channels);
    manager_.SetInt("inputChannels", c.input_channels);
    AudioManager manager;
    EXPECT_FALSE(manager.Init());
    EXPECT_EQ(manager_.GetInt("initCalls"), 0);
  }
}

class AndroidDeviceTest : public AudioDeviceJniTest {
 protected:
  void Create() {
    manager_object_ = std::make_shared<AudioManager>();
    device_ = std::make_unique<AudioDeviceTemplate>(AudioDeviceModule::kAndroidJavaAudio,
                                                    manager_object_);
    buffer_ = std::make_shared<AudioDeviceBuffer>();
    buffer_->RegisterAudioCallback(&transport_);
    device_->AttachAudioBuffer(buffer_);
  }
  void TearDown() override {
    device_.reset();
    manager_object_.reset();
    AudioDeviceJniTest::TearDown();
  }

  LoopbackAudioTransport transport_;
  std::shared_ptr<AudioManager> manager_object_;
  std::unique_ptr<AudioDeviceTemplate> device_;
  std::shared_ptr<AudioDeviceBuffer> buffer_;
};

TEST_F(AndroidDeviceTest, InitStatusAndTerminate) {
  manager_.SetBool("initResult", false);
  Create();
  EXPECT_EQ(device_->Terminate(), 0);  // never initialised
  EXPECT_EQ(device_->Init(), kInitAudioManagerFailed);
  EXPECT_FALSE(device_->Initialized());
  manager_.SetBool("initResult", true);
  EXPECT_EQ(device_->Init(), kInitOk);
  EXPECT_TRUE(device_->Initialized());
  EXPECT_EQ(device_->Terminate(), 0);
  EXPECT_FALSE(device_->Initialized());
  EXPECT_EQ(manager_.GetInt("disposeCalls"), 1);
}

TEST_F(AndroidDeviceTest, StereoSwitchesFollowTheReportedChannels) {
  Create();  // mono both ways
  EXPECT_EQ(device_->SetStereoPlayout(true), -1);
  EXPECT_EQ(device_->SetStereoPlayout(false), 0);
  bool available = true;
  EXPECT_EQ(device_->StereoRecordingIsAvailable(available), 0);
  EXPECT_FALSE(available);
  uint16_t delay = 0;
  EXPECT_EQ(device_->PlayoutDelay(delay), 0);
  EXPECT_EQ(delay, 75);
  EXPECT_EQ(buffer_->PlayoutSampleRate(), 48000);
  EXPECT_EQ(buffer_->RecordingChannels(), 1);
}

TEST_F(AndroidDeviceTest, BuiltInEffectsReachJavaOnlyWhenAvailable) {
  RtcLogLines log;
  manager_.SetBool("hardwareNs", true);
  Create();
  EXPECT_EQ(device_->EnableBuiltInAEC(true), -1);
  EXPECT_TRUE(log.contains("HW AEC is not available", rtc::LS_ERROR));
  EXPECT_EQ(record_.GetInt("aecRequests"), 0);
  EXPECT_EQ(device_->EnableBuiltInNS(true), 0);  // the stand-in answers its argument
  EXPECT_EQ(device_->EnableBuiltInNS(false), -1);
  EXPECT_EQ(record_.GetInt("nsRequests"), 2);
  EXPECT_EQ(device_->EnableBuiltInAGC(true), -1);
  EXPECT_TRUE(log.contains("HW AGC is not available", rtc::LS_ERROR));
  EXPECT_EQ(device_->SetMicrophoneVolume(3), -1);
  EXPECT_TRUE(log.contains("Should never be called", rtc::LS_ERROR));
}

TEST_F(AndroidDeviceTest, DriversUseTheOverrides) {
  Create();
  AudioDeviceParameters record;
  record.sample_rate = 16000;
  record.channels = 1;
  EXPECT_EQ(device_->SetRecordParameters(record), 0);
  EXPECT_EQ(device_->InitRecording(), 0);
  EXPECT_EQ(record_.GetInt("lastInitRate"), 16000);
  EXPECT_EQ(record_.GetInt("lastInitChannels"), 1);
  EXPECT_EQ(buffer_->RecordingSampleRate(), 16000);

  AudioDeviceParameters playout;
  playout.channels = 2;
  playout.SetBufferSizeFactor(1.5f);
  EXPECT_EQ(device_->SetPlayoutParameters(playout), 0);
  EXPECT_EQ(device_->InitPlayout(), 0);
  EXPECT_EQ(track_.GetInt("lastInitChannels"), 2);
  EXPECT_EQ(track_.GetFloat("lastInitFactor"), 1.5f);
  EXPECT_EQ(buffer_->PlayoutChannels(), 2);

  // The parameters stay the device's own.
  AudioParameters params;
  EXPECT_EQ(device_->GetPlayoutAudioParameters(params), 0);
  EXPECT_EQ(params.channels, 1);
  EXPECT_EQ(params.frames_per_buffer, 480);
  EXPECT_EQ(device_->GetRecordAudioParameters(params), 0);
  EXPECT_EQ(params.sample_rate, 48000);

  // Only the audio source: rate and channels stay; the Java answer is returned.
  AudioDeviceParameters source;
  source.SetAudioSource(7);
  EXPECT_EQ(device_->SetRecordParameters(source), 0);
  source.SetAudioSource(3);
  EXPECT_EQ(device_->SetRecordParameters(source), -1);
  EXPECT_EQ(record_.GetInt("lastAudioSource"), 3);
  EXPECT_EQ(device_->InitRecording(), 0);
  EXPECT_EQ(record_.GetInt("lastInitRate"), 16000);
}

TEST_F(AndroidDeviceTest, StartsAndStopsFollowTheInitialisedState) {
  Create();
  // Not initialised: no Java call.
  EXPECT_EQ(device_->StartRecording(), 0);
  EXPECT_FALSE(device_->Recording());
  EXPECT_EQ(device_->StopPlayout(), 0);
  EXPECT_EQ(device_->InitPlayout(), 0);
  // Initialised but not playing: stop keeps it initialised.
  EXPECT_EQ(device_->StopPlayout(), 0);
  EXPECT_TRUE(device_->PlayoutIsInitialized());
  EXPECT_EQ(device_->InitRecording(), 0);
  EXPECT_EQ(device_->StopRecording(), 0);
  EXPECT_FALSE(device_->RecordingIsInitialized());
  // A refused start changes nothing.
  track_.SetBool("startResult", false);
  EXPECT_EQ(device_->StartPlayout(), -1);
  EXPECT_FALSE(device_->Playing());
}

TEST_F(AndroidDeviceTest, SpeakerVolumeGoesThroughJava) {
  Create();
  EXPECT_EQ(device_->SetSpeakerVolume(9), 0);
  uint32_t volume = 0, max_volume = 0, min_volume = 1;
  EXPECT_EQ(device_->SpeakerVolume(volume), 0);
  EXPECT_EQ(volume, 9u);
  EXPECT_EQ(device_->MaxSpeakerVolume(max_volume), 0);
  EXPECT_EQ(max_volume, 15u);
  EXPECT_EQ(device_->MinSpeakerVolume(min_volume), 0);
  EXPECT_EQ(min_volume, 0u);
  track_.SetBool("setVolumeResult", false);
  EXPECT_EQ(device_->SetSpeakerVolume(3), -1);
}

// The Java side breaking its contract gives errors, never a process stop.
TEST_F(AndroidDeviceTest, MisbehavingJavaSideIsRefused) {
  RtcLogLines log;
  Create();
  record_.SetInt("framesOverride", 100);  // not 10 ms
  EXPECT_EQ(device_->InitRecording(), -1);
  record_.SetInt("framesOverride", -1);
  record_.SetInt("capacityOverride", 10);  // not the buffer's size
  EXPECT_EQ(device_->InitRecording(), -1);
  EXPECT_TRUE(log.contains("InitRecording failed", rtc::LS_ERROR));
  EXPECT_FALSE(device_->RecordingIsInitialized());
  // A refused recording buffer is forgotten: a callback skips the block.
  record_.CallOnLastInstance("deliverOnceForTesting", "()V");
  EXPECT_EQ(transport_.recordCalls(), 0);

  record_.SetInt("capacityOverride", -1);
  record_.SetBool("throwOnStart", true);
  ASSERT_EQ(device_->InitRecording(), 0);
  EXPECT_EQ(device_->StartRecording(), -1);
  EXPECT_TRUE(log.contains("Java exception in startRecording", rtc::LS_ERROR));
  EXPECT_FALSE(device_->Recording());

  // An empty playout buffer: callbacks leave it alone.
  track_.SetInt("capacityOverride", 0);
  ASSERT_EQ(device_->InitPlayout(), 0);
  track_.CallOnLastInstance("pullOnceForTesting", "()[B");
  EXPECT_EQ(transport_.playCalls(), 0);

  // Ear monitor attached twice, or detached when not attached.
  EXPECT_EQ(device_->EnableEarMonitor(false), -1);
  EXPECT_EQ(device_->EnableEarMonitor(true), 0);
  EXPECT_EQ(device_->EnableEarMonitor(true), -1);
  EXPECT_TRUE(log.contains("!fine_audio_buffer_ex_", rtc::LS_ERROR));
  EXPECT_EQ(device_->EnableEarMonitor(false), 0);
}

TEST_F(AndroidDeviceTest, CallbacksBeforeTheBufferIsAttachedAreDropped) {
  RtcLogLines log;
  manager_object_ = std::make_shared<AudioManager>();
  device_ =
      std::make_unique<AudioDeviceTemplate>(AudioDeviceModule::kAndroidJavaAudio, manager_object_);
  ASSERT_EQ(device_->InitRecording(), 0);
  record_.CallOnLastInstance("deliverOnceForTesting", "()V");
  ASSERT_EQ(device_->InitPlayout(), 0);
  track_.CallOnLastInstance("pullOnceForTesting", "()[B");
  EXPECT_EQ(log.count("AttachAudioBuffer has not been called", rtc::LS_ERROR), 2);
}

TEST_F(AndroidDeviceTest, PlayoutFramesPerBufferComeFromTheCapacity) {
  // A 1920-byte buffer with two channels over mono parameters: 480 frames.
  track_.SetInt("bufferFrames", 480);
  Create();
  AudioDeviceParameters playout;
  playout.channels = 2;
  device_->SetPlayoutParameters(playout);
  ASSERT_EQ(device_->InitPlayout(), 0);
  transport_.queue(std::vector<int16_t>(960, 5));
  track_.CallOnLastInstance("pullOnceForTesting", "()[B");
  EXPECT_EQ(transport_.lastPlay().frames, 480u);
  EXPECT_EQ(transport_.lastPlay().channels, 2u);
}

}  // namespace
}  // namespace webrtc
