#include "media_engine2/qovix/modules/audio_processing/agc2/noise_floor.h"

#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct Frames {
  explicit Frames(size_t n) : samples(n, 0.0f) {}
  FloatFrameView view() {
    channel = samples.data();
    return FloatFrameView{&channel, 1, samples.size()};
  }
  std::vector<float> samples;
  float* channel = nullptr;
};

float energyDbfs(float energy, size_t n) {
  const float rms = std::sqrt(energy / static_cast<float>(n));
  return rms <= 1.0f ? -90.309f : 20.0f * std::log10(rms) - 90.309f;
}

// White noise of RMS `rms`, repeatable.
void fillNoise(std::mt19937* rng, float rms, std::vector<float>* x) {
  std::normal_distribution<float> normal(0.0f, rms);
  for (float& v : *x) v = normal(*rng);
}

TEST(Agc2NoiseFloorTracker, FirstFrameSetsTheEstimateAndSilenceChangesNothing) {
  Agc2NoiseFloorTracker tracker(nullptr);
  Frames frame(480);
  // Silent frames: the initial energy 1.0 is reported, nothing moves.
  EXPECT_FLOAT_EQ(tracker.levelFor(frame.view()), -90.309f);
  std::fill(frame.samples.begin(), frame.samples.end(), 100.0f);
  EXPECT_NEAR(tracker.levelFor(frame.view()), 20.0f * std::log10(100.0f) - 90.309f, 1e-4f);
  EXPECT_FLOAT_EQ(tracker.noiseEnergy(), 480.0f * 100.0f * 100.0f);
  std::fill(frame.samples.begin(), frame.samples.end(), 0.0f);
  EXPECT_NEAR(tracker.levelFor(frame.view()), -50.309f, 1e-4f);
  EXPECT_FLOAT_EQ(tracker.noiseEnergy(), 480.0f * 100.0f * 100.0f);

  // A tiny first frame is lifted to the floor: rms 2, -84.29 dBFS.
  Agc2NoiseFloorTracker fresh(nullptr);
  std::fill(frame.samples.begin(), frame.samples.end(), 0.5f);
  EXPECT_NEAR(fresh.levelFor(frame.view()), -84.29f, 0.01f);
}

TEST(Agc2NoiseFloorTracker, NonStationaryFramesLeakDownToTheFloor) {
  Agc2NoiseFloorTracker tracker(nullptr);
  std::mt19937 rng(5);
  Frames frame(160);
  for (int i = 0; i < 20; ++i) {
    fillNoise(&rng, 2.3f, &frame.samples);
    tracker.levelFor(frame.view());
  }
  // A burst 60 dB above the floor never looks stationary: 1 % down per
  // frame, never below the floor of 160 samples of magnitude 2.
  float energy = tracker.noiseEnergy();
  ASSERT_GT(energy, 640.0f);
  for (int i = 0; i < 30; ++i) {
    fillNoise(&rng, 3000.0f, &frame.samples);
    tracker.levelFor(frame.view());
    EXPECT_FLOAT_EQ(tracker.noiseEnergy(), std::max(energy * 0.99f, 640.0f)) << i;
    energy = tracker.noiseEnergy();
  }
  EXPECT_EQ(tracker.noiseEnergy(), 640.0f);
}

TEST(Agc2NoiseFloorTracker, SteadyNoiseFollowsDownAtOnceAndUpOnlyAfterTheHold) {
  Agc2NoiseFloorTracker tracker(nullptr);
  std::mt19937 rng(7);
  Frames frame(480);
  fillNoise(&rng, 1000.0f, &frame.samples);
  tracker.levelFor(frame.view());
  for (int i = 0; i < 400; ++i) {
    fillNoise(&rng, 100.0f, &frame.samples);
    tracker.levelFor(frame.view());
  }
  // Down to the quieter noise.
  EXPECT_NEAR(tracker.levelFor(frame.view()), 20.0f * std::log10(100.0f) - 90.309f, 1.5f);
  const float settled = tracker.noiseEnergy();
  // Louder steady noise: held for 1000 stationary louder frames first.
  for (int i = 0; i < 900; ++i) {
    fillNoise(&rng, 200.0f, &frame.samples);
    tracker.levelFor(frame.view());
  }
  EXPECT_LT(tracker.noiseEnergy(), settled * 1.5f);
  for (int i = 0; i < 400; ++i) {
    fillNoise(&rng, 200.0f, &frame.samples);
    tracker.levelFor(frame.view());
  }
  EXPECT_NEAR(energyDbfs(tracker.noiseEnergy(), 480), 20.0f * std::log10(200.0f) - 90.309f, 1.5f);
}

