// The microphone track end to end over the audio device module and its Java
// stand-ins: the recorder reads a WAV made by sox, the track's capture path
// sends it to the fake network sink, and local playback plays it into the
// playout WAV.

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_impl.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_jni_test_support.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_recorder.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/audio/audio_peers.h"
#include "testing/audio_device/worker_task_runner.h"
#include "testing/audio_track_fakes/audio_track_fakes.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace rtc {
namespace {

// sox's "RMS lev dB" of raw 16 kHz mono PCM, or NaN.
double rmsLevelDb(const std::string& raw_path, int rate) {
  qovix::testing::PeerProcess sox;
  std::vector<std::string> argv = {"sox"};
  for (const std::string& arg : qovix::testing::rawPcmFormat(rate, 1)) argv.push_back(arg);
  argv.insert(argv.end(), {raw_path, "-n", "stats"});
  if (!sox.start(argv) || sox.wait(std::chrono::seconds(20)) != 0) return NAN;
  const std::string text = sox.errorOutput();
  size_t at = text.find("RMS lev dB");
  if (at == std::string::npos) return NAN;
  return std::stod(text.substr(at + 10));
}

class RecorderTrackJniTest : public webrtc::test::AudioDeviceJniTest {
 protected:
  void SetUp() override {
    webrtc::test::AudioDeviceJniTest::SetUp();
    commons::initUtilities();
    worker_ = qovix::testing::makeTestWorker("AudioDeviceWorker");
    std::shared_ptr<commons::BaseWorker> worker = worker_;
    webrtc::SetAudioDeviceTaskRunnerFactory(
        [worker] { return std::make_shared<qovix::testing::WorkerTaskRunner>(worker); });
    engine_ = std::make_shared<qovix::testing::FakeAudioTrackEngine>();
    setAudioTrackEngine(engine_);
  }
  void TearDown() override {
    setAudioTrackEngine(nullptr);
    engine_->state()->setDeviceModule(nullptr);
    adm_ = nullptr;
    webrtc::SetAudioDeviceTaskRunnerFactory(nullptr);
    worker_->stop();
    commons::uninitUtilities();
    webrtc::test::AudioDeviceJniTest::TearDown();
  }

  // A device module recording `input` (mono at `rate`) and playing mono
  // 48 kHz into `output`, with the fake engine's wrapper as its transport.
  void makeDevice(const std::string& input, const std::string& output, int rate) {
    record_.SetString("inputWavPath", input);
    track_.SetString("outputWavPath", output);
    adm_ =
        webrtc::AudioDeviceModuleImpl::Create(0, webrtc::AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_NE(adm_, nullptr);
    ASSERT_EQ(adm_->RegisterAudioCallback(&engine_->state()->wrapper_), 0);
    ASSERT_EQ(adm_->Init(), 0);
    webrtc::AudioDeviceParameters record;
    record.sample_rate = rate;
    record.channels = 1;
    ASSERT_EQ(adm_->SetRecordParameters(record), 0);
    ASSERT_EQ(adm_->InitPlayout(), 0);
    engine_->state()->setDeviceModule(adm_);
  }
  void syncDeviceWorker() {
    worker_->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  }

  std::shared_ptr<commons::BaseWorker> worker_;
  std::shared_ptr<qovix::testing::FakeAudioTrackEngine> engine_;
  ::rtc::scoped_refptr<webrtc::AudioDeviceModule> adm_;
};

// WAV in -> track -> fake network sink: the level sent is the level
// recorded, at volume 1.0.
TEST_F(RecorderTrackJniTest, MicrophoneReachesTheNetworkSinkAtItsLevel) {
  qovix::testing::ScopedTempDir dir;
  const std::string input = dir.file("in.wav");
  ASSERT_TRUE(qovix::testing::runAudioPeer({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16",
                                            input, "synth", "1", "sine", "1000", "gain", "-9"}));
  manager_.SetBool("hardwareAec", true);
  makeDevice(input, dir.file("out.wav"), 16000);
  ASSERT_EQ(adm_->StartPlayout(), 0);
  qovix_refptr<LocalAudioTrackRecorderImpl> track =
      new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>();
  track->attach(nullptr, nullptr, 1234);
  track->setEnabled(true);
  EXPECT_EQ(record_.GetInt("aecRequests"), 1);
  track->setEnabled(true);  // already recording: not initialised again
  EXPECT_EQ(record_.GetInt("aecRequests"), 1);
  ASSERT_TRUE(record_.WaitForEnd(20000));
  track->setEnabled(false);
  EXPECT_FALSE(adm_->Recording());
  EXPECT_EQ(adm_->StopPlayout(), 0);
  syncDeviceWorker();
  // Attached before enabling: 1 and 2; enabling again in 2 records 1 and 2
  // again; then 0.
  std::vector<int32_t> seen;
  for (const TrackStateChange& change : track->stateLog().takeChanges())
    seen.push_back(change.state);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 1, 2, 0}));

  std::vector<int16_t> sent = engine_->state()->transport_.sent();
  ASSERT_EQ(sent.size(), 16000u);
  EXPECT_EQ(engine_->state()->transport_.sentRate(), 16000);
  ASSERT_TRUE(qovix::testing::writeRawPcm(dir.file("sent.raw"), sent));
  ASSERT_TRUE(qovix::testing::runAudioPeer({"sox", input, "-t", "raw", dir.file("in.raw")}));
  const double in_level = rmsLevelDb(dir.file("in.raw"), 16000);
  const double sent_level = rmsLevelDb(dir.file("sent.raw"), 16000);
  ASSERT_FALSE(std::isnan(in_level));
  ASSERT_FALSE(std::isnan(sent_level));
  EXPECT_NEAR(sent_level, in_level, 0.5);
  EXPECT_NEAR(in_level, -12.0, 1.0);  // -9 dB peak sine
  track->detach(ILocalAudioTrackEx::UNPUBLISH);
}

