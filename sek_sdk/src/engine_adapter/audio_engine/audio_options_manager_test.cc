#include "sek_sdk/src/engine_adapter/audio_engine/audio_options_manager.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_core_test_support.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

// Whether `calls` holds `wanted` in this order (other calls may come
// between).
bool inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const std::string& call : calls) {
    if (next < wanted.size() && call == wanted[next]) ++next;
  }
  return next == wanted.size();
}

TEST(AudioOptionsManagerTest, TheScenarioIdPicksTheStrategy) {
  struct Case {
    int scenario;
    int filled_scenario;  // what the strategy writes
    int input_rate;       // only "high_definition" asks for 48 kHz
  };
  const Case cases[] = {{3, 6, 48000}, {6, 6, 48000}, {2, 2, 0}, {7, 0, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    AudioOptionsManager manager;
    AudioOptions options;
    options.audio_scenario = c.scenario;
    // No core: the strategy's fields are stored, nothing is applied.
    EXPECT_FALSE(manager.setAudioOptions(options, AudioOptionsManager::kCallerLayer));
    const AudioOptions requested = manager.requestedOptions();
    EXPECT_EQ(requested.audio_scenario, c.filled_scenario);
    EXPECT_EQ(requested.adm_input_sample_rate, c.input_rate);
    EXPECT_FALSE(manager.appliedOptions().adm_use_hw_aec.has_value());
  }
}

// Each application hands the transmit mixer the scenario id the strategy
// wrote (id 3 runs "high_definition", which writes 6); without a core
// nothing reaches it.
TEST(AudioOptionsManagerTest, TheAppliedScenarioReachesTheTransmitMixer) {
  AudioTestCore core(true);
  AudioOptionsManager manager;
  AudioOptions options;
  options.audio_scenario = 2;
  manager.setAudioOptions(options, AudioOptionsManager::kCallerLayer);
  EXPECT_TRUE(core.txMixer->scenarios.empty());
  manager.setEngineCore(core.core);
  for (const int scenario : {5, 3, 7}) {
    options.audio_scenario = scenario;
    EXPECT_TRUE(manager.setAudioOptions(options, AudioOptionsManager::kCallerLayer));
  }
  EXPECT_EQ(core.txMixer->scenarios, (std::vector<int>{2, 5, 6, 0}));
}

TEST(AudioOptionsManagerTest, LayersOutsideTheRangeAndStrategyFieldsAreRefused) {
  testing::LogCapture log;
  AudioOptionsManager manager;
  AudioOptions options;
  options.apm_enable_ns = false;
  EXPECT_FALSE(manager.setOptionsLayer(7, options));
  EXPECT_FALSE(manager.setAudioOptions(options, 7));
  EXPECT_EQ(log.count("[AOM]: Set audio options failed"), 1);
  EXPECT_EQ(manager.applyLayer(-1, options), -2);
  EXPECT_FALSE(manager.requestedOptions().apm_enable_ns.has_value());
  AudioOptions out;
  EXPECT_FALSE(manager.getAudioOptions(nullptr));
  EXPECT_TRUE(manager.getAudioOptions(&out));

  // Callers cannot decide the fields the strategies fill.
  std::vector<AudioOptions> results;
  for (bool hw_aec : {true, false}) {
    AudioOptionsManager fresh;
    AudioOptions caller;
    caller.adm_use_hw_aec = hw_aec;
    caller.playout_volume_percent = 30;
    caller.adm_input_sample_rate = 44100;
    fresh.setAudioOptions(caller, AudioOptionsManager::kCallerLayer);
    results.push_back(fresh.requestedOptions());
  }
  EXPECT_EQ(results[0].adm_use_hw_aec, results[1].adm_use_hw_aec);
  EXPECT_FALSE(results[0].playout_volume_percent.has_value());
  EXPECT_EQ(results[0].adm_input_sample_rate, 0);
}

TEST(AudioOptionsManagerTest, TheDefaultScenarioReachesTheProcessingModule) {
  AudioTestCore core(true);
  webrtc::AudioProcessing* apm = core.apm();
  AudioOptionsManager manager;
  manager.setEngineCore(core.core);
  EXPECT_TRUE(apm->echo_cancellation()->is_enabled());
  EXPECT_EQ(apm->echo_cancellation()->suppression_level(), 1);
  EXPECT_EQ(apm->echo_cancellation()->delay_mode(), 1);
  EXPECT_TRUE(apm->noise_suppression()->is_enabled());
  EXPECT_TRUE(apm->high_pass_filter()->IsEnabled());
  EXPECT_FALSE(apm->gain_control()->is_enabled());
  EXPECT_FALSE(apm->music_detection()->is_enabled());
  // The gain configuration is read from the module once the core is set.
  const AgcConfig gain = manager.gainConfig();
  EXPECT_EQ(gain.targetLevelDbfs, apm->gain_control()->target_level_dbfs());
  EXPECT_EQ(gain.compressionGainDb, apm->gain_control()->compression_gain_db());

  // The configuration layer overrides the strategy's choice; the caller's
  // layer does not.
  AudioOptions config;
  config.apm_enable_ns = false;
  config.apm_delay_offset_ms = 40;  // the strategy's device delay otherwise
  ASSERT_TRUE(manager.setOptionsLayer(AudioOptionsManager::kConfigurationLayer, config));
  AudioOptions caller;
  caller.apm_enable_highpass_filter = false;
  caller.apm_enable_howling_control = true;
  EXPECT_TRUE(manager.setAudioOptions(caller, AudioOptionsManager::kCallerLayer));
  EXPECT_FALSE(apm->noise_suppression()->is_enabled());
  EXPECT_TRUE(apm->high_pass_filter()->IsEnabled());
  EXPECT_TRUE(apm->effect_filters()->is_enabled());
  EXPECT_EQ(apm->DelayOffsetMs(), 40);
  EXPECT_EQ(manager.appliedOptions(), manager.requestedOptions());

  // The engine goes: nothing reaches the module any more.
  manager.setEngineCore(nullptr);
  caller.apm_enable_howling_control = false;
  EXPECT_FALSE(manager.setAudioOptions(caller, AudioOptionsManager::kCallerLayer));
  EXPECT_TRUE(apm->effect_filters()->is_enabled());
  EXPECT_EQ(manager.appliedOptions().apm_enable_howling_control, true);
}

TEST(AudioOptionsManagerTest, AChangedChatModeRestartsTheDevice) {
  AudioOptions published;
  published.has_published_stream = true;
  bool hw_aec = false;
  {
    AudioOptionsManager probe;
    probe.setAudioOptions(published, AudioOptionsManager::kCallerLayer);
    hw_aec = probe.requestedOptions().adm_use_hw_aec.value_or(false);
  }
  const std::string chat = hw_aec ? "1" : "0";
  struct Case {
    const char* name;
    bool black_listed;
    bool publish;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"published",
       false,
       true,
       {"EnableAudioChatMode(" + chat + ")", "SetRecordParameters()", "InitRecording()",
        "StartRecording()", "InitPlayout()", "StartPlayout()"}},
      {"not published",
       false,
       false,
       {"EnableAudioChatMode(" + chat + ")", "SetRecordParameters()", "InitPlayout()",
        "StartPlayout()"}},
      {"black-listed headset", true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    AudioTestCore core(true);
    core.device->chat_mode = !hw_aec;
    AudioOptionsManager manager;
    manager.setEngineCore(core.core);
    if (c.black_listed) {
      AudioOptions black;
      black.derived_headset_black_list_device = true;
      manager.setOptionsLayer(AudioOptionsManager::kConfigurationLayer, black);
    }
    AudioOptions options;
    options.has_published_stream = c.publish;
    // Before the restart the canceller is on; a restart resets it.
    core.device->ClearCalls();
    EXPECT_TRUE(manager.setAudioOptions(options, AudioOptionsManager::kCallerLayer));
    const std::vector<std::string> calls = core.device->Calls();
    if (c.calls.empty()) {
      EXPECT_EQ(core.device->Count("EnableAudioChatMode"), 0);
      EXPECT_EQ(core.device->Count("StartPlayout"), 0);
      EXPECT_EQ(log.count("derived_headset_black_list_device true, no need to restart adm"), 1);
    } else {
      EXPECT_TRUE(inOrder(calls, c.calls)) << ::testing::PrintToString(calls);
      EXPECT_EQ(core.device->Count("StartRecording"), c.publish ? 1 : 0);
    }
    EXPECT_TRUE(core.atw->published() == c.publish);
  }
}

TEST(AudioOptionsManagerTest, PlayoutVolumeIsAppliedWhileItDiffersFromTheAppliedOptions) {
  AudioTestCore core(true);
  AudioOptionsManager manager;
  AudioOptions volume;
  volume.playout_volume_percent = 50;
  manager.setOptionsLayer(AudioOptionsManager::kConfigurationLayer, volume);
  manager.setEngineCore(core.core);
  int current = 0;
  core.atw->getPlayoutVolume(&current);
  EXPECT_EQ(current, 50);
  // The applied options still lack it: the next application writes it again.
  core.atw->setPlayoutVolume(80);
  EXPECT_TRUE(manager.setAudioOptions(AudioOptions(), AudioOptionsManager::kCallerLayer));
  core.atw->getPlayoutVolume(&current);
  EXPECT_EQ(current, 50);
  // Now applied: an unchanged value is left alone.
  core.atw->setPlayoutVolume(80);
  EXPECT_TRUE(manager.setAudioOptions(AudioOptions(), AudioOptionsManager::kCallerLayer));
  core.atw->getPlayoutVolume(&current);
  EXPECT_EQ(current, 80);
}

TEST(AudioOptionsManagerTest, TheSwitchSetReachesTheModuleAndRemembersSoftwareNoiseSuppression) {
  AudioTestCore core(true);
  webrtc::AudioProcessing* apm = core.apm();
  AudioOptionsManager manager;
  manager.setEngineCore(core.core);
  // setEngineCore does not apply the switch set.
  EXPECT_EQ(core.device->Count("EnableBuiltInNS"), 0);

  AudioOptionSet set;
  set.softwareNoiseSuppression = true;
  set.noiseSuppression = false;
  set.agcTargetLevel = 5;
  core.device->ClearCalls();
  EXPECT_TRUE(manager.setOptionSet(set));
  EXPECT_TRUE(apm->noise_suppression()->is_enabled());
  EXPECT_EQ(core.device->Last(), "EnableBuiltInNS(0)");
  EXPECT_EQ(apm->gain_control()->target_level_dbfs(), 5);
  EXPECT_EQ(manager.gainConfig().targetLevelDbfs, 5);
  // The "webrtc" adjustment: no typing detection, no gain control.
  EXPECT_FALSE(apm->voice_detection()->is_enabled());
  EXPECT_FALSE(apm->gain_control()->is_enabled());
  AudioOptionSet effective;
  ASSERT_TRUE(manager.getOptionSet(&effective));
  EXPECT_EQ(effective.autoGainControl, false);
  EXPECT_FALSE(manager.getOptionSet(nullptr));

  // A later set without the switch keeps software suppression.
  apm->noise_suppression()->Enable(false);
  AudioOptionSet later;
  later.noiseSuppression = false;
  later.highpassFilter = false;
  EXPECT_TRUE(manager.setOptionSet(later));
  EXPECT_TRUE(apm->noise_suppression()->is_enabled());
  EXPECT_FALSE(apm->GetConfig().high_pass_filter.enabled);

  AudioOptionsManager idle;
  EXPECT_FALSE(idle.setOptionSet(set));
}

// The RMS in dBFS of the last half of a quiet 1 kHz tone passed through the
// module.
double processedToneDbfs(webrtc::AudioProcessing* apm) {
  constexpr int kRate = 16000;
  constexpr size_t kSamples = 160;
  constexpr int kFrames = 100;
  constexpr double kPi = 3.14159265358979;
  double sum = 0;
  size_t count = 0;
  for (int f = 0; f < kFrames; ++f) {
    webrtc::AudioFrame frame;
    frame.sample_rate_hz_ = kRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kSamples;
    int16_t* samples = frame.WritableSamples();
    for (size_t i = 0; i < kSamples; ++i) {
      const double t = static_cast<double>(f * kSamples + i) / kRate;
      samples[i] = static_cast<int16_t>(330.0 * std::sin(2 * kPi * 1000.0 * t));  // about -40 dBFS
    }
    apm->SetStreamDelayMs(0);
    EXPECT_EQ(apm->ProcessStream(&frame), 0);
    if (f < kFrames / 2) continue;
    for (size_t i = 0; i < kSamples; ++i) {
      const double v = frame.ReadSamples()[i] / 32768.0;
      sum += v * v;
    }
    count += kSamples;
  }
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

// What an application sets through the engine's options changes the
// processed audio: the gain control's compression gain raises a quiet tone.
TEST(AudioOptionsManagerTest, AGainSettingChangesTheProcessedAudio) {
  double level[2] = {0, 0};
  const int gains[2] = {0, 20};
  for (int i = 0; i < 2; ++i) {
    AudioTestCore core(true);
    AudioOptionsManager manager;
    manager.setEngineCore(core.core);
    AudioOptions options;
    options.audio_scenario = 2;  // "education" leaves the processing options to the caller
    options.apm_enable_aec = false;
    options.apm_enable_ns = false;
    options.apm_enable_highpass_filter = false;
    options.apm_enable_agc = true;
    options.apm_agc_mode = 2;
    options.apm_agc_target_level_dbfs = 3;
    options.apm_agc_compression_gain_db = gains[i];
    // The audio stream manager's path for the application's options.
    ASSERT_EQ(manager.applyLayer(AudioOptionsManager::kCallerLayer, options), 0);
    ASSERT_TRUE(core.apm()->gain_control()->is_enabled());
    ASSERT_EQ(core.apm()->gain_control()->compression_gain_db(), gains[i]);
    level[i] = processedToneDbfs(core.apm());
  }
  EXPECT_LT(level[0], -35.0);
  EXPECT_GT(level[1] - level[0], 12.0) << level[0] << " " << level[1];
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
