#include "media_engine2/webrtc/audio/audio_state_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/thread.h"

namespace webrtc {
namespace {

// Answers every call with 0 or false.
class SilentAdm : public AudioDeviceModule {
 public:
  int32_t ActiveAudioLayer(AudioLayer*) const override { return 0; }
  int32_t RegisterAudioCallback(AudioTransport*) override { return 0; }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  bool Initialized() const override { return false; }
  int16_t PlayoutDevices() override { return 0; }
  int16_t RecordingDevices() override { return 0; }
  int32_t PlayoutDeviceName(uint16_t, char*, char*) override { return 0; }
  int32_t RecordingDeviceName(uint16_t, char*, char*) override { return 0; }
  int32_t SetPlayoutDevice(uint16_t) override { return 0; }
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return 0; }
  int32_t SetRecordingDevice(uint16_t) override { return 0; }
  int32_t SetRecordingDevice(WindowsDeviceType) override { return 0; }
  int32_t PlayoutIsAvailable(bool*) override { return 0; }
  int32_t InitPlayout() override { return 0; }
  bool PlayoutIsInitialized() const override { return false; }
  int32_t RecordingIsAvailable(bool*) override { return 0; }
  int32_t InitRecording() override { return 0; }
  bool RecordingIsInitialized() const override { return false; }
  int32_t StartPlayout() override { return 0; }
  int32_t StopPlayout() override { return 0; }
  bool Playing() const override { return false; }
  int32_t StartRecording() override { return 0; }
  int32_t StopRecording() override { return 0; }
  bool Recording() const override { return false; }
  int32_t InitSpeaker() override { return 0; }
  bool SpeakerIsInitialized() const override { return false; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return false; }
  int32_t SpeakerVolumeIsAvailable(bool*) override { return 0; }
  int32_t SetSpeakerVolume(uint32_t) override { return 0; }
  int32_t SpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MaxSpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MinSpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MicrophoneVolumeIsAvailable(bool*) override { return 0; }
  int32_t SetMicrophoneVolume(uint32_t) override { return 0; }
  int32_t MicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t MaxMicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t MinMicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t SpeakerMuteIsAvailable(bool*) override { return 0; }
  int32_t SetSpeakerMute(bool) override { return 0; }
  int32_t SpeakerMute(bool*) const override { return 0; }
  int32_t MicrophoneMuteIsAvailable(bool*) override { return 0; }
  int32_t SetMicrophoneMute(bool) override { return 0; }
  int32_t MicrophoneMute(bool*) const override { return 0; }
  int32_t StereoPlayoutIsAvailable(bool*) const override { return 0; }
  int32_t SetStereoPlayout(bool) override { return 0; }
  int32_t StereoPlayout(bool*) const override { return 0; }
  int32_t StereoRecordingIsAvailable(bool*) const override { return 0; }
  int32_t SetStereoRecording(bool) override { return 0; }
  int32_t StereoRecording(bool*) const override { return 0; }
  int32_t PlayoutDelay(uint16_t*) const override { return 0; }
  bool BuiltInAECIsAvailable() const override { return false; }
  bool BuiltInAGCIsAvailable() const override { return false; }
  bool BuiltInNSIsAvailable() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return 0; }
  int32_t EnableBuiltInAGC(bool) override { return 0; }
  int32_t EnableBuiltInNS(bool) override { return 0; }
  int32_t EnableAudioChatMode(bool) override { return 0; }
  bool AudioChatModeIsEnabled() const override { return false; }
  int32_t SetRecordParameters(const AudioDeviceParameters&) override { return 0; }
  int32_t SetPlayoutParameters(const AudioDeviceParameters&) override { return 0; }
  int32_t EnableEarMonitor(bool) override { return 0; }
  int32_t SetEarMonitorVolume(float) override { return 0; }
  int32_t GetEarMonitorVolume(float*) override { return 0; }
  int32_t GetPlayoutAudioParameters(AudioParameters*) const override { return 0; }
  int32_t GetRecordAudioParameters(AudioParameters*) const override { return 0; }
  FineAudioBufferStats GetFineAudioBufferStats() const override { return {}; }

