#include "media_engine2/qovix/modules/audio_processing/howling_control.h"

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/effect_filter_registry.h"

namespace webrtc {
namespace {

constexpr size_t kFrame = 160;  // 10 ms at 16 kHz

// A loudspeaker-to-microphone loop at 16 kHz: the processed output comes
// back 20 ms later through a room resonance at 2 kHz with a loop gain of
// 1.2 at the resonance (below 1 away from it), over quiet room noise. Left
// alone it builds up a 2 kHz howl until it clips.
class FeedbackLoop {
 public:
  FeedbackLoop() : delay_(320, 0.0), noise_(0.0, 30.0) {
    // Two-pole resonator with unity gain at its peak.
    const double r = 0.98, w = 2.0 * M_PI * 2000.0 / 16000.0;
    a1_ = -2.0 * r * std::cos(w);
    a2_ = r * r;
    const double re = 1.0 + a1_ * std::cos(w) + a2_ * std::cos(2 * w);
    const double im = -a1_ * std::sin(w) - a2_ * std::sin(2 * w);
    norm_ = std::sqrt(re * re + im * im);
  }

  // The next microphone frame.
  std::vector<int16_t> Capture() {
    std::vector<int16_t> frame(kFrame);
    for (size_t i = 0; i < kFrame; ++i) {
      const double back = delay_.front();
      delay_.pop_front();
      const double y = norm_ * back - a1_ * y1_ - a2_ * y2_;
      y2_ = y1_;
      y1_ = y;
      const double v = 1.2 * y + noise_(random_);
      frame[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return frame;
  }
  // What the loudspeaker plays.
  void Play(const std::vector<int16_t>& frame) {
    for (const int16_t s : frame) delay_.push_back(s);
  }

 private:
  std::deque<double> delay_;
  double a1_, a2_, norm_;
  double y1_ = 0.0, y2_ = 0.0;
  std::mt19937 random_{17};
  std::normal_distribution<double> noise_;
};

double Rms(const std::vector<int16_t>& frame) {
  double sum = 0.0;
  for (const int16_t s : frame) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(frame.size()));
}

TEST(HowlingControlTest, FeedbackIsCaughtWithinASecondAndHeldDown) {
  // Uncontrolled, the loop howls near full scale within a few seconds.
  FeedbackLoop open;
  double open_level = 0.0;
  int loud_since = -1;
  for (int frame = 0; frame < 500; ++frame) {
    const std::vector<int16_t> mic = open.Capture();
    open.Play(mic);
    open_level = Rms(mic);
    if (loud_since < 0 && open_level > 1000.0) loud_since = frame;
  }
  EXPECT_GT(open_level, 10000.0);
  ASSERT_GE(loud_since, 0);

  // The same loop (same noise) with the control in it: it acts no later
  // than a second after the open loop got loud, and holds the howl down.
  std::unique_ptr<HowlingControl> control = HowlingControl::Create(0);
  ASSERT_TRUE(control);
  ASSERT_EQ(control->SetEnabled(true), 0);
  FeedbackLoop loop;
  int caught_at = -1;
  double worst_late = 0.0;
  for (int frame = 0; frame < 500; ++frame) {
    std::vector<int16_t> mic = loop.Capture();
    control->Process(mic.data(), nullptr, nullptr, 16000, kFrame, 0.0f);
    if (caught_at < 0 && control->active_for_testing()) caught_at = frame;
    if (frame >= 300) worst_late = std::max(worst_late, Rms(mic));
    loop.Play(mic);
  }
  ASSERT_GE(caught_at, 0);
  EXPECT_LE(caught_at, loud_since + 100);  // 1 s
  EXPECT_LT(control->gain_for_testing(), 1.0f);
  EXPECT_LT(worst_late, 0.25 * open_level);
  EXPECT_GE(control->Statistics(), 0);
}

TEST(HowlingControlTest, ConfidentSpeechKeepsFullGain) {
  std::unique_ptr<HowlingControl> control = HowlingControl::Create(0);
  control->SetEnabled(true);
  FeedbackLoop loop;
  for (int frame = 0; frame < 500; ++frame) {
    std::vector<int16_t> mic = loop.Capture();
    control->Process(mic.data(), nullptr, nullptr, 16000, kFrame, 0.96f);
    ASSERT_EQ(control->gain_for_testing(), 1.0f) << frame;
    loop.Play(mic);
  }
}

TEST(HowlingControlTest, ShortFramesOthersIdsAndReEnabling) {
  EXPECT_FALSE(HowlingControl::Create(1));
  std::unique_ptr<HowlingControl> control = HowlingControl::Create(0);
  EXPECT_FALSE(control->IsEnabled());
  EXPECT_EQ(control->Statistics(), 0);
  control->SetEnabled(true);
  // A band shorter than one chunk is left alone.
  std::vector<int16_t> short_band(79, 1234);
  control->Process(short_band.data(), nullptr, nullptr, 8000, short_band.size(), 0.0f);
  EXPECT_EQ(short_band, std::vector<int16_t>(79, 1234));

  // Drive it active, then off and on again: gain 1 and empty histories.
  FeedbackLoop loop;
  for (int frame = 0; frame < 500; ++frame) {
    std::vector<int16_t> mic = loop.Capture();
    control->Process(mic.data(), nullptr, nullptr, 16000, kFrame, 0.0f);
    loop.Play(mic);
  }
  ASSERT_TRUE(control->active_for_testing());
  control->SetEnabled(false);
  control->SetEnabled(true);
  EXPECT_EQ(control->gain_for_testing(), 1.0f);
  EXPECT_FALSE(control->active_for_testing());
}

TEST(HowlingControlTest, TonalityScoreSeparatesATone) {
  TonalityHowlingScore score;
  float tone[65] = {}, noise[65];
  for (float& p : tone) p = 1.0f;
  tone[20] = 5000.0f;
  std::mt19937 random(3);
  std::exponential_distribution<float> chi(1.0f);
  for (float& p : noise) p = chi(random);
  EXPECT_GT(score.Score(tone), 0.99f);
  EXPECT_LT(score.Score(noise), 0.2f);
  const float silence[65] = {};
  EXPECT_EQ(score.Score(silence), 0.0f);
}

// Runs the registry with filter 0 on in a loop howling at `rate`, bands
// split as the module splits them.
void HowlAt(int rate, EffectFilterRegistry* registry, AudioBuffer* buffer) {
  const size_t frames = static_cast<size_t>(rate / 100);
  FeedbackLoop loop;  // its 16 kHz frames go to band 0
  for (int frame = 0; frame < 500; ++frame) {
    std::vector<int16_t> mic = loop.Capture();
    int16_t* full = buffer->MutableChannels16()[0];
    std::fill(full, full + frames, 0);
    if (rate > 16000) buffer->SplitBands();
    int16_t* const* bands = buffer->MutableBands16(0);
    std::copy(mic.begin(), mic.end(), bands[0]);
    for (size_t b = 1; b < buffer->BandCount(); ++b) std::fill(bands[b], bands[b] + kFrame, 500);
    ASSERT_EQ(registry->ProcessCaptureAudio(buffer, 0.0f), 0);
    std::copy(bands[0], bands[0] + kFrame, mic.begin());
    loop.Play(mic);
  }
}

TEST(EffectFilterRegistryTest, ReadsWithoutMakingAFilterAndRunsOnlyWhenOn) {
  EffectFilterRegistry registry;
  EXPECT_FALSE(registry.is_enabled());
  EXPECT_EQ(registry.FilterStatistics(), 0);
  AudioBuffer buffer(160, 1, 160, 1, 160);
  std::fill(buffer.MutableChannels16()[0], buffer.MutableChannels16()[0] + 160, 3000);
  EXPECT_EQ(registry.ProcessCaptureAudio(&buffer, 0.0f), 0);
  EXPECT_EQ(registry.Enable(false), 0);
  EXPECT_FALSE(registry.is_enabled());
  EXPECT_EQ(registry.ProcessCaptureAudio(&buffer, 0.0f), 0);
  EXPECT_EQ(buffer.Channels16()[0][80], 3000);
  EXPECT_EQ(registry.Enable(true), 0);
  EXPECT_TRUE(registry.is_enabled());
}

TEST(EffectFilterRegistryTest, UpperBandsByRate) {
  // 16 kHz: one band, no upper band pointers are formed.
  {
    EffectFilterRegistry registry;
    registry.Enable(true);
    AudioBuffer buffer(160, 1, 160, 1, 160);
    HowlAt(16000, &registry, &buffer);
    // Held down, far below the open loop's near full scale.
    double sum = 0.0;
    for (size_t i = 0; i < 160; ++i) sum += std::pow(buffer.Bands16(0)[0][i], 2.0);
    EXPECT_LT(std::sqrt(sum / 160), 2500.0);
  }
  // 32 kHz: band 1 is cleared while howling is held down.
  {
    EffectFilterRegistry registry;
    registry.Enable(true);
    AudioBuffer buffer(320, 1, 320, 1, 320);
    HowlAt(32000, &registry, &buffer);
    EXPECT_EQ(buffer.Bands16(0)[1][10], 0);
  }
  // 48 kHz: band 1 is never cleared.
  {
    EffectFilterRegistry registry;
    registry.Enable(true);
    AudioBuffer buffer(480, 1, 480, 1, 480);
    HowlAt(48000, &registry, &buffer);
    EXPECT_EQ(buffer.Bands16(0)[1][10], 500);
  }
}

}  // namespace
}  // namespace webrtc
