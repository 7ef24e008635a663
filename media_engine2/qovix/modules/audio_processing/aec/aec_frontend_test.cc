// The echo canceller handle: argument and state checks, delay and drift
// bookkeeping, far-end blocking, metrics mapping, and echo removal with a
// reported device delay.
#include "media_engine2/qovix/modules/audio_processing/aec/aec_frontend.h"

#include <cmath>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_core.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_resampler.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_test_signals.h"

namespace webrtc {
namespace {

using aec_test::EnergyOf;
using aec_test::RatioDb;

struct AecDeleter {
  void operator()(AecInstance* aec) const { aecFree(aec); }
};
using AecPtr = std::unique_ptr<AecInstance, AecDeleter>;

AecPtr MakeAec(int rate, int device_rate = 48000) {
  AecPtr aec(aecCreate());
  EXPECT_EQ(aecInit(aec.get(), rate, device_rate), 0);
  return aec;
}

const uint8_t kFlags[3] = {0, 0, 0};

int ProcessSilence(AecInstance* aec, size_t bands, size_t count, int16_t delay, int32_t drift = 0) {
  std::vector<std::vector<float>> near(bands, std::vector<float>(count, 0.f));
  std::vector<std::vector<float>> out(bands, std::vector<float>(count, 0.f));
  std::vector<const float*> in_ptr;
  std::vector<float*> out_ptr;
  for (size_t b = 0; b < bands; ++b) {
    in_ptr.push_back(near[b].data());
    out_ptr.push_back(out[b].data());
  }
  return aecProcess(aec, in_ptr.data(), bands, out_ptr.data(), count, delay, drift, kFlags);
}

TEST(AecFrontendTest, ArgumentAndStateChecks) {
  AecPtr fresh(aecCreate());
  ASSERT_NE(fresh, nullptr);
  AecConfig config;
  const float far[160] = {};
  EXPECT_EQ(aecInit(nullptr, 16000, 48000), kAecNullArgumentError);
  EXPECT_EQ(aecSetConfig(fresh.get(), config), kAecNotInitialisedError);
  EXPECT_EQ(aecBufferFarend(fresh.get(), far, 160), kAecNotInitialisedError);
  EXPECT_EQ(ProcessSilence(fresh.get(), 1, 160, 0), kAecNotInitialisedError);
  struct RateCase {
    int rate;
    int device_rate;
    int result;
  };
  const RateCase rates[] = {{8000, 1, 0},
                            {16000, 96000, 0},
                            {32000, 48000, 0},
                            {48000, 44100, 0},
                            {44100, 48000, kAecBadParameterError},
                            {16000, 0, kAecBadParameterError},
                            {16000, 96001, kAecBadParameterError}};
  for (const RateCase& c : rates) {
    AecPtr aec(aecCreate());
    EXPECT_EQ(aecInit(aec.get(), c.rate, c.device_rate), c.result)
        << c.rate << " " << c.device_rate;
    EXPECT_EQ(aec->initState, c.result == 0 ? kAecInitialised : 0);
  }

  AecPtr aec = MakeAec(48000);
  EXPECT_EQ(aecBufferFarend(aec.get(), nullptr, 160), kAecNullArgumentError);
  EXPECT_EQ(aecBufferFarend(aec.get(), far, 100), kAecBadParameterError);
  EXPECT_EQ(aecBufferFarend(aec.get(), far, 80), 0);
  EXPECT_EQ(ProcessSilence(aec.get(), 2, 160, 0), kAecNullArgumentError);
  EXPECT_EQ(ProcessSilence(aec.get(), 3, 100, 0), kAecBadParameterError);
  EXPECT_EQ(ProcessSilence(aec.get(), 3, 160, 0), 0);
  AecPtr narrow = MakeAec(16000);
  EXPECT_EQ(ProcessSilence(narrow.get(), 3, 160, 0), kAecNullArgumentError);
  EXPECT_EQ(ProcessSilence(narrow.get(), 1, 80, 0), 0);

  int state = 0;
  EXPECT_EQ(aecGetEchoState(nullptr, &state), kAecNullArgumentError);
  EXPECT_EQ(aecGetEchoState(aec.get(), &state), 0);
  int median = 0;
  int spread = 0;
  float poor = 0.f;
  EXPECT_EQ(aecGetDelayMetrics(aec.get(), &median, nullptr, &poor), kAecNullArgumentError);
  EXPECT_EQ(aecGetDelayMetrics(aec.get(), &median, &spread, &poor), kAecFeatureOffError);
  config.delayLogging = 1;
  ASSERT_EQ(aecSetConfig(aec.get(), config), 0);
  EXPECT_EQ(aecGetDelayMetrics(aec.get(), &median, &spread, &poor), 0);
  EXPECT_EQ(median, -1);
  EXPECT_EQ(spread, -1);
  EXPECT_EQ(poor, -1.f);
  EXPECT_EQ(aecCore(nullptr), nullptr);
  EXPECT_EQ(aecDelayAdjustmentMs(nullptr), 0);
}

TEST(AecFrontendTest, ConfigValuesAreChecked) {
  struct Case {
    int16_t drift;
    int16_t level;
    int16_t metrics;
    int32_t logging;
    int result;
    int16_t drift_after;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {1, 2, 1, 1, 0, 1},
      {2, 1, 0, 0, kAecBadParameterError, 0},
      {-1, 1, 0, 0, kAecBadParameterError, 0},
      // Drift compensation is stored before the other fields are checked.
      {1, 3, 0, 0, kAecBadParameterError, 1},
      {0, -1, 0, 0, kAecBadParameterError, 0},
      {0, 1, 2, 0, kAecBadParameterError, 0},
      {0, 1, 0, -1, kAecBadParameterError, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.drift << " " << c.level << " " << c.metrics << " " << c.logging);
    AecPtr aec = MakeAec(16000);
    AecConfig config;
    config.driftCompensation = c.drift;
    config.suppressionLevel = c.level;
    config.metricsEnabled = c.metrics;
    config.delayLogging = c.logging;
    EXPECT_EQ(aecSetConfig(aec.get(), config), c.result);
    EXPECT_EQ(aec->driftCompensation, c.drift_after);
  }
}

TEST(AecFrontendTest, ReportedDelayIsClamped) {
  struct Case {
    int16_t reported;
    int16_t buffer_ms;
  };
  for (const Case c : {Case{-5, 10}, Case{0, 10}, Case{120, 130}, Case{900, 510}}) {
    AecPtr aec = MakeAec(16000);
    ASSERT_EQ(ProcessSilence(aec.get(), 1, 160, c.reported), 0);
    EXPECT_EQ(aec->deviceBufferMs, c.buffer_ms) << c.reported;
  }
}

TEST(AecFrontendTest, MetricsBeforeAnyWindowReadAsFloor) {
  AecPtr aec = MakeAec(16000);
  AecConfig config;
  config.metricsEnabled = 1;
  ASSERT_EQ(aecSetConfig(aec.get(), config), 0);
  for (int f = 0; f < 20; ++f) ASSERT_EQ(ProcessSilence(aec.get(), 1, 160, 20), 0);
  AecMetrics m;
  ASSERT_EQ(aecGetMetrics(aec.get(), &m), 0);
  for (const AecMetricLevel* level : {&m.residualEchoLoss, &m.erl, &m.erle, &m.nlpAttenuation}) {
    EXPECT_EQ(level->instant, -50);
    EXPECT_EQ(level->average, -50);
    EXPECT_EQ(level->max, -50);
    EXPECT_EQ(level->min, -50);
  }
  EXPECT_EQ(m.divergentFilterFraction, -1.f);
  EXPECT_EQ(aecGetMetrics(nullptr, &m), kAecNullArgumentError);
}

// Far frames fill the staging buffer, which starts on 64 zeros: a block
// goes to the core whenever 128 samples are there, then the read position
// steps back 64 so blocks overlap by half.
TEST(AecFrontendTest, FarFramesBecomeOverlappingBlocks) {
  struct Case {
    int frames;
    int blocks;
  };
  const std::vector<float> far(16 * 80, 100.f);
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 5}, Case{8, 10}}) {
    AecPtr aec = MakeAec(16000);
    for (int f = 0; f < c.frames; ++f) ASSERT_EQ(aecBufferFarend(aec.get(), &far[f * 80], 80), 0);
    EXPECT_EQ(aecCoreSystemDelay(aecCore(aec.get())), 80 * c.frames);
    // Moving forward is bounded by what the core holds.
    EXPECT_EQ(aecCoreMoveFarReadPosition(aecCore(aec.get()), 100), c.blocks) << c.frames;
  }
}

