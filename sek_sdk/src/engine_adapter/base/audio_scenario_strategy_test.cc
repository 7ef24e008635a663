#include "sek_sdk/src/engine_adapter/base/audio_scenario_strategy.h"

#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

class RecordingApplier : public IAudioScenarioApplier {
 public:
  bool applyScenarioOptions(AudioScenarioStrategy* strategy, AudioEngineControl*,
                            const AudioOptions& options) override {
    names.push_back(strategy->name());
    applied.push_back(options);
    return answer;
  }
  bool answer = true;
  std::vector<std::string> names;
  std::vector<AudioOptions> applied;
};

// Fills `options` with the named strategy; the device has `magic_id`.
AudioOptions fill(const char* name, AudioOptions options, std::optional<int32_t> magic_id = {},
                  RecordingApplier* applier = nullptr) {
  RecordingApplier local;
  if (applier == nullptr) applier = &local;
  auto strategy = findAudioScenarioStrategy(name);
  EXPECT_TRUE(strategy) << name;
  if (!strategy) return options;
  commons::DeviceInfo device;
  device.magicId = magic_id;
  EXPECT_TRUE(strategy->fillScenarioOptions(applier, nullptr, AudioOptions(), &options, device));
  return options;
}

AudioOptions streams(bool published, bool subscribed, std::optional<int32_t> routing) {
  AudioOptions options;
  options.has_published_stream = published;
  options.has_subscribed_stream = subscribed;
  options.audio_routing = routing;
  return options;
}

TEST(AudioScenarioStrategyTest, HardwareEchoCancellationTable) {
  const char* const kStrategies[] = {
      "default",   "chatroom_entertainment", "chatroom_gaming", "iot", "showroom",
      "education", "high_definition"};
  // Expected adm_use_hw_aec for (P, S) = (1,0), (0,1), (1,1), (0,0), per route.
  struct Row {
    std::optional<int32_t> route;
    const char* expected[7];  // per strategy above: four characters P/S/PS/none
  };
  const Row rows[] = {
      {{}, {"0000", "0000", "0000", "0000", "0000", "1111", "0000"}},
      {0, {"0000", "0000", "0000", "0000", "0000", "1111", "0000"}},
      {1, {"1110", "1110", "1110", "0010", "0010", "1010", "1110"}},
      {2, {"0000", "0000", "0000", "0000", "0000", "1111", "0000"}},
      {3, {"0010", "1110", "1110", "0010", "0010", "1010", "0000"}},
      {5, {"0000", "0000", "0000", "0000", "0000", "0000", "0000"}},
      {7, {"0010", "1110", "1110", "0010", "0010", "1010", "0000"}},
  };
  const bool kStreams[4][2] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const Row& row : rows) {
    for (int s = 0; s < 7; ++s) {
      for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(std::string(kStrategies[s]) + " route " +
                     (row.route ? std::to_string(*row.route) : "absent") + " case " +
                     std::to_string(k));
        const AudioOptions out =
            fill(kStrategies[s], streams(kStreams[k][0], kStreams[k][1], row.route));
        EXPECT_EQ(out.adm_use_hw_aec, row.expected[s][k] == '1');
      }
    }
  }
}

TEST(AudioScenarioStrategyTest, ScenarioIdsAndRecordingSwitch) {
  struct Case {
    const char* name;
    int scenario;
    bool record_but_not_publish;
  };
  const Case cases[] = {{"default", 0, false},
                        {"chatroom_entertainment", 1, true},
                        {"chatroom_gaming", 5, true},
                        {"education", 2, false},
                        {"iot", 6, false},
                        {"showroom", 4, false},
                        {"high_definition", 6, false}};
  for (const Case& c : cases) {
    RecordingApplier applier;
    const AudioOptions out = fill(c.name, AudioOptions(), {}, &applier);
    EXPECT_EQ(out.audio_scenario, c.scenario) << c.name;
    EXPECT_EQ(out.adm_enable_record_but_not_publish, c.record_but_not_publish) << c.name;
    ASSERT_EQ(applier.applied.size(), 1u);
    EXPECT_EQ(applier.applied[0], out);
    EXPECT_EQ(applier.names[0], c.name);
  }
  EXPECT_STREQ(audioScenarioName(3), "high_definition");
  EXPECT_STREQ(audioScenarioName(6), "high_definition");
  EXPECT_STREQ(audioScenarioName(5), "chatroom_gaming");
  EXPECT_EQ(audioScenarioName(7), nullptr);
  EXPECT_EQ(audioScenarioName(-1), nullptr);
}

