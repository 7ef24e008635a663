// Mobile echo control: the submodule's settings and argument checks, and
// its echo reduction against the reference module's mobile echo control on
// the same frames.
#include "media_engine2/qovix/modules/audio_processing/echo_control_mobile_impl.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_core.h"
#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_frontend.h"
#include "media_engine2/qovix/modules/audio_processing/apm_quality_test_support.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "testing/audio/segmental_snr.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedTempDir;

// One 10 ms mono frame in a buffer split into bands as the module does.
class MonoFrame {
 public:
  explicit MonoFrame(int rate)
      : rate_(rate),
        frames_(static_cast<size_t>(rate / 100)),
        buffer_(frames_, 1, frames_, 1, frames_),
        plane_(frames_, 0.0f) {}
  AudioBuffer* Load(const int16_t* data) {
    for (size_t i = 0; i < frames_; ++i) plane_[i] = data[i] / 32768.0f;
    const float* planes[1] = {plane_.data()};
    buffer_.CopyFrom(planes, StreamConfig(rate_, 1));
    if (rate_ > 16000) buffer_.SplitBands();
    return &buffer_;
  }

 private:
  int rate_;
  size_t frames_;
  AudioBuffer buffer_;
  std::vector<float> plane_;
};

TEST(EchoControlMobileImplTest, SettingsAndEchoPathArguments) {
  EchoControlMobileImpl aecm;
  EXPECT_FALSE(aecm.is_enabled());
  EXPECT_EQ(aecm.routing_mode(), 3);
  EXPECT_FALSE(aecm.is_comfort_noise_enabled());

  const struct {
    int mode;
    int result;
    int stored;
  } modes[] = {{5, -6, 3}, {-1, -6, 3}, {0, 0, 0}, {4, 0, 4}, {7, -6, 4}};
  for (const auto& c : modes) {
    EXPECT_EQ(aecm.set_routing_mode(c.mode), c.result) << c.mode;
    EXPECT_EQ(aecm.routing_mode(), c.stored) << c.mode;
  }
  EXPECT_EQ(aecm.enable_comfort_noise(true), 0);
  EXPECT_TRUE(aecm.is_comfort_noise_enabled());

  std::vector<int16_t> path(66, 0);
  for (size_t i = 0; i < 65; ++i) path[i] = static_cast<int16_t>(1500 + 9 * i);
  const struct {
    const void* data;
    size_t size;
    int result;
  } paths[] = {
      {path.data(), 129, -6}, {path.data(), 131, -6}, {nullptr, 130, -5}, {path.data(), 130, 0}};
  for (const auto& c : paths) EXPECT_EQ(aecm.SetEchoPath(c.data, c.size), c.result) << c.size;
  std::vector<int16_t> read(65, 0);
  EXPECT_EQ(aecm.GetEchoPath(read.data(), 130), -12);  // disabled
  EXPECT_EQ(aecm.GetEchoPath(nullptr, 130), -5);
  EXPECT_EQ(aecm.GetEchoPath(read.data(), 128), -6);

  // Enabling above 16 kHz is refused and changes nothing.
  for (int rate : {32000, 48000}) {
    EchoControlMobileImpl wide;
    wide.Initialize(rate, 1, 1);
    EXPECT_EQ(wide.Enable(true), -7) << rate;
    EXPECT_FALSE(wide.is_enabled()) << rate;
  }

  // The stored path is loaded into new cancellers and read back unchanged.
  aecm.Initialize(16000, 2, 1);
  ASSERT_EQ(aecm.Enable(true), 0);
  ASSERT_NE(aecm.CancellerForTest(1), nullptr);
  EXPECT_EQ(aecm.CancellerForTest(2), nullptr);
  ASSERT_EQ(aecm.GetEchoPath(read.data(), 130), 0);
  EXPECT_EQ(read, std::vector<int16_t>(path.begin(), path.begin() + 65));
  // Settings reach every canceller: routing 4 is echo mode 4, comfort noise on.
  EXPECT_EQ(aecm.CancellerForTest(1)->echo_mode, 4);
  EXPECT_EQ(aecm.CancellerForTest(1)->core->comfort_noise, 1);
  EXPECT_EQ(aecm.CancellerForTest(1)->core->sup_gain_a, 6144);
}