// The drift estimate needs 25 frames of warm-up and 400 readings; then it
// switches resampling on when it is at least 0.001 sample per sample, and
// is clamped to [-0.5, 1].
TEST(AecFrontendTest, DriftEstimateSwitchesResampling) {
  // A device rate of 100 Hz at a 16 kHz band rate makes the normalisation
  // (160 samples times the rate ratio) exactly 1.
  AecPtr aec = MakeAec(16000, 100);
  AecConfig config;
  config.driftCompensation = 1;
  ASSERT_EQ(aecSetConfig(aec.get(), config), 0);
  for (int f = 0; f < 425; ++f) {
    ASSERT_EQ(ProcessSilence(aec.get(), 1, 160, 0, 1), 0);
    ASSERT_EQ(aec->resampling, 0) << f;
  }
  // Steady readings of 1 give a slope of 1, clamped to 1.
  ASSERT_EQ(ProcessSilence(aec.get(), 1, 160, 0, 1), 0);
  EXPECT_EQ(aec->resampling, 1);
  EXPECT_EQ(aec->skew, 1.f);

  struct Case {
    float estimate;
    int resampling;
    float skew;
  };
  const Case cases[] = {{0.0005f, 0, 0.0005f},
                        {0.002f, 1, 0.002f},
                        {-0.002f, 1, -0.002f},
                        {2.f, 1, 1.f},
                        {-0.7f, 1, -0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimate);
    aec->resampler->drift_estimate = c.estimate;
    ASSERT_EQ(ProcessSilence(aec.get(), 1, 160, 0, 1), 0);
    EXPECT_EQ(aec->resampling, c.resampling);
    EXPECT_FLOAT_EQ(aec->skew, c.skew);
  }
  // Resampled far frames never overflow the staging buffer.
  const std::vector<float> far(160, 50.f);
  aec->resampler->drift_estimate = -0.5f;
  ASSERT_EQ(ProcessSilence(aec.get(), 1, 160, 0, 1), 0);
  for (int f = 0; f < 20; ++f) ASSERT_EQ(aecBufferFarend(aec.get(), far.data(), 160), 0);
}

