#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/media_engine_fakes/fake_audio.h"
#include "testing/media_engine_fakes/fake_audio_device_module.h"
#include "testing/media_engine_fakes/fake_playback_mixer.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeAudioDeviceModule;
using testing::FakeAudioTransport;
using testing::FakePlaybackMixer;

// Repeats `pattern` over every sample of each mix, at its rate and channels.
class PatternMixer : public IPlaybackMixer {
 public:
  PatternMixer(int rate, size_t channels, std::vector<int16_t> pattern)
      : rate_(rate), channels_(channels), pattern_(std::move(pattern)) {}
  bool addSource(IAudioMixerSource*) override { return true; }
  void removeSource(IAudioMixerSource*) override {}
  void mix(size_t, webrtc::AudioFrame* frame) override {
    frame->samples_per_channel_ = static_cast<size_t>(rate_) / 100;
    frame->sample_rate_hz_ = rate_;
    frame->num_channels_ = channels_;
    int16_t* out = frame->WritableSamples();
    for (size_t i = 0; i < frame->samples_per_channel_ * channels_; ++i) {
      out[i] = pattern_[i % pattern_.size()];
    }
  }

 private:
  const int rate_;
  const size_t channels_;
  const std::vector<int16_t> pattern_;
};

// Adds `offset` to each frame it processes.
class OffsetInput : public IAudioMixInput {
 public:
  explicit OffsetInput(int16_t offset) : offset_(offset) {}
  webrtc::AudioFrame* takeFrame() override {
    frame_.samples_per_channel_ = 160;
    frame_.sample_rate_hz_ = 16000;
    frame_.num_channels_ = 1;
    int16_t* out = frame_.WritableSamples();
    for (size_t i = 0; i < 160; ++i) out[i] = offset_;
    return &frame_;
  }
  void returnFrame(webrtc::AudioFrame*) override {}

 private:
  const int16_t offset_;
  webrtc::AudioFrame frame_;
};

struct Recorder {
  std::vector<int16_t> block = std::vector<int16_t>(160, 100);
  uint32_t new_level = 0;
  int32_t record(AudioTransportWrapper* atw) {
    return atw->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 20, 0, 0, false, new_level);
  }
};

::rtc::scoped_refptr<FakeAudioDeviceModule> makeDevice() {
  return ::rtc::scoped_refptr<FakeAudioDeviceModule>(
      new ::rtc::RefCountedObject<FakeAudioDeviceModule>());
}

TEST(AudioTransportWrapperTest, RecordPathProcessesAndDeliversOnlyWhilePublished) {
  testing::LogCapture log;
  AudioTransportWrapper atw(nullptr, nullptr);
  FakeAudioTransport engine;
  AudioFrameProcessor processor("pre_apm_proc", nullptr);
  OffsetInput offset(5);
  processor.setMixInput(&offset);
  Recorder recorder;

  // No callback: dumped and processed, answered 0.
  auto dump = std::make_unique<MemoryAudioDump>(1 << 16);
  MemoryAudioDump* dump_view = dump.get();
  std::unique_ptr<IAudioDump> offered = std::move(dump);
  ASSERT_TRUE(atw.startRecordOriginDump(&offered).isOk());
  atw.setRecordedFrameProcessor(&processor);
  EXPECT_EQ(recorder.record(&atw), 0);
  EXPECT_EQ(processor.processedFrames(), 1u);
  EXPECT_EQ(dump_view->samples().size(), 160u);

  atw.setRecordingCallback(&engine);
  EXPECT_EQ(recorder.record(&atw), 0);
  ASSERT_EQ(engine.Count("RecordedDataIsAvailable"), 1);
  EXPECT_EQ(engine.LastCaptured(), std::vector<int16_t>(160, 105));
  EXPECT_EQ(dump_view->samples(), std::vector<int16_t>(320, 100));  // before processing

  // Unpublished: nothing at all, and the callbacks are not counted.
  const uint64_t counted = atw.stats().recordedAudioFramesPer20ms;
  atw.setPublished(false);
  EXPECT_EQ(recorder.record(&atw), 0);
  EXPECT_EQ(engine.Count("RecordedDataIsAvailable"), 1);
  EXPECT_EQ(processor.processedFrames(), 2u);
  EXPECT_EQ(dump_view->samples().size(), 320u);
  EXPECT_EQ(atw.stats().recordedAudioFramesPer20ms, counted);
  atw.setPublished(true);

  // Without the processor the device's block goes through unchanged.
  atw.setRecordedFrameProcessor(nullptr);
  EXPECT_EQ(recorder.record(&atw), 0);
  EXPECT_EQ(engine.LastCaptured(), std::vector<int16_t>(160, 100));
  EXPECT_EQ(atw.stats().recordFrequencyKhz, 16u);
  EXPECT_EQ(log.count("[ATW]: Recorded data sample rate 16000, channel number 1, bytes per "
                      "sample 2, samples per channel 160."),
            1);
}