TEST(EchoControlMobileImplTest, CaptureDelayWarningsAndUpperBands) {
  EchoControlMobileImpl aecm;
  aecm.Initialize(16000, 1, 1);
  ASSERT_EQ(aecm.Enable(true), 0);
  std::vector<int16_t> samples(320, 500);
  MonoFrame narrow(16000);
  const struct {
    int delay;
    int result;
  } delays[] = {{-5, -13}, {600, -13}, {50, 0}};
  for (const auto& d : delays) {
    EXPECT_EQ(aecm.ProcessCaptureAudio(narrow.Load(samples.data()), d.delay), d.result) << d.delay;
  }
  // The rate rises to 32 kHz while enabled: the canceller keeps its 16 kHz
  // state, the low band is processed and the upper band is zeroed.
  aecm.Initialize(32000, 1, 1);
  EXPECT_EQ(aecm.CancellerForTest(0)->sample_rate, 16000);
  MonoFrame wide(32000);
  AudioBuffer* buffer = wide.Load(samples.data());
  ASSERT_EQ(buffer->BandCount(), 2u);
  EXPECT_EQ(aecm.ProcessCaptureAudio(buffer, 50), 0);
  for (size_t i = 0; i < buffer->FramesPerBand(); ++i) ASSERT_EQ(buffer->Bands16(0)[1][i], 0);

  // Disabled: nothing is touched.
  ASSERT_EQ(aecm.Enable(false), 0);
  buffer = wide.Load(samples.data());
  const int16_t before = buffer->Bands16(0)[1][5];
  EXPECT_EQ(aecm.ProcessCaptureAudio(buffer, 50), 0);
  EXPECT_EQ(buffer->Bands16(0)[1][5], before);
}

// An exponentially decaying noise burst of `length_ms` after a 10 ms
// direct delay: a small room at `gain` (linear, about the response's norm).
std::vector<double> RoomResponse(int rate, int length_ms, double gain) {
  const size_t direct = static_cast<size_t>(rate / 100);
  const size_t length = static_cast<size_t>(rate * length_ms / 1000);
  std::vector<double> h(direct + length, 0.0);
  uint32_t seed = 12345;
  double norm = 0;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double white = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
    h[direct + i] = white * std::exp(-6.9 * static_cast<double>(i) / length);
    norm += h[direct + i] * h[direct + i];
  }
  for (double& v : h) v *= gain / std::sqrt(norm);
  return h;
}

std::vector<int16_t> Convolve(const std::vector<int16_t>& x, const std::vector<double>& h) {
  std::vector<int16_t> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    double acc = 0;
    for (size_t k = 0; k < h.size() && k <= n; ++k) acc += h[k] * x[n - k];
    y[n] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, acc)));
  }
  return y;
}

struct EchoRun {
  std::vector<int16_t> ours;
  std::vector<int16_t> reference;
};

struct EchoSetting {
  int delay_ms = 20;
  int routing_mode = 3;
  bool comfort_noise = false;
};

// Far speech on the render side, `capture` on the capture side, through
// our mobile echo control (and the reference's when `with_reference`);
// speakerphone with comfort noise off unless `setting` says otherwise.
EchoRun RunEcho(int rate, const std::vector<int16_t>& far, const std::vector<int16_t>& capture,
                bool with_reference, const EchoSetting& setting = EchoSetting()) {
  const size_t frame = static_cast<size_t>(rate / 100);
  const int delay_ms = setting.delay_ms;
  EchoControlMobileImpl aecm;
  aecm.Initialize(rate, 1, 1);
  EXPECT_EQ(aecm.Enable(true), 0);
  EXPECT_EQ(aecm.enable_comfort_noise(setting.comfort_noise), 0);
  EXPECT_EQ(aecm.set_routing_mode(setting.routing_mode), 0);
  apm_test::Reference reference(with_reference ? rate : 16000, 1);
  EXPECT_NE(reference.get(), nullptr);
  EXPECT_EQ(apmPeerSetMobileEcho(reference.get(), setting.routing_mode, setting.comfort_noise), 0);
  MonoFrame render_frame(rate);
  MonoFrame capture_frame(rate);
  std::vector<int16_t> packed;
  EchoRun run;
  std::vector<int16_t> ref_frame(frame);
  for (size_t at = 0; at + frame <= far.size(); at += frame) {
    aecm.PackRenderAudio(*render_frame.Load(far.data() + at), &packed);
    aecm.ProcessRenderAudio(packed);
    AudioBuffer* buffer = capture_frame.Load(capture.data() + at);
    EXPECT_EQ(aecm.ProcessCaptureAudio(buffer, delay_ms), 0);
    const int16_t* out = buffer->Bands16(0)[0];
    run.ours.insert(run.ours.end(), out, out + frame);

    if (!with_reference) continue;
    std::copy(capture.begin() + at, capture.begin() + at + frame, ref_frame.begin());
    EXPECT_EQ(apmPeerProcessInt16(reference.get(), far.data() + at, ref_frame.data(), delay_ms), 0);
    run.reference.insert(run.reference.end(), ref_frame.begin(), ref_frame.end());
  }
  return run;
}

EchoRun RunBoth(int rate, const std::vector<int16_t>& far, const std::vector<int16_t>& capture) {
  return RunEcho(rate, far, capture, true);
}

EchoRun RunOurs(int rate, const std::vector<int16_t>& far, const std::vector<int16_t>& capture) {
  return RunEcho(rate, far, capture, false);
}

double ErleDb(const std::vector<int16_t>& echo, const std::vector<int16_t>& out, size_t begin) {
  double in = 1;
  double left = 1;
  for (size_t i = begin; i < out.size(); ++i) {
    in += static_cast<double>(echo[i]) * echo[i];
    left += static_cast<double>(out[i]) * out[i];
  }
  return 10 * std::log10(in / left);
}

