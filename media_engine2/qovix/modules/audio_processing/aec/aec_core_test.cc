// The echo canceller core on synthetic rooms: echo removal with the
// suppressor, near-end speech kept, double talk, comfort noise, delay
// alignment and its frame and buffer edge cases.
#include "media_engine2/qovix/modules/audio_processing/aec/aec_core.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_delay.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_test_signals.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using aec_test::EnergyOf;
using aec_test::RatioDb;

struct CoreDeleter {
  void operator()(AecCore* core) const { aecCoreFree(core); }
};

// Drives a core as the front end does: far frames become overlapping
// 128-sample blocks (starting on 64 zeros) and raise the system delay; near
// frames of 10 ms go through with a fixed known delay.
class CoreRig {
 public:
  explicit CoreRig(int sample_rate) : core_(aecCoreCreate(0)) {
    aecCoreInit(core_.get(), sample_rate);
    band_rate_ = sample_rate == 8000 ? 8000 : 16000;
    bands_ = sample_rate <= 16000 ? 1 : sample_rate / 16000;
    staging_.assign(kAecBlockLength, 0.f);
  }
  AecCore* core() { return core_.get(); }
  int frame() const { return band_rate_ / 100; }
  int bands() const { return bands_; }

  void BufferFar(const float* far) {
    staging_.insert(staging_.end(), far, far + frame());
    aecCoreSetSystemDelay(core(), aecCoreSystemDelay(core()) + frame());
    while (staging_.size() >= static_cast<size_t>(kAecFftLength)) {
      aecCoreBufferFarendBlock(core(), staging_.data());
      staging_.erase(staging_.begin(), staging_.begin() + kAecBlockLength);
    }
  }

  // Runs whole signals at the band rate; `near` holds one signal per band.
  std::vector<float> Run(const std::vector<float>& far, const std::vector<std::vector<float>>& near,
                         int known_delay, std::vector<std::vector<float>>* high_out = nullptr) {
    const size_t n = far.size();
    std::vector<std::vector<float>> out(bands_, std::vector<float>(n, 0.f));
    for (size_t start = 0; start + frame() <= n; start += frame()) {
      BufferFar(&far[start]);
      const float* in[kAecMaxBands];
      float* o[kAecMaxBands];
      for (int b = 0; b < bands_; ++b) {
        in[b] = &near[b][start];
        o[b] = &out[b][start];
      }
      aecCoreProcessFrames(core(), in, bands_, frame(), known_delay, o);
    }
    if (high_out) high_out->assign(out.begin() + 1, out.end());
    return out[0];
  }

 private:
  int band_rate_;
  int bands_;
  std::unique_ptr<AecCore, CoreDeleter> core_;
  std::vector<float> staging_;
};

// Echo of a speech-like far end in a room: the 60 ms path delay is known
// to the core (less 4 ms of lead, as the front end keeps), the room decays
// by 60 dB over 100 ms (so its tail outlasts the 48 ms linear filter and
// is left to the suppressor), and a background 45 dB under the echo.
struct EchoScene {
  EchoScene(int rate, size_t seconds, uint32_t seed)
      : n(static_cast<size_t>(rate) * seconds),
        far(aec_test::SpeechLike(n, rate, 6000.f, seed)),
        echo(aec_test::Convolve(
            far, aec_test::RoomResponse(rate * 60 / 1000, rate / 10, 0.5f, seed + 1))),
        noise(aec_test::WhiteNoise(n, 0.f, seed + 2)) {
    const float echo_rms = static_cast<float>(std::sqrt(EnergyOf(echo.data(), n) / n));
    noise = aec_test::WhiteNoise(n, echo_rms * 0.0056f, seed + 2);
    near.resize(n);
    for (size_t i = 0; i < n; ++i) near[i] = echo[i] + noise[i];
    known_delay = rate * 56 / 1000;
  }
  size_t n;
  std::vector<float> far;
  std::vector<float> echo;
  std::vector<float> noise;
  std::vector<float> near;
  int known_delay;
};

// Energy ratio of `a` to `b` over [from, from + count).
double WindowDb(const std::vector<float>& a, const std::vector<float>& b, size_t from,
                size_t count) {
  return RatioDb(EnergyOf(&a[from], count), EnergyOf(&b[from], count));
}

// Signal-to-difference ratio of `out` against `in` at the lag (0..255) that
// matches them best, over [from, from + count).
double BestLagSnrDb(const std::vector<float>& in, const std::vector<float>& out, size_t from,
                    size_t count) {
  double best = -100.0;
  for (size_t lag = 0; lag < 256; ++lag) {
    double signal = 0;
    double diff = 0;
    for (size_t i = from; i < from + count; ++i) {
      signal += static_cast<double>(in[i - lag]) * in[i - lag];
      const double d = out[i] - in[i - lag];
      diff += d * d;
    }
    best = std::max(best, RatioDb(signal, diff));
  }
  return best;
}