TEST(AudioTransportWrapperTest, ReplacingACallbackOrProcessorIsLoggedClearingIsNot) {
  testing::LogCapture log;
  AudioTransportWrapper atw(nullptr, nullptr);
  FakeAudioTransport engine;
  AudioFrameProcessor processor("pre_apm_proc", nullptr);
  atw.setRecordingCallback(&engine);
  atw.setRecordingCallback(&engine);
  atw.setRecordingCallback(nullptr);
  atw.setRecordedFrameProcessor(&processor);
  atw.setRecordedFrameProcessor(&processor);
  atw.setRecordedFrameProcessor(nullptr);
  EXPECT_EQ(log.count("Recording audio callback is replaced by"), 1);
  EXPECT_EQ(log.count("Recorded audio frame processing is replaced by"), 1);
}

TEST(AudioTransportWrapperTest, AnalogLevelFollowsTheDeviceScale) {
  struct Case {
    uint32_t maximum;
    uint32_t device_volume;
    uint32_t expected_level;  // after the first callback
    int32_t recommended;      // from the engine; -1 none
    int expected_set;         // device volume written; -1 none
  };
  const std::vector<Case> cases = {
      {255, 77, 77, 128, 128},
      {100, 40, 102, 128, 50},
      // A maximum of 0 cannot be rescaled: the level stays and the device
      // is never written.
      {0, 40, 0, 128, -1},
      // The same level as the device's is not written back.
      {255, 90, 90, 90, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    AudioTransportWrapper atw(nullptr, nullptr);
    auto device = makeDevice();
    device->result = 0;
    device->max_mic_volume = c.maximum;
    device->mic_volume = c.device_volume;
    FakeAudioTransport engine;
    engine.recommended_mic_level = c.recommended;
    atw.setAudioDevice(device.get());
    atw.setRecordingCallback(&engine);
    atw.enableAnalogLevelControl(true);
    Recorder recorder;
    recorder.record(&atw);
    if (c.expected_set < 0) {
      EXPECT_EQ(device->Count("SetMicrophoneVolume"), 0);
      EXPECT_EQ(atw.microphoneLevel(), c.expected_level);
    } else {
      EXPECT_EQ(device->Last(), "SetMicrophoneVolume(" + std::to_string(c.expected_set) + ")");
      EXPECT_EQ(atw.microphoneLevel(), static_cast<uint32_t>(c.recommended));
    }
    // The device is read once every 100 callbacks, the first included.
    for (int i = 1; i < 101; ++i) recorder.record(&atw);
    EXPECT_EQ(device->mic_volume_reads.load(), 2);
  }
}

TEST(AudioTransportWrapperTest, AnalogLevelOffPassesTheStoredLevelAndNeverTouchesTheDevice) {
  AudioTransportWrapper atw(nullptr, nullptr);
  auto device = makeDevice();
  device->mic_volume = 50;
  FakeAudioTransport engine;
  engine.recommended_mic_level = 200;
  atw.setAudioDevice(device.get());
  atw.setRecordingCallback(&engine);
  Recorder recorder;
  recorder.record(&atw);
  EXPECT_EQ(device->mic_volume_reads.load(), 0);
  EXPECT_EQ(device->Count("SetMicrophoneVolume"), 0);
  EXPECT_EQ(engine.Last(), "RecordedDataIsAvailable(160,1,16000,20,0,0)");
}

struct PlayoutCase {
  const char* name;
  int mixer_rate;
  size_t mixer_channels;
  std::vector<int16_t> pattern;
  int volume;
  size_t device_channels;
  uint32_t device_rate;
  std::vector<int16_t> expected_head;
  size_t expected_written;
};

TEST(AudioTransportWrapperTest, PlayoutScalesAndWidensIntoTheDeviceBuffer) {
  const std::vector<PlayoutCase> cases = {
      {"unity", 16000, 1, {3, -3, 32767, -32768}, 100, 1, 16000, {3, -3, 32767, -32768}, 160},
      {"half", 16000, 1, {3, -3, 32767, -32768}, 50, 1, 16000, {2, -2, 16384, -16384}, 160},
      {"mute", 16000, 1, {3, -3, 32767, -32768}, 0, 1, 16000, {0, 0, 0, 0}, 160},
      {"clamped", 16000, 1, {3, -3}, 250, 1, 16000, {3, -3}, 160},
      {"four channels", 48000, 2, {11, 22}, 100, 4, 48000, {11, 22, 11, 22, 11, 22, 11, 22}, 1920},
      {"mono to stereo", 16000, 1, {7, 8}, 100, 2, 16000, {7, 7, 8, 8}, 320},
  };
  for (const PlayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    PatternMixer mixer(c.mixer_rate, c.mixer_channels, c.pattern);
    AudioTransportWrapper atw(nullptr, nullptr);
    atw.setPlaybackMixer(&mixer);
    atw.setPlayoutVolume(c.volume);
    const size_t per_channel = c.device_rate / 100;
    std::vector<int16_t> buffer(per_channel * c.device_channels, 1234);
    size_t written = 0;
    int64_t elapsed = 0;
    int64_t ntp = 0;
    ASSERT_EQ(atw.NeedMorePlayData(per_channel, 2 * c.device_channels, c.device_channels,
                                   c.device_rate, buffer.data(), written, &elapsed, &ntp),
              0);
    EXPECT_EQ(written, c.expected_written);
    EXPECT_EQ(std::vector<int16_t>(buffer.begin(), buffer.begin() + c.expected_head.size()),
              c.expected_head);
    EXPECT_EQ(atw.playoutSampleRate(), static_cast<int>(c.device_rate));
  }
}

TEST(AudioTransportWrapperTest, PlayoutWithoutAudioLeavesTheBufferAlone) {
  FakePlaybackMixer mixer(48000, 2, 1000, 8000);
  AudioTransportWrapper atw(nullptr, nullptr);
  std::vector<int16_t> buffer(160, 1234);
  size_t written = 99;
  int64_t elapsed = 0;
  int64_t ntp = 0;
  EXPECT_EQ(atw.NeedMorePlayData(160, 2, 1, 16000, buffer.data(), written, &elapsed, &ntp), -1);
  mixer.silent = true;
  atw.setPlaybackMixer(&mixer);
  EXPECT_EQ(atw.NeedMorePlayData(160, 2, 1, 16000, buffer.data(), written, &elapsed, &ntp), -1);
  EXPECT_EQ(buffer, std::vector<int16_t>(160, 1234));
  EXPECT_EQ(written, 99u);
  EXPECT_EQ(atw.stats().playedTotalAudioFrames, 2u);
}

TEST(AudioTransportWrapperTest, ResamplingIsReportedToThePlayoutStatistic) {
  ::rtc::scoped_refptr<util::ResampleStatistic> playout(new util::ResampleStatistic());
  FakePlaybackMixer mixer(48000, 2, 1000, 8000);
  AudioTransportWrapper atw(nullptr, playout);
  atw.setPlaybackMixer(&mixer);
  std::vector<int16_t> buffer(160);
  size_t written = 0;
  int64_t elapsed = 0;
  int64_t ntp = 0;
  ASSERT_EQ(atw.NeedMorePlayData(160, 2, 1, 16000, buffer.data(), written, &elapsed, &ntp), 0);
  EXPECT_EQ(written, 160u);
  std::vector<util::ResampleStatistic::Event> events = playout->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "atw_playout");
  EXPECT_EQ(events[0].source_rate_hz, 48000);
  EXPECT_EQ(events[0].target_rate_hz, 16000);
  EXPECT_EQ(atw.stats().playoutResampleCount, 1);
}