// Local playback: the playout WAV holds the recorded tone after the six
// silent placeholders, resampled to the playout rate.
TEST_F(RecorderTrackJniTest, LocalPlaybackPlaysTheMicrophoneAfterSixFrames) {
  qovix::testing::ScopedTempDir dir;
  const std::string input = dir.file("in.wav");
  const std::string output = dir.file("out.wav");
  ASSERT_TRUE(qovix::testing::runAudioPeer({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16",
                                            input, "synth", "1", "sine", "300", "gain", "-8"}));
  makeDevice(input, output, 16000);
  ASSERT_EQ(adm_->StartPlayout(), 0);
  qovix_refptr<LocalAudioTrackRecorderImpl> track =
      new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>();
  ASSERT_EQ(track->enableLocalPlayback(true), 0);
  track->setEnabled(true);
  ASSERT_TRUE(track_.WaitForEnd(20000));
  track->setEnabled(false);
  EXPECT_EQ(adm_->StopPlayout(), 0);
  syncDeviceWorker();
  track->enableLocalPlayback(false);

  std::vector<int16_t> out, ref;
  ASSERT_TRUE(qovix::testing::runAudioPeer({"sox", output, "-t", "raw", dir.file("out.raw")}));
  ASSERT_TRUE(qovix::testing::runAudioPeer(
      {"sox", input, "-t", "raw", "-r", "48000", dir.file("ref.raw"), "rate"}));
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("out.raw"), &out));
  ASSERT_TRUE(qovix::testing::readRawPcm(dir.file("ref.raw"), &ref));
  ASSERT_GE(out.size(), 24000u);
  ASSERT_EQ(ref.size(), 48000u);
  // The first six 10 ms frames are silent.
  for (size_t i = 0; i < 6 * 480; ++i) ASSERT_EQ(out[i], 0) << i;
  // The delay that best lines the playout up with sox's resampling.
  size_t best_delay = 0;
  double best_snr = -100;
  for (size_t delay = 6 * 480; delay <= 12 * 480; ++delay) {
    size_t count = std::min<size_t>(out.size() - delay, 24000);
    double snr = qovix::testing::snrDb(ref.data() + 2400, out.data() + delay + 2400, count - 2400);
    if (snr > best_snr) {
      best_snr = snr;
      best_delay = delay;
    }
  }
  EXPECT_GE(best_snr, 30.0) << "delay " << best_delay;
  EXPECT_GE(best_delay, 6u * 480u);
  EXPECT_LE(best_delay, 8u * 480u) << "playback trails the microphone too far";
}

// In-ear monitoring without filters is the device module's own, with the
// track's playout volume.
TEST_F(RecorderTrackJniTest, EarMonitorWithoutFiltersUsesTheDevice) {
  qovix::testing::ScopedTempDir dir;
  const std::string input = dir.file("in.wav");
  ASSERT_TRUE(qovix::testing::runAudioPeer(
      {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", input, "synth", "0.1", "sine", "300"}));
  makeDevice(input, dir.file("out.wav"), 16000);
  ASSERT_EQ(adm_->InitRecording(), 0);
  qovix_refptr<LocalAudioTrackRecorderImpl> track =
      new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>();
  ASSERT_EQ(track->enableEarMonitor(true, false), 0);
  EXPECT_EQ(track->playbackSource(), nullptr);
  EXPECT_TRUE(engine_->options()->recordButNotPublish().value_or(false));
  ASSERT_EQ(track->adjustPlayoutVolume(150), 0);
  float volume = 0;
  ASSERT_EQ(adm_->GetEarMonitorVolume(&volume), 0);
  EXPECT_FLOAT_EQ(volume, 1.5f);
  ASSERT_EQ(adm_->SetEarMonitorVolume(0.25f), 0);
  int read = 0;
  EXPECT_EQ(track->getPlayoutVolume(&read), 0);
  EXPECT_EQ(read, 25);  // read back from the device
  ASSERT_EQ(track->enableEarMonitor(false, false), 0);
  EXPECT_FALSE(engine_->options()->recordButNotPublish().value_or(true));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