TEST(Agc2NoiseFloorTracker, RefusesFramesItCannotDecimate) {
  Agc2NoiseFloorTracker tracker(nullptr);
  Frames first(480);
  std::fill(first.samples.begin(), first.samples.end(), 100.0f);
  const float level = tracker.levelFor(first.view());
  for (size_t n : {0u, 100u, 441u, 560u, 960u}) {
    Frames frame(n);
    std::fill(frame.samples.begin(), frame.samples.end(), 5000.0f);
    EXPECT_EQ(tracker.levelFor(frame.view()), level) << n;
    EXPECT_EQ(tracker.sampleRateHz(), 48000) << n;
  }
  // Non-finite samples are skipped like silence.
  Frames bad(480);
  bad.samples[3] = std::nanf("");
  EXPECT_EQ(tracker.levelFor(bad.view()), level);
  bad.samples[3] = 1e30f;
  EXPECT_EQ(tracker.levelFor(bad.view()), level);
}

TEST(Agc2NoiseFloorTracker, NewFrameLengthReinitialisesButKeepsTheFilterState) {
  Agc2NoiseFloorTracker tracker(nullptr);
  std::mt19937 rng(3);
  Frames wide(480);
  for (int i = 0; i < 5; ++i) {
    fillNoise(&rng, 500.0f, &wide.samples);
    tracker.levelFor(wide.view());
  }
  const BiquadSection before = tracker.classifier().decimator().filter();
  Frames narrow(160);
  fillNoise(&rng, 20.0f, &narrow.samples);
  EXPECT_NEAR(tracker.levelFor(narrow.view()), 20.0f * std::log10(20.0f) - 90.309f, 1.0f);
  EXPECT_EQ(tracker.sampleRateHz(), 16000);
  const BiquadSection& after = tracker.classifier().decimator().filter();
  EXPECT_EQ(after.b0, 0.1455f);
  EXPECT_EQ(after.x1, before.x1);
  EXPECT_EQ(after.y1, before.y1);
}

TEST(ClassifierNoiseSpectrum, CopiesTwiceThenTracksByOnePercent) {
  StationarityClassifier classifier(nullptr);
  std::vector<float> frame(480);
  std::mt19937 rng(11);
  fillNoise(&rng, 1000.0f, &frame);
  classifier.analyze(frame.data());
  const std::array<float, 65> first = classifier.noiseSpectrum().spectrum();
  fillNoise(&rng, 10000.0f, &frame);
  classifier.analyze(frame.data());
  const std::array<float, 65> second = classifier.noiseSpectrum().spectrum();
  // Both copied: the spectrum follows the 20 dB jump straight away.
  float ratio = 0.0f;
  for (size_t k = 1; k < 40; ++k) ratio += second[k] / first[k];
  EXPECT_GT(ratio / 39.0f, 20.0f);
  for (int i = 0; i < 3; ++i) {
    const std::array<float, 65> previous = classifier.noiseSpectrum().spectrum();
    fillNoise(&rng, 10.0f, &frame);
    classifier.analyze(frame.data());
    for (size_t k = 0; k < 65; ++k) {
      const float now = classifier.noiseSpectrum().spectrum()[k];
      EXPECT_GE(now, std::max(100.0f, previous[k] * 0.99f) * 0.9999f) << k;
      EXPECT_LE(now, std::max(100.0f, previous[k] * 1.01f) * 1.0001f) << k;
    }
  }
}

}  // namespace
}  // namespace webrtc