TEST(AudioScenarioStrategyTest, ApplyAnswerAndWebRtc) {
  RecordingApplier applier;
  applier.answer = false;
  auto strategy = findAudioScenarioStrategy("default");
  AudioOptions options;
  EXPECT_FALSE(strategy->fillScenarioOptions(&applier, nullptr, AudioOptions(), &options, {}));
  EXPECT_FALSE(strategy->fillScenarioOptions(nullptr, nullptr, AudioOptions(), &options, {}));

  auto webrtc = findAudioScenarioStrategy("webrtc");
  AudioOptions untouched;
  EXPECT_TRUE(webrtc->fillScenarioOptions(&applier, nullptr, AudioOptions(), &untouched, {}));
  EXPECT_EQ(untouched, AudioOptions());
  EXPECT_EQ(applier.applied.size(), 1u);

  AudioOptionSet set = defaultAudioOptionSet();
  webrtc->adjustOptionSet(&set);
  EXPECT_EQ(set.echoCancellerOption6, false);
  EXPECT_EQ(set.typingDetection, false);
  EXPECT_EQ(set.transientSuppression, false);
  EXPECT_EQ(set.autoGainControl, false);
  EXPECT_EQ(set.echoCancellation, true);
  set.echoCancellerOption7 = true;
  set.echoCancellation = false;
  webrtc->adjustOptionSet(&set);
  EXPECT_EQ(set.echoCancellation, true);
  EXPECT_EQ(set.echoCancellerOption6, true);
  // The other strategies leave the switch set alone.
  AudioOptionSet other = defaultAudioOptionSet();
  strategy->adjustOptionSet(&other);
  EXPECT_EQ(other.typingDetection, true);
}

TEST(AudioScenarioStrategyTest, DeviceDelayTable) {
  struct Case {
    const char* name;
    int magic_id;
    bool opensl;
    std::optional<int32_t> expected;  // from an earlier 7
  };
  const Case cases[] = {
      {"default", 8, false, 7},
      {"default", 8, true, 342},
      {"default", 98, true, 7},
      {"default", 98, false, 7},
      {"default", 1, false, 80},
      {"default", 1, true, 124},
      {"default", 906, true, 240},
      {"default", 4242, true, 100},
      {"default", 0, false, 100},
      // "high_definition" always reads the column for OpenSL not used.
      {"high_definition", 1, true, 80},
      {"high_definition", 8, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.magic_id));
    AudioOptions options;
    options.apm_delay_offset_ms = 7;
    options.adm_enable_opensl = c.opensl;
    const AudioOptions out = fill(c.name, options, c.magic_id);
    EXPECT_EQ(out.apm_delay_offset_ms, c.expected);
    EXPECT_EQ(out.apm_enable_aec, true);
  }
}

TEST(AudioScenarioStrategyTest, DefaultGainTables) {
  struct Case {
    std::optional<int32_t> route;
    int magic_id;
    bool hw_aec;  // published and subscribed, so that route 1 and 3 decide true
    std::optional<int32_t> target;
    std::optional<int32_t> gain;
    int mode;
  };
  const Case cases[] = {
      {{}, 2, false, 2, 4, 2},  {0, 13, false, 2, 18, 2}, {2, 99, false, 3, 8, 2},
      {1, 11, true, -5, -6, 2}, {1, 48, true, 1, 18, 1},  {1, 62, true, 1, 18, 1},
      {1, 201, true, 1, 18, 1}, {1, 6, true, 10, 9, 2},   {1, 99, true, 3, 0, 2},
      {3, 806, true, 2, 18, 1}, {3, 172, true, 1, 18, 2}, {3, 99, true, 3, 9, 2},
      {4, 806, true, 3, 9, 1},  {9, 1, true, 3, 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.route.value_or(-1)) + " / " + std::to_string(c.magic_id));
    AudioOptions options = streams(c.hw_aec, c.hw_aec, c.route);
    options.apm_agc_target_level_dbfs = -5;
    options.apm_agc_compression_gain_db = -6;
    const AudioOptions out = fill("default", options, c.magic_id);
    EXPECT_EQ(out.apm_agc_target_level_dbfs, c.target);
    EXPECT_EQ(out.apm_agc_compression_gain_db, c.gain);
    EXPECT_EQ(out.apm_agc_mode, c.mode);
  }
  // Magic id 201 on route 1 without hardware echo cancellation.
  const AudioOptions out = fill("default", streams(false, false, 1), 201);
  EXPECT_EQ(out.adm_use_hw_aec, false);
  EXPECT_EQ(out.apm_agc_target_level_dbfs, 10);
  EXPECT_EQ(out.apm_agc_compression_gain_db, 9);
  EXPECT_EQ(out.apm_agc_mode, 2);
}

TEST(AudioScenarioStrategyTest, DefaultSourceBlackListAndProcessing) {
  struct Case {
    int magic_id;
    bool hw_aec;
    int source;
    bool black_list;
  };
  const Case cases[] = {{315, false, 6, false}, {315, true, 7, false}, {25, false, 1, true},
                        {27, false, 1, true},   {314, false, 1, true}, {1, false, 1, false}};
  for (const Case& c : cases) {
    const AudioOptions out =
        fill("default", streams(c.hw_aec, c.hw_aec, c.hw_aec ? 1 : 0), c.magic_id);
    EXPECT_EQ(out.adm_audio_source, c.source) << c.magic_id;
    EXPECT_EQ(out.derived_headset_black_list_device, c.black_list) << c.magic_id;
    EXPECT_EQ(out.apm_enable_highpass_filter, true);
    EXPECT_EQ(out.apm_enable_md, false);
    EXPECT_EQ(out.apm_aec_suppression_level, 1);
  }
}

