// Music detection: block collection, smoothing of the core's answers and the
// bounded buffer, driven by a scripted core; the built-in core in the
// processing module on sox music, espeak-ng speech and noise.
#include "media_engine2/qovix/modules/audio_processing/music_detection_impl.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_core.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/noise_suppression_impl.h"
#include "media_engine2/qovix/modules/audio_processing/ns/ns_core.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "testing/audio/music_clips.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

// What the scripted cores of one test saw and answer.
struct Script {
  struct Answer {
    int result;
    float music;
    float activity;
  };
  std::deque<Answer> answers;  // the last one repeats
  std::vector<std::vector<int16_t>> blocks;
  std::vector<int> init_rates;
  int cores_made = 0;
  bool fail_creation = false;
};

class ScriptedCore : public MusicDetectorCore {
 public:
  explicit ScriptedCore(Script* script) : script_(script) {}
  int Init(int sample_rate_hz) override {
    script_->init_rates.push_back(sample_rate_hz);
    return 0;
  }
  int Process(const int16_t* samples, size_t count, float* music, float* activity) override {
    const Script::Answer answer = script_->answers.front();
    if (script_->answers.size() > 1) script_->answers.pop_front();
    if (answer.result != 0) return answer.result;
    script_->blocks.emplace_back(samples, samples + count);
    *music = answer.music;
    *activity = answer.activity;
    return 0;
  }

 private:
  Script* script_;
};

MusicDetectorCoreFactory Factory(Script* script) {
  return [script]() -> std::unique_ptr<MusicDetectorCore> {
    if (script->fail_creation) return nullptr;
    ++script->cores_made;
    return std::unique_ptr<MusicDetectorCore>(new ScriptedCore(script));
  };
}

// A 16 kHz mono frame whose samples count up from `first`.
struct Frame {
  explicit Frame(int first) : buffer(160, 1, 160, 1, 160) {
    std::vector<float> in(160);
    for (size_t i = 0; i < 160; ++i)
      in[i] = static_cast<float>(first + static_cast<int>(i)) / 32768.0f;
    const float* planes[] = {in.data()};
    buffer.CopyFrom(planes, StreamConfig(16000, 1));
  }
  AudioBuffer buffer;
};

