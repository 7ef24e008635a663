// The audio device module end to end: the facade over the worker wrapper,
// the Android device and the Java stand-ins, on a runtime worker.

#include "media_engine2/webrtc/modules/audio_device/audio_device_impl.h"

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_jni_test_support.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "testing/audio/audio_peers.h"
#include "testing/audio_device/loopback_audio_transport.h"
#include "testing/audio_device/worker_task_runner.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_workers.h"

namespace webrtc {
namespace {

using qovix::testing::LoopbackAudioTransport;
using qovix::testing::RtcLogLines;

class AudioDeviceModuleTest : public test::AudioDeviceJniTest {
 protected:
  void SetUp() override {
    test::AudioDeviceJniTest::SetUp();
    metrics::Enable();
    metrics::Reset();
    worker_ = qovix::testing::makeTestWorker("AudioDeviceWorker");
    std::shared_ptr<qovix::commons::BaseWorker> worker = worker_;
    SetAudioDeviceTaskRunnerFactory(
        [worker] { return std::make_shared<qovix::testing::WorkerTaskRunner>(worker); });
  }
  void TearDown() override {
    adm_ = nullptr;
    SetAudioDeviceTaskRunnerFactory(nullptr);
    worker_->stop();
    test::AudioDeviceJniTest::TearDown();
  }
  // Waits until every task posted to the device worker so far has run.
  void SyncWorker() {
    worker_->syncCall(qovix::commons::Location(__FILE__, __LINE__), [] { return 0; });
  }

  std::shared_ptr<qovix::commons::BaseWorker> worker_;
  rtc::scoped_refptr<AudioDeviceModule> adm_;
};

TEST_F(AudioDeviceModuleTest, LayersChooseTheDevice) {
  RtcLogLines log;
  EXPECT_EQ(AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kWindowsCoreAudio), nullptr);
  EXPECT_EQ(log.count("CreateWindowsCoreAudioAudioDeviceModule", rtc::LS_ERROR), 1);

  adm_ = AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm_, nullptr);
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kDummyAudio;
  EXPECT_EQ(adm_->ActiveAudioLayer(&layer), 0);
  EXPECT_EQ(layer, AudioDeviceModule::kAndroidJavaAudio);

  // Layer 10: an Android device is built and removed again on the worker.
  int before = log.count("~AudioDeviceTemplate");
  adm_ = AudioDeviceModuleImpl::Create(1, AudioDeviceModule::kDummyAudio);
  ASSERT_NE(adm_, nullptr);
  EXPECT_EQ(log.count("~AudioDeviceTemplate"), before + 2);
  EXPECT_TRUE(log.contains("Dummy Audio APIs will be utilized."));
  EXPECT_EQ(adm_->Init(), 0);
  EXPECT_TRUE(adm_->Initialized());
  EXPECT_EQ(adm_->InitPlayout(), -1);
  EXPECT_EQ(metrics::Samples("WebRTC.Audio.InitPlayoutSuccess"), (std::map<int, int>{{0, 1}}));
  EXPECT_EQ(adm_->StartPlayout(), -1);
  FineAudioBufferStats stats = adm_->GetFineAudioBufferStats();
  EXPECT_EQ(stats.playout_sample_rate, 0);
  EXPECT_EQ(stats.dropped_samples, 0u);
}

TEST_F(AudioDeviceModuleTest, NoWorkerGivesNoModule) {
  SetAudioDeviceTaskRunnerFactory(nullptr);
  RtcLogLines log;
  EXPECT_EQ(AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kPlatformDefaultAudio), nullptr);
  EXPECT_TRUE(
      log.contains("Failed to create the platform specific ADM implementation.", rtc::LS_ERROR));
}

TEST_F(AudioDeviceModuleTest, InitTwiceAndCallsBeforeInit) {
  adm_ = AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm_, nullptr);
  EXPECT_EQ(adm_->Terminate(), 0);
  EXPECT_EQ(adm_->InitPlayout(), -1);
  EXPECT_FALSE(adm_->Playing());
  EXPECT_EQ(adm_->PlayoutDevices(), -1);
  AudioParameters params;
  EXPECT_EQ(adm_->GetPlayoutAudioParameters(&params), 0);  // no initialisation check
  EXPECT_EQ(params.sample_rate, 48000);
  EXPECT_EQ(adm_->Init(), 0);
  EXPECT_EQ(adm_->Init(), 0);
  EXPECT_EQ(metrics::Samples("WebRTC.Audio.InitializationResult"), (std::map<int, int>{{0, 1}}));
  EXPECT_EQ(manager_.GetInt("initCalls"), 1);
  char name[AudioDeviceModule::kAdmMaxDeviceNameSize];
  EXPECT_EQ(adm_->PlayoutDeviceName(0, nullptr, nullptr), -1);
  EXPECT_EQ(adm_->PlayoutDeviceName(0, name, nullptr), -1);  // Android has no names
  EXPECT_EQ(adm_->Terminate(), 0);
  EXPECT_FALSE(adm_->Initialized());
}