TEST(AudioScenarioStrategyTest, HighDefinition) {
  commons::DeviceInfo device;
  device.magicId = 25;
  auto strategy = findAudioScenarioStrategy("high_definition");
  RecordingApplier applier;
  AudioOptions options;
  options.adm_enable_opensl = true;
  options.apm_agc_target_level_dbfs = 4;
  ASSERT_TRUE(strategy->fillScenarioOptions(&applier, nullptr, AudioOptions(), &options, device));
  EXPECT_EQ(options.adm_enable_opensl, false);
  EXPECT_EQ(options.adm_audio_layer, 5);
  EXPECT_EQ(options.adm_input_sample_rate, 48000);
  EXPECT_EQ(options.adm_output_sample_rate, 48000);
  EXPECT_EQ(options.adm_stereo_out, true);
  EXPECT_EQ(options.derived_headset_black_list_device, true);
  EXPECT_EQ(options.apm_delay_offset_ms, 80);
  EXPECT_EQ(options.apm_enable_md, true);
  EXPECT_EQ(options.apm_enable_highpass_filter, false);
  EXPECT_EQ(options.playout_volume_percent, 80);
  EXPECT_EQ(options.apm_agc_target_level_dbfs, 4);  // no gain fields written
  EXPECT_FALSE(options.apm_agc_mode.has_value());
  device.simulator = true;
  ASSERT_TRUE(strategy->fillScenarioOptions(&applier, nullptr, AudioOptions(), &options, device));
  EXPECT_EQ(options.adm_stereo_out, false);
}

TEST(AudioScenarioStrategyTest, ChatroomGamingToneRemover) {
  struct Case {
    bool published, subscribed;
    std::optional<bool> ns;
    bool expected;
  };
  const Case cases[] = {{true, true, true, true},
                        {true, true, false, false},
                        {true, true, {}, false},
                        {true, false, true, false},
                        {false, true, true, false}};
  for (const Case& c : cases) {
    AudioOptions options = streams(c.published, c.subscribed, 1);
    options.apm_enable_ns = c.ns;
    EXPECT_EQ(fill("chatroom_gaming", options).apm_enable_tone_remover, c.expected);
  }
  EXPECT_FALSE(
      fill("chatroom_entertainment", streams(true, true, 1)).apm_enable_tone_remover.has_value());
}

TEST(AudioScenarioProfilesTest, LookupsAreExactAndCounted) {
  for (const char* name : {"Default", "default ", "", "game_streaming"}) {
    EXPECT_FALSE(findAudioScenarioStrategy(name)) << name;
  }
  EXPECT_FALSE(findAudioScenarioStrategy(nullptr));
  EXPECT_FALSE(findAudioSessionPreset("education"));
  EXPECT_FALSE(findChannelProfileVideoAdjuster("Broadcast"));
  for (const char* name : {"webrtc", "default", "high_definition"}) {
    auto preset = findAudioSessionPreset(name);
    ASSERT_TRUE(preset) << name;
    AudioSessionConfiguration configuration;
    configuration.chatMode = true;
    preset->adjust(&configuration, {});
    AudioSessionConfiguration expected;
    expected.chatMode = true;
    EXPECT_TRUE(configuration == expected);
  }
  auto strategy = findAudioScenarioStrategy("iot");
  EXPECT_FALSE(strategy->hasOneRef());  // the registry's and ours
  EXPECT_EQ(strategy->name(), "iot");
}

TEST(ChannelProfileVideoAdjusterTest, BroadcastTurnsTheEncoderOffForSmallVideo) {
  struct Case {
    const char* name;
    std::optional<int32_t> width, height;
    std::optional<bool> hw_encoder;
  };
  const Case cases[] = {{"broadcast", 256, 144, true},   {"broadcast", 240, 180, false},
                        {"broadcast", 255, 255, false},  {"broadcast", {}, 100, true},
                        {"communicate", 240, 180, true}, {"game", 240, 180, true}};
  for (const Case& c : cases) {
    VideoOptions options;
    options.frame_width = c.width;
    options.frame_height = c.height;
    options.enable_hw_encoder = true;
    auto adjuster = findChannelProfileVideoAdjuster(c.name);
    ASSERT_TRUE(adjuster) << c.name;
    adjuster->adjust(&options);
    EXPECT_EQ(options.enable_hw_encoder, c.hw_encoder) << c.name;
    EXPECT_EQ(options.vdm_not_override_lua_smallvideo_not_use_hwenc_policy.has_value(),
              std::string(c.name) == "broadcast");
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
