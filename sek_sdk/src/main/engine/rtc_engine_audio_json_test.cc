// The engine-level parameter keys, each acted on from its own value, and the
// JSON views of the audio options and of the audio session, with their
// sized answers.

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

class QuietHandler : public IRtcEngineEventHandler {};

class RtcEngineAudioJsonTest : public ::testing::Test {
 protected:
  RtcEngineAudioJsonTest() : folder_("qovix_engine_audio_json") {
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
    RtcEngineContextEx context;
    context.eventHandler = &handler_;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    engine_ = new RtcEngineImpl();
    started_ = engine_->initializeEx(context);
  }
  ~RtcEngineAudioJsonTest() override {
    engine_->release(true);
    platform::setContextProvider(nullptr);
  }
  // The audio options parameter of the main connection, as a JSON text.
  std::string audioOptionsParameter() {
    char out[1024] = "";
    if (engine_->getParameters("[\"rtc.audio.options\"]", out, sizeof(out)) != 0) return "?";
    return out;
  }

  ::qovix::testing::ScopedTempDir folder_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  QuietHandler handler_;
  RtcEngineImpl* engine_ = nullptr;
  int started_ = -1;
};

// The engine starts the audio session with its scenario's preset: a
// scenario without one is refused in the log, a known one is taken.
TEST(RtcEngineAudioSessionTest, TheScenarioPresetIsAppliedAtStart) {
  ::qovix::testing::ScopedTempDir folder("qovix_engine_preset");
  auto provider = std::make_shared<platform::LinuxContextProvider>();
  provider->setFolders(folder.path(), folder.path(), "");
  platform::setContextProvider(provider);
  QuietHandler handler;
  for (int scenario : {5, 9}) {
    SCOPED_TRACE(scenario);
    ::qovix::testing::LogLines errors(commons::kLogError);
    RtcEngineContextEx context;
    context.eventHandler = &handler;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    context.audioScenario = scenario;
    auto* engine = new RtcEngineImpl();
    ASSERT_EQ(engine->initializeEx(context), 0);
    EXPECT_EQ(errors.count("set audio session preset fail : scenario " + std::to_string(scenario)),
              scenario == 9 ? 1 : 0);
    engine->release(true);
  }
  platform::setContextProvider(nullptr);
}

TEST_F(RtcEngineAudioJsonTest, NotInitialisedAndMalformedTextsAreRefused) {
  RtcEngineImpl idle;
  char out[512] = "";
  EXPECT_EQ(idle.setAudioOptionParams("{\"acm_dtx\":true}"), -7);
  EXPECT_EQ(idle.getAudioOptionParams(out, sizeof(out)), -7);
  EXPECT_EQ(idle.setAudioSessionParams("{\"chatMode\":true}"), -7);
  EXPECT_EQ(idle.getAudioSessionParams(out, sizeof(out)), -7);

  ASSERT_EQ(started_, 0);
  for (const char* text : {static_cast<const char*>(nullptr), "", "not json", "[1]", "{}"}) {
    EXPECT_EQ(engine_->setAudioOptionParams(text), -2) << (text != nullptr ? text : "(null)");
  }
  for (const char* text : {static_cast<const char*>(nullptr), "", "not json", "[true]"}) {
    EXPECT_EQ(engine_->setAudioSessionParams(text), -2) << (text != nullptr ? text : "(null)");
  }
}