TEST_F(AudioDeviceModuleTest, FailedInitLeavesTheModuleUninitialised) {
  manager_.SetBool("initResult", false);
  adm_ = AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm_, nullptr);
  RtcLogLines log;
  EXPECT_EQ(adm_->Init(), -1);
  EXPECT_TRUE(log.contains("Audio device initialization failed.", rtc::LS_ERROR));
  EXPECT_EQ(metrics::Samples("WebRTC.Audio.InitializationResult"), (std::map<int, int>{{3, 1}}));
  manager_.SetBool("initResult", true);
  EXPECT_EQ(adm_->Init(), 0);
}

TEST_F(AudioDeviceModuleTest, StereoSwitchesAroundInit) {
  manager_.SetInt("outputChannels", 2);
  manager_.SetInt("inputChannels", 2);
  adm_ = AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm_, nullptr);
  auto* impl = static_cast<AudioDeviceModuleImpl*>(adm_.get());
  ASSERT_EQ(adm_->Init(), 0);
  EXPECT_EQ(adm_->SetStereoPlayout(true), 0);
  EXPECT_EQ(impl->audio_device_buffer()->PlayoutChannels(), 2);
  EXPECT_EQ(adm_->SetStereoPlayout(false), -1);  // the device is stereo only
  EXPECT_EQ(adm_->SetStereoRecording(true), 0);
  EXPECT_EQ(impl->audio_device_buffer()->RecordingChannels(), 2);
  RtcLogLines log;
  EXPECT_EQ(adm_->InitPlayout(), 0);
  EXPECT_EQ(adm_->SetStereoPlayout(true), -1);
  EXPECT_TRUE(
      log.contains("unable to set stereo mode while playing side is initialized", rtc::LS_ERROR));
  EXPECT_EQ(adm_->InitRecording(), 0);
  EXPECT_EQ(adm_->SetStereoRecording(true), -1);
  EXPECT_TRUE(log.contains("recording in stereo is not supported", rtc::LS_WARNING));
}

TEST_F(AudioDeviceModuleTest, StartAndStopRecordHistogramsAndTouchTheBuffer) {
  adm_ = AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm_, nullptr);
  ASSERT_EQ(adm_->Init(), 0);
  LoopbackAudioTransport transport;
  ASSERT_EQ(adm_->RegisterAudioCallback(&transport), 0);
  EXPECT_EQ(adm_->StopPlayout(), 0);  // nothing plays: still reaches the layer
  EXPECT_EQ(metrics::Samples("WebRTC.Audio.StopPlayoutSuccess"), (std::map<int, int>{{1, 1}}));
  ASSERT_EQ(adm_->InitPlayout(), 0);
  ASSERT_EQ(adm_->StartPlayout(), 0);
  EXPECT_TRUE(adm_->Playing());
  EXPECT_EQ(adm_->StartPlayout(), 0);  // already playing: nothing recorded
  EXPECT_EQ(metrics::Samples("WebRTC.Audio.StartPlayoutSuccess"), (std::map<int, int>{{1, 1}}));
  // The buffer plays: the transport cannot change now.
  EXPECT_EQ(adm_->RegisterAudioCallback(nullptr), -1);
  EXPECT_EQ(adm_->StopPlayout(), 0);
  EXPECT_FALSE(adm_->Playing());
  EXPECT_EQ(adm_->RegisterAudioCallback(nullptr), 0);
  SyncWorker();
}

// Recording at 16 kHz mono heard in 48 kHz stereo playout through the ear
// monitor, while the engine still gets the recording.
TEST_F(AudioDeviceModuleTest, EarMonitorMixesTheRecordingIntoPlayout) {
  qovix::testing::ScopedTempDir dir;
  const std::string input = dir.file("in.wav");
  const std::string output = dir.file("out.wav");
  ASSERT_TRUE(qovix::testing::runAudioPeer({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16",
                                            input, "synth", "1", "sine", "500", "gain", "-8"}));
  manager_.SetInt("outputChannels", 2);
  record_.SetString("inputWavPath", input);
  track_.SetString("outputWavPath", output);
  adm_ = AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm_, nullptr);
  LoopbackAudioTransport transport;
  transport.setLoop(false);  // the engine plays silence
  ASSERT_EQ(adm_->RegisterAudioCallback(&transport), 0);
  ASSERT_EQ(adm_->Init(), 0);
  AudioDeviceParameters record;
  record.sample_rate = 16000;
  record.channels = 1;
  ASSERT_EQ(adm_->SetRecordParameters(record), 0);
  ASSERT_EQ(adm_->InitPlayout(), 0);
  ASSERT_EQ(adm_->InitRecording(), 0);
  ASSERT_EQ(adm_->EnableEarMonitor(true), 0);
  float volume = 0;
  ASSERT_EQ(adm_->GetEarMonitorVolume(&volume), 0);
  EXPECT_EQ(volume, 1.0f);
  ASSERT_EQ(adm_->StartPlayout(), 0);
  ASSERT_EQ(adm_->StartRecording(), 0);
  ASSERT_TRUE(track_.WaitForEnd(20000));
  FineAudioBufferStats stats = adm_->GetFineAudioBufferStats();
  EXPECT_EQ(stats.record_sample_rate, 16000);
  EXPECT_EQ(stats.playout_sample_rate, 48000);
  EXPECT_EQ(stats.playout_channels, 2);
  EXPECT_EQ(stats.last_playout_request_size, 960);
  EXPECT_EQ(stats.dropped_samples, 0u);
  EXPECT_LE(stats.monitor_latency_ms, 100);
  EXPECT_EQ(adm_->EnableEarMonitor(false), 0);
  EXPECT_EQ(adm_->StopRecording(), 0);
  EXPECT_EQ(adm_->StopPlayout(), 0);
  SyncWorker();
  EXPECT_EQ(transport.recorded().size(), 16000u);

  std::vector<int16_t> out;
  ASSERT_TRUE(qovix::testing::runAudioPeer(
      {"sox", output, "-t", "raw", dir.file("left.raw"), "remix", "1"}));
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("left.raw"), &out));
  ASSERT_EQ(out.size(), 48000u);
  double amplitude = 0;
  EXPECT_GE(qovix::testing::toneSnrDb(out.data() + 4800, 38400, 500, 48000, &amplitude), 30.0);
  EXPECT_GT(amplitude, 10000);
}

