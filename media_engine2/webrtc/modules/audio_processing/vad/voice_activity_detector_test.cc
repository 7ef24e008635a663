// The gain control's voice activity detector: result timing, rates and
// refused chunks, the voting of its two detectors, the voicing history, and
// separation of espeak-ng speech from sox noise. With the built-in model
// data the pitch-based probability is a stand-in: the tests hold only what
// that stand-in must give.
#include "media_engine2/webrtc/modules/audio_processing/vad/voice_activity_detector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/vad/webrtc_vad.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

// Counts allocations made on the thread that asks for it.
// The replacements pair malloc with free; gcc, seeing them inlined into a
// new-expression, takes that for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
thread_local bool g_count_allocations = false;
thread_local size_t g_allocations = 0;
}  // namespace

void* operator new(size_t size) {
  if (g_count_allocations) ++g_allocations;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (g_count_allocations) ++g_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace webrtc {
namespace {

using qovix::testing::rawPcmFormat;
using qovix::testing::readRawPcm;
using qovix::testing::runAudioPeer;
using qovix::testing::ScopedTempDir;

constexpr double kPi = 3.14159265358979323846;

// A vowel-like signal: harmonics of `f0` with a formant near 600 Hz.
std::vector<int16_t> Voiced(size_t length, int rate, double f0, double amplitude) {
  std::vector<int16_t> out(length);
  for (size_t n = 0; n < length; ++n) {
    double v = 0;
    for (int h = 1; h * f0 < 3000; ++h) {
      const double f = h * f0;
      const double weight = 1.0 / (1.0 + std::pow((f - 600.0) / 300.0, 2));
      v += weight * std::sin(2 * kPi * f * n / rate);
    }
    out[n] = static_cast<int16_t>(std::lrint(std::max(-32000.0, std::min(32000.0, amplitude * v))));
  }
  return out;
}

TEST(VoiceActivityDetectorTest, ResultsComeInThreesAtSixteenAndFortyEightKilohertz) {
  for (const int rate : {16000, 48000, 8000, 32000}) {
    VoiceActivityDetector vad;
    const size_t chunk = static_cast<size_t>(rate / 100);
    const std::vector<int16_t> audio = Voiced(chunk * 30, rate, 150, 3000);
    for (size_t k = 0; k < 30; ++k) {
      ASSERT_EQ(vad.AnalyzeChunk(audio.data() + k * chunk, chunk, rate, 0), 0) << rate;
      const size_t expected = k % 3 == 2 ? 3u : 0u;
      ASSERT_EQ(vad.chunkwise_voice_probabilities().size(), expected) << rate << " " << k;
      ASSERT_EQ(vad.chunkwise_rms().size(), expected);
      for (size_t i = 0; i < expected; ++i) {
        EXPECT_GT(vad.chunkwise_rms()[i], 500.0) << rate;
        EXPECT_GE(vad.chunkwise_voice_probabilities()[i], 0.0);
        EXPECT_LE(vad.chunkwise_voice_probabilities()[i], 1.0);
      }
      if (expected > 0) {
        EXPECT_EQ(vad.last_voice_probability(),
                  static_cast<float>(vad.chunkwise_voice_probabilities()[2]));
      }
    }
  }
}

TEST(VoiceActivityDetectorTest, RefusedChunksAreErrorsThatKeepTheBlocksInStep) {
  VoiceActivityDetector vad;
  const std::vector<int16_t> audio = Voiced(4800, 16000, 150, 3000);
  ASSERT_EQ(vad.AnalyzeChunk(audio.data(), 160, 16000, 0), 0);
  ASSERT_EQ(vad.AnalyzeChunk(audio.data() + 160, 160, 16000, 0), 0);
  ASSERT_EQ(vad.AnalyzeChunk(audio.data() + 320, 160, 16000, 0), 0);
  ASSERT_EQ(vad.chunkwise_voice_probabilities().size(), 3u);
  const float last = vad.last_voice_probability();
  struct Bad {
    size_t length;
    int rate;
  };
  // Not 10 ms; 44.1 kHz (no mode to 16 kHz); no rate.
  const Bad bad[] = {{159, 16000}, {161, 16000}, {0, 16000},    {479, 48000},
                     {441, 44100}, {160, 0},     {160, -16000}, {80, 16000}};
  for (const Bad& b : bad) {
    EXPECT_EQ(vad.AnalyzeChunk(audio.data(), b.length, b.rate, 0), -1) << b.length << "@" << b.rate;
    EXPECT_TRUE(vad.chunkwise_voice_probabilities().empty());
    EXPECT_TRUE(vad.chunkwise_rms().empty());
    EXPECT_EQ(vad.last_voice_probability(), last);
  }
  EXPECT_EQ(vad.AnalyzeChunk(nullptr, 160, 16000, 0), -1);
  // The next good chunks still complete a block every third one.
  for (size_t k = 0; k < 6; ++k) {
    ASSERT_EQ(vad.AnalyzeChunk(audio.data() + 480 + 160 * k, 160, 16000, 0), 0);
    EXPECT_EQ(vad.chunkwise_voice_probabilities().size(), k % 3 == 2 ? 3u : 0u) << k;
  }
}

TEST(VoiceActivityDetectorTest, SilentBlocksGetTheFloorAndNoAllocationPerChunk) {
  VoiceActivityDetector vad;
  const std::vector<int16_t> zeros(480, 0);
  const std::vector<int16_t> voiced = Voiced(480 * 42, 48000, 180, 4000);
  // The first chunk at a rate sets up the resampler.
  ASSERT_EQ(vad.AnalyzeChunk(voiced.data(), 480, 48000, 0), 0);
  g_allocations = 0;
  g_count_allocations = true;
  int status = 0;
  for (size_t k = 1; k < 42; ++k)
    status |= vad.AnalyzeChunk(voiced.data() + 480 * k, 480, 48000, 0);
  const double prior = vad.pitch_based_vad().prior();
  const int stored = vad.pitch_based_vad().history().stored();
  EXPECT_GT(stored, 0);
  for (size_t k = 0; k < 9; ++k) status |= vad.AnalyzeChunk(zeros.data(), 160, 16000, 0);
  g_count_allocations = false;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(g_allocations, 0u);
  ASSERT_EQ(vad.chunkwise_voice_probabilities().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vad.chunkwise_voice_probabilities()[i], 0.01);
    EXPECT_LT(vad.chunkwise_rms()[i], 1.0);  // the high-pass rings down
  }
  EXPECT_EQ(vad.last_voice_probability(), 0.01f);
  // Silent blocks never reach the pitch-based detector.
  EXPECT_EQ(vad.pitch_based_vad().prior(), prior);
  EXPECT_EQ(vad.pitch_based_vad().history().stored(), stored);
}

// Models in which the voice density is 7/3 of the noise density everywhere:
// with the prior of 0.3 the pitch-based probability is exactly 0.5 outside
// the floor and ceiling rules.
class EvenModels : public GmmModelData {
 public:
  GmmModel NoiseModel() const override { return {&kNoiseWeight, kMean, kInverse, 3, 1}; }
  GmmModel VoiceModel() const override { return {&voice_weight_, kMean, kInverse, 3, 1}; }
  bool complete() const override { return true; }

 private:
  static constexpr double kNoiseWeight = 0.0;
  const double voice_weight_ = std::log(7.0 / 3.0);
  static constexpr double kMean[3] = {-1.5, 500.0, 150.0};
  static constexpr double kInverse[9] = {1e-3, 0, 0, 0, 1e-6, 0, 0, 0, 1e-5};
};

VadFeatures Features(double log_gain, double peak, double pitch_hz) {
  VadFeatures f;
  f.num_frames = 1;
  f.log_pitch_gain[0] = log_gain;
  f.spectral_peak[0] = peak;
  f.pitch_lag_hz[0] = pitch_hz;
  return f;
}

TEST(PitchBasedVadTest, CombinationWithTheFixedPointDetector) {
  const EvenModels even;
  struct Case {
    double standalone;
    double log_gain;
    double peak;
    double expected;
  };
  // 0.5 from the pitch side leaves the standalone probability; a standalone
  // 0.5 leaves the pitch side's; the rules pin the pitch side at 0.01/0.99.
  const Case cases[] = {{0.01, -1.5, 500, 0.01}, {0.5, -1.5, 500, 0.5},  {0.5, -1.5, 150, 0.01},
                        {0.5, -1.5, 2500, 0.01}, {0.5, -2.5, 500, 0.01}, {0.5, -0.5, 500, 0.99},
                        {0.01, -0.5, 500, 0.5},  {0.5, -0.5, 2500, 0.01}};
  for (const Case& c : cases) {
    PitchBasedVad vad(even);
    double p = c.standalone;
    ASSERT_EQ(vad.VoicingProbability(Features(c.log_gain, c.peak, 150), &p), 0);
    EXPECT_NEAR(p, c.expected, 1e-9) << c.standalone << " " << c.log_gain << " " << c.peak;
  }
}

// The built-in stand-in still follows the floor and ceiling rules wherever
// its densities are positive.
TEST(PitchBasedVadTest, StandInModelsKeepTheFloorAndCeilingRules) {
  struct Case {
    double log_gain;
    double peak;
    double pitch_hz;
    double expected;
  };
  const Case cases[] = {{-1.0, 150, 150, 0.01},  {-1.0, 2500, 150, 0.01}, {-2.5, 500, 150, 0.01},
                        {-0.5, 500, 110, 0.99},  {-0.5, 520, 190, 0.99},  {-0.5, 30000, 3000, 0.01},
                        {-0.5, 1999, 4000, 0.99}};
  for (const Case& c : cases) {
    PitchBasedVad vad;
    double p = 0.5;
    ASSERT_EQ(vad.VoicingProbability(Features(c.log_gain, c.peak, c.pitch_hz), &p), 0);
    EXPECT_NEAR(p, c.expected, 1e-12) << c.log_gain << " " << c.peak << " " << c.pitch_hz;
    EXPECT_TRUE(std::isfinite(vad.prior()));
  }
  // Between the rules, far from every component: no NaN, a neutral 0.5.
  PitchBasedVad vad;
  double p = 0.5;
  ASSERT_EQ(vad.VoicingProbability(Features(-1.5, 1999, 100000), &p), 0);
  EXPECT_EQ(p, 0.5);
}

TEST(PitchBasedVadTest, DensityOfAOneComponentModel) {
  const double weight = std::log(0.25);
  const double mean[3] = {1, 2, 3};
  const double inverse[9] = {2, 0, 0, 0, 1, 0.5, 0, 0.5, 1};
  const GmmModel model = {&weight, mean, inverse, 3, 1};
  const double x[3] = {2, 3, 3};
  // v = (1, 1, 0): q = 2 + 1 = 3.
  EXPECT_NEAR(GmmDensity(x, model), 0.25 * std::exp(-1.5), 1e-15);
  EXPECT_EQ(GmmDensity(x, {&weight, mean, inverse, 3, 0}), 0.0);
  EXPECT_EQ(GmmDensity(x, {&weight, mean, inverse, 11, 1}), -1.0);
}

TEST(VoicingHistoryTest, ShortBurstsAreClearedLongRunsStay) {
  EXPECT_EQ(VoicingHistory::Create(0), nullptr);
  EXPECT_EQ(VoicingHistory::Create(-3), nullptr);
  struct Case {
    int run;
    bool cleared;
  };
  // Every value below the threshold is zeroed with the run of up to eight
  // before it that reaches back to another low value; only a run of eight or
  // more high values survives its closing low value.
  for (const Case c : {Case{5, true}, Case{7, true}, Case{8, false}}) {
    std::unique_ptr<VoicingHistory> history = VoicingHistory::Create(500);
    for (int i = 0; i < 10; ++i) {
      history->Insert(0.1);
      ASSERT_EQ(history->ClearShortBurst(7, 0.2), 0);
    }
    for (int i = 0; i < c.run; ++i) {
      history->Insert(0.9);
      ASSERT_EQ(history->ClearShortBurst(7, 0.2), 0);
    }
    const double during = history->Mean();
    history->Insert(0.1);
    ASSERT_EQ(history->ClearShortBurst(7, 0.2), 0);
    EXPECT_EQ(history->ValueAt(0), 0.0);
    for (int i = 1; i <= c.run; ++i) EXPECT_EQ(history->ValueAt(i), c.cleared ? 0.0 : 0.9) << i;
    const int n = 10 + c.run + 1;
    if (c.cleared) {
      EXPECT_NEAR(history->Mean(), 0.0, 1e-12);
      EXPECT_LT(history->Mean(), during - 0.1);
    } else {
      EXPECT_NEAR(history->Mean(), 0.9 * c.run / n, 1e-12);
    }
  }
  // Wrapping: the mean covers the last `size` values.
  std::unique_ptr<VoicingHistory> small = VoicingHistory::Create(4);
  for (double v : {1.0, 1.0, 0.5, 0.5, 0.5, 0.5}) small->Insert(v);
  EXPECT_DOUBLE_EQ(small->Mean(), 0.5);
  EXPECT_EQ(small->stored(), 4);
  // Too few values for a burst check: nothing happens.
  std::unique_ptr<VoicingHistory> fresh = VoicingHistory::Create(500);
  fresh->Insert(0.9);
  fresh->Insert(0.1);
  EXPECT_EQ(fresh->ClearShortBurst(7, 0.2), 0);
  EXPECT_EQ(fresh->ValueAt(0), 0.1);
}

// 16 kHz fixtures: espeak-ng speech mixed at 10 dB SNR into sox pink and
// brown noise (repeatable mode), and the same noise alone.
struct Fixture {
  std::vector<int16_t> mixed;
  std::vector<int16_t> noise;
  std::vector<bool> speech_frame;  // per 10 ms of `mixed`
};

Fixture MakeFixture(const std::string& color) {
  Fixture fixture;
  ScopedTempDir dir("qovix_agc_vad");
  const char* const kText =
      "The gain control listens for speech before it changes the level. Quiet rooms, "
      "busy streets and humming machines all sound different. Please count with me: one, two, "
      "three, four, five, six, seven, eight, nine, ten. A voice rises and falls while the "
      "noise goes on and on without a pause.";
  EXPECT_TRUE(
      runAudioPeer({"espeak-ng", "-v", "en", "-s", "150", "-w", dir.file("speech.wav"), kText}));
  std::vector<std::string> convert = {"sox", "-R", dir.file("speech.wav")};
  for (const std::string& o : rawPcmFormat(16000, 1)) convert.push_back(o);
  convert.insert(convert.end(), {dir.file("speech.raw"), "rate", "16000"});
  EXPECT_TRUE(runAudioPeer(convert));
  std::vector<int16_t> speech;
  EXPECT_TRUE(readRawPcm(dir.file("speech.raw"), &speech));
  std::vector<std::string> noise_args = {"sox", "-R", "-n"};
  for (const std::string& o : rawPcmFormat(16000, 1)) noise_args.push_back(o);
  noise_args.insert(noise_args.end(), {dir.file("noise.raw"), "synth", "25", color, "vol", "0.2"});
  EXPECT_TRUE(runAudioPeer(noise_args));
  std::vector<int16_t> noise;
  EXPECT_TRUE(readRawPcm(dir.file("noise.raw"), &noise));
  if (speech.size() < 16000u * 10 || noise.size() < 16000u * 25) {
    ADD_FAILURE() << "short fixtures: " << speech.size() << " " << noise.size();
    return fixture;
  }
  // Speech repeated to 20 s; frames within 20 dB of its loud frames count.
  std::vector<int16_t> clean;
  while (clean.size() < 16000u * 20) clean.insert(clean.end(), speech.begin(), speech.end());
  clean.resize(16000u * 20);
  const size_t frames = clean.size() / 160;
  std::vector<double> power(frames);
  for (size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (size_t i = 0; i < 160; ++i) sum += std::pow(clean[f * 160 + i], 2.0);
    power[f] = sum / 160;
  }
  std::vector<double> sorted = power;
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted[sorted.size() * 95 / 100];
  double speech_power = 0;
  size_t speech_frames = 0;
  fixture.speech_frame.resize(frames);
  for (size_t f = 0; f < frames; ++f) {
    fixture.speech_frame[f] = power[f] >= loud / 100;
    if (fixture.speech_frame[f]) {
      speech_power += power[f];
      ++speech_frames;
    }
  }
  speech_power /= std::max<size_t>(1, speech_frames);
  double noise_power = 0;
  for (size_t i = 0; i < clean.size(); ++i) noise_power += std::pow(noise[i], 2.0);
  noise_power /= clean.size();
  const double speech_gain = 3000 / std::sqrt(speech_power);
  const double noise_gain = speech_gain * std::sqrt(speech_power / noise_power / 10);
  for (size_t i = 0; i < clean.size(); ++i) {
    const double v = speech_gain * clean[i] + noise_gain * noise[i];
    fixture.mixed.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v))));
    fixture.noise.push_back(static_cast<int16_t>(std::max(
        -32768.0,
        std::min(32767.0,
                 noise_gain * noise[clean.size() / 4 + i % (noise.size() - clean.size() / 4)]))));
  }
  return fixture;
}