 protected:
  ~SilentAdm() override = default;
};

// Keeps the playout and recording state and logs the calls that change it.
class FakeAdm : public SilentAdm {
 public:
  int32_t InitPlayout() override {
    calls.push_back("InitPlayout");
    playout_initialized = init_result == 0;
    return init_result;
  }
  bool PlayoutIsInitialized() const override { return playout_initialized; }
  int32_t StartPlayout() override {
    calls.push_back("StartPlayout");
    playing = true;
    return 0;
  }
  int32_t StopPlayout() override {
    calls.push_back("StopPlayout");
    playing = false;
    return 0;
  }
  bool Playing() const override { return playing; }
  int32_t InitRecording() override {
    calls.push_back("InitRecording");
    recording_initialized = init_result == 0;
    return init_result;
  }
  bool RecordingIsInitialized() const override { return recording_initialized; }
  int32_t StartRecording() override {
    calls.push_back("StartRecording");
    recording = true;
    return 0;
  }
  int32_t StopRecording() override {
    calls.push_back("StopRecording");
    recording = false;
    return 0;
  }
  bool Recording() const override { return recording; }

  std::vector<std::string> calls;
  int init_result = 0;
  bool playout_initialized = false;
  bool playing = false;
  bool recording_initialized = false;
  bool recording = false;

 protected:
  ~FakeAdm() override = default;
};

class RecordingSender : public AudioSender {
 public:
  void SendAudioData(std::unique_ptr<AudioFrame> frame) override {
    frames.push_back(std::move(frame));
  }
  std::vector<std::unique_ptr<AudioFrame>> frames;
};

class ConstantSource : public AudioMixer::Source {
 public:
  explicit ConstantSource(int16_t level) : level_(level) {}
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) override {
    const size_t n = static_cast<size_t>(sample_rate_hz / 100);
    std::vector<int16_t> samples(n, level_);
    frame->Fill(0, samples.data(), n, sample_rate_hz, AudioFrame::kNormalSpeech,
                AudioFrame::kVadActive, 1);
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return 1; }
  int PreferredSampleRate() const override { return 48000; }

 private:
  int16_t level_;
};

class AudioStateTest : public ::testing::Test {
 protected:
  AudioStateTest() : thread_(rtc::Thread::Create()) {
    previous_ = rtc::ThreadManager::Instance()->CurrentThread();
    rtc::ThreadManager::Instance()->SetCurrentThread(thread_.get());
    adm_ = new rtc::RefCountedObject<FakeAdm>();
    AudioState::Config config;
    config.audio_mixer = AudioMixerImpl::Create();
    config.audio_device_module = adm_;
    state_ = new rtc::RefCountedObject<internal::AudioState>(config);
  }
  ~AudioStateTest() override {
    state_ = nullptr;
    rtc::ThreadManager::Instance()->SetCurrentThread(previous_);
  }

  // Plays 10 ms at 48 kHz mono; answers the last sample.
  int16_t Play() {
    std::vector<int16_t> out(480, 1);
    size_t written = 0;
    int64_t elapsed = 0, ntp = 0;
    EXPECT_EQ(0, state_->audio_transport()->NeedMorePlayData(480, 2, 1, 48000, out.data(), written,
                                                             &elapsed, &ntp));
    return out[479];
  }

  rtc::ScopedFakeClock clock_;
  std::unique_ptr<rtc::Thread> thread_;
  rtc::Thread* previous_ = nullptr;
  rtc::scoped_refptr<FakeAdm> adm_;
  rtc::scoped_refptr<internal::AudioState> state_;
};

TEST_F(AudioStateTest, StreamsNeverTouchTheDevice) {
  RecordingSender sender;
  ConstantSource source(100);
  state_->AddSendingStream(&sender, 16000, 1);
  state_->AddReceivingStream(&source);
  state_->RemoveReceivingStream(&source);
  state_->RemoveSendingStream(&sender);
  EXPECT_TRUE(adm_->calls.empty());
}

