// The tonality analysis on clips it was not fitted on: sox music, espeak-ng
// speech in the American voice, sox noise and silence.
#include "media_engine2/qovix/modules/audio_processing/music/tonality_analysis.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/audio/music_clips.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

constexpr int kRate = TonalityAnalysis::kSampleRateHz;
constexpr size_t kFrame = TonalityAnalysis::kFrameSize;

// What the analysis said of each 20 ms frame.
struct Trace {
  std::vector<TonalityInfo> frames;
  // Seconds until the music probability first exceeds `level` (-1: never).
  double firstAbove(float level) const {
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].musicProbability > level) return static_cast<double>(i) * kFrame / kRate;
    }
    return -1;
  }
  // The highest music probability of a frame with sound, past the first
  // half second (which starts from kInitialMusicProbability).
  float highest() const {
    float best = 0;
    for (size_t i = kRate / 2 / kFrame; i < frames.size(); ++i) {
      if (frames[i].activityProbability > 0.5f) best = std::max(best, frames[i].musicProbability);
    }
    return best;
  }
  // The mean of `field` over the active frames of [from, to) seconds.
  double activeMean(float TonalityInfo::*field, double from_seconds = 0,
                    double to_seconds = 1e9) const {
    double sum = 0;
    int n = 0;
    const size_t end = std::min(frames.size(), static_cast<size_t>(to_seconds * kRate / kFrame));
    for (size_t i = static_cast<size_t>(from_seconds * kRate / kFrame); i < end; ++i) {
      if (frames[i].activityProbability < 0.5f) continue;
      sum += frames[i].*field;
      ++n;
    }
    return n == 0 ? -1 : sum / n;
  }
};

// Feeds the clip in uneven pieces, as capture blocks may come.
Trace analyze(TonalityAnalysis* analysis, const std::vector<int16_t>& clip) {
  Trace trace;
  const size_t pieces[] = {160, 320, 480, 100, 220};
  size_t at = 0;
  for (size_t k = 0; at < clip.size(); ++k) {
    const size_t n = std::min(pieces[k % 5], clip.size() - at);
    const size_t before = at / kFrame;
    analysis->analyze(clip.data() + at, n);
    at += n;
    for (size_t f = before; f < at / kFrame; ++f) trace.frames.push_back(analysis->info());
  }
  return trace;
}

class TonalityAnalysisTest : public ::testing::Test {
 protected:
  qovix::testing::ScopedTempDir dir_{"tonality"};
  TonalityAnalysis analysis_;
};

TEST_F(TonalityAnalysisTest, MusicIsFoundWithinAFewSeconds) {
  std::vector<int16_t> chords;
  std::vector<int16_t> melody;
  ASSERT_TRUE(qovix::testing::makeChordProgression(dir_.path(), kRate, 6, &chords));
  ASSERT_TRUE(qovix::testing::makeHarmonicMelody(dir_.path(), kRate, 6, &melody));
  for (const auto* clip : {&chords, &melody}) {
    SCOPED_TRACE(clip == &chords ? "chords" : "melody");
    analysis_.reset();
    const Trace trace = analyze(&analysis_, *clip);
    ASSERT_EQ(trace.frames.size(), clip->size() / kFrame);
    const double found = trace.firstAbove(0.9f);
    EXPECT_GE(found, 0.0);
    EXPECT_LT(found, 2.0);
    // And it stays found.
    EXPECT_GT(trace.activeMean(&TonalityInfo::musicProbability, 2.0), 0.9);
    EXPECT_GT(trace.activeMean(&TonalityInfo::tonality), 0.5);
    EXPECT_GT(trace.activeMean(&TonalityInfo::activityProbability), 0.95);
  }
}

TEST_F(TonalityAnalysisTest, SpeechNoiseAndSilenceAreNotMusic) {
  std::vector<int16_t> speech;
  ASSERT_TRUE(qovix::testing::makeSpeech(dir_.path(), kRate, &speech));
  ASSERT_GT(speech.size(), static_cast<size_t>(4 * kRate));
  Trace trace = analyze(&analysis_, speech);
  EXPECT_LT(trace.highest(), 0.3f);
  EXPECT_LT(trace.activeMean(&TonalityInfo::tonality), 0.4);
  for (const char* kind : {"whitenoise", "pinknoise", "brownnoise"}) {
    SCOPED_TRACE(kind);
    std::vector<int16_t> noise;
    ASSERT_TRUE(qovix::testing::makeNoise(dir_.path(), kRate, kind, 4, &noise));
    analysis_.reset();
    trace = analyze(&analysis_, noise);
    EXPECT_LT(trace.highest(), 0.3f);
    EXPECT_LT(trace.activeMean(&TonalityInfo::tonality), 0.3);
    EXPECT_GT(trace.activeMean(&TonalityInfo::noisiness), 0.7);
  }
  // Silence: no activity, and no evidence either way.
  analysis_.reset();
  const std::vector<int16_t> silence(2 * kRate, 0);
  trace = analyze(&analysis_, silence);
  ASSERT_FALSE(trace.frames.empty());
  EXPECT_LT(trace.frames.back().activityProbability, 0.01f);
  EXPECT_GT(trace.frames.back().musicProbability, 0.4f);
  EXPECT_LT(trace.frames.back().musicProbability, 0.7f);
}

TEST_F(TonalityAnalysisTest, MusicAfterSpeechAndBack) {
  std::vector<int16_t> speech;
  std::vector<int16_t> chords;
  ASSERT_TRUE(qovix::testing::makeSpeech(dir_.path(), kRate, &speech));
  ASSERT_TRUE(qovix::testing::makeChordProgression(dir_.path(), kRate, 4, &chords));
  std::vector<int16_t> mixed = speech;
  mixed.insert(mixed.end(), chords.begin(), chords.end());
  mixed.insert(mixed.end(), speech.begin(), speech.end());
  const Trace trace = analyze(&analysis_, mixed);
  const double speech_s = static_cast<double>(speech.size()) / kRate;
  const double music_s = static_cast<double>(chords.size()) / kRate;
  // Over the later half of each part the probability says what it is.
  EXPECT_LT(trace.activeMean(&TonalityInfo::musicProbability, speech_s / 2, speech_s), 0.2);
  EXPECT_GT(
      trace.activeMean(&TonalityInfo::musicProbability, speech_s + music_s / 2, speech_s + music_s),
      0.9);
  EXPECT_LT(trace.activeMean(&TonalityInfo::musicProbability, 1.5 * speech_s + music_s), 0.2);
}

}  // namespace
}  // namespace webrtc
