// The suppressor's edge cases on crafted blocks, and its level trackers.
#include "media_engine2/qovix/modules/audio_processing/aec/aec_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_delay.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_test_signals.h"

namespace webrtc {
namespace {

// One suppressor fed 64-sample blocks of near end, linear output and far
// end, with the buffers the core keeps for it.
class SuppressorRig {
 public:
  SuppressorRig()
      : s_(std::make_unique<AecSuppressor>()), establish_(std::make_unique<AecDelayEstablish>()) {
    aecSuppressorInit(s_.get(), 2);
    aecDelayEstablishInit(establish_.get());
    std::memset(near_, 0, sizeof(near_));
    std::memset(error_, 0, sizeof(error_));
    std::memset(far_time_, 0, sizeof(far_time_));
    std::memset(history_, 0, sizeof(history_));
    in_.near_buffer = near_;
    in_.error_buffer = error_;
    in_.near_block = near_ + kAecBlockLength;
    in_.far_windowed = history_;
    in_.partition_count = kAecFilterPartitions;
    in_.error_to_near_ratio = 1.f;
    in_.music = false;
    in_.echo_coherent = false;
    in_.echo_dominant = false;
    in_.double_talk_hold = &hold_;
    in_.suppression_level = 1;
    in_.suppression_variant = 3;
    in_.filter_mode = 1;
    in_.erl_average = -50.f;
    in_.delay_mode = 0;
    in_.establish = establish_.get();
    in_.smoothed_far_level = 0.f;
    in_.num_bands = 1;
    in_.high_band_previous[0] = nullptr;
    in_.high_band_previous[1] = nullptr;
  }

  AecSuppressor* s() { return s_.get(); }
  AecSuppressorInput& in() { return in_; }
  AecDelayEstablish* establish() { return establish_.get(); }

  // Shifts in one block of each signal and runs the suppressor.
  void Block(const float* near, const float* error, const float* far, float out[kAecBlockLength]) {
    Shift(near_, near);
    Shift(error_, error);
    Shift(far_time_, far);
    std::memmove(history_[1], history_[0], sizeof(history_[0]) * (kAecMaxPartitions - 1));
    float time[kAecFftLength];
    std::memcpy(time, far_time_, sizeof(time));
    aecTimeToFrequency(time, history_[0], history_[0] + kAecBins, true);
    float high[2][kAecBlockLength];
    aecSuppress(s_.get(), in_, out, high);
  }

 private:
  static void Shift(float* buffer, const float* block) {
    std::memmove(buffer, buffer + kAecBlockLength, sizeof(float) * kAecBlockLength);
    std::memcpy(buffer + kAecBlockLength, block, sizeof(float) * kAecBlockLength);
  }

