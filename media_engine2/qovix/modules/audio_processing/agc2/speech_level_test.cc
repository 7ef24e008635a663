#include "media_engine2/qovix/modules/audio_processing/agc2/speech_level.h"

#include <string>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

VoiceResult voice(float probability, float rms, float peak) {
  VoiceResult v;
  v.speech_probability = probability;
  v.speech_rms_dbfs = rms;
  v.speech_peak_dbfs = peak;
  return v;
}

class ScopedTrials {
 public:
  explicit ScopedTrials(std::string trials) : trials_(std::move(trials)) {
    field_trial::InitFieldTrialsFromString(trials_.c_str());
  }
  ~ScopedTrials() { field_trial::InitFieldTrialsFromString(nullptr); }

 private:
  std::string trials_;
};

TEST(Agc2SaturationMarginTrials, ValuesOutsideTheirRangeGiveTheDefaults) {
  const struct {
    const char* trials;
    float initial;
    float extra;
  } kCases[] = {
      {"", 20.0f, 2.0f},
      {"WebRTC-Audio-Agc2ForceInitialSaturationMargin/Enabled-30/", 20.0f, 2.0f},
      {"WebRTC-Audio-Agc2ForceInitialSaturationMargin/Enabled-15/", 15.0f, 2.0f},
      {"WebRTC-Audio-Agc2ForceInitialSaturationMargin/Disabled-15/", 20.0f, 2.0f},
      {"WebRTC-Audio-Agc2ForceInitialSaturationMargin/Enabled-x/", 20.0f, 2.0f},
      {"WebRTC-Audio-Agc2ForceExtraSaturationMargin/Enabled-7.5/", 20.0f, 7.5f},
      {"WebRTC-Audio-Agc2ForceExtraSaturationMargin/Enabled-11/", 20.0f, 2.0f},
      {"WebRTC-Audio-Agc2ForceExtraSaturationMargin/Enabled-0/", 20.0f, 0.0f},
  };
  for (const auto& c : kCases) {
    ScopedTrials trials(c.trials);
    EXPECT_EQ(initialMarginFromTrial(), c.initial) << c.trials;
    EXPECT_EQ(extraMarginFromTrial(), c.extra) << c.trials;
    Agc2SaturationMargin margin(nullptr);
    EXPECT_EQ(margin.totalMargin(), c.initial + c.extra) << c.trials;
  }
}

TEST(Agc2SpeechLevelTracker, OnlySpeechFramesMoveTheEstimate) {
  Agc2SpeechLevelTracker tracker(nullptr);
  EXPECT_EQ(tracker.level(), -30.0f + 22.0f);
  tracker.update(voice(0.39f, -50.0f, -40.0f));
  EXPECT_EQ(tracker.levelWithoutMargin(), -30.0f);
  EXPECT_EQ(tracker.speechMs(), 0u);
  // 0.4 counts as speech: the first speech frame sets the level outright.
  tracker.update(voice(0.4f, -50.0f, -40.0f));
  EXPECT_FLOAT_EQ(tracker.levelWithoutMargin(), -50.0f);
  EXPECT_EQ(tracker.speechMs(), 10u);
  // An unweighted mean over the first 1.6 s of speech.
  tracker.update(voice(0.4f, -40.0f, -40.0f));
  EXPECT_FLOAT_EQ(tracker.levelWithoutMargin(), -45.0f);
  for (int i = 0; i < 200; ++i) tracker.update(voice(1.0f, -20.0f, -10.0f));
  EXPECT_EQ(tracker.speechMs(), 1600u);
  tracker.reset();
  EXPECT_EQ(tracker.levelWithoutMargin(), -30.0f);
  EXPECT_EQ(tracker.speechMs(), 0u);
}

TEST(Agc2SpeechLevelTracker, LeakStartsAfterOneHundredSixtySpeechFrames) {
  Agc2SpeechLevelTracker tracker(nullptr);
  for (int i = 0; i < 160; ++i) tracker.update(voice(1.0f, -60.0f, -50.0f));
  EXPECT_FLOAT_EQ(tracker.levelWithoutMargin(), -60.0f);
  tracker.update(voice(1.0f, -20.0f, -50.0f));
  // Sum 160 x -60 leaked once, plus -20; weights 160 leaked once, plus 1.
  const float leak = 1.0f - 1.0f / 1600.0f;
  EXPECT_NEAR(tracker.levelWithoutMargin(), (-9600.0f * leak - 20.0f) / (160.0f * leak + 1.0f),
              1e-3f);
}

TEST(Agc2SpeechLevelTracker, LevelIsClampedAndIncludesTheMargin) {
  Agc2SpeechLevelTracker loud(nullptr);
  loud.update(voice(1.0f, 20.0f, 25.0f));
  EXPECT_EQ(loud.level(), 30.0f);
  Agc2SpeechLevelTracker quiet(nullptr);
  quiet.update(voice(1.0f, -200.0f, -200.0f));
  EXPECT_EQ(quiet.level(), -90.0f);
}

TEST(Agc2SaturationMargin, DelayedPeakComesFromTheOldestSuperFrame) {
  Agc2SaturationMargin margin(nullptr);
  // Super-frames of 41 frames; super-frame s peaks at -50 + s.
  for (int s = 0; s < 6; ++s) {
    for (int i = 0; i < 41; ++i) margin.track(voice(1.0f, -60.0f, -50.0f + s), -60.0f);
    if (s == 0) {
      EXPECT_EQ(margin.delayedPeakDbfs(), -50.0f);
    }
  }
  // The sixth maximum pushed out the first.
  EXPECT_EQ(margin.delayedPeakDbfs(), -49.0f);
  const float before = margin.marginDb();
  margin.reset();
  EXPECT_EQ(margin.delayedPeakDbfs(), -90.0f);
  EXPECT_EQ(margin.marginDb(), before);
}

TEST(Agc2SaturationMargin, AttackAndDecayStayWithinTwelveToTwentyFive) {
  Agc2SaturationMargin margin(nullptr);
  // Peaks 40 dB above the estimate: attack, up to 25 dB.
  for (int i = 0; i < 3000; ++i) margin.track(voice(1.0f, -60.0f, -20.0f), -60.0f);
  EXPECT_EQ(margin.marginDb(), 25.0f);
  // Peaks at the estimate: decay, down to 12 dB.
  Agc2SaturationMargin decaying(nullptr);
  float previous = decaying.marginDb();
  decaying.track(voice(1.0f, -30.0f, -30.0f), -30.0f);
  EXPECT_NEAR(decaying.marginDb(), previous * 0.99976975f + (-30.0f + 30.0f) * 0.00023025274f,
              1e-5f);
  for (int i = 0; i < 20000; ++i) decaying.track(voice(1.0f, -30.0f, -30.0f), -30.0f);
  EXPECT_EQ(decaying.marginDb(), 12.0f);
}

}  // namespace
}  // namespace webrtc