// Per 10 ms frame: the detector's probability, with a speech content that
// says the analysis has heard speech (so the silence level adapts).
std::vector<double> Probabilities(const std::vector<int16_t>& audio) {
  VoiceActivityDetector vad;
  std::vector<double> out;
  for (size_t k = 0; k + 160 <= audio.size(); k += 160) {
    EXPECT_EQ(vad.AnalyzeChunk(audio.data() + k, 160, 16000, 20.0), 0);
    for (double p : vad.chunkwise_voice_probabilities()) out.push_back(p);
  }
  return out;
}

// The fixed-point detector alone on the same 30 ms blocks.
std::vector<bool> StandaloneDecisions(const std::vector<int16_t>& audio) {
  VadInst* vad = vadCreate();
  EXPECT_EQ(vadInit(vad), 0);
  EXPECT_EQ(vadSetMode(vad, 3), 0);
  std::vector<bool> out;
  for (size_t k = 0; k + 480 <= audio.size(); k += 480) {
    const bool active = vadProcess(vad, 16000, audio.data() + k, 480) == 1;
    out.insert(out.end(), 3, active);
  }
  FreeMemory(vad);
  return out;
}

class VoiceActivitySeparationTest : public ::testing::TestWithParam<const char*> {};

// Mean probability over the frames `pick` selects (all when empty).
double MeanOver(const std::vector<double>& p, const std::vector<bool>& pick) {
  double sum = 0;
  size_t count = 0;
  for (size_t f = 0; f < p.size(); ++f) {
    if (!pick.empty() && !pick[f]) continue;
    sum += p[f];
    ++count;
  }
  return count > 0 ? sum / count : 0.0;
}