TEST(EchoControlMobileImplTest, EchoReductionMatchesTheReference) {
  ScopedTempDir dir;
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    std::vector<int16_t> speech;
    ASSERT_TRUE(apm_test::MakeSpeech(dir, rate, &speech));
    // 4 s: the speech twice, cut.
    std::vector<int16_t> far;
    while (far.size() < static_cast<size_t>(rate) * 4)
      far.insert(far.end(), speech.begin(), speech.end());
    far.resize(static_cast<size_t>(rate) * 4);
    for (int length_ms : {40, 120}) {
      SCOPED_TRACE(length_ms);
      const std::vector<int16_t> echo = Convolve(far, RoomResponse(rate, length_ms, 0.5));
      const size_t converged = static_cast<size_t>(rate) * 2;
      if (rate == 8000) {
        // The reference module refuses 8 kHz 16-bit frames (-7): ours alone.
        const EchoRun run = RunOurs(rate, far, echo);
        EXPECT_GT(ErleDb(echo, run.ours, converged), 10.0);
        continue;
      }
      const EchoRun run = RunBoth(rate, far, echo);
      const double ours = ErleDb(echo, run.ours, converged);
      const double reference = ErleDb(echo, run.reference, converged);
      RecordProperty("erle_" + std::to_string(rate) + "_" + std::to_string(length_ms),
                     std::to_string(ours) + " vs " + std::to_string(reference));
      // Measured: 18.62 vs 18.66 dB (40 ms room), 21.47 vs 21.51 dB (120 ms).
      EXPECT_GT(ours, reference - 2.0);
      EXPECT_GT(ours, 12.0);
    }
  }
}

// Start-up, far-end queue, delay estimation, channel adaptation,
// suppression, comfort noise and synthesis match the reference bit for bit
// through the first 0.85 s of speech echo (from 0.51 s on the echo is being
// cancelled) at several delays and settings. A little later the two part:
// where the echo estimate jumps, the reference forms the echo filter's step
// (estimate - filter) * 50 in 32 bits, the product overflows and its smoothed
// estimate turns negative; ours keeps the product in 64 bits.
TEST(EchoControlMobileImplTest, CancelsSampleForSampleLikeTheReference) {
  ScopedTempDir dir;
  const int rate = 16000;
  std::vector<int16_t> far;
  ASSERT_TRUE(apm_test::MakeSpeech(dir, rate, &far));
  far.resize(static_cast<size_t>(rate) * 17 / 20);
  const std::vector<int16_t> echo = Convolve(far, RoomResponse(rate, 40, 0.5));
  const struct {
    int delay_ms;
    int routing_mode;
    bool comfort_noise;
  } cases[] = {{0, 3, true}, {20, 3, false}, {20, 4, true}, {50, 4, true}, {100, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay_ms);
    SCOPED_TRACE(c.routing_mode);
    EchoSetting setting;
    setting.delay_ms = c.delay_ms;
    setting.routing_mode = c.routing_mode;
    setting.comfort_noise = c.comfort_noise;
    const EchoRun run = RunEcho(rate, far, echo, true, setting);
    size_t same = 0;
    while (same < run.ours.size() && run.ours[same] == run.reference[same]) ++same;
    EXPECT_EQ(same, far.size());
    // Not a pass-through: the echo is being removed.
    EXPECT_GT(ErleDb(echo, run.ours, static_cast<size_t>(rate) / 2), 4.0);
  }
}

TEST(EchoControlMobileImplTest, DoubleTalkKeepsTheNearTalker) {
  ScopedTempDir dir;
  const int rate = 16000;
  std::vector<int16_t> speech;
  ASSERT_TRUE(apm_test::MakeSpeech(dir, rate, &speech));
  std::vector<int16_t> noise;
  ASSERT_TRUE(apm_test::MakePinkNoise(dir, rate, speech.size(), &noise));
  // The far end is pink-noise-shaped speech-free signal in bursts; the near
  // talker is the speech. Both overlap all the time.
  std::vector<int16_t> far(speech.size());
  for (size_t i = 0; i < far.size(); ++i) {
    const bool on = (i / (rate / 2)) % 3 != 2;
    far[i] = static_cast<int16_t>(on ? noise[i] : noise[i] / 50);
  }
  const std::vector<int16_t> echo = Convolve(far, RoomResponse(rate, 60, 0.3));
  std::vector<int16_t> capture(speech.size());
  for (size_t i = 0; i < capture.size(); ++i) {
    capture[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, speech[i] + echo[i])));
  }
  const EchoRun run = RunBoth(rate, far, capture);
  qovix::testing::SegmentalSnrOptions options;
  options.max_initial_delay = 1600;
  const double ours = qovix::testing::alignedSegmentalSnr(speech, run.ours, options).mean_db;
  const double reference =
      qovix::testing::alignedSegmentalSnr(speech, run.reference, options).mean_db;
  RecordProperty("double_talk_snr", std::to_string(ours) + " vs " + std::to_string(reference));
  EXPECT_GT(ours, reference - 2.0);
}

}  // namespace
}  // namespace webrtc
