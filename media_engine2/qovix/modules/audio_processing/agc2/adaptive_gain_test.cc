#include "media_engine2/qovix/modules/audio_processing/agc2/adaptive_gain.h"

#include <cmath>
#include <map>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

struct Frame {
  explicit Frame(size_t n, float value = 0.0f) : samples(n, value) {}
  FloatFrameView view() {
    channel = samples.data();
    return FloatFrameView{&channel, 1, samples.size()};
  }
  std::vector<float> samples;
  float* channel = nullptr;
};

VoiceResult voice(float probability) {
  VoiceResult v;
  v.speech_probability = probability;
  v.speech_rms_dbfs = -40.0f;
  v.speech_peak_dbfs = -30.0f;
  return v;
}

TEST(FrameGainApplier, RampsOverOneFrameAndClipsWhenAsked) {
  FrameGainApplier applier(false, 2.0f);
  Frame frame(4, 1.0f);
  applier.apply(frame.view());
  EXPECT_EQ(frame.samples, std::vector<float>(4, 2.0f));
  applier.setTarget(4.0f);
  frame.samples.assign(4, 1.0f);
  applier.apply(frame.view());
  EXPECT_EQ(frame.samples, (std::vector<float>{2.0f, 2.5f, 3.0f, 3.5f}));
  // The length changes: the ramp still spans the whole frame.
  applier.setTarget(2.0f);
  Frame two(2, 1.0f);
  applier.apply(two.view());
  EXPECT_EQ(two.samples, (std::vector<float>{4.0f, 3.0f}));
  // Near unity nothing is multiplied.
  FrameGainApplier unity(false, 1.00001f);
  Frame exact(3, 1.25f);
  unity.apply(exact.view());
  EXPECT_EQ(exact.samples, std::vector<float>(3, 1.25f));

  const struct {
    bool clip;
    float in, out;
  } kClip[] = {{true, 40000.0f, 32767.0f},
               {true, -40000.0f, -32768.0f},
               {false, 40000.0f, 40000.0f},
               {false, -40000.0f, -40000.0f}};
  for (const auto& c : kClip) {
    FrameGainApplier clipping(c.clip, 1.0f);
    Frame f(1, c.in);
    clipping.apply(f.view());
    EXPECT_EQ(f.samples[0], c.out) << c.clip << " " << c.in;
  }
}

TEST(Agc2DigitalGainAdjuster, FreshInstanceAppliesEightDecibels) {
  Agc2DigitalGainAdjuster adjuster(nullptr);
  Frame frame(160, 100.0f);
  // Wanted gain equals the current gain: no change, no ramp.
  adjuster.process(-9.0f, -90.0f, voice(0.9f), frame.view());
  EXPECT_EQ(adjuster.appliedGainDb(), 8.0f);
  for (float v : frame.samples) EXPECT_NEAR(v, 251.18864f, 1e-3f);
}

TEST(Agc2DigitalGainAdjuster, SpeechRisesByThreeHundredthsPerFrameToThirty) {
  Agc2DigitalGainAdjuster adjuster(nullptr);
  int frames = 0;
  float previous = adjuster.appliedGainDb();
  while (adjuster.appliedGainDb() < 30.0f && frames < 2000) {
    Frame frame(480, 10.0f);
    adjuster.process(-40.0f, -80.0f, voice(0.9f), frame.view());
    const float step = adjuster.appliedGainDb() - previous;
    if (adjuster.appliedGainDb() < 29.97f) {
      EXPECT_NEAR(step, 0.03f, 1e-4f) << frames;
    }
    previous = adjuster.appliedGainDb();
    ++frames;
  }
  EXPECT_EQ(frames, 734);
  EXPECT_NEAR(adjuster.appliedGainDb(), 30.0f, 1e-3f);
  Frame frame(480, 10.0f);
  adjuster.process(-40.0f, -80.0f, voice(0.9f), frame.view());
  EXPECT_NEAR(frame.samples[479], 10.0f * std::pow(10.0f, 30.0f / 20.0f), 0.05f);
}