TEST_F(AudioStateTest, PlayoutAndRecordingSwitchTheDevice) {
  state_->SetPlayout(true);
  state_->SetPlayout(true);  // already playing: nothing
  state_->SetRecording(true);
  state_->SetRecording(true);  // already recording: nothing
  EXPECT_EQ(
      (std::vector<std::string>{"InitPlayout", "StartPlayout", "InitRecording", "StartRecording"}),
      adm_->calls);
  EXPECT_FALSE(state_->has_null_audio_poller());

  adm_->calls.clear();
  state_->SetPlayout(false);
  EXPECT_TRUE(state_->has_null_audio_poller());
  state_->SetPlayout(false);  // replaces the poller
  EXPECT_TRUE(state_->has_null_audio_poller());
  state_->SetRecording(false);
  state_->SetPlayout(true);  // initialised, not playing: start again
  EXPECT_FALSE(state_->has_null_audio_poller());
  EXPECT_EQ(
      (std::vector<std::string>{"StopPlayout", "StopPlayout", "StopRecording", "StartPlayout"}),
      adm_->calls);

  // A device that fails to initialise is not started.
  auto failing = new rtc::RefCountedObject<FakeAdm>();
  failing->init_result = -1;
  AudioState::Config config;
  config.audio_mixer = AudioMixerImpl::Create();
  config.audio_device_module = failing;
  auto state = AudioState::Create(config);
  state->SetPlayout(true);
  state->SetRecording(true);
  EXPECT_EQ((std::vector<std::string>{"InitPlayout", "InitRecording"}), failing->calls);
}

TEST_F(AudioStateTest, CaptureReachesEverySendingStreamAtTheHighestFormat) {
  RecordingSender a, b;
  state_->AddSendingStream(&a, 16000, 1);
  state_->AddSendingStream(&b, 32000, 2);
  AudioTransport* transport = state_->audio_transport();
  EXPECT_EQ(32000, transport->SendSampleRate());
  EXPECT_EQ(2, transport->SendChannelCount());
  std::vector<int16_t> capture(960, 1200);
  uint32_t level = 0;
  ASSERT_EQ(0, transport->RecordedDataIsAvailable(capture.data(), 480, 4, 2, 48000, 0, 0, 0, false,
                                                  level));
  ASSERT_EQ(1u, a.frames.size());
  ASSERT_EQ(1u, b.frames.size());
  EXPECT_EQ(32000, a.frames[0]->sample_rate_hz_);
  EXPECT_EQ(2u, b.frames[0]->num_channels_);
  EXPECT_NEAR(0.01, state_->GetAudioInputStats().total_duration, 1e-9);

  // Re-adding overwrites the stream's format; removing the last brings the
  // defaults back.
  state_->AddSendingStream(&b, 8000, 1);
  EXPECT_EQ(16000, transport->SendSampleRate());
  EXPECT_EQ(1, transport->SendChannelCount());
  state_->RemoveSendingStream(&a);
  state_->RemoveSendingStream(&b);
  EXPECT_EQ(8000, transport->SendSampleRate());
  ASSERT_EQ(0, transport->RecordedDataIsAvailable(capture.data(), 480, 4, 2, 48000, 0, 0, 0, false,
                                                  level));
  EXPECT_EQ(1u, a.frames.size());
}

TEST_F(AudioStateTest, PlayoutMixesTheReceivingStreams) {
  ConstantSource one(1000), two(250);
  EXPECT_EQ(0, Play());
  state_->AddReceivingStream(&one);
  state_->AddReceivingStream(&two);
  Play();  // both fade in
  EXPECT_EQ(1250, Play());
  state_->RemoveReceivingStream(&one);
  EXPECT_EQ(250, Play());
}

}  // namespace
}  // namespace webrtc