// Each switch reads its own value: a "false" elsewhere in the text does not
// turn processing off, and the switch's inverted value becomes the
// override option.
TEST_F(RtcEngineAudioJsonTest, AudioSwitchesActOnTheirOwnValueOnly) {
  ASSERT_EQ(started_, 0);
  const struct {
    const char* parameters;
    const char* expected;  // in the audio options parameter
  } kCases[] = {
      {"{\"rtc.audio.aec.enable\":false}", "\"apm_override_lua_enable_aec\":true"},
      {"{\"rtc.audio.aec.enable\":true}", "\"apm_override_lua_enable_aec\":false"},
      {"{\"rtc.audio.aec.enable\":true,\"rtc.video.mirror\":false}",
       "\"apm_override_lua_enable_aec\":false"},
      {"{\"rtc.audio.agc.enable\":false}", "\"apm_override_lua_enable_agc\":true"},
      {"{\"rtc.audio.ans.enable\":true,\"note\":\"false\"}",
       "\"apm_override_lua_enable_ns\":false"},
      {"{\"rtc.audio.md.enable\":false}", "\"apm_override_lua_enable_md\":true"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(engine_->setParameters(c.parameters), 0) << c.parameters;
    EXPECT_NE(audioOptionsParameter().find(c.expected), std::string::npos)
        << c.parameters << " gave " << audioOptionsParameter();
  }
  // A switch that is not a boolean changes nothing, and the debug-log key
  // ends the list before the switches.
  ASSERT_EQ(engine_->setParameters("{\"rtc.audio.md.enable\":true}"), 0);
  const std::string before = audioOptionsParameter();
  ASSERT_EQ(engine_->setParameters("{\"rtc.audio.md.enable\":\"no\"}"), 0);
  ASSERT_EQ(engine_->setParameters("{\"rtc.enable_debug_log\":1,\"rtc.audio.md.enable\":false}"),
            0);
  EXPECT_EQ(audioOptionsParameter(), before);
}

TEST_F(RtcEngineAudioJsonTest, DegradationPreferenceNeedsAWholeNumber) {
  ASSERT_EQ(started_, 0);
  const struct {
    const char* value;
    std::optional<int32_t> expected;
  } kCases[] = {
      {"\"abc\"", std::nullopt},
      {"\"2x\"", std::nullopt},
      {"true", std::nullopt},
      {"1.5", std::nullopt},
      {"\"2\"", 2},
      {"1", 1},
  };
  for (const auto& c : kCases) {
    const std::string text = std::string("{\"rtc.video.degradation_preference\":") + c.value + "}";
    ASSERT_EQ(engine_->setParameters(text.c_str()), 0) << text;
    if (c.expected) {
      EXPECT_EQ(engine_->storedVideoOptions().degradation_preference, c.expected) << text;
    } else {
      EXPECT_FALSE(engine_->storedVideoOptions().degradation_preference.has_value()) << text;
    }
  }
}

TEST_F(RtcEngineAudioJsonTest, AudioSessionRoundTripsWithDefaultsAndSizedAnswers) {
  ASSERT_EQ(started_, 0);
  char out[1024] = "";
  ASSERT_EQ(engine_->getAudioSessionParams(out, sizeof(out)), 0);
  std::string text = out;
  for (const char* fragment : {"\"chatMode\":\tfalse", "\"sampleRate\":\t48000",
                               "\"ioBufferDuration\":\t2", "\"outputNumberOfChannels\":\t1"}) {
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << " in " << text;
  }
  ASSERT_EQ(engine_->setAudioSessionParams("{\"chatMode\":true,\"sampleRate\":16000}"), 0);
  ASSERT_EQ(engine_->getAudioSessionParams(out, sizeof(out)), 0);
  text = out;
  for (const char* fragment :
       {"\"chatMode\":\ttrue", "\"sampleRate\":\t16000", "\"inputNumberOfChannels\":\t1"}) {
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << " in " << text;
  }
  // Whole and terminated, or -2 and nothing.
  char small[16];
  memset(small, 'x', sizeof(small));
  EXPECT_EQ(engine_->getAudioSessionParams(small, sizeof(small)), -2);
  EXPECT_EQ(std::string(small, sizeof(small)), std::string(sizeof(small), 'x'));
  EXPECT_EQ(engine_->getAudioSessionParams(out, text.size()), -2) << "no room for the end";
  EXPECT_EQ(engine_->getAudioSessionParams(out, text.size() + 1), 0);
}

TEST_F(RtcEngineAudioJsonTest, AudioOptionsGoToTheMainLocalUser) {
  ASSERT_EQ(started_, 0);
  ASSERT_EQ(engine_->setAudioOptionParams("{\"acm_dtx\":true,\"unknown_key\":5}"), 0);
  const std::string parameter = audioOptionsParameter();
  EXPECT_NE(parameter.find("\"acm_dtx\":true"), std::string::npos) << parameter;
  EXPECT_EQ(parameter.find("unknown_key"), std::string::npos) << parameter;
  // The options in force come back as one formatted object, whole or not
  // at all.
  char out[4096] = "";
  ASSERT_EQ(engine_->getAudioOptionParams(out, sizeof(out)), 0);
  const std::string text = out;
  EXPECT_EQ(text.front(), '{') << text;
  EXPECT_EQ(text.back(), '}') << text;
  EXPECT_NE(text.find("\"audio_scenario\":\t"), std::string::npos) << text;
  EXPECT_EQ(engine_->getAudioOptionParams(out, text.size()), -2);
  EXPECT_EQ(engine_->getAudioOptionParams(nullptr, sizeof(out)), -2);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