struct LoopCase {
  int rate;
  int channels;
  // Set: the manager reports 48 kHz mono and the module overrides it.
  bool overrides;
};
// gtest would print the bytes, padding and all: the listing's names would
// change from one listing to the next.
void PrintTo(const LoopCase& c, std::ostream* out) {
  *out << c.rate << " Hz, " << c.channels << " ch" << (c.overrides ? ", overridden" : "");
}

class AudioLoopbackTest : public AudioDeviceModuleTest,
                          public ::testing::WithParamInterface<LoopCase> {};

// Recorder WAV -> device buffer -> loopback transport -> playout -> output
// WAV: the output is the input, sample for sample.
TEST_P(AudioLoopbackTest, OutputEqualsInput) {
  const LoopCase c = GetParam();
  qovix::testing::ScopedTempDir dir;
  const std::string input = dir.file("in.wav");
  const std::string output = dir.file("out.wav");
  ASSERT_TRUE(qovix::testing::runAudioPeer(
      {"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels), "-b", "16",
       "-e", "signed-integer", input, "synth", "0.5", "sine", "440", "whitenoise", "gain", "-6"}));
  if (!c.overrides) {
    manager_.SetInt("sampleRate", c.rate);
    manager_.SetInt("outputChannels", c.channels);
    manager_.SetInt("inputChannels", c.channels);
  }
  record_.SetString("inputWavPath", input);
  track_.SetString("outputWavPath", output);

  adm_ = AudioDeviceModuleImpl::Create(0, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm_, nullptr);
  LoopbackAudioTransport transport;
  ASSERT_EQ(adm_->RegisterAudioCallback(&transport), 0);
  ASSERT_EQ(adm_->Init(), 0);
  if (c.overrides) {
    AudioDeviceParameters params;
    params.sample_rate = c.rate;
    params.channels = c.channels;
    ASSERT_EQ(adm_->SetRecordParameters(params), 0);
    ASSERT_EQ(adm_->SetPlayoutParameters(params), 0);
  }
  ASSERT_EQ(adm_->InitPlayout(), 0);
  ASSERT_EQ(adm_->InitRecording(), 0);
  ASSERT_EQ(adm_->StartPlayout(), 0);
  ASSERT_EQ(adm_->StartRecording(), 0);
  ASSERT_TRUE(track_.WaitForEnd(20000));
  EXPECT_EQ(adm_->StopRecording(), 0);
  EXPECT_EQ(adm_->StopPlayout(), 0);
  EXPECT_EQ(adm_->Terminate(), 0);
  SyncWorker();

  qovix::testing::PeerProcess soxi;
  ASSERT_TRUE(soxi.start({"soxi", "-r", output}));
  ASSERT_EQ(soxi.wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(std::stoi(soxi.output()), c.rate);
  std::vector<int16_t> in, out;
  std::vector<std::string> to_raw = {"sox", input, "-t", "raw", dir.file("in.raw")};
  ASSERT_TRUE(qovix::testing::runAudioPeer(to_raw));
  to_raw = {"sox", output, "-t", "raw", dir.file("out.raw")};
  ASSERT_TRUE(qovix::testing::runAudioPeer(to_raw));
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("in.raw"), &in));
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("out.raw"), &out));
  ASSERT_EQ(out.size(), in.size());  // 0.5 s is a whole number of 10 ms buffers
  EXPECT_TRUE(out == in);
  EXPECT_EQ(transport.lastRecord().total_delay_ms, 150u);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioLoopbackTest,
                         ::testing::Values(LoopCase{16000, 1, false}, LoopCase{48000, 2, false},
                                           LoopCase{16000, 1, true}, LoopCase{48000, 2, true}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                           return std::to_string(info.param.rate) + "Hz" +
                                  std::to_string(info.param.channels) + "ch" +
                                  (info.param.overrides ? "Override" : "");
                         });

}  // namespace
}  // namespace webrtc
