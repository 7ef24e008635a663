// Desktop echo cancellation: the submodule's settings and return codes,
// option switches, canceller bookkeeping, statistics, and echo removal on
// split-band frames.
#include "media_engine2/qovix/modules/audio_processing/echo_cancellation_impl.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_frontend.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_test_signals.h"
#include "media_engine2/qovix/modules/audio_processing/apm_quality_test_support.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "testing/apm_peer/webrtc_apm_peer.h"
#include "testing/audio/segmental_snr.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

// 10 ms frames of `channels` channels in a buffer split into bands as the
// module does.
class Frames {
 public:
  Frames(int rate, size_t channels)
      : rate_(rate),
        channels_(channels),
        frames_(static_cast<size_t>(rate / 100)),
        buffer_(frames_, channels, frames_, channels, frames_),
        planes_(channels, std::vector<float>(frames_, 0.f)) {}
  // Samples in the 16-bit range, the same on every channel.
  AudioBuffer* Load(const float* data) {
    std::vector<const float*> planes;
    for (auto& plane : planes_) {
      for (size_t i = 0; i < frames_; ++i) plane[i] = data[i] / 32768.f;
      planes.push_back(plane.data());
    }
    buffer_.CopyFrom(planes.data(), StreamConfig(rate_, channels_));
    if (rate_ > 16000) buffer_.SplitBands();
    return &buffer_;
  }
  // Channel 0 back at the full rate, in the 16-bit range.
  std::vector<float> Merged() {
    if (rate_ > 16000) buffer_.MergeBands();
    std::vector<std::vector<float>> out(channels_, std::vector<float>(frames_));
    std::vector<float*> ptrs;
    for (auto& o : out) ptrs.push_back(o.data());
    buffer_.CopyTo(StreamConfig(rate_, channels_), ptrs.data());
    for (float& v : out[0]) v *= 32768.f;
    return out[0];
  }
  size_t frames() const { return frames_; }

 private:
  int rate_;
  size_t channels_;
  size_t frames_;
  AudioBuffer buffer_;
  std::vector<std::vector<float>> planes_;
};