TEST(AudioTransportWrapperTest, RemoteAudioIsASourceWhileConsumersWantIt) {
  FakePlaybackMixer mixer(48000, 2, 0, 0);
  AudioTransportWrapper atw(nullptr, nullptr);
  // Before a mixer is registered a consumer is neither applied nor kept.
  atw.startLocalPlayback();
  atw.setPlaybackMixer(&mixer);
  EXPECT_EQ(mixer.sources(), 1u);
  atw.startLocalPlayback();
  atw.stopLocalPlayback();
  EXPECT_EQ(mixer.sources(), 1u);
  atw.stopLocalPlayback();
  EXPECT_EQ(mixer.sources(), 0u);
  atw.stopLocalPlayback();  // not counted below zero
  atw.startLocalPlayback();
  EXPECT_EQ(mixer.sources(), 1u);

  // The pulled remote audio reaches the mix and the playout observers.
  struct Observer : IPlayoutObserver {
    void onPlayout(size_t channels, int rate, const int16_t* samples, size_t count,
                   int64_t) override {
      calls.push_back({channels, static_cast<size_t>(rate), count, size_t(samples[0])});
    }
    std::vector<std::vector<size_t>> calls;
  } observer;
  atw.addPlayoutObserver(&observer);
  std::vector<int16_t> buffer(960);
  size_t written = 0;
  int64_t elapsed = 0;
  int64_t ntp = 0;
  ASSERT_EQ(atw.NeedMorePlayData(480, 4, 2, 48000, buffer.data(), written, &elapsed, &ntp), 0);
  EXPECT_EQ(mixer.sourcePulls(), 0u);  // no engine transport: the pull fails
  FakeAudioTransport engine;
  engine.play_sample = 300;
  atw.addTransport(&engine);
  ASSERT_EQ(atw.NeedMorePlayData(480, 4, 2, 48000, buffer.data(), written, &elapsed, &ntp), 0);
  EXPECT_EQ(mixer.sourcePulls(), 1u);
  EXPECT_EQ(buffer[0], 300);
  EXPECT_EQ(observer.calls, (std::vector<std::vector<size_t>>{{2, 48000, 960, 300}}));
  EXPECT_EQ(atw.stats().playbackFrequencyKhz, 48u);

  // The last withdrawal of the mixer takes the wrapper out of it.
  atw.setPlaybackMixer(nullptr);
  EXPECT_EQ(mixer.sources(), 0u);
}