  std::unique_ptr<AecSuppressor> s_;
  std::unique_ptr<AecDelayEstablish> establish_;
  AecSuppressorInput in_;
  int hold_ = 0;
  float near_[kAecFftLength];
  float error_[kAecFftLength];
  float far_time_[kAecFftLength];
  float history_[kAecMaxPartitions][2 * kAecBins];
};

TEST(AecSuppressorTest, SilenceGivesEchoStateAndSilentOutput) {
  SuppressorRig rig;
  const float zero[kAecBlockLength] = {};
  for (int b = 0; b < 20; ++b) {
    float out[kAecBlockLength];
    rig.Block(zero, zero, zero, out);
    ASSERT_EQ(rig.s()->echo_present, 1) << b;
    for (int i = 0; i < kAecBins; ++i) ASSERT_EQ(rig.s()->gains[i], 0.f) << b << " bin " << i;
    for (float v : out) ASSERT_EQ(v, 0.f) << b;
  }
}

// A quiet error block is its own comfort-noise spectrum; a loud one is
// bounded by the smoothed error power.
TEST(AecSuppressorTest, QuietErrorBlockIsItsOwnNoiseSpectrum) {
  struct Case {
    float level;
    bool own_spectrum;
  };
  for (const Case c : {Case{1.f, true}, Case{2000.f, false}}) {
    SCOPED_TRACE(c.level);
    SuppressorRig rig;
    const std::vector<float> noise = aec_test::WhiteNoise(2 * kAecBlockLength, c.level, 5);
    float out[kAecBlockLength];
    rig.Block(&noise[0], &noise[0], &noise[0], out);
    rig.Block(&noise[kAecBlockLength], &noise[kAecBlockLength], &noise[kAecBlockLength], out);
    float time[kAecFftLength];
    std::memcpy(time, noise.data(), sizeof(time));
    float re[kAecBins];
    float im[kAecBins];
    aecTimeToFrequency(time, re, im, false);
    float l1 = 0.f;
    bool any_differs = false;
    for (int i = 0; i < kAecBins; ++i) {
      const float own = re[i] * re[i] + im[i] * im[i];
      l1 += std::fabs(re[i]) + std::fabs(im[i]);
      if (c.own_spectrum) {
        EXPECT_FLOAT_EQ(rig.s()->noise_power[i], own) << i;
      } else {
        EXPECT_LE(rig.s()->noise_power[i], rig.s()->error_power[i]) << i;
        any_differs = any_differs || std::fabs(rig.s()->noise_power[i] - own) > 0.01f * own;
      }
    }
    EXPECT_EQ(l1 < 2048.f, c.own_spectrum);
    if (!c.own_spectrum) {
      EXPECT_TRUE(any_differs);
    }
  }
}

TEST(AecSuppressorTest, OutputIsSaturated) {
  for (const float level : {40000.f, -40000.f}) {
    SCOPED_TRACE(level);
    SuppressorRig rig;
    const std::vector<float> near(kAecBlockLength, level);
    const float zero[kAecBlockLength] = {};
    float out[kAecBlockLength] = {};
    float peak = 0.f;
    for (int b = 0; b < 10; ++b) {
      rig.Block(near.data(), near.data(), zero, out);
      for (float v : out) peak = std::fabs(v) > std::fabs(peak) ? v : peak;
    }
    EXPECT_EQ(peak, level > 0 ? 32767.f : -32768.f);
  }
}

// With the delay establishment on, variant 3 mutes while a loud far end
// plays before the first delay is found, for at most kMaxUnfoundMuteBlocks
// blocks of it, and for 250 blocks after it; variant 2 never forces.
TEST(AecSuppressorTest, DelayModeMutesAroundFirstDelayOnlyInVariantThree) {
  struct Case {
    int variant;
    bool found;
    int countdown;
    // Blocks muted so far for the delay not yet found.
    int unfound_muted;
    bool muted;
  };
  const Case cases[] = {{3, false, 0, 0, true},
                        {3, false, 0, kMaxUnfoundMuteBlocks - 1, true},
                        {3, false, 0, kMaxUnfoundMuteBlocks, false},
                        {3, true, 250, 0, true},
                        {3, true, 0, 0, false},
                        {2, false, 0, 0, false},
                        {2, true, 250, 0, false}};
  const std::vector<float> talk = aec_test::SpeechLike(200 * kAecBlockLength, 16000, 4000.f, 3);
  const std::vector<float> far = aec_test::WhiteNoise(talk.size(), 4000.f, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "variant " << c.variant << " found " << c.found);
    SuppressorRig rig;
    rig.in().suppression_variant = c.variant;
    rig.in().delay_mode = 1;
    rig.in().smoothed_far_level = 60.f;
    // Near-end talk only: left alone, the gains stay high.
    float out[kAecBlockLength];
    for (int b = 0; b < 100; ++b) rig.Block(&talk[b * 64], &talk[b * 64], &far[b * 64], out);
    rig.establish()->delay_found_once = c.found ? 1 : 0;
    rig.establish()->post_establish_countdown = c.countdown;
    rig.establish()->unfound_mute_blocks = c.unfound_muted;
    rig.Block(&talk[100 * 64], &talk[100 * 64], &far[100 * 64], out);
    // Only a mute for the delay not yet found is counted.
    EXPECT_EQ(rig.establish()->unfound_mute_blocks,
              c.unfound_muted + (c.muted && !c.found ? 1 : 0));
    float max_gain = 0.f;
    for (int i = 0; i < kAecBins; ++i) max_gain = std::max(max_gain, rig.s()->gains[i]);
    if (c.muted) {
      EXPECT_EQ(max_gain, 0.f);
    } else {
      EXPECT_GT(max_gain, 0.5f);
    }
    if (c.countdown > 0 && c.variant == 3) {
      EXPECT_EQ(rig.establish()->post_establish_countdown, c.countdown - 1);
    } else {
      EXPECT_EQ(rig.establish()->post_establish_countdown, c.countdown);
    }
  }
}

TEST(AecSuppressorTest, FarTrackerFollowsRisesAndFalls) {
  LevelTracker t;
  aecFarTrackerInit(&t);
  EXPECT_EQ(t.output, 20.f);
  aecLevelTracker(&t, 20.f);  // first call: start values only
  EXPECT_EQ(t.floor, 50.f);
  EXPECT_EQ(t.output, 20.f);
  for (int i = 0; i < 5; ++i) aecLevelTracker(&t, 20.f);
  EXPECT_EQ(t.floor, 20.f);
  EXPECT_EQ(t.active, 0);
  // A rise of 30 dB past the midpoint between floor and peak activates.
  aecLevelTracker(&t, 50.f);
  EXPECT_EQ(t.active, 1);
  EXPECT_EQ(t.peak, 50.f);
  EXPECT_EQ(t.output, 23.f);
  // Levels of 55 dB and above do not raise the peak.
  aecLevelTracker(&t, 60.f);
  EXPECT_EQ(t.peak, 50.f);
  EXPECT_EQ(t.active, 1);
  // A fall back under the midpoint deactivates.
  aecLevelTracker(&t, 25.f);
  EXPECT_EQ(t.active, 0);
  // A small rise (under half the rise threshold) does not activate.
  aecLevelTracker(&t, 32.f);
  EXPECT_EQ(t.active, 0);
}

TEST(AecSuppressorTest, LowBandTrackerNeedsTenDbOverItsFloor) {
  struct Case {
    float peak_level;
    bool active;
  };
  // The floor starts at 50 dB: activation needs a peak more than 10 dB
  // above it, at least 30 dB, reached by a rise of 10 dB or more.
  for (const Case c : {Case{60.f, false}, Case{61.f, true}}) {
    SCOPED_TRACE(c.peak_level);
    LevelTracker t;
    aecLowBandTrackerInit(&t);
    aecLowBandTracker(&t, 40.f);
    aecLowBandTracker(&t, c.peak_level);
    EXPECT_EQ(t.active, c.active ? 1 : 0);
  }
  LevelTracker t;
  aecLowBandTrackerInit(&t);
  aecLowBandTracker(&t, 40.f);
  aecLowBandTracker(&t, -1.f);  // a negative level restarts it
  EXPECT_EQ(t.peak, -1.f);
  EXPECT_EQ(t.floor, 50.f);
}

#if defined(__SSE2__)
// The SSE2 coherence pass against the portable one: echo, then echo with a
// near talker, through two suppressors. Outputs, gains and echo states
// agree within float rounding (the same operations per bin).
TEST(AecSuppressorTest, Sse2MatchesPortable) {
  const size_t blocks = 400;
  const size_t n = blocks * kAecBlockLength;
  const std::vector<float> far = aec_test::SpeechLike(n, 16000, 6000.f, 951);
  const std::vector<float> echo =
      aec_test::Convolve(far, aec_test::RoomResponse(100, 300, 0.5f, 952));
  const std::vector<float> talker = aec_test::SpeechLike(n, 16000, 2000.f, 953);
  SuppressorRig portable;
  SuppressorRig sse2;
  aecSuppressorUseSse2(portable.s(), false);
  aecSuppressorUseSse2(sse2.s(), true);
  ASSERT_EQ(sse2.s()->use_sse2, 1);
  auto near_equal = [](float a, float b) {
    return std::fabs(a - b) <= 1e-4f * std::max(1.f, std::fabs(a));
  };
  size_t differing = 0;
  float low_gain = 1.f;
  float high_gain = 0.f;
  for (size_t b = 0; b < blocks; ++b) {
    float near[kAecBlockLength];
    float error[kAecBlockLength];
    for (int i = 0; i < kAecBlockLength; ++i) {
      const size_t t = b * kAecBlockLength + static_cast<size_t>(i);
      const float talk = b >= blocks / 2 ? talker[t] : 0.f;
      near[i] = echo[t] + talk;
      error[i] = 0.1f * echo[t] + talk;  // a partly converged linear stage
    }
    float out_portable[kAecBlockLength];
    float out_sse2[kAecBlockLength];
    portable.Block(near, error, &far[b * kAecBlockLength], out_portable);
    sse2.Block(near, error, &far[b * kAecBlockLength], out_sse2);
    for (int i = 0; i < kAecBlockLength; ++i) {
      differing += near_equal(out_portable[i], out_sse2[i]) ? 0 : 1;
    }
    for (int i = 0; i < kAecBins; ++i) {
      differing += near_equal(portable.s()->gains[i], sse2.s()->gains[i]) ? 0 : 1;
    }
    differing += portable.s()->echo_present == sse2.s()->echo_present ? 0 : 1;
    for (int i = 0; i < kAecBins; ++i) {
      low_gain = std::min(low_gain, portable.s()->gains[i]);
      high_gain = std::max(high_gain, portable.s()->gains[i]);
    }
  }
  EXPECT_EQ(differing, 0u);
  // The gains the coherences drive both suppressed and passed bins.
  EXPECT_LT(low_gain, 0.3f);
  EXPECT_GT(high_gain, 0.7f);
}
#endif

}  // namespace
}  // namespace webrtc
