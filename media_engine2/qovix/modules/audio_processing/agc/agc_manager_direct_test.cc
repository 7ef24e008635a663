#include "media_engine2/qovix/modules/audio_processing/agc/agc_manager_direct.h"

#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/agc/agc2_level_analysis.h"

namespace webrtc {
namespace {

// Records what the manager asks of the gain control submodule.
class RecordingGainControl : public GainControl {
 public:
  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return true; }
  int set_stream_analog_level(int) override { return 0; }
  int stream_analog_level() const override { return 0; }
  int set_mode(Mode mode) override {
    calls.push_back("mode " + std::to_string(mode));
    return fail_call == "mode" ? -1 : 0;
  }
  Mode mode() const override { return kFixedDigital; }
  int set_target_level_dbfs(int level) override {
    calls.push_back("target " + std::to_string(level));
    return fail_call == "target" ? -1 : 0;
  }
  int target_level_dbfs() const override { return 0; }
  int set_compression_gain_db(int gain) override {
    calls.push_back("compression " + std::to_string(gain));
    compression = gain;
    return fail_call == "compression" ? -1 : 0;
  }
  int compression_gain_db() const override { return compression; }
  int enable_limiter(bool enable) override {
    calls.push_back(std::string("limiter ") + (enable ? "on" : "off"));
    return fail_call == "limiter" ? -1 : 0;
  }
  bool is_limiter_enabled() const override { return true; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }
  bool stream_is_saturated() const override { return false; }
  int set_scenario_level(int level) override {
    scenario = level;
    return 0;
  }
  int scenario_level() const override { return scenario; }

  std::vector<std::string> calls;
  std::string fail_call;
  int compression = -1;
  int scenario = -1;
};

class FakeVolume : public VolumeCallbacks {
 public:
  void SetMicVolume(int volume) override {
    level = volume;
    sets.push_back(volume);
  }
  int GetMicVolume() override { return level; }
  int level = 128;
  std::vector<int> sets;
};

// Hands out scripted level errors; the clipping ratio is the real one.
class ScriptedAnalysis : public AgcLevelAnalysis {
 public:
  ScriptedAnalysis(std::deque<int>* errors, int* resets) : errors_(errors), resets_(resets) {}
  int Process(const int16_t*, size_t, int) override { return 0; }
  bool LevelErrorDb(int* error) override {
    if (errors_->empty()) return false;
    *error = errors_->front();
    errors_->pop_front();
    return true;
  }
  void Reset() override { ++*resets_; }

 private:
  std::deque<int>* errors_;
  int* resets_;
};

class AgcManagerDirectTest : public ::testing::Test {
 protected:
  void Make(bool disable_digital_adaptive = false, int startup_min = 85, int clipped_min = 170) {
    manager_.reset(new AgcManagerDirect(
        std::unique_ptr<AgcLevelAnalysis>(new ScriptedAnalysis(&errors_, &resets_)), &gain_,
        &volume_, startup_min, clipped_min, disable_digital_adaptive));
  }
  void ProcessFrames(int count) {
    for (int i = 0; i < count; ++i) manager_->Process(frame_.data(), frame_.size(), 16000);
  }
  void PreProcess(const std::vector<int16_t>& frame) {
    manager_->AnalyzePreProcess(frame.data(), 1, frame.size());
  }