TEST(AudioTransportWrapperTest, PreferredRateIsReadOnce) {
  AudioTransportWrapper atw(nullptr, nullptr);
  EXPECT_EQ(atw.PreferredSampleRate(), 48000);
  atw.setPreferredSampleRate(0);
  EXPECT_EQ(atw.PreferredSampleRate(), 48000);
  atw.setPreferredSampleRate(16000);
  atw.setPreferredSampleRate(32000);
  EXPECT_EQ(atw.PreferredSampleRate(), 16000);
  EXPECT_EQ(atw.PreferredSampleRate(), 48000);
}

TEST(AudioTransportWrapperTest, DumpsStartOnceAndStopOnce) {
  testing::LogCapture log;
  FakePlaybackMixer mixer(48000, 2, 1000, 8000);
  AudioTransportWrapper atw(nullptr, nullptr);
  atw.setPlaybackMixer(&mixer);
  auto first = std::make_unique<MemoryAudioDump>(1 << 16);
  MemoryAudioDump* played = first.get();
  std::unique_ptr<IAudioDump> offered = std::move(first);
  ASSERT_TRUE(atw.startPlayedDump(&offered).isOk());
  EXPECT_EQ(offered, nullptr);
  std::unique_ptr<IAudioDump> second = std::make_unique<MemoryAudioDump>(16);
  EXPECT_EQ(atw.startPlayedDump(&second), kErrInvalidState);
  EXPECT_NE(second, nullptr);      // the caller keeps it
  EXPECT_EQ(played->starts(), 0);  // nothing has played yet

  std::vector<int16_t> buffer(320);
  size_t written = 0;
  int64_t elapsed = 0;
  int64_t ntp = 0;
  ASSERT_EQ(atw.NeedMorePlayData(160, 4, 2, 16000, buffer.data(), written, &elapsed, &ntp), 0);
  EXPECT_EQ(played->starts(), 1);
  EXPECT_EQ(played->outputFormat().sampleRate, 16000u);
  EXPECT_EQ(played->outputFormat().channels, 2u);
  EXPECT_EQ(played->samples(), buffer);

  // A dump started after audio has passed starts at once.
  std::unique_ptr<IAudioDump> mixed = std::make_unique<MemoryAudioDump>(1 << 16);
  MemoryAudioDump* mixed_view = static_cast<MemoryAudioDump*>(mixed.get());
  ASSERT_TRUE(atw.startPlaybackMixerDump(&mixed).isOk());
  EXPECT_EQ(mixed_view->starts(), 1);
  EXPECT_EQ(mixed_view->outputFormat().sampleRate, 48000u);

  EXPECT_TRUE(atw.stopPlayedDump().isOk());
  EXPECT_EQ(atw.stopPlayedDump(), kErrInvalidState);
  EXPECT_EQ(atw.stopRecordOriginDump(), kErrInvalidState);
  EXPECT_EQ(log.count("[ATW]: Played audio frame dump has been started"), 1);
  EXPECT_EQ(log.count("[ATW]: Played audio frame dump has not been started."), 1);
  EXPECT_EQ(log.count("[ATW]: Record origin audio frame dump has not been started."), 1);
}

