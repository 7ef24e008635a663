// The adaptive digital gain on espeak-ng speech and sox pink noise.

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/adaptive_gain.h"
#include "media_engine2/qovix/modules/audio_processing/apm_quality_test_support.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedTempDir;

constexpr int kRate = 16000;
constexpr size_t kFrame = kRate / 100;

// `frames` frames of speech (speech frames at `speech_dbfs` RMS, looped)
// over pink noise at `noise_dbfs` RMS; no speech when `speech_dbfs` is 0.
std::vector<float> signal(float speech_dbfs, float noise_dbfs, size_t frames) {
  ScopedTempDir dir("qovix_agc2_gain");
  std::vector<int16_t> speech;
  std::vector<int16_t> noise;
  const size_t length = frames * kFrame;
  if (!apm_test::MakeSpeech(dir, kRate, &speech) ||
      !apm_test::MakePinkNoise(dir, kRate, length, &noise)) {
    return {};
  }
  const std::vector<bool> active = apm_test::SpeechFrames(speech, kFrame);
  double speech_power = 0;
  size_t count = 0;
  for (size_t f = 0; f < active.size(); ++f) {
    if (!active[f]) continue;
    for (size_t i = 0; i < kFrame; ++i) speech_power += std::pow(speech[f * kFrame + i], 2.0);
    count += kFrame;
  }
  double noise_power = 0;
  for (size_t i = 0; i < length; ++i) noise_power += std::pow(noise[i], 2.0);
  const double full = 32768.0;
  const double speech_scale =
      full * std::pow(10.0, speech_dbfs / 20.0) / std::sqrt(speech_power / count);
  const double noise_scale =
      full * std::pow(10.0, noise_dbfs / 20.0) / std::sqrt(noise_power / length);
  std::vector<float> out(length);
  for (size_t i = 0; i < length; ++i) {
    const double s = speech_dbfs < 0.0f ? speech[i % speech.size()] * speech_scale : 0.0;
    out[i] = static_cast<float>(s + noise[i] * noise_scale);
  }
  return out;
}

TEST(Agc2AdaptiveGainSignal, SpeechOverQuietNoiseRisesOnlyOnVoicedFrames) {
  const std::vector<float> input = signal(-40.0f, -80.0f, 1500);
  ASSERT_FALSE(input.empty()) << "no signals from espeak-ng and sox";
  Agc2AdaptiveGain gain(nullptr);
  std::vector<float> frame(kFrame);
  float* channel = frame.data();
  const FloatFrameView view{&channel, 1, kFrame};
  int rising_frames = 0;
  for (size_t f = 0; f < 1500; ++f) {
    std::copy(input.begin() + f * kFrame, input.begin() + (f + 1) * kFrame, frame.begin());
    const float before = gain.gainAdjuster().appliedGainDb();
    gain.process(view);
    const float step = gain.gainAdjuster().appliedGainDb() - before;
    if (gain.lastVoice().speech_probability <= 0.4f) {
      EXPECT_LE(step, 0.0f) << f;
    } else if (step > 0.0f) {
      // A full step, unless the wanted gain is nearer.
      EXPECT_LE(step, 0.03f + 1e-4f) << f;
      if (step > 0.03f - 1e-4f) ++rising_frames;
    }
    EXPECT_GE(step, -0.03f - 1e-5f) << f;
  }
  EXPECT_GT(rising_frames, 300);
  // It settles 1 dB below full scale for the estimated level, at most 30 dB.
  const float wanted = std::min(30.0f, -1.0f - gain.speechLevel().level());
  EXPECT_NEAR(gain.gainAdjuster().appliedGainDb(), wanted, 1.0f);
  EXPECT_GT(gain.gainAdjuster().appliedGainDb(), 12.0f);
}

TEST(Agc2AdaptiveGainSignal, LoudNoiseFloorDrivesTheGainToZero) {
  const std::vector<float> input = signal(0.0f, -45.0f, 400);
  ASSERT_FALSE(input.empty()) << "no signals from espeak-ng and sox";
  Agc2AdaptiveGain gain(nullptr);
  std::vector<float> frame(kFrame);
  float* channel = frame.data();
  const FloatFrameView view{&channel, 1, kFrame};
  float previous = gain.gainAdjuster().appliedGainDb();
  for (size_t f = 0; f < 400; ++f) {
    std::copy(input.begin() + f * kFrame, input.begin() + (f + 1) * kFrame, frame.begin());
    gain.process(view);
    EXPECT_LE(gain.gainAdjuster().appliedGainDb(), previous) << f;
    previous = gain.gainAdjuster().appliedGainDb();
  }
  EXPECT_NEAR(previous, 0.0f, 0.031f);
}

}  // namespace
}  // namespace webrtc
