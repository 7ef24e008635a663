// The transient suppressor: argument checks, the key-press switch, the
// delayed pass-through, and click removal on its own and against the
// reference library's suppressor on the same frames.
#include "media_engine2/qovix/modules/audio_processing/transient/transient_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "testing/apm_peer/webrtc_apm_peer.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

TEST(TransientSuppressorTest, InitializeAcceptsTheFourRatesAndSomeChannels) {
  struct Case {
    int rate;
    int detection_rate;
    size_t channels;
    int result;
    size_t delay;
  };
  const Case cases[] = {{8000, 8000, 1, 0, 128 - 80},    {16000, 16000, 2, 0, 256 - 160},
                        {32000, 16000, 1, 0, 512 - 320}, {48000, 16000, 3, 0, 1024 - 480},
                        {44100, 16000, 1, -1, 0},        {16000, 22050, 1, -1, 0},
                        {16000, 16000, 0, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    TransientSuppressor suppressor;
    EXPECT_EQ(suppressor.Initialize(c.rate, c.detection_rate, c.channels), c.result);
    if (c.result == 0) {
      EXPECT_EQ(suppressor.delay_samples(), c.delay);
    }
  }
}

TEST(TransientSuppressorTest, RefusedCallsLeaveTheDataUntouched) {
  TransientSuppressor suppressor;
  ASSERT_EQ(suppressor.Initialize(16000, 16000, 1), 0);
  std::vector<float> data(160, 123.0f);
  const std::vector<float> original = data;
  struct Case {
    const char* name;
    float* data;
    size_t length;
    size_t channels;
    size_t detection_length;
    float voice;
  };
  const Case cases[] = {
      {"null data", nullptr, 160, 1, 160, 0.5f},
      {"short data", data.data(), 159, 1, 160, 0.5f},
      {"two channels", data.data(), 160, 2, 160, 0.5f},
      {"long detection", data.data(), 160, 1, 161, 0.5f},
      {"voice 1.5", data.data(), 160, 1, 160, 1.5f},
      {"voice below 0", data.data(), 160, 1, 160, -0.1f},
      {"voice NaN", data.data(), 160, 1, 160, std::nanf("")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suppressor.Suppress(c.data, c.length, c.channels, nullptr, c.detection_length,
                                  nullptr, 0, c.voice, true),
              -1)
        << c.name;
    EXPECT_EQ(data, original) << c.name;
  }
  // After a failed initialisation every call fails its checks.
  EXPECT_EQ(suppressor.Initialize(44100, 16000, 1), -1);
  EXPECT_EQ(suppressor.Suppress(data.data(), 160, 1, nullptr, 160, nullptr, 0, 0.5f, false), -1);
  EXPECT_EQ(suppressor.Suppress(data.data(), 441, 1, nullptr, 160, nullptr, 0, 0.5f, false), -1);
}

std::vector<float> Noise(size_t count, float amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(0.0f, amplitude);
  std::vector<float> out(count);
  for (float& x : out) x = value(random);
  return out;
}

TEST(TransientSuppressorTest, WithoutKeyPressesTheOutputIsTheInputDelayed) {
  for (const size_t channels : {1u, 2u}) {
    TransientSuppressor suppressor;
    ASSERT_EQ(suppressor.Initialize(32000, 16000, channels), 0);
    const size_t frame = 320;
    const size_t delay = suppressor.delay_samples();
    const size_t frames = 30;
    std::vector<std::vector<float>> input(channels);
    for (size_t ch = 0; ch < channels; ++ch) input[ch] = Noise(frame * frames, 1000.0f, 21 + ch);
    for (size_t f = 0; f < frames; ++f) {
      std::vector<float> data(frame * channels);
      for (size_t ch = 0; ch < channels; ++ch) {
        std::copy(&input[ch][f * frame], &input[ch][(f + 1) * frame], &data[ch * frame]);
      }
      const std::vector<float> low_band(160, 0.0f);
      ASSERT_EQ(suppressor.Suppress(data.data(), frame, channels, low_band.data(), 160, nullptr, 0,
                                    0.5f, false),
                0);
      for (size_t ch = 0; ch < channels; ++ch) {
        for (size_t i = 0; i < frame; ++i) {
          const size_t at = f * frame + i;
          const float expected = at >= delay ? input[ch][at - delay] : 0.0f;
          ASSERT_EQ(data[ch * frame + i], expected) << ch << " " << at;
        }
      }
    }
  }
}

// Runs `frames` silent frames at 16 kHz, pressing keys on the listed frames,
// and returns whether suppression was on after each frame.
std::vector<bool> SuppressionAfterFrames(TransientSuppressor* suppressor, int frames,
                                         const std::vector<int>& presses) {
  std::vector<bool> on;
  std::vector<float> data(160, 0.0f);
  for (int f = 0; f < frames; ++f) {
    const bool pressed = std::find(presses.begin(), presses.end(), f) != presses.end();
    EXPECT_EQ(suppressor->Suppress(data.data(), 160, 1, nullptr, 160, nullptr, 0, 0.5f, pressed),
              0);
    on.push_back(suppressor->suppression_enabled());
  }
  return on;
}

TEST(TransientSuppressorTest, TwoPressesCloseTogetherSwitchOnAndFourQuietSecondsOff) {
  qovix::testing::RtcLogLines log;
  {
    // One press alone: the counter reaches 99, never above 100.
    TransientSuppressor suppressor;
    ASSERT_EQ(suppressor.Initialize(16000, 16000, 1), 0);
    const std::vector<bool> on = SuppressionAfterFrames(&suppressor, 50, {0});
    EXPECT_EQ(std::count(on.begin(), on.end(), true), 0);
    EXPECT_TRUE(suppressor.detection_enabled());
  }
  {
    // A second press in the next chunk: 99 - 1 + 100 = 198.
    TransientSuppressor suppressor;
    ASSERT_EQ(suppressor.Initialize(16000, 16000, 1), 0);
    const std::vector<bool> on = SuppressionAfterFrames(&suppressor, 2 + 400, {0, 1});
    EXPECT_FALSE(on[0]);
    EXPECT_TRUE(on[1]);
    // 400 chunks after the last press it is still on; the 401st turns it off.
    EXPECT_TRUE(on[400]);
    EXPECT_FALSE(on[401]);
    EXPECT_FALSE(suppressor.detection_enabled());
  }
  {
    // Presses 99 chunks apart decay to 1 + 100 - 1 = 100: not above it.
    TransientSuppressor suppressor;
    ASSERT_EQ(suppressor.Initialize(16000, 16000, 1), 0);
    const std::vector<bool> on = SuppressionAfterFrames(&suppressor, 120, {0, 99});
    EXPECT_EQ(std::count(on.begin(), on.end(), true), 0);
  }
  EXPECT_EQ(log.count("[ts] Transient suppression is now enabled.", rtc::LS_INFO), 1);
  EXPECT_EQ(log.count("[ts] Transient suppression is now disabled.", rtc::LS_INFO), 1);
}

// Quiet noise with loud decaying clicks every 200 ms, at 16 kHz: what a
// keyboard under a microphone gives. The key flag is set on each click's
// frame.
struct Typing {
  std::vector<float> samples;
  std::vector<bool> pressed;  // per 10 ms frame
  std::vector<size_t> clicks;
};

Typing MakeTyping(size_t frames) {
  Typing typing;
  typing.samples = Noise(frames * 160, 200.0f, 31);
  typing.pressed.assign(frames, false);
  std::mt19937 random(33);
  std::normal_distribution<float> burst(0.0f, 1.0f);
  for (size_t f = 5; f < frames; f += 20) {
    const size_t start = f * 160 + 40;
    for (size_t i = 0; i < 48 && start + i < typing.samples.size(); ++i) {
      typing.samples[start + i] +=
          12000.0f * std::exp(-static_cast<float>(i) / 10.0f) * burst(random);
    }
    typing.pressed[f] = true;
    typing.clicks.push_back(start);
  }
  return typing;
}

// Energy of the 6 ms after each click from the tenth on (suppression is on
// by then), in `signal` shifted by `delay`.
double ClickEnergy(const std::vector<float>& signal, const Typing& typing, size_t delay) {
  double energy = 0.0;
  for (size_t k = 10; k < typing.clicks.size(); ++k) {
    for (size_t i = 0; i < 96; ++i) {
      const size_t at = typing.clicks[k] + i + delay;
      if (at < signal.size()) energy += static_cast<double>(signal[at]) * signal[at];
    }
  }
  return energy;
}

std::vector<float> RunOurs(const Typing& typing, float voice_probability, size_t* delay) {
  TransientSuppressor suppressor;
  EXPECT_EQ(suppressor.Initialize(16000, 16000, 1), 0);
  *delay = suppressor.delay_samples();
  std::vector<float> out = typing.samples;
  for (size_t f = 0; f < typing.pressed.size(); ++f) {
    EXPECT_EQ(suppressor.Suppress(&out[f * 160], 160, 1, nullptr, 160, nullptr, 0,
                                  voice_probability, typing.pressed[f]),
              0);
  }
  return out;
}

TEST(TransientSuppressorTest, ClicksLoseTenDecibelsWithoutVoiceAndLessUnderVoice) {
  const Typing typing = MakeTyping(400);
  const double before = ClickEnergy(typing.samples, typing, 0);
  size_t delay = 0;
  // No voice: hard restoration replaces the peaks by the running mean.
  const std::vector<float> hard = RunOurs(typing, 0.0f, &delay);
  const double hard_reduction = 10.0 * std::log10(before / ClickEnergy(hard, typing, delay));
  EXPECT_GT(hard_reduction, 10.0);
  // A talker: soft restoration spares the voice band without a reference
  // microphone, so the clicks lose less, but still some.
  const std::vector<float> soft = RunOurs(typing, 1.0f, &delay);
  const double soft_reduction = 10.0 * std::log10(before / ClickEnergy(soft, typing, delay));
  EXPECT_GT(soft_reduction, 1.0);
  EXPECT_LT(soft_reduction, hard_reduction - 3.0);
  std::printf("click reduction: %.1f dB without voice, %.1f dB under voice\n", hard_reduction,
              soft_reduction);
}

// The reference library's module restores softly on these frames, as ours
// does under voice (the module passes voice probability 1 without a gain
// control manager), so both run that way.
TEST(TransientSuppressorTest, MatchesTheReferenceSuppressorOnTheSameFrames) {
  const Typing typing = MakeTyping(400);
  size_t delay = 0;
  const std::vector<float> ours = RunOurs(typing, 1.0f, &delay);

  void* peer = apmPeerCreate(16000, 1);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(apmPeerEnableTransientSuppression(peer), 0);
  std::vector<float> theirs(typing.samples.size());
  for (size_t f = 0; f < typing.pressed.size(); ++f) {
    std::vector<short> frame(160);
    for (size_t i = 0; i < 160; ++i) {
      frame[i] = static_cast<short>(
          std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, typing.samples[f * 160 + i]))));
    }
    apmPeerSetKeyPressed(peer, typing.pressed[f] ? 1 : 0);
    ASSERT_EQ(apmPeerProcessInt16(peer, nullptr, frame.data(), 0), 0);
    for (size_t i = 0; i < 160; ++i) theirs[f * 160 + i] = frame[i];
  }
  apmPeerDestroy(peer);

  const double before = ClickEnergy(typing.samples, typing, 0);
  const double our_reduction = 10.0 * std::log10(before / ClickEnergy(ours, typing, delay));
  const double their_reduction = 10.0 * std::log10(before / ClickEnergy(theirs, typing, delay));
  EXPECT_GT(their_reduction, 1.0);
  EXPECT_NEAR(our_reduction, their_reduction, 3.0);
  // Sample by sample too: the peer's output is 16-bit, so they differ by its
  // rounding and little else.
  double signal = 0.0;
  double difference = 0.0;
  for (size_t i = 0; i < ours.size(); ++i) {
    signal += static_cast<double>(theirs[i]) * theirs[i];
    difference += (static_cast<double>(ours[i]) - theirs[i]) * (ours[i] - theirs[i]);
  }
  const double agreement = 10.0 * std::log10(signal / difference);
  EXPECT_GT(agreement, 40.0);
  std::printf("click reduction: ours %.1f dB, reference %.1f dB; outputs agree to %.1f dB\n",
              our_reduction, their_reduction, agreement);
}

}  // namespace
}  // namespace webrtc