// The fixed-point detector's own probabilities: 0.5 for speech, 0.01.
std::vector<double> AsProbabilities(const std::vector<bool>& decisions) {
  std::vector<double> p;
  for (bool d : decisions) p.push_back(d ? 0.5 : 0.01);
  return p;
}

// Over 20 s of each fixture: speech frames score higher than noise frames,
// and the two detectors together tell them apart at least as well as the
// fixed-point detector alone (the gap between the mean probabilities).
TEST_P(VoiceActivitySeparationTest, SpeechScoresAboveNoise) {
  const Fixture fixture = MakeFixture(GetParam());
  ASSERT_FALSE(fixture.mixed.empty());
  const std::vector<double> on_mixed = Probabilities(fixture.mixed);
  const std::vector<double> on_noise = Probabilities(fixture.noise);
  const std::vector<double> alone_mixed = AsProbabilities(StandaloneDecisions(fixture.mixed));
  const std::vector<double> alone_noise = AsProbabilities(StandaloneDecisions(fixture.noise));
  ASSERT_EQ(on_mixed.size(), alone_mixed.size());
  ASSERT_LE(on_mixed.size(), fixture.speech_frame.size());  // whole 30 ms blocks only
  size_t speech_count = 0;
  size_t found = 0;
  size_t found_alone = 0;
  for (size_t f = 0; f < on_mixed.size(); ++f) {
    if (!fixture.speech_frame[f]) continue;
    ++speech_count;
    if (on_mixed[f] > 0.02) ++found;
    if (alone_mixed[f] > 0.02) ++found_alone;
  }
  ASSERT_GT(speech_count, 500u);
  const double speech_mean = MeanOver(on_mixed, fixture.speech_frame);
  const double noise_mean = MeanOver(on_noise, {});
  const double alone_speech_mean = MeanOver(alone_mixed, fixture.speech_frame);
  const double alone_noise_mean = MeanOver(alone_noise, {});
  EXPECT_GT(speech_mean, noise_mean + 0.3) << GetParam();
  EXPECT_GE(speech_mean - noise_mean, alone_speech_mean - alone_noise_mean) << GetParam();
  std::printf(
      "%s: mean p on speech %.3f, on noise %.3f (fixed-point alone %.3f, %.3f); speech frames "
      "above 0.02: %zu (alone %zu) of %zu\n",
      GetParam(), speech_mean, noise_mean, alone_speech_mean, alone_noise_mean, found, found_alone,
      speech_count);
}

INSTANTIATE_TEST_SUITE_P(Noises, VoiceActivitySeparationTest,
                         ::testing::Values("pinknoise", "brownnoise"));

}  // namespace
}  // namespace webrtc