// A failed drift estimate (no reading inside the plausible range) is a
// warning; processing goes on without resampling.
TEST(AecFrontendTest, FailedDriftEstimateWarns) {
  AecPtr aec = MakeAec(16000, 16000);
  AecConfig config;
  config.driftCompensation = 1;
  ASSERT_EQ(aecSetConfig(aec.get(), config), 0);
  for (int f = 0; f < 425; ++f) ASSERT_EQ(ProcessSilence(aec.get(), 1, 160, 0, 100000), 0);
  EXPECT_EQ(ProcessSilence(aec.get(), 1, 160, 0, 100000), kAecDriftWarning);
  EXPECT_EQ(aec->resampling, 0);
  EXPECT_EQ(aec->skew, 0.f);
}

// The rig: a speech-like far end, echo through a 60 ms path and a
// room decaying over 100 ms at -6 dB, background 45 dB under the echo. The
// device reports 50 ms; from that and the far samples it holds, the handle
// settles on a known delay of about 50 ms, short of the echo path, so the
// path's start falls inside the 48 ms filter. 30 dB over the last two
// seconds after four of convergence.
TEST(AecFrontendTest, RemovesEchoWithReportedDelay) {
  const int band_rate = 16000;
  const size_t n = 6 * band_rate;
  const std::vector<float> far = aec_test::SpeechLike(n, band_rate, 6000.f, 601);
  const std::vector<float> echo =
      aec_test::Convolve(far, aec_test::RoomResponse(960, 1600, 0.5f, 602));
  const float echo_rms = static_cast<float>(std::sqrt(EnergyOf(echo.data(), n) / n));
  const std::vector<float> noise = aec_test::WhiteNoise(n, echo_rms * 0.0056f, 603);
  AecPtr aec = MakeAec(16000);
  std::vector<float> out(n, 0.f);
  std::vector<float> near(160);
  for (size_t start = 0; start + 160 <= n; start += 160) {
    ASSERT_EQ(aecBufferFarend(aec.get(), &far[start], 160), 0);
    for (size_t i = 0; i < 160; ++i) near[i] = echo[start + i] + noise[start + i];
    const float* in[1] = {near.data()};
    float* o[1] = {&out[start]};
    ASSERT_EQ(aecProcess(aec.get(), in, 1, o, 160, 50, 0, kFlags), 0);
  }
  EXPECT_GT(aec->knownDelay, 700);
  EXPECT_LT(aec->knownDelay, 960);
  const size_t from = n - 2 * band_rate;
  EXPECT_GT(RatioDb(EnergyOf(&echo[from], 2 * band_rate), EnergyOf(&out[from], 2 * band_rate)),
            30.0);
}