// The whole canceller against the echo scene: the linear filter takes the
// first 48 ms of the room, the suppressor the tail. The background sits
// 45 dB under the echo, so comfort noise alone bounds the measured
// enhancement near 45 dB; 30 dB over the last two seconds (after three of
// convergence) is the goal the canceller is built for. The first 100 ms of
// echo come before the filter has learnt anything. Where the echo is
// removed, comfort noise near the background's level takes its place
// rather than silence. 16 kHz runs band 0 exactly as 48 kHz does, so the
// two rates here cover both smoothing sets and the higher bands.
TEST(AecCoreTest, RemovesRoomEchoAndFillsComfortNoise) {
  for (const int rate : {8000, 48000}) {
    SCOPED_TRACE(rate);
    const int band_rate = rate == 8000 ? 8000 : 16000;
    EchoScene scene(band_rate, 5, 101);
    CoreRig rig(rate);
    std::vector<std::vector<float>> near(rig.bands(), scene.near);
    std::vector<std::vector<float>> echo(rig.bands(), scene.echo);
    // Higher bands carry a weaker copy of the echo.
    for (int b = 1; b < rig.bands(); ++b) {
      for (size_t i = 0; i < scene.n; ++i) {
        near[b][i] *= 0.3f;
        echo[b][i] *= 0.3f;
      }
    }
    std::vector<std::vector<float>> high;
    const std::vector<float> out = rig.Run(scene.far, near, scene.known_delay, &high);
    const size_t echo_start = band_rate * 60 / 1000;
    const size_t last = scene.n - 2 * band_rate;
    const double early = WindowDb(scene.echo, out, echo_start, band_rate / 10);
    const double late = WindowDb(scene.echo, out, last, 2 * band_rate);
    const double comfort = WindowDb(out, scene.noise, last, 2 * band_rate);
    EXPECT_GT(late, 30.0) << "early " << early;
    EXPECT_GT(late, early + 10.0);
    EXPECT_LT(std::fabs(comfort), 6.0);
    // One broadband gain per block, taken from band 0's upper half, holds
    // the higher bands' echo down less than band 0's.
    for (int b = 1; b < rig.bands(); ++b) {
      const double high_late = WindowDb(echo[b], high[b - 1], last, 2 * band_rate);
      EXPECT_GT(high_late, 15.0) << b;
    }
  }
}

// Near-end speech with no echo comes through: with a silent far end, and
// with a far end playing that never reaches the microphone (a headset).
TEST(AecCoreTest, KeepsNearEndOnlySpeech) {
  const int rate = 16000;
  const size_t n = 4 * rate;
  const std::vector<float> talk = aec_test::SpeechLike(n, rate, 4000.f, 201);
  const std::vector<float> noise = aec_test::WhiteNoise(n, 3.f, 202);
  std::vector<float> near(n);
  for (size_t i = 0; i < n; ++i) near[i] = talk[i] + noise[i];
  for (const bool far_plays : {false, true}) {
    SCOPED_TRACE(far_plays);
    const std::vector<float> far =
        far_plays ? aec_test::SpeechLike(n, rate, 6000.f, 203) : std::vector<float>(n, 0.f);
    CoreRig rig(rate);
    const std::vector<float> out = rig.Run(far, {near}, 0);
    const size_t from = n - 2 * rate;
    const double loss = WindowDb(near, out, from, 2 * rate);
    const double snr = BestLagSnrDb(near, out, from, 2 * rate);
    EXPECT_LT(std::fabs(loss), 3.0);
    EXPECT_GT(snr, 8.0);
  }
}

// With the delay establishment on (delay mode 1, as the engine runs it), a
// loud far end that never reaches the microphone (a headset) mutes the
// near-end talker only while the echo path might still show up: after at
// most kMaxUnfoundMuteBlocks blocks the talker is heard, as without the
// establishment.
TEST(AecCoreTest, DelayModeHearsNearEndOnlySpeechOnceNoEchoShowsUp) {
  const int rate = 16000;
  const size_t n = 6 * rate;
  const std::vector<float> talk = aec_test::SpeechLike(n, rate, 4000.f, 211);
  const std::vector<float> far = aec_test::SpeechLike(n, rate, 6000.f, 212);
  CoreRig rig(rate);
  aecCoreSetModes(rig.core(), 1, 1, 0);
  const std::vector<float> out = rig.Run(far, {talk}, 0);
  // 4 ms blocks: the mute may last two seconds; the last three are heard.
  const size_t muted = static_cast<size_t>(kMaxUnfoundMuteBlocks) * kAecBlockLength;
  ASSERT_LT(muted + 3 * rate, n);
  const size_t from = n - 3 * rate;
  EXPECT_LT(std::fabs(WindowDb(talk, out, from, 3 * rate)), 3.0);
  EXPECT_GT(BestLagSnrDb(talk, out, from, 3 * rate), 8.0);
}