TEST(MusicDetectionTest, SmoothsTheCoresProduct) {
  const struct {
    const char* name;
    float start;
    float music;
    float activity;
    float expected;
  } cases[] = {
      // Clear music rises with w = 2.795 - 2 d = 0.895.
      {"clear music", 0.5f, 0.95f, 1.0f, 0.895f * 0.5f + 0.105f * 0.95f},
      {"clear music 0.54725", 0.5f, 0.95f, 1.0f, 0.54725f},
      // A falling product moves 1.5 % of the way, a rising one below 0.9
      // 0.5 %; activity scales the music probability.
      {"falling", 0.5f, 0.2f, 1.0f, 0.5f - 0.015f * 0.3f},
      {"rising", 0.5f, 0.8f, 1.0f, 0.5f + 0.005f * 0.3f},
      {"inactive", 0.5f, 1.0f, 0.0f, 0.5f - 0.015f * 0.5f},
      {"equal", 0.4f, 0.8f, 0.5f, 0.4f},
      {"full", 1.0f, 1.0f, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.answers.push_back({0, c.music, c.activity});
    MusicDetectionImpl music(Factory(&script));
    music.Initialize(32000);
    ASSERT_EQ(music.Enable(true), 0);
    music.SetMusicProbabilityForTest(c.start);
    Frame first(0);
    Frame second(160);
    ASSERT_EQ(music.ProcessCaptureAudio(&first.buffer), 0);
    EXPECT_FLOAT_EQ(music.MusicProbability(), c.start);  // no block yet
    ASSERT_EQ(music.ProcessCaptureAudio(&second.buffer), 0);
    EXPECT_NEAR(music.MusicProbability(), c.expected, 1e-6f);
    EXPECT_LE(music.MusicProbability(), 1.0f);
  }
}

TEST(MusicDetectionTest, TwoFramesMakeOneBlock) {
  Script script;
  script.answers.push_back({0, 0.0f, 1.0f});
  MusicDetectionImpl music(Factory(&script));
  music.Initialize(48000);
  ASSERT_EQ(music.Enable(true), 0);
  EXPECT_EQ(script.init_rates, std::vector<int>{16000});  // whatever the rate
  for (int f = 0; f < 4; ++f) {
    Frame frame(f * 160);
    ASSERT_EQ(music.ProcessCaptureAudio(&frame.buffer), 0);
    EXPECT_EQ(music.bufferedSamples(), f % 2 == 0 ? 160u : 0u);
  }
  ASSERT_EQ(script.blocks.size(), 2u);
  for (size_t b = 0; b < 2; ++b) {
    ASSERT_EQ(script.blocks[b].size(), 320u);
    for (size_t i = 0; i < 320; ++i) {
      ASSERT_EQ(script.blocks[b][i], static_cast<int16_t>(b * 320 + i)) << b << " " << i;
    }
  }
}

TEST(MusicDetectionTest, BufferKeepsNewestSamplesWhileCoreFails) {
  Script script;
  for (int i = 0; i < 9; ++i) script.answers.push_back({-1, 0, 0});
  script.answers.push_back({0, 1.0f, 1.0f});
  MusicDetectionImpl music(Factory(&script));
  ASSERT_EQ(music.Enable(true), 0);
  music.Initialize(16000);
  for (int f = 0; f < 10; ++f) {
    Frame frame(f * 160);
    const int expected = f == 0 ? 0 : -1;  // the first frame fills no block
    ASSERT_EQ(music.ProcessCaptureAudio(&frame.buffer), expected) << f;
    ASSERT_LE(music.bufferedSamples(), MusicDetectionImpl::kBufferSize);
  }
  EXPECT_EQ(music.MusicProbability(), 0.0f);
  EXPECT_EQ(music.bufferedSamples(), 960u);
  // The next frame pushes out the oldest 160 samples, and the core takes
  // the newest 960 (frames 5 to 10) in one call of three blocks.
  Frame frame(10 * 160);
  ASSERT_EQ(music.ProcessCaptureAudio(&frame.buffer), 0);
  ASSERT_EQ(script.blocks.size(), 1u);
  ASSERT_EQ(script.blocks[0].size(), 960u);
  for (size_t i = 0; i < 960; ++i) {
    ASSERT_EQ(script.blocks[0][i], static_cast<int16_t>(160 * 5 + i)) << i;
  }
  EXPECT_EQ(music.bufferedSamples(), 0u);
  EXPECT_GT(music.MusicProbability(), 0.0f);
}

TEST(MusicDetectionTest, MissingCoreAndDisabledSubmodule) {
  Script script;
  script.fail_creation = true;
  script.answers.push_back({0, 1.0f, 1.0f});
  MusicDetectionImpl music(Factory(&script));
  music.Initialize(16000);
  // Disabled: nothing collected, nothing reported.
  Frame frame(0);
  ASSERT_EQ(music.ProcessCaptureAudio(&frame.buffer), 0);
  EXPECT_EQ(music.bufferedSamples(), 0u);

  // A core that cannot be made is an error, not a stop; the buffer stays
  // bounded.
  EXPECT_EQ(music.Enable(true), 0);
  EXPECT_EQ(music.Initialize(16000), AudioProcessing::kUnspecifiedError);
  for (int f = 0; f < 20; ++f) {
    Frame next(f);
    music.ProcessCaptureAudio(&next.buffer);
    ASSERT_LE(music.bufferedSamples(), MusicDetectionImpl::kBufferSize);
  }
  EXPECT_EQ(music.ProcessCaptureAudio(&frame.buffer), AudioProcessing::kUnspecifiedError);

  // Once a core can be made, the probability and the samples carry over.
  script.fail_creation = false;
  music.SetMusicProbabilityForTest(0.3f);
  ASSERT_EQ(music.Initialize(16000), 0);
  EXPECT_EQ(music.bufferedSamples(), 960u);
  EXPECT_FLOAT_EQ(music.MusicProbability(), 0.3f);
  ASSERT_EQ(music.ProcessCaptureAudio(&frame.buffer), 0);
  EXPECT_GT(music.MusicProbability(), 0.3f);

  // Disabling drops the core but keeps the probability.
  ASSERT_EQ(music.Enable(false), 0);
  const float kept = music.MusicProbability();
  ASSERT_EQ(music.ProcessCaptureAudio(&frame.buffer), 0);
  EXPECT_EQ(music.MusicProbability(), kept);
}

TEST(MusicDetectionTest, BuiltInCoreRefusesRatesItCannotTake) {
  std::unique_ptr<MusicDetectorCore> core = createMusicDetectorCore();
  int16_t samples[960] = {};
  float music = -1;
  float activity = -1;
  EXPECT_EQ(core->Process(samples, 320, &music, &activity), -1);  // not initialised
  EXPECT_EQ(core->Init(8000), -1);
  for (int rate : {16000, 32000, 48000}) {
    ASSERT_EQ(core->Init(rate), 0);
    ASSERT_EQ(core->Process(samples, static_cast<size_t>(rate / 50), &music, &activity), 0);
    EXPECT_LT(activity, 0.01f);  // silence
  }
}

// The processing module at 48 kHz with the built-in detector, noise
// suppression and the desktop echo canceller on: music that plays a few
// seconds crosses the threshold, the suppressor gets the probability and
// the canceller the music flag; speech and noise stay far below.
class MusicInTheProcessingModuleTest : public ::testing::Test {
 protected:
  static constexpr int kRate = 48000;

  void SetUp() override {
    apm_ = ApmBuilder().Create();
    ASSERT_NE(apm_, nullptr);
    apm_->AddRef();
    ASSERT_EQ(apm_->music_detection()->Enable(true), 0);
    ASSERT_EQ(apm_->noise_suppression()->Enable(true), 0);
    ASSERT_EQ(apm_->echo_cancellation()->Enable(true), 0);
    ns_ = dynamic_cast<NoiseSuppressionImpl*>(apm_->noise_suppression());
    ASSERT_NE(ns_, nullptr);
  }
  void TearDown() override {
    if (apm_ != nullptr) apm_->Release();
  }

  struct Run {
    // Seconds until the probability first exceeded 0.75 (-1: never).
    double crossed = -1;
    float highest = 0;
    int flagged_frames = 0;
    int frames = 0;
    // The suppressor's music value and the canceller's flag disagreed with
    // the probability they were handed.
    int mismatches = 0;
  };

  Run play(const std::vector<int16_t>& clip) {
    Run run;
    AudioFrame far;
    AudioFrame near;
    const size_t block = kRate / 100;
    for (size_t at = 0; at + block <= clip.size(); at += block) {
      far.Fill(0, nullptr, block, kRate, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
      EXPECT_EQ(apm_->ProcessReverseStream(&far), 0);
      near.Fill(0, clip.data() + at, block, kRate, AudioFrame::kNormalSpeech,
                AudioFrame::kVadActive, 1);
      apm_->SetStreamDelayMs(20);
      // What the module reads first in this frame: the probability so far.
      const float before = apm_->music_detection()->MusicProbability();
      EXPECT_EQ(apm_->ProcessStream(&near), 0);
      ++run.frames;
      const NsCoreState* suppressor = ns_->SuppressorForTest(0);
      const AecCore* canceller = apm_->echo_cancellation()->aec_core();
      if (suppressor == nullptr || canceller == nullptr) {
        ++run.mismatches;
        continue;
      }
      const int flag = aecCoreMusicFlag(canceller);
      if (suppressor->music_value != before || flag != (before > 0.75f ? 1 : 0)) ++run.mismatches;
      run.flagged_frames += flag;
      const float p = apm_->music_detection()->MusicProbability();
      run.highest = std::max(run.highest, p);
      if (run.crossed < 0 && p > 0.75f) run.crossed = static_cast<double>(at) / kRate;
    }
    return run;
  }

  qovix::testing::ScopedTempDir dir_{"music_apm"};
  AudioProcessing* apm_ = nullptr;
  NoiseSuppressionImpl* ns_ = nullptr;
};

TEST_F(MusicInTheProcessingModuleTest, MusicCrossesTheThresholdAndReachesSuppressorAndCanceller) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "chords" : "melody");
    std::vector<int16_t> music;
    ASSERT_TRUE(kind == 0 ? qovix::testing::makeChordProgression(dir_.path(), kRate, 5, &music)
                          : qovix::testing::makeHarmonicMelody(dir_.path(), kRate, 5, &music));
    TearDown();
    SetUp();
    const Run run = play(music);
    std::printf("%s: the probability crossed 0.75 after %.2f s\n", kind == 0 ? "chords" : "melody",
                run.crossed);
    EXPECT_GE(run.crossed, 0.0);
    EXPECT_LT(run.crossed, 3.0);
    EXPECT_EQ(run.mismatches, 0);
    // Flagged from the frame after the crossing to the end.
    EXPECT_GT(run.flagged_frames, run.frames - static_cast<int>(run.crossed * 100) - 5);
  }
}

TEST_F(MusicInTheProcessingModuleTest, SpeechAndNoiseStayBelowTheThreshold) {
  std::vector<int16_t> speech;
  std::vector<int16_t> noise;
  ASSERT_TRUE(qovix::testing::makeSpeech(dir_.path(), kRate, &speech));
  ASSERT_TRUE(qovix::testing::makeNoise(dir_.path(), kRate, "pinknoise", 4, &noise));
  std::vector<int16_t> clip = speech;
  clip.insert(clip.end(), noise.begin(), noise.end());
  const Run run = play(clip);
  std::printf("speech and pink noise: the probability peaked at %.3f\n", run.highest);
  EXPECT_LT(run.highest, 0.3f);
  EXPECT_EQ(run.flagged_frames, 0);
  EXPECT_EQ(run.mismatches, 0);
}

}  // namespace
}  // namespace webrtc