// Delay mode 1 finds the echo path itself. The path moves 40 ms later at a
// window boundary of the delay search: the established delay follows (40
// steps of 1 ms) at the end of the first whole window after the change, the
// known delay and the metrics follow it, and the echo is removed again.
TEST(AecFrontendTest, FollowsEchoPathDelayChange) {
  const int band_rate = 16000;
  const size_t n = 9 * band_rate;
  const size_t change = 4 * band_rate;
  // Phrases with pauses between them, so the far end's activity tracker
  // sees it start and stop and the echo metrics are kept.
  const std::vector<float> far =
      aec_test::WithPauses(aec_test::SpeechLike(n, band_rate, 6000.f, 611), band_rate, 1.2f, 0.3f);
  // A dry room: the search's windows need nearly all correlation peaks
  // within 2 ms of one lag before they move an established delay.
  const std::vector<float> room = aec_test::RoomResponse(0, 320, 0.5f, 612);
  std::vector<float> before(960, 0.f), after(960 + 640, 0.f);
  before.insert(before.end(), room.begin(), room.end());
  after.insert(after.end(), room.begin(), room.end());
  const std::vector<float> echo_before = aec_test::Convolve(far, before);
  const std::vector<float> echo_after = aec_test::Convolve(far, after);
  std::vector<float> echo(echo_before.begin(), echo_before.begin() + change);
  echo.insert(echo.end(), echo_after.begin() + change, echo_after.end());
  const float echo_rms = static_cast<float>(std::sqrt(EnergyOf(echo.data(), n) / n));
  const std::vector<float> noise = aec_test::WhiteNoise(n, echo_rms * 0.0056f, 613);
  AecPtr aec = MakeAec(16000);
  AecConfig config;
  config.delayMode = 1;
  config.metricsEnabled = 1;
  ASSERT_EQ(aecSetConfig(aec.get(), config), 0);
  std::vector<float> out(n, 0.f);
  std::vector<float> near(160);
  int established_before = -1;
  size_t moved_at = n;
  for (size_t start = 0; start + 160 <= n; start += 160) {
    ASSERT_EQ(aecBufferFarend(aec.get(), &far[start], 160), 0);
    for (size_t i = 0; i < 160; ++i) near[i] = echo[start + i] + noise[start + i];
    const float* in[1] = {near.data()};
    float* o[1] = {&out[start]};
    ASSERT_EQ(aecProcess(aec.get(), in, 1, o, 160, 50, 0, kFlags), 0);
    const int established = aecCoreEstablishedDelay(aecCore(aec.get()));
    if (start + 160 == change) {
      established_before = established;
      // Restart the echo metrics: from here on they see only the new path.
      ASSERT_EQ(aecSetConfig(aec.get(), config), 0);
    }
    if (start >= change && moved_at == n && established != established_before) moved_at = start;
  }
  // The peak sits on the path's first tap, kept 12 steps short.
  EXPECT_NEAR(established_before, 60 - 12, 2);
  EXPECT_NEAR(aecCoreEstablishedDelay(aecCore(aec.get())) - established_before, 40, 2);
  EXPECT_EQ(aec->knownDelay, aecCoreEstablishedDelay(aecCore(aec.get())) * 16);
  EXPECT_LE(moved_at - change, static_cast<size_t>(2.5 * band_rate));
  const size_t from = n - 2 * band_rate;
  const double erle =
      RatioDb(EnergyOf(&echo[from], 2 * band_rate), EnergyOf(&out[from], 2 * band_rate));
  EXPECT_GT(erle, 30.0);
  AecMetrics metrics;
  ASSERT_EQ(aecGetMetrics(aec.get(), &metrics), 0);
  EXPECT_GE(metrics.erle.instant, 30);
  EXPECT_GE(metrics.erle.average, 30);
}