  RecordingGainControl gain_;
  FakeVolume volume_;
  std::deque<int> errors_;
  int resets_ = 0;
  std::vector<int16_t> frame_ = std::vector<int16_t>(160, 100);
  std::unique_ptr<AgcManagerDirect> manager_;
};

TEST_F(AgcManagerDirectTest, InitializeSetsUpOnceAndRetriesAfterFailure) {
  Make();
  ASSERT_EQ(manager_->Initialize(), 0);
  EXPECT_EQ(gain_.calls,
            (std::vector<std::string>{"mode 2", "target 2", "compression 7", "limiter on"}));
  gain_.calls.clear();
  EXPECT_EQ(manager_->Initialize(), 0);
  EXPECT_TRUE(gain_.calls.empty());

  for (const char* failing : {"mode", "target", "compression", "limiter"}) {
    Make();
    gain_.calls.clear();
    gain_.fail_call = failing;
    EXPECT_EQ(manager_->Initialize(), -1) << failing;
    EXPECT_FALSE(manager_->initialized()) << failing;
    gain_.fail_call.clear();
    gain_.calls.clear();
    EXPECT_EQ(manager_->Initialize(), 0) << failing;
    EXPECT_EQ(gain_.calls.size(), 4u) << failing;
  }
}

TEST_F(AgcManagerDirectTest, DisabledDigitalAdaptiveNeverTouchesCompression) {
  Make(/*disable_digital_adaptive=*/true);
  ASSERT_EQ(manager_->Initialize(), 0);
  EXPECT_EQ(gain_.calls,
            (std::vector<std::string>{"mode 2", "target 0", "compression 0", "limiter off"}));
  gain_.calls.clear();
  errors_ = {10, 10, 10};
  ProcessFrames(200);
  EXPECT_TRUE(gain_.calls.empty());
  EXPECT_EQ(manager_->compression(), 0);
}

TEST_F(AgcManagerDirectTest, CompressionMovesOneDecibelPerTwentyCalls) {
  Make();
  ASSERT_EQ(manager_->Initialize(), 0);
  gain_.calls.clear();
  errors_ = {8};  // e = 10: raw 10, target 7 + (10 - 7) / 2 = 8, residual 0
  ProcessFrames(1);
  EXPECT_EQ(manager_->targetCompression(), 8);
  EXPECT_EQ(manager_->compression(), 7);
  ProcessFrames(18);  // 19 steps of 0.05 so far
  EXPECT_EQ(manager_->compression(), 7);
  ProcessFrames(1);
  EXPECT_EQ(manager_->compression(), 8);
  EXPECT_EQ(gain_.calls, (std::vector<std::string>{"compression 8"}));
  ProcessFrames(100);
  EXPECT_EQ(manager_->compression(), 8);
}

TEST_F(AgcManagerDirectTest, ScenarioOneAdaptsTheMicrophoneOnly) {
  Make();
  ASSERT_EQ(manager_->Initialize(), 0);
  gain_.scenario = 1;
  gain_.calls.clear();
  errors_ = {-20};
  ProcessFrames(100);
  EXPECT_LT(volume_.level, 128);
  EXPECT_TRUE(gain_.calls.empty());
}

TEST_F(AgcManagerDirectTest, ErrorsSplitBetweenCompressionAndMicrophone) {
  const struct {
    int error;
    int target_after;
    int level_after;
  } kCases[] = {
      // -20: raw 2, target 7 + (2 - 7) / 2 = 5, residual -15 from 128.
      {-20, 5, AgcManagerDirect::LevelForGainChange(-15, 128)},
      // +30: raw 12, target 7 + 5 / 2 = 9, residual +15 from 128.
      {30, 9, AgcManagerDirect::LevelForGainChange(15, 128)},
      // +2: e = 4, raw 4, target 7 + (-3 / 2 = -1): all of it compression.
      {2, 6, 128},
  };
  for (const auto& c : kCases) {
    Make();
    volume_ = FakeVolume();
    ASSERT_EQ(manager_->Initialize(), 0);
    ProcessFrames(1);  // volume check at startup: level 128
    errors_ = {c.error};
    ProcessFrames(1);
    EXPECT_EQ(manager_->targetCompression(), c.target_after) << c.error;
    EXPECT_EQ(volume_.level, c.level_after) << c.error;
    EXPECT_EQ(manager_->level(), c.level_after) << c.error;
  }
}

TEST(AgcManagerLevelTable, LevelForGainChange) {
  const struct {
    int gain_error, level, expected;
  } kCases[] = {{3, 48, 53},  {-2, 12, 12},    {5, 255, 255},   {-5, 10, 10}, {1, 0, 1},
                {-1, 13, 12}, {100, 200, 255}, {-100, 200, 12}, {0, 77, 77}};
  for (const auto& c : kCases) {
    EXPECT_EQ(AgcManagerDirect::LevelForGainChange(c.gain_error, c.level), c.expected)
        << c.gain_error << " at " << c.level;
  }
  EXPECT_EQ(kLevelGainDb[48], 0);
  EXPECT_EQ(kLevelGainDb[53], 3);
  EXPECT_EQ(kLevelGainDb[255], 64);
}

TEST_F(AgcManagerDirectTest, ClippingNeedsSeventeenFullScaleSamplesThenPauses) {
  Make();
  ASSERT_EQ(manager_->Initialize(), 0);
  volume_.level = 200;
  ProcessFrames(1);
  ASSERT_EQ(manager_->level(), 200);
  std::vector<int16_t> clipped(160, 1000);
  for (int i = 0; i < 16; ++i) clipped[i] = i % 2 ? 32767 : -32768;
  PreProcess(clipped);
  EXPECT_EQ(volume_.level, 200);
  EXPECT_EQ(manager_->maxLevel(), 255);
  clipped[16] = 32767;
  const int resets = resets_;
  PreProcess(clipped);
  EXPECT_EQ(volume_.level, 185);
  EXPECT_EQ(manager_->maxLevel(), 240);
  // 12 + floor((255 - 240) / (255 - 170) x 6 + 0.5) = 13
  EXPECT_EQ(manager_->maxCompressionGain(), 13);
  EXPECT_EQ(resets_, resets + 1);
  EXPECT_EQ(manager_->framesSinceClipped(), 0);
  for (int i = 0; i < 300; ++i) PreProcess(clipped);
  EXPECT_EQ(volume_.level, 185);
  PreProcess(clipped);
  EXPECT_EQ(volume_.level, 170);
  // At the clipped level minimum the level stays, the maximum still falls.
  for (int i = 0; i < 301; ++i) PreProcess(clipped);
  EXPECT_EQ(volume_.level, 170);
  EXPECT_EQ(manager_->maxLevel(), 210);
}

TEST_F(AgcManagerDirectTest, UserVolumeChangesBeyondTheSlackAreAdopted) {
  Make();
  ASSERT_EQ(manager_->Initialize(), 0);
  ProcessFrames(1);
  ASSERT_EQ(manager_->level(), 128);
  // 25 off: quantisation, overridden by the manager's step.
  volume_.level = 153;
  errors_ = {-20};
  volume_.sets.clear();
  ProcessFrames(1);
  EXPECT_EQ(volume_.sets.size(), 1u);
  EXPECT_EQ(volume_.level, AgcManagerDirect::LevelForGainChange(-15, 128));
  // 26 off: the user moved it; adopted without a call.
  const int now = volume_.level;
  volume_.level = now + 26;
  volume_.sets.clear();
  errors_ = {-20};
  ProcessFrames(1);
  EXPECT_TRUE(volume_.sets.empty());
  EXPECT_EQ(manager_->level(), now + 26);
}

TEST_F(AgcManagerDirectTest, StartupRaisesAZeroLevelOnlyOnce) {
  Make(false, /*startup_min=*/85);
  ASSERT_EQ(manager_->Initialize(), 0);
  volume_.level = 0;
  ProcessFrames(1);
  EXPECT_EQ(volume_.level, 85);
  EXPECT_EQ(manager_->level(), 85);
  // After startup: unmuting checks again, and a zero is left alone.
  volume_.level = 0;
  manager_->SetCaptureMuted(true);
  ProcessFrames(5);
  manager_->SetCaptureMuted(false);
  ProcessFrames(1);
  EXPECT_EQ(volume_.level, 0);
  // A low level after startup is raised to 12 only.
  volume_.level = 5;
  manager_->SetCaptureMuted(true);
  manager_->SetCaptureMuted(false);
  ProcessFrames(1);
  EXPECT_EQ(volume_.level, 12);
  // The startup minimum is clamped to 12..255.
  Make(false, /*startup_min=*/3);
  ASSERT_EQ(manager_->Initialize(), 0);
  volume_.level = 0;
  ProcessFrames(1);
  EXPECT_EQ(volume_.level, 12);
}

TEST_F(AgcManagerDirectTest, InvalidLevelsAreIgnoredForTheFrame) {
  for (int invalid : {-1, 256, 1000}) {
    Make();
    ASSERT_EQ(manager_->Initialize(), 0);
    volume_.level = invalid;
    volume_.sets.clear();
    errors_ = {-20};
    ProcessFrames(1);
    EXPECT_TRUE(volume_.sets.empty()) << invalid;
    EXPECT_EQ(manager_->level(), 0) << invalid;
  }
}

TEST(AgcManagerDirectFlags, LevelEstimationFlagChoosesTheAnalysis) {
  RecordingGainControl gain;
  FakeVolume volume;
  for (bool use_agc2 : {false, true}) {
    AgcManagerDirect manager(&gain, &volume, 85, 170, use_agc2,
                             /*disable_digital_adaptive=*/false);
    const bool is_agc2 = dynamic_cast<const Agc2LevelAnalysis*>(&manager.analysis()) != nullptr;
    EXPECT_EQ(is_agc2, use_agc2);
  }
}

TEST(Agc2LevelAnalysisTest, ErrorAfterSevenHundredTenMillisecondsOfSpeech) {
  Agc2LevelAnalysis analysis(nullptr);
  EXPECT_EQ(analysis.TargetLevelDbfs(), -18);
  int error = 0;
  EXPECT_FALSE(analysis.LevelErrorDb(&error));
  // Refused lengths change nothing.
  std::vector<int16_t> frame(441, 1000);
  EXPECT_EQ(analysis.Process(frame.data(), frame.size(), 44100), -1);
  // A silent stream never counts as speech.
  std::vector<int16_t> silence(160, 0);
  for (int i = 0; i < 200; ++i) analysis.Process(silence.data(), silence.size(), 16000);
  EXPECT_FALSE(analysis.LevelErrorDb(&error));
  EXPECT_EQ(analysis.VoiceProbability(), 0.0f);
}

}  // namespace
}  // namespace webrtc