TEST(Agc2DigitalGainAdjuster, NeverRisesWithoutSpeechAndFallsUnderLoudNoise) {
  const struct {
    float probability;
    float speech_dbfs;
    float noise_dbfs;
    float after_1000;
  } kCases[] = {
      {0.4f, -40.0f, -80.0f, 8.0f},  // no speech: holds
      {0.0f, -40.0f, -80.0f, 8.0f},
      {0.9f, -40.0f, -45.0f, 0.0f},   // noise headroom -5 dB: down to 0
      {0.0f, -40.0f, -45.0f, 0.0f},   // falling needs no speech
      {0.9f, 3.0f, -80.0f, 0.0f},     // above full scale counts as 0 dBFS
      {0.9f, -11.0f, -80.0f, 10.0f},  // 1 dB below full scale
      {0.9f, -40.0f, -70.0f, 20.0f},  // noise floor kept at -50 dBFS
  };
  for (const auto& c : kCases) {
    Agc2DigitalGainAdjuster adjuster(nullptr);
    float previous = adjuster.appliedGainDb();
    for (int i = 0; i < 1000; ++i) {
      Frame frame(160, 1.0f);
      adjuster.process(c.speech_dbfs, c.noise_dbfs, voice(c.probability), frame.view());
      if (c.probability <= 0.4f) {
        EXPECT_LE(adjuster.appliedGainDb(), previous);
      }
      EXPECT_LE(std::fabs(adjuster.appliedGainDb() - previous), 0.03f + 1e-5f);
      previous = adjuster.appliedGainDb();
    }
    EXPECT_NEAR(adjuster.appliedGainDb(), c.after_1000, 0.031f)
        << c.probability << " " << c.speech_dbfs << " " << c.noise_dbfs;
  }
}

TEST(Agc2DigitalGainAdjuster, EveryHundredthFrameAddsToBothHistograms) {
  metrics::Enable();
  metrics::Reset();
  Agc2DigitalGainAdjuster adjuster(nullptr);
  Frame frame(160, 1.0f);
  for (int i = 0; i < 99; ++i) adjuster.process(-9.0f, -60.7f, voice(0.9f), frame.view());
  EXPECT_TRUE(metrics::Samples("WebRTC.Audio.Agc2.DigitalGainApplied").empty());
  adjuster.process(-9.0f, -60.7f, voice(0.9f), frame.view());
  EXPECT_EQ(metrics::Samples("WebRTC.Audio.Agc2.DigitalGainApplied"), (std::map<int, int>{{8, 1}}));
  // -60.7 truncates to -60, which the 0..100 histogram keeps in its
  // underflow bucket.
  int noise_samples = 0;
  for (const auto& entry : metrics::Samples("WebRTC.Audio.Agc2.EstimatedNoiseLevel")) {
    noise_samples += entry.second;
  }
  EXPECT_EQ(noise_samples, 1);
  for (int i = 0; i < 100; ++i) adjuster.process(-9.0f, -60.7f, voice(0.9f), frame.view());
  EXPECT_EQ(metrics::Samples("WebRTC.Audio.Agc2.DigitalGainApplied"), (std::map<int, int>{{8, 2}}));
}

TEST(Agc2AdaptiveGain, LeavesFramesItDoesNotAnalyseUntouched) {
  Agc2AdaptiveGain gain(nullptr);
  for (size_t n : {0u, 100u, 240u, 441u, 960u}) {
    Frame frame(n, 123.0f);
    gain.process(frame.view());
    EXPECT_EQ(frame.samples, std::vector<float>(n, 123.0f)) << n;
  }
  for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    Frame frame(480, 123.0f);
    frame.samples[17] = bad;
    gain.process(frame.view());
    EXPECT_EQ(frame.samples[0], 123.0f);
  }
  EXPECT_EQ(gain.gainAdjuster().appliedGainDb(), 8.0f);
  // A usable frame gets the initial 8 dB.
  Frame frame(480, 123.0f);
  gain.process(frame.view());
  EXPECT_NEAR(frame.samples[0], 123.0f * 2.5118864f, 1e-2f);
}

TEST(Agc2AdaptiveGain, ResetRestartsTheSpeechLevelOnly) {
  Agc2AdaptiveGain gain(nullptr);
  std::vector<float> samples(480);
  for (int f = 0; f < 300; ++f) {
    for (size_t i = 0; i < samples.size(); ++i) {
      // A buzzy vowel-like tone train at about -30 dBFS.
      const float t = static_cast<float>(f * 480 + static_cast<int>(i)) / 48000.0f;
      samples[i] = 1000.0f * std::sin(2 * 3.14159265f * 150.0f * t) +
                   600.0f * std::sin(2 * 3.14159265f * 450.0f * t) * (1.0f + std::sin(6.0f * t));
    }
    Frame frame(480);
    frame.samples = samples;
    gain.process(frame.view());
  }
  const float applied = gain.gainAdjuster().appliedGainDb();
  gain.reset();
  EXPECT_EQ(gain.speechLevel().levelWithoutMargin(), -30.0f);
  EXPECT_EQ(gain.gainAdjuster().appliedGainDb(), applied);
}

}  // namespace
}  // namespace webrtc