TEST(EchoCancellationImplTest, SettersAndReturnCodes) {
  EchoCancellationImpl aec;
  aec.Initialize(16000, 1, 1, 1);
  struct Case {
    const char* name;
    int (EchoCancellationImpl::*set)(int);
    int (EchoCancellationImpl::*get)() const;
    int value;
    int result;
    int stored;
  };
  using E = EchoCancellationImpl;
  const Case cases[] = {
      {"scenario", &E::set_scenario_level, &E::scenario_level, 6, -6, 1},
      {"scenario", &E::set_scenario_level, &E::scenario_level, -1, -6, 1},
      {"scenario", &E::set_scenario_level, &E::scenario_level, 5, 0, 5},
      {"delay mode", &E::set_delay_mode, &E::delay_mode, 3, -6, 1},
      {"delay mode", &E::set_delay_mode, &E::delay_mode, -1, -6, 1},
      {"delay mode", &E::set_delay_mode, &E::delay_mode, 0, 0, 0},
      {"override", &E::set_suppression_override, &E::suppression_override, 5, -6, 0},
      {"override", &E::set_suppression_override, &E::suppression_override, -1, -6, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((aec.*c.set)(c.value), c.result) << c.name << " " << c.value;
    EXPECT_EQ((aec.*c.get)(), c.stored) << c.name << " " << c.value;
  }
  for (const int bad : {3, -1}) {
    EXPECT_EQ(aec.set_suppression_level(bad), -6);
    EXPECT_EQ(aec.suppression_level(), EchoCancellation::kModerateSuppression);
  }
  EXPECT_EQ(aec.set_suppression_level(2), 0);
  EXPECT_EQ(aec.suppression_level(), EchoCancellation::kHighSuppression);

  // A non-zero override is stored but its reconfiguration fails, and so do
  // all later ones until it is 0 again; the cancellers keep their setting.
  ASSERT_EQ(aec.Enable(true), 0);
  ASSERT_EQ(aec.CancellerCountForTest(), 1u);
  EXPECT_EQ(aec.set_suppression_override(2), -6);
  EXPECT_EQ(aec.suppression_override(), 2);
  EXPECT_EQ(aec.set_suppression_level(0), -6);
  EXPECT_EQ(aec.CancellerForTest(0)->filterMode, 0);  // scenario 5 maps to 0
  EXPECT_EQ(aec.set_suppression_override(0), 0);
  EXPECT_EQ(aec.set_scenario_level(3), 0);
  EXPECT_EQ(aec.CancellerForTest(0)->filterMode, 3);
  EXPECT_EQ(aec.set_scenario_level(4), 0);
  EXPECT_EQ(aec.CancellerForTest(0)->filterMode, 3);
  EXPECT_EQ(aec.set_delay_mode(1), 0);
  EXPECT_EQ(aec.CancellerForTest(0)->delayMode, 1);
}

TEST(EchoCancellationImplTest, MetricsAndDelayMetricsNeedEnabling) {
  EchoCancellationImpl aec;
  aec.Initialize(16000, 1, 1, 1);
  EchoCancellationImpl::Metrics metrics;
  int median = 0;
  int spread = 0;
  float poor = 0.f;
  EXPECT_EQ(aec.GetMetrics(nullptr), -5);
  EXPECT_EQ(aec.GetDelayMetrics(nullptr, &spread, &poor), -5);
  EXPECT_EQ(aec.GetMetrics(&metrics), -12);
  EXPECT_EQ(aec.GetDelayMetrics(&median, &spread, &poor), -12);
  EXPECT_EQ(aec.enable_metrics(true), 0);
  EXPECT_EQ(aec.enable_delay_logging(true), 0);
  // Disabled: the flags read false and the queries still refuse.
  EXPECT_FALSE(aec.are_metrics_enabled());
  EXPECT_FALSE(aec.is_delay_logging_enabled());
  EXPECT_EQ(aec.GetMetrics(&metrics), -12);
  ASSERT_EQ(aec.Enable(true), 0);
  EXPECT_TRUE(aec.are_metrics_enabled());
  EXPECT_TRUE(aec.is_delay_logging_enabled());
  ASSERT_EQ(aec.GetMetrics(&metrics), 0);
  EXPECT_EQ(metrics.echo_return_loss.average, -50);
  EXPECT_EQ(metrics.echo_return_loss_enhancement.minimum, -50);
  EXPECT_EQ(metrics.residual_echo_return_loss.instant, -50);
  EXPECT_EQ(metrics.divergent_filter_fraction, -1.f);
  ASSERT_EQ(aec.GetDelayMetrics(&median, &spread, nullptr), 0);
  EXPECT_EQ(median, -1);
  EXPECT_EQ(spread, -1);
  EXPECT_EQ(aec.enable_delay_logging(false), 0);
  EXPECT_EQ(aec.GetDelayMetrics(&median, &spread, &poor), -12);
}

TEST(EchoCancellationImplTest, DriftMustBeSetForEveryFrame) {
  EchoCancellationImpl aec;
  aec.Initialize(16000, 1, 1, 1);
  ASSERT_EQ(aec.Enable(true), 0);
  ASSERT_EQ(aec.enable_drift_compensation(true), 0);
  EXPECT_TRUE(aec.is_drift_compensation_enabled());
  Frames frames(16000, 1);
  const std::vector<float> silence(160, 0.f);
  const uint8_t flags[3] = {0, 0, 0};
  EXPECT_EQ(aec.ProcessCaptureAudio(frames.Load(silence.data()), 20, flags), -11);
  aec.set_stream_drift_samples(3);
  EXPECT_EQ(aec.stream_drift_samples(), 3);
  EXPECT_EQ(aec.ProcessCaptureAudio(frames.Load(silence.data()), 20, flags), 0);
  EXPECT_EQ(aec.ProcessCaptureAudio(frames.Load(silence.data()), 20, flags), -11);
}

TEST(EchoCancellationImplTest, OptionsAndExperiments) {
  EchoCancellationImpl aec;
  EXPECT_FALSE(aec.is_extended_filter_enabled());
  EXPECT_EQ(aec.GetExperimentsDescription(), "");
  KeyedOptionMap options;
  options.Set(std::make_unique<ExtendedFilter>(true));
  options.Set(std::make_unique<RefinedAdaptiveFilter>(true));
  aec.SetExtraOptions(options);
  EXPECT_TRUE(aec.is_extended_filter_enabled());
  EXPECT_FALSE(aec.is_delay_agnostic_enabled());
  EXPECT_EQ(aec.GetExperimentsDescription(), "RefinedAdaptiveFilter;");
  KeyedOptionMap agnostic;
  agnostic.Set(std::make_unique<DelayAgnostic>(true));
  aec.SetExtraOptions(agnostic);
  EXPECT_FALSE(aec.is_extended_filter_enabled());
  EXPECT_TRUE(aec.is_delay_agnostic_enabled());
  EXPECT_EQ(aec.GetExperimentsDescription(), "");
}

// Stereo capture with mono render needs two cancellers; a later mono format
// keeps both and uses the first. Statistics before any canceller are
// present zeros.
TEST(EchoCancellationImplTest, CancellersFollowChannelsAndStatistics) {
  EchoCancellationImpl aec;
  ApmStatistics stats;
  aec.GetStatistics(&stats);
  EXPECT_EQ(stats.echo_return_loss, 0.0);
  EXPECT_EQ(stats.echo_return_loss_enhancement, 0.0);
  EXPECT_EQ(stats.divergent_filter_fraction, 0.0);
  EXPECT_EQ(stats.fourth_echo_metric, 0.0);
  EXPECT_EQ(stats.delay_ms, 0);

  aec.Initialize(16000, 1, 2, 2);
  EXPECT_EQ(aec.CancellerCountForTest(), 0u);  // disabled: none made
  ASSERT_EQ(aec.Enable(true), 0);
  EXPECT_EQ(aec.CancellerCountForTest(), 2u);
  aec.Initialize(16000, 1, 1, 1);
  EXPECT_EQ(aec.CancellerCountForTest(), 2u);
  Frames frames(16000, 1);
  const std::vector<float> silence(160, 0.f);
  const uint8_t flags[3] = {0, 0, 0};
  EXPECT_EQ(aec.ProcessCaptureAudio(frames.Load(silence.data()), 20, flags), 0);
  // Only the first canceller saw the frame.
  EXPECT_EQ(aec.CancellerForTest(0)->deviceBufferMs, 30);
  EXPECT_EQ(aec.CancellerForTest(1)->deviceBufferMs, 0);

  ApmStatistics running;
  aec.EnableMetricsAndDelayLogging();
  aec.GetStatistics(&running);
  // Nothing measured yet: the floor of -50 dB.
  EXPECT_EQ(running.echo_return_loss, -50.0);
  EXPECT_EQ(running.fourth_echo_metric, -50.0);
  EXPECT_EQ(running.divergent_filter_fraction, -1.0);
}

// Render and capture through the module's calls at 48 kHz: the split
// bands of an echoing room come out with the echo removed.
TEST(EchoCancellationImplTest, RemovesEchoOnSplitBands) {
  const int rate = 48000;
  const size_t n = 3 * rate;
  const std::vector<float> far = aec_test::SpeechLike(n, rate, 6000.f, 701);
  const std::vector<float> echo =
      aec_test::Convolve(far, aec_test::RoomResponse(rate * 30 / 1000, rate / 50, 0.5f, 702));
  EchoCancellationImpl aec;
  aec.Initialize(rate, 1, 1, 1);
  ASSERT_EQ(aec.Enable(true), 0);
  aec.EnableMetricsAndDelayLogging();
  Frames render(rate, 1);
  Frames capture(rate, 1);
  const uint8_t flags[3] = {0, 0, 0};
  std::vector<float> packed;
  std::vector<float> out;
  bool had_echo = false;
  for (size_t start = 0; start + render.frames() <= n; start += render.frames()) {
    aec.PackRenderAudio(*render.Load(&far[start]), &packed);
    ASSERT_EQ(packed.size(), 160u);
    aec.ProcessRenderAudio(packed);
    ASSERT_EQ(aec.ProcessCaptureAudio(capture.Load(&echo[start]), 20, flags), 0);
    had_echo = had_echo || aec.stream_has_echo();
    const std::vector<float> frame = capture.Merged();
    out.insert(out.end(), frame.begin(), frame.end());
  }
  EXPECT_TRUE(had_echo);
  // The band split and merge add their own error, and the higher bands are
  // only scaled: 20 dB over the last second.
  const size_t from = n - rate;
  EXPECT_GT(aec_test::RatioDb(aec_test::EnergyOf(&echo[from], rate),
                              aec_test::EnergyOf(&out[from], rate)),
            20.0);
}

// Our module with the desktop canceller on, and webrtc-audio-processing 0.3
// with its echo cancellation set up alike (high suppression, extended
// filter, delay-agnostic mode), on the same frames at 16 and 48 kHz: a
// speech-like far end, its echo through a 60 ms path and a room decaying by
// 60 dB over 100 ms at -6 dB, and a background 45 dB under the echo. Over
// the last two seconds our echo return loss enhancement is at least 30 dB
// and within 6 dB of the reference's (measured: 45.7 and 44.8 dB at 16 kHz,
// 47.4 and 45.1 dB at 48 kHz). The module's default delay mode establishes
// the path's delay itself, whatever is reported.
//
// The room's tail carries the same energy at every rate: its taps are
// scaled by the square root of 16 kHz over the rate. With one full-scale
// tap per sample a 48 kHz room is 4.8 dB louder, its echo clips in one
// sample of seven, and the canceller, which skips the adaptation after any
// block holding a clipped sample, hardly adapts at all.
TEST(EchoCancellationImplTest, ErleBesideReference) {
  constexpr int kReportedDelayMs = 50;
  for (const int rate : {16000, 48000}) {
    SCOPED_TRACE(rate);
    const size_t frame = static_cast<size_t>(rate / 100);
    const size_t n = 4 * static_cast<size_t>(rate);
    const std::vector<float> far = aec_test::SpeechLike(n, rate, 6000.f, 801);
    std::vector<float> room = aec_test::RoomResponse(rate * 60 / 1000, rate / 10, 0.5f, 802);
    const float tail_scale = std::sqrt(16000.f / static_cast<float>(rate));
    for (size_t i = rate * 60 / 1000 + 1; i < room.size(); ++i) room[i] *= tail_scale;
    const std::vector<float> echo = aec_test::Convolve(far, room);
    const float echo_rms = static_cast<float>(std::sqrt(aec_test::EnergyOf(echo.data(), n) / n));
    const std::vector<float> noise = aec_test::WhiteNoise(n, echo_rms * 0.0056f, 803);
    // Both sides take planar float frames in [-1, 1].
    std::vector<float> render(n);
    std::vector<float> capture(n);
    for (size_t i = 0; i < n; ++i) {
      render[i] = std::fmax(-1.f, std::fmin(1.f, far[i] / 32768.f));
      capture[i] = std::fmax(-1.f, std::fmin(1.f, (echo[i] + noise[i]) / 32768.f));
    }

    KeyedOptionMap options;
    options.Set(std::make_unique<ExperimentalAgc>(false));
    options.Set(std::make_unique<ExtendedFilter>(true));
    options.Set(std::make_unique<DelayAgnostic>(true));
    AudioProcessing* apm = ApmBuilder().Create(options);
    ASSERT_NE(apm, nullptr);
    apm->AddRef();
    ApmConfig config;
    config.residual_echo_detector.enabled = false;
    config.echo_canceller.enabled = true;
    config.echo_canceller.mobile_mode = false;
    apm->ApplyConfig(config);
    void* peer = apmPeerCreate(rate, 1);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(apmPeerSetEchoCancellation(peer, 2, 1, 1), 0);

    const StreamConfig stream(rate, 1);
    std::vector<float> ours(n);
    std::vector<float> reference(n);
    std::vector<float> scratch(frame);
    for (size_t start = 0; start + frame <= n; start += frame) {
      const float* r = &render[start];
      const float* c = &capture[start];
      float* o[1] = {&ours[start]};
      float* s[1] = {scratch.data()};
      ASSERT_EQ(apm->ProcessReverseStream(&r, stream, stream, s), 0);
      apm->SetStreamDelayMs(kReportedDelayMs);
      ASSERT_EQ(apm->ProcessStream(&c, stream, stream, o), 0);
      float* p[1] = {&reference[start]};
      ASSERT_EQ(apmPeerSetStreamDelay(peer, kReportedDelayMs), 0);
      ASSERT_EQ(apmPeerProcess(peer, &c, &r, p, s), 0);
    }
    apmPeerDestroy(peer);
    apm->Release();
    std::vector<float> echo16(n);
    for (size_t i = 0; i < n; ++i) echo16[i] = echo[i] / 32768.f;

    const size_t from = n - 2 * static_cast<size_t>(rate);
    const size_t count = 2 * static_cast<size_t>(rate);
    const double erle = aec_test::RatioDb(aec_test::EnergyOf(&echo16[from], count),
                                          aec_test::EnergyOf(&ours[from], count));
    const double reference_erle = aec_test::RatioDb(aec_test::EnergyOf(&echo16[from], count),
                                                    aec_test::EnergyOf(&reference[from], count));
    EXPECT_GT(erle, 30.0) << "reference " << reference_erle;
    EXPECT_GT(erle, reference_erle - 6.0);
  }
}

// Applications reach the canceller through the module's proxy: switching
// it on or off goes through the configuration (and so turns the mobile
// echo control off); the setters and getters reach the submodule.
TEST(EchoCancellationImplTest, ProxyRoutesThroughConfiguration) {
  AudioProcessing* apm = ApmBuilder().Create();
  ASSERT_NE(apm, nullptr);
  apm->AddRef();
  ApmConfig config;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = true;
  apm->ApplyConfig(config);
  EchoCancellation* aec = apm->echo_cancellation();
  ASSERT_NE(aec, nullptr);
  EXPECT_FALSE(aec->is_enabled());
  EXPECT_TRUE(apm->echo_control_mobile()->is_enabled());

  EXPECT_EQ(aec->Enable(true), 0);
  EXPECT_TRUE(aec->is_enabled());
  EXPECT_TRUE(apm->GetConfig().echo_canceller.enabled);
  EXPECT_FALSE(apm->GetConfig().echo_canceller.mobile_mode);
  EXPECT_FALSE(apm->echo_control_mobile()->is_enabled());
  EXPECT_NE(aec->aec_core(), nullptr);

  struct Case {
    const char* name;
    int (EchoCancellation::*set)(int);
    int (EchoCancellation::*get)() const;
    int value;
    int result;
    int stored;
  };
  using E = EchoCancellation;
  const Case cases[] = {
      {"scenario", &E::set_scenario_level, &E::scenario_level, 6, -6, 1},
      {"scenario", &E::set_scenario_level, &E::scenario_level, 2, 0, 2},
      {"delay mode", &E::set_delay_mode, &E::delay_mode, 0, 0, 0},
      {"override", &E::set_suppression_override, &E::suppression_override, 5, -6, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((aec->*c.set)(c.value), c.result) << c.name << " " << c.value;
    EXPECT_EQ((aec->*c.get)(), c.stored) << c.name << " " << c.value;
  }
  EXPECT_EQ(aec->set_suppression_level(3), -6);
  EXPECT_EQ(aec->set_suppression_level(2), 0);
  EXPECT_EQ(aec->suppression_level(), EchoCancellation::kHighSuppression);
  EXPECT_EQ(aec->enable_drift_compensation(true), 0);
  EXPECT_TRUE(aec->is_drift_compensation_enabled());
  aec->set_stream_drift_samples(3);
  EXPECT_EQ(aec->stream_drift_samples(), 3);
  EXPECT_EQ(aec->enable_drift_compensation(false), 0);
  EXPECT_EQ(aec->enable_metrics(true), 0);
  EXPECT_EQ(aec->enable_delay_logging(true), 0);
  EXPECT_TRUE(aec->are_metrics_enabled());
  EXPECT_TRUE(aec->is_delay_logging_enabled());
  EchoCancellation::Metrics metrics;
  EXPECT_EQ(aec->GetMetrics(&metrics), 0);
  EXPECT_EQ(metrics.echo_return_loss.average, -50);
  int median = 7;
  int spread = 7;
  EXPECT_EQ(aec->GetDelayMetrics(&median, &spread), 0);
  EXPECT_EQ(median, -1);
  EXPECT_EQ(aec->GetDelayMetrics(nullptr, &spread), -5);
  EXPECT_EQ(aec->enable_metrics(false), 0);
  EXPECT_EQ(aec->GetMetrics(&metrics), -12);

  EXPECT_EQ(aec->Enable(false), 0);
  EXPECT_FALSE(apm->GetConfig().echo_canceller.enabled);
  EXPECT_FALSE(aec->is_enabled());
  EXPECT_EQ(aec->aec_core(), nullptr);
  EXPECT_FALSE(aec->are_metrics_enabled());
  apm->Release();
}

// Our module with the desktop canceller and the reference set up as in the
// ERLE test, over the same 16-bit frames (planar floats in [-1, 1]); both
// outputs back in the 16-bit range.
void RunBesideReference(int rate, const std::vector<float>& far, const std::vector<float>& near,
                        std::vector<float>* ours, std::vector<float>* reference) {
  const size_t frame = static_cast<size_t>(rate / 100);
  const size_t n = far.size();
  std::vector<float> render(n);
  std::vector<float> capture(n);
  for (size_t i = 0; i < n; ++i) {
    render[i] = std::fmax(-1.f, std::fmin(1.f, far[i] / 32768.f));
    capture[i] = std::fmax(-1.f, std::fmin(1.f, near[i] / 32768.f));
  }
  KeyedOptionMap options;
  options.Set(std::make_unique<ExperimentalAgc>(false));
  options.Set(std::make_unique<ExtendedFilter>(true));
  options.Set(std::make_unique<DelayAgnostic>(true));
  AudioProcessing* apm = ApmBuilder().Create(options);
  ASSERT_NE(apm, nullptr);
  apm->AddRef();
  ApmConfig config;
  config.residual_echo_detector.enabled = false;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = false;
  apm->ApplyConfig(config);
  void* peer = apmPeerCreate(rate, 1);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(apmPeerSetEchoCancellation(peer, 2, 1, 1), 0);
  const StreamConfig stream(rate, 1);
  ours->assign(n, 0.f);
  reference->assign(n, 0.f);
  std::vector<float> scratch(frame);
  for (size_t start = 0; start + frame <= n; start += frame) {
    const float* r = &render[start];
    const float* c = &capture[start];
    float* o[1] = {&(*ours)[start]};
    float* s[1] = {scratch.data()};
    ASSERT_EQ(apm->ProcessReverseStream(&r, stream, stream, s), 0);
    apm->SetStreamDelayMs(50);
    ASSERT_EQ(apm->ProcessStream(&c, stream, stream, o), 0);
    float* p[1] = {&(*reference)[start]};
    ASSERT_EQ(apmPeerSetStreamDelay(peer, 50), 0);
    ASSERT_EQ(apmPeerProcess(peer, &c, &r, p, s), 0);
  }
  apmPeerDestroy(peer);
  apm->Release();
  for (float& v : *ours) v *= 32768.f;
  for (float& v : *reference) v *= 32768.f;
}

std::vector<int16_t> ToInt16(const std::vector<float>& v, size_t begin) {
  std::vector<int16_t> out;
  for (size_t i = begin; i < v.size(); ++i) {
    out.push_back(static_cast<int16_t>(std::fmax(-32768.f, std::fmin(32767.f, v[i]))));
  }
  return out;
}

// Beside the reference on one clip at 16 kHz: the far end talks in phrases
// through a 60 ms path and a 100 ms room, over a background 30 dB under the
// echo; after three seconds a near-end talker (espeak-ng, 10 dB under the
// echo) joins.
// - While only the echo comes in, the suppressed output is filled with
//   comfort noise: its level lies within 3 dB of the reference's and near
//   the background's (measured: 2.6 and 2.1 dB under it).
// - During double talk the near talker's segmental SNR in the output is at
//   least the reference's less 3 dB (measured: 4.2 and 0.6 dB).
TEST(EchoCancellationImplTest, DoubleTalkAndComfortNoiseBesideReference) {
  const int rate = 16000;
  qovix::testing::ScopedTempDir dir;
  std::vector<int16_t> speech;
  ASSERT_TRUE(apm_test::MakeSpeech(dir, rate, &speech));
  const size_t talk_from = 3 * static_cast<size_t>(rate);
  const size_t n = talk_from + speech.size();
  const std::vector<float> far =
      aec_test::WithPauses(aec_test::SpeechLike(n, rate, 1500.f, 811), rate, 1.2f, 0.3f);
  const std::vector<float> echo =
      aec_test::Convolve(far, aec_test::RoomResponse(rate * 60 / 1000, rate / 10, 0.5f, 812));
  const double echo_rms = std::sqrt(aec_test::EnergyOf(echo.data(), n) / n);
  const std::vector<float> background =
      aec_test::WhiteNoise(n, static_cast<float>(echo_rms * 0.03), 813);
  std::vector<float> near(n);
  std::vector<int16_t> talker(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (i >= talk_from) talker[i] = speech[i - talk_from];
    near[i] = echo[i] + background[i] + talker[i];
  }
  std::vector<float> ours;
  std::vector<float> reference;
  RunBesideReference(rate, far, near, &ours, &reference);

  // Inside the second far-end phrase (1.5 to 2.7 s), edges left out.
  const size_t quiet_from = rate * 18 / 10;
  const size_t quiet_count = rate * 8 / 10;
  const double background_db =
      10 * std::log10(aec_test::EnergyOf(&background[quiet_from], quiet_count) + 1);
  const double ours_db = 10 * std::log10(aec_test::EnergyOf(&ours[quiet_from], quiet_count) + 1);
  const double reference_db =
      10 * std::log10(aec_test::EnergyOf(&reference[quiet_from], quiet_count) + 1);
  RecordProperty("comfort_noise_db", std::to_string(ours_db - background_db) + " vs " +
                                         std::to_string(reference_db - background_db));
  EXPECT_NEAR(ours_db, reference_db, 3.0);
  EXPECT_GT(ours_db, background_db - 6.0);

  qovix::testing::SegmentalSnrOptions options;
  options.segment = 320;
  options.max_initial_delay = 1600;
  const std::vector<int16_t> clean(speech.begin(), speech.end());
  const double ours_snr =
      qovix::testing::alignedSegmentalSnr(clean, ToInt16(ours, talk_from), options).mean_db;
  const double reference_snr =
      qovix::testing::alignedSegmentalSnr(clean, ToInt16(reference, talk_from), options).mean_db;
  RecordProperty("double_talk_snr",
                 std::to_string(ours_snr) + " vs " + std::to_string(reference_snr));
  EXPECT_GT(ours_snr, reference_snr - 3.0);
}

}  // namespace
}  // namespace webrtc