TEST(AudioTransportWrapperTest, CaptureGainNeedsAProcessingModule) {
  testing::LogCapture log;
  AudioTransportWrapper atw(nullptr, nullptr);
  int volume = -5;
  EXPECT_EQ(atw.setCaptureGain(100), -1);
  EXPECT_EQ(atw.getCaptureGain(&volume), -1);
  EXPECT_EQ(volume, -5);
  EXPECT_EQ(log.count("[ATW]: Invalid APM Pointer."), 2);
}

TEST(AudioTransportWrapperTest, DevicelessPumpDrivesThePlayoutPath) {
  auto worker = testing::makeTestWorker("QovixMajorWorker");
  FakePlaybackMixer mixer(48000, 2, 1000, 8000);
  {
    AudioTransportWrapper atw(nullptr, nullptr);
    atw.setPlaybackMixer(&mixer);
    ASSERT_EQ(atw.startDevicelessPlayout(worker, 48000, 2), 0);
    ASSERT_EQ(atw.startDevicelessPlayout(worker, 48000, 2), 0);  // runs already
    ASSERT_TRUE(mixer.mixed.waitUntil([&] { return mixer.mixes() >= 5; }));
    EXPECT_EQ(atw.playoutSampleRate(), 48000);
  }
  // The pump stopped with the wrapper.
  const uint64_t mixes = mixer.mixes();
  worker->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  EXPECT_EQ(mixer.mixes(), mixes);

  // Released on the pump's own worker, the wrapper stops the pump there
  // without waiting for itself.
  auto atw = std::make_unique<AudioTransportWrapper>(nullptr, nullptr);
  atw->setPlaybackMixer(&mixer);
  ASSERT_EQ(atw->startDevicelessPlayout(worker, 16000, 1), 0);
  ASSERT_TRUE(mixer.mixed.waitUntil([&] { return mixer.mixes() >= mixes + 3; }));
  const commons::SyncCallResult released = worker->syncCall(QOVIX_FROM_HERE, [&atw] {
    atw.reset();
    return 0;
  });
  EXPECT_EQ(released.status, commons::SyncCallStatus::kRan);
  worker->stop();
}

// Sets change at a high rate while the audio paths run on their own
// threads: the paths never wait for a change and a removed element is
// never called after its removal returned.
TEST(AudioTransportWrapperTest, SetsChangeWhileCallbacksRun) {
  FakePlaybackMixer mixer(48000, 2, 1000, 8000);
  AudioTransportWrapper atw(nullptr, nullptr);
  atw.setPlaybackMixer(&mixer);
  FakeAudioTransport engine;
  atw.addTransport(&engine);
  AudioFrameProcessor processor("pre_apm_proc", nullptr);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> records{0};
  std::atomic<uint64_t> plays{0};
  std::thread recording([&] {
    Recorder recorder;
    // At least 100 blocks, then until the changes are done.
    while (!stop.load() || records.load() < 100) {
      recorder.record(&atw);
      records.fetch_add(1);
    }
  });
  std::thread playout([&] {
    std::vector<int16_t> buffer(960);
    size_t written = 0;
    int64_t elapsed = 0;
    int64_t ntp = 0;
    while (!stop.load() || plays.load() < 100) {
      atw.NeedMorePlayData(480, 4, 2, 48000, buffer.data(), written, &elapsed, &ntp);
      plays.fetch_add(1);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    auto local = std::make_unique<FakeAudioTransport>();
    atw.setRecordingCallback(local.get());
    atw.setRecordedFrameProcessor(i % 2 ? &processor : nullptr);
    atw.startLocalPlayback();
    std::unique_ptr<IAudioDump> dump = std::make_unique<MemoryAudioDump>(4096);
    ASSERT_TRUE(atw.startRecordOriginDump(&dump).isOk());
    atw.setRecordingCallback(nullptr);
    atw.stopLocalPlayback();
    ASSERT_TRUE(atw.stopRecordOriginDump().isOk());
    // `local` is destroyed here: a late call into it would be a
    // use-after-free the sanitizers report.
  }
  stop.store(true);
  recording.join();
  playout.join();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
