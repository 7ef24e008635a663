#include "sek_sdk/src/main/base_context/audio_session_store.h"

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/device_info.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace base {
namespace {

using rtc::AudioSessionConfiguration;

// Records what the platform is handed and answers `answer`.
class RecordingStore : public AudioSessionStore {
 public:
  int applyAudioSessionConfiguration(const AudioSessionConfiguration& changes) override {
    qovix::commons::MutexLock lock(&mutex);
    handed.push_back(changes);
    return answer;
  }
  int readAudioSessionConfiguration(AudioSessionConfiguration* config) override {
    config->ioBufferDuration = 0.01;  // the platform's own value
    return 7;
  }
  int collectDeviceFacts() override { return record("collect"); }
  int prepareAudioPlatform() override { return record("prepare"); }
  int startAudioPlatform() override { return record("start"); }
  int stopAudioPlatform() override { return record("stop"); }
  int releaseAudioPlatform() override { return record("release"); }
  int stopAudioRoutingMonitoring() override { return record("stopMonitoring"); }

  int record(const char* call) {
    qovix::commons::MutexLock lock(&mutex);
    calls.push_back(call);
    return 5;  // answers of these calls are not used
  }

  qovix::commons::Mutex mutex;
  int answer = 0;
  std::vector<AudioSessionConfiguration> handed;
  std::vector<std::string> calls;
};

AudioSessionConfiguration speaker(bool on) {
  AudioSessionConfiguration config;
  config.defaultToSpeaker = on;
  return config;
}

class AudioSessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::deviceInfo().reset();
    store_.setCpuRootForTesting(root_.path());
  }
  void TearDown() override { commons::deviceInfo().reset(); }

  testing::ScopedTempDir root_;
  RecordingStore store_;
};

TEST_F(AudioSessionStoreTest, InitializeRecordsDeviceFactsWithoutCpufreqAndAppliesDefault) {
  ASSERT_EQ(store_.initialize(42, true), 0);
  const commons::DeviceInfo device = commons::deviceInfo().get();
  EXPECT_EQ(device.magicId, 42);
  EXPECT_EQ(device.lowCpuDevice, true);
  EXPECT_EQ(device.cpuMaxFrequencyMhz, -1);
  EXPECT_EQ(store_.calls, (std::vector<std::string>{"collect", "prepare", "start"}));
  // The "default" preset sets nothing: an empty difference was applied.
  ASSERT_EQ(store_.handed.size(), 1u);
  EXPECT_TRUE(rtc::isEmpty(store_.handed[0]));

  store_.callShutdownSequence();
  EXPECT_EQ(store_.calls.back(), "stop");
  EXPECT_EQ(store_.calls[store_.calls.size() - 3], "stopMonitoring");
}

TEST_F(AudioSessionStoreTest, ReadsTheProcessorFrequencyInMegahertz) {
  std::filesystem::create_directories(root_.path() + "/cpu0/cpufreq");
  std::ofstream(root_.path() + "/cpu0/cpufreq/cpuinfo_max_freq") << "2400000\n";
  EXPECT_EQ(getMaxCpuFrequencyMhz(root_.path()), 2400);
  store_.initialize(0, false);
  EXPECT_EQ(commons::deviceInfo().get().cpuMaxFrequencyMhz, 2400);
}

TEST_F(AudioSessionStoreTest, PresetScenarios) {
  testing::LogCapture capture;
  for (int scenario : {7, -1}) EXPECT_EQ(store_.setAudioScenarioPreset(scenario), -2);
  EXPECT_TRUE(store_.handed.empty());
  // Scenario 3 is read as "high_definition"; scenarios without a preset of
  // their name leave the layers alone but still apply.
  for (int scenario = 0; scenario <= 6; ++scenario) {
    EXPECT_EQ(store_.setAudioScenarioPreset(scenario), 0);
  }
  EXPECT_EQ(store_.handed.size(), 7u);
  EXPECT_NE(capture.text().find("set audio session preset fail : scenario 7"), std::string::npos);
  EXPECT_NE(capture.text().find("set audio session preset fail : scenario -1"), std::string::npos);
}