// The device reports 20 ms while the echo arrives 120 ms late, beyond the
// 48 ms the filter covers. With delay logging on, the periodic review
// (every 501 frames) reads the estimator's delay beyond the alignment; two
// sure reviews in a row shift the far end by it less 8 ms, and the echo is
// removed. A near end unrelated to the far end never moves it.
TEST(AecFrontendTest, DelayReviewShiftsFarEndToEchoPath) {
  const int band_rate = 16000;
  const size_t n = 18 * band_rate;
  const std::vector<float> far =
      aec_test::WithPauses(aec_test::SpeechLike(n, band_rate, 6000.f, 621), band_rate, 1.2f, 0.3f);
  const std::vector<float> echo =
      aec_test::Convolve(far, aec_test::RoomResponse(1920, 320, 0.5f, 622));
  const std::vector<float> talker = aec_test::SpeechLike(n, band_rate, 3000.f, 629);
  const float echo_rms = static_cast<float>(std::sqrt(EnergyOf(echo.data(), n) / n));
  const std::vector<float> noise = aec_test::WhiteNoise(n, echo_rms * 0.0056f, 623);
  // A filter mode change between the first two reviews holds the second
  // one off, so the third is only the first of a new agreeing pair.
  struct Case {
    const char* name;
    const std::vector<float>* near;
    size_t mode_change_frame;
    int min_shift_ms;
    int max_shift_ms;
  } cases[] = {{"echo", &echo, 0, 88, 96},
               {"unrelated talker", &talker, 0, 0, 0},
               {"mode change", &echo, 800, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AecPtr aec = MakeAec(16000);
    AecConfig config;
    config.delayLogging = 1;
    ASSERT_EQ(aecSetConfig(aec.get(), config), 0);
    std::vector<float> out(n, 0.f);
    std::vector<float> near(160);
    std::vector<int> shift_at_review;
    for (size_t start = 0, frame = 0; start + 160 <= n; start += 160, ++frame) {
      ASSERT_EQ(aecBufferFarend(aec.get(), &far[start], 160), 0);
      for (size_t i = 0; i < 160; ++i) near[i] = (*c.near)[start + i] + noise[start + i];
      const float* in[1] = {near.data()};
      float* o[1] = {&out[start]};
      ASSERT_EQ(aecProcess(aec.get(), in, 1, o, 160, 20, 0, kFlags), 0);
      if (frame % 501 == 500) shift_at_review.push_back(aec->extraDelayMs);
      if (c.mode_change_frame != 0 && frame == c.mode_change_frame) {
        config.filterMode = 3;
        ASSERT_EQ(aecSetConfig(aec.get(), config), 0);
      }
    }
    // The first review has no earlier estimate to agree with.
    ASSERT_EQ(shift_at_review.size(), 3u);
    EXPECT_EQ(shift_at_review[0], 0);
    EXPECT_EQ(shift_at_review[1], 0);
    EXPECT_GE(shift_at_review[2], c.min_shift_ms);
    EXPECT_LE(shift_at_review[2], c.max_shift_ms);
    if (c.max_shift_ms > 0) {
      const size_t last = n - 2 * band_rate;
      const size_t early = 3 * band_rate;
      EXPECT_GT(RatioDb(EnergyOf(&echo[last], 2 * band_rate), EnergyOf(&out[last], 2 * band_rate)),
                30.0);
      EXPECT_LT(
          RatioDb(EnergyOf(&echo[early], 2 * band_rate), EnergyOf(&out[early], 2 * band_rate)),
          10.0);
    }
  }
}

}  // namespace
}  // namespace webrtc
