// The audio engine wrappers over the real device module and its Java
// stand-ins, set up as the engine sets up its device: recorded WAV audio reaches the engine's
// recording callback through the device module wrapper, the transport wrapper and the
// "pre_apm_proc" stage, and the playback mixer's tone is played into the
// output WAV at the device's format and the playout volume.

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_jni_test_support.h"
#include "sek_sdk/src/engine_adapter/audio_engine/apm_helpers.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_core_test_support.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"
#include "testing/audio/audio_peers.h"
#include "testing/audio_device/loopback_audio_transport.h"
#include "testing/audio_device/worker_task_runner.h"
#include "testing/media_engine_fakes/fake_playback_mixer.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace rtc {
namespace {

// "RMS lev dB" of `sox <path> -n stats` (the first channel's column).
double rmsLevelDb(const std::string& path) {
  testing::PeerProcess sox;
  EXPECT_TRUE(sox.start({"sox", path, "-n", "stats"}));
  EXPECT_EQ(sox.wait(std::chrono::seconds(20)), 0);
  std::istringstream lines(sox.errorOutput());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 10, "RMS lev dB") == 0) return std::stod(line.substr(10));
  }
  ADD_FAILURE() << "no RMS level in: " << sox.errorOutput();
  return 0;
}

long sampleCount(const std::string& path) {
  testing::PeerProcess soxi;
  EXPECT_TRUE(soxi.start({"soxi", "-s", path}));
  EXPECT_EQ(soxi.wait(std::chrono::seconds(20)), 0);
  return std::stol(soxi.output());
}

class AudioEngineJniTest : public webrtc::test::AudioDeviceJniTest,
                           public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    webrtc::test::AudioDeviceJniTest::SetUp();
    worker_ = testing::makeTestWorker("AudioDeviceWorker");
    std::shared_ptr<commons::BaseWorker> worker = worker_;
    webrtc::SetAudioDeviceTaskRunnerFactory(
        [worker] { return std::make_shared<testing::WorkerTaskRunner>(worker); });
  }
  void TearDown() override {
    webrtc::SetAudioDeviceTaskRunnerFactory(nullptr);
    worker_->stop();
    webrtc::test::AudioDeviceJniTest::TearDown();
  }

  std::shared_ptr<commons::BaseWorker> worker_;
};

TEST_P(AudioEngineJniTest, RecordedWavReachesTheEngineAndTheMixerPlaysAtTheVolume) {
  const int volume = GetParam();
  testing::ScopedTempDir dir;
  const std::string input = dir.file("in.wav");
  const std::string output = dir.file("out.wav");
  ASSERT_TRUE(testing::runAudioPeer({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", input,
                                     "synth", "1", "sine", "1000", "gain", "-10"}));
  record_.SetString("inputWavPath", input);
  track_.SetString("outputWavPath", output);

  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> platform;
  ::rtc::scoped_refptr<AudioDeviceModuleWrapper> adm = createDefaultAudioDeviceModule(&platform);
  ASSERT_NE(adm, nullptr);
  ::rtc::scoped_refptr<util::ResampleStatistic> record_stats(new util::ResampleStatistic());
  ::rtc::scoped_refptr<util::ResampleStatistic> playout_stats(new util::ResampleStatistic());
  // 1 kHz at a quarter of full scale, 48 kHz stereo; it outlives the wrapper
  // that is its source.
  testing::FakePlaybackMixer mixer(48000, 2, 1000, 8192);
  AudioTransportWrapper atw(record_stats, playout_stats);
  AudioFrameProcessor pre_apm("pre_apm_proc", record_stats);
  testing::LoopbackAudioTransport engine;
  engine.setLoop(false);
  atw.setRecordedFrameProcessor(&pre_apm);
  atw.setRecordingCallback(&engine);
  atw.setPlaybackMixer(&mixer);
  atw.setPlayoutVolume(volume);

  ASSERT_EQ(adm->RegisterAudioCallback(&atw), 0);
  // The engine's own set-up: device 0 for playout and recording, speaker,
  // microphone and stereo recording as the stand-in offers them.
  {
    MediaEngineLines lines;
    ASSERT_TRUE(initEngineAudioDevice(adm.get()));
    // Every step was accepted: no fall-back, no failed step.
    EXPECT_EQ(lines.count("Audio device 0 not available", ::rtc::LS_WARNING), 0);
    EXPECT_EQ(lines.count("", ::rtc::LS_ERROR), 0);
  }
  webrtc::AudioDeviceParameters params;
  params.sample_rate = 16000;
  params.channels = 1;
  ASSERT_EQ(adm->SetRecordParameters(params), 0);
  ASSERT_EQ(adm->SetPlayoutParameters(params), 0);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  ASSERT_TRUE(track_.WaitForEnd(20000));
  EXPECT_EQ(adm->RegisterAudioCallback(nullptr), 0);  // also stops the device
  EXPECT_FALSE(adm->Playing());
  EXPECT_FALSE(adm->Recording());
  worker_->syncCall(QOVIX_FROM_HERE, [] { return 0; });

  // Every recorded block reached the engine, in order, through the stage.
  std::vector<int16_t> in;
  ASSERT_TRUE(testing::runAudioPeer({"sox", input, "-t", "raw", dir.file("in.raw")}));
  ASSERT_TRUE(testing::readRawPcm(dir.file("in.raw"), &in));
  EXPECT_TRUE(engine.recorded() == in);
  EXPECT_EQ(pre_apm.processedFrames(), 100u);
  EXPECT_EQ(atw.stats().recordFrequencyKhz, 16u);

  // The played file: the device's format, the recording's length, and the
  // level of the same tone brought to 16 kHz mono by sox, less the volume.
  const std::string reference48 = dir.file("ref48.wav");
  const std::string reference16 = dir.file("ref16.wav");
  ASSERT_TRUE(testing::runAudioPeer({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", reference48,
                                     "synth", "1", "sine", "1000", "vol", "0.25"}));
  ASSERT_TRUE(testing::runAudioPeer({"sox", reference48, "-r", "16000", "-c", "1", reference16}));
  EXPECT_EQ(sampleCount(output), 16000);
  EXPECT_EQ(sampleCount(output), sampleCount(reference16));
  const double expected_db = rmsLevelDb(reference16) + 20 * std::log10(volume / 100.0);
  EXPECT_NEAR(rmsLevelDb(output), expected_db, 0.5);
  EXPECT_EQ(atw.stats().playoutResampleCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Volumes, AudioEngineJniTest, ::testing::Values(100, 50),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Volume" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace rtc
}  // namespace qovix