TEST_F(AudioSessionStoreTest, LayerPriorityAndDifferenceVersusWholeRecord) {
  AudioSessionConfiguration service;
  service.defaultToSpeaker = true;
  service.sampleRate = 48000;
  ASSERT_EQ(store_.setConfiguration(service, false), 0);
  EXPECT_TRUE(store_.handed.back() == service);

  // Same value again from the service: an empty difference.
  ASSERT_EQ(store_.setConfiguration(speaker(true), false), 0);
  EXPECT_TRUE(rtc::isEmpty(store_.handed.back()));
  // From the engine parameter: the whole record.
  ASSERT_EQ(store_.setConfiguration(speaker(false), true), 0);
  AudioSessionConfiguration whole = service;
  whole.defaultToSpeaker = false;
  EXPECT_TRUE(store_.handed.back() == whole);
  // L1 (engine parameter) wins over L4 (service).
  ASSERT_EQ(store_.setConfiguration(speaker(true), false), 0);
  EXPECT_EQ(store_.currentForTesting().defaultToSpeaker, false);
  EXPECT_EQ(store_.layerForTesting(4).defaultToSpeaker, true);
  EXPECT_EQ(store_.layerForTesting(1).defaultToSpeaker, false);
}

TEST_F(AudioSessionStoreTest, RefusalKeepsAppliedButNotCurrent) {
  ASSERT_EQ(store_.setConfiguration(speaker(true), false), 0);
  store_.answer = -9;
  AudioSessionConfiguration chat;
  chat.chatMode = true;
  EXPECT_EQ(store_.setConfiguration(chat, false), -9);
  EXPECT_EQ(store_.currentForTesting().chatMode, true);
  EXPECT_FALSE(store_.appliedForTesting().chatMode.has_value());
  // The refused field is handed over again with the next change.
  store_.answer = 0;
  ASSERT_EQ(store_.setConfiguration(AudioSessionConfiguration(), false), 0);
  EXPECT_EQ(store_.handed.back().chatMode, true);
  EXPECT_FALSE(store_.handed.back().defaultToSpeaker.has_value());
  EXPECT_EQ(store_.appliedForTesting().chatMode, true);
}

TEST_F(AudioSessionStoreTest, GetConfigurationMergesIntoTheCallersRecord) {
  EXPECT_EQ(store_.getConfiguration(nullptr), -2);
  ASSERT_EQ(store_.setConfiguration(speaker(true), false), 0);
  AudioSessionConfiguration out;
  out.sampleRate = 16000;
  out.defaultToSpeaker = false;
  EXPECT_EQ(store_.getConfiguration(&out), 7);
  EXPECT_EQ(out.sampleRate, 16000);
  EXPECT_EQ(out.defaultToSpeaker, true);
  EXPECT_EQ(out.ioBufferDuration, 0.01);
}

TEST_F(AudioSessionStoreTest, ThreadsSettingAndReadingTogether) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        AudioSessionConfiguration config;
        config.inputNumberOfChannels = t * 1000 + i;
        store_.setConfiguration(config, t % 2 == 0);
        AudioSessionConfiguration out;
        store_.getConfiguration(&out);
        EXPECT_TRUE(out.inputNumberOfChannels.has_value());
        if (i % 50 == 0) store_.setAudioScenarioPreset(i % 7);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(store_.appliedForTesting() == store_.currentForTesting());
}

TEST(AndroidAudioRoutingTest, EventsForSpeakerFields) {
  class EventStore : public AudioSessionStore {
   public:
    int sendEvent(int event, int value) override {
      events.emplace_back(event, value);
      return answer;
    }
    std::vector<std::pair<int, int>> events;
    int answer = 0;
  } store;
  AudioSessionConfiguration changes;
  EXPECT_EQ(applyAndroidAudioRouting(&store, changes), 0);
  EXPECT_TRUE(store.events.empty());
  changes.defaultToSpeaker = false;
  changes.overrideSpeaker = true;
  EXPECT_EQ(applyAndroidAudioRouting(&store, changes), 0);
  changes.defaultToSpeaker = true;
  changes.overrideSpeaker = false;
  store.answer = -7;
  EXPECT_EQ(applyAndroidAudioRouting(&store, changes), -7);
  const std::vector<std::pair<int, int>> expected = {{10, 1}, {11, 1}, {10, 3}, {11, 0}};
  EXPECT_EQ(store.events, expected);
}

}  // namespace
}  // namespace base
}  // namespace qovix