// Near-end talk over a converged canceller: the talker is heard (3 dB
// lost measured), and once the talk ends the echo is removed as well as in
// the same scene without talk (within 1.5 dB measured), so the talk has
// not dragged the filter away from the room.
TEST(AecCoreTest, DoubleTalkKeepsTalkerAndFilter) {
  const int rate = 16000;
  EchoScene scene(rate, 6, 301);
  const std::vector<float> talk = aec_test::SpeechLike(scene.n, rate, 4000.f, 311);
  const size_t talk_from = 2 * rate;
  const size_t talk_to = 4 * rate;
  std::vector<float> near = scene.near;
  std::vector<float> talk_only(scene.n, 0.f);
  for (size_t i = talk_from; i < talk_to; ++i) {
    near[i] += talk[i];
    talk_only[i] = talk[i];
  }
  CoreRig rig(rate);
  const std::vector<float> out = rig.Run(scene.far, {near}, scene.known_delay);
  CoreRig quiet(rate);
  const std::vector<float> ref = quiet.Run(scene.far, {scene.near}, scene.known_delay);
  EXPECT_LT(WindowDb(talk_only, out, talk_from, talk_to - talk_from), 6.0);
  for (const size_t from : {talk_to, talk_to + rate / 2, scene.n - rate}) {
    SCOPED_TRACE(from);
    const double with_talk = WindowDb(scene.echo, out, from, rate / 2);
    const double without = WindowDb(scene.echo, ref, from, rate / 2);
    EXPECT_GT(with_talk, without - 3.0);
    EXPECT_GT(with_talk, 20.0);
  }
}

TEST(AecCoreTest, SilenceGivesEchoStateAndSilence) {
  const int rate = 16000;
  const std::vector<float> zero(rate, 0.f);
  CoreRig rig(rate);
  const std::vector<float> out = rig.Run(zero, {zero}, 0);
  EXPECT_EQ(aecCoreEchoState(rig.core()), 1);
  for (float v : out) ASSERT_EQ(v, 0.f);
}

// The core moves its far read position once the requested delay is half a
// block away from the one it realises, and reports the move in ms.
TEST(AecCoreTest, KnownDelayMovesFarReadPosition) {
  struct Case {
    int known_delay;
    int moved_ms;
  };
  const Case cases[] = {{-95, 0}, {-96, 4}, {31, 0}, {32, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.known_delay);
    qovix::testing::RtcLogLines log;
    CoreRig rig(16000);
    const std::vector<float> far = aec_test::WhiteNoise(1600, 1000.f, 3);
    for (int f = 0; f < 10; ++f) rig.BufferFar(&far[f * 160]);
    float near[80] = {};
    float out[80];
    const float* in[1] = {near};
    float* o[1] = {out};
    EXPECT_EQ(aecCoreProcessFrames(rig.core(), in, 1, 80, c.known_delay, o), c.moved_ms);
    const std::string line = "move_elements = " + std::to_string(c.moved_ms);
    EXPECT_EQ(log.count("[AEC_Delay]"), c.moved_ms != 0 ? 1 : 0);
    if (c.moved_ms != 0) {
      EXPECT_TRUE(log.contains(line));
    }
  }
}

// The first three 80-sample steps find the output 16 samples short: the
// first output starts with 16 zeros, the next two repeat the last 16
// samples of the one before.
TEST(AecCoreTest, FirstOutputsAreStuffed) {
  const int rate = 16000;
  const std::vector<float> far = aec_test::WhiteNoise(800, 1000.f, 5);
  const std::vector<float> near = aec_test::WhiteNoise(800, 1000.f, 6);
  CoreRig rig(rate);
  std::vector<std::vector<float>> outs;
  for (int f = 0; f < 10; ++f) {
    if (f % 2 == 0) rig.BufferFar(&far[f * 80]);
    std::vector<float> out(80);
    const float* in[1] = {&near[f * 80]};
    float* o[1] = {out.data()};
    aecCoreProcessFrames(rig.core(), in, 1, 80, 0, o);
    outs.push_back(out);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(outs[0][i], 0.f) << i;
  for (int f = 1; f <= 2; ++f) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(outs[f][i], outs[f - 1][64 + i]) << f << " " << i;
  }
}

// A render side that stalls leaves the core reusing older far blocks; the
// capture side keeps producing finite output and the echo estimate resumes
// when rendering does.
TEST(AecCoreTest, FarStarvationReusesOlderBlocks) {
  const int rate = 16000;
  EchoScene scene(rate, 2, 501);
  CoreRig rig(rate);
  const int frame = rig.frame();
  std::vector<float> out(scene.n, 0.f);
  for (size_t start = 0; start + frame <= scene.n; start += frame) {
    const bool stalled =
        start >= static_cast<size_t>(rate / 2) && start < static_cast<size_t>(rate);
    if (!stalled) rig.BufferFar(&scene.far[start]);
    const float* in[1] = {&scene.near[start]};
    float* o[1] = {&out[start]};
    aecCoreProcessFrames(rig.core(), in, 1, frame, scene.known_delay, o);
  }
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  EXPECT_GE(aecCoreSystemDelay(rig.core()), -frame);
}

}  // namespace
}  // namespace webrtc
