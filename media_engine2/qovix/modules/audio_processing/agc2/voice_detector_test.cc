// The voice detector of gain controller 2: its feature stages at their edge
// cases and the whole detector on held-out espeak-ng speech and sox noise.

#include "media_engine2/qovix/modules/audio_processing/agc2/voice_detector.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/apm_quality_test_support.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedTempDir;

struct MonoFrame {
  explicit MonoFrame(size_t n, float value = 0.0f) : samples(n, value) {}
  FloatFrameView view() {
    channel = samples.data();
    FloatFrameView frame;
    frame.channels = &channel;
    frame.num_channels = 1;
    frame.samples_per_channel = samples.size();
    return frame;
  }
  std::vector<float> samples;
  float* channel = nullptr;
};

std::vector<float> probabilities(const std::vector<int16_t>& signal, int rate) {
  Agc2VoiceDetector detector;
  const size_t n = static_cast<size_t>(rate / 100);
  std::vector<float> out;
  MonoFrame frame(n);
  for (size_t start = 0; start + n <= signal.size(); start += n) {
    for (size_t i = 0; i < n; ++i) frame.samples[i] = signal[start + i];
    out.push_back(detector.measure(frame.view()).speech_probability);
  }
  return out;
}

// A sentence, voice and noise the built-in parameters were not fitted on
// (they were fitted without the American voices and without pink noise).
struct HeldOut {
  const char* voice;
  const char* pitch;
  const char* text;
  double snr_db;
};

// The held-out sentence at 48 kHz with 0.4 s of silence around it.
bool heldOutSpeech(const ScopedTempDir& dir, const HeldOut& held_out,
                   std::vector<int16_t>* speech) {
  const std::string wav = dir.file("held_out.wav");
  const std::string raw = dir.file("held_out.raw");
  if (!qovix::testing::runAudioPeer({"espeak-ng", "-v", held_out.voice, "-s", "150", "-p",
                                     held_out.pitch, "-w", wav, held_out.text})) {
    return false;
  }
  std::vector<std::string> convert = {"sox", "-R", wav};
  for (const std::string& o : qovix::testing::rawPcmFormat(48000, 1)) convert.push_back(o);
  convert.insert(convert.end(), {raw, "pad", "0.4", "0.4"});
  return qovix::testing::runAudioPeer(convert) && qovix::testing::readRawPcm(raw, speech);
}

TEST(Agc2VoiceDetectorQuality, SeparatesHeldOutSpeechFromNoise) {
  constexpr int kRate = 48000;
  const HeldOut kCases[] = {
      {"en-us", "40", "The gain follows a quiet speaker slowly and surely.", 20.0},
      {"en-us+f3", "60", "Seven quiet engineers tuned an old radio before supper.", 10.0},
  };
  for (const HeldOut& c : kCases) {
    ScopedTempDir dir("qovix_agc2_vad");
    std::vector<int16_t> speech;
    std::vector<int16_t> noise;
    ASSERT_TRUE(heldOutSpeech(dir, c, &speech)) << c.voice;
    ASSERT_TRUE(apm_test::MakePinkNoise(dir, kRate, speech.size(), &noise));
    const std::vector<bool> active = apm_test::SpeechFrames(speech, kRate / 100);
    const std::vector<float> on_mix =
        probabilities(apm_test::Mix(speech, noise, c.snr_db, kRate / 100), kRate);

    // Pink noise alone at -45 dBFS RMS and as made (about -24 dBFS).
    double power = 0;
    for (int16_t v : noise) power += static_cast<double>(v) * v;
    const double scale = 32768.0 * std::pow(10.0, -45.0 / 20.0) / std::sqrt(power / noise.size());
    std::vector<int16_t> quiet_noise(noise.size());
    for (size_t i = 0; i < noise.size(); ++i) {
      quiet_noise[i] = static_cast<int16_t>(std::lround(noise[i] * scale));
    }
    const std::vector<float> on_noise = probabilities(quiet_noise, kRate);
    const std::vector<float> on_loud_noise = probabilities(noise, kRate);

    size_t speech_frames = 0, speech_hits = 0;
    for (size_t i = 0; i < on_mix.size() && i < active.size(); ++i) {
      if (!active[i]) continue;
      ++speech_frames;
      speech_hits += on_mix[i] > 0.4f;
    }
    ASSERT_GT(speech_frames, 100u) << c.voice;
    EXPECT_GE(speech_hits * 10, speech_frames * 9)
        << c.voice << ": " << speech_hits << " of " << speech_frames;
    std::printf("%s: %zu of %zu speech frames above 0.4", c.voice, speech_hits, speech_frames);
    for (const std::vector<float>* probs : {&on_noise, &on_loud_noise}) {
      size_t noise_hits = 0;
      for (float p : *probs) noise_hits += p > 0.4f;
      EXPECT_LE(noise_hits * 10, probs->size())
          << c.voice << ": " << noise_hits << " of " << probs->size();
      std::printf(", %zu of %zu noise frames", noise_hits, probs->size());
    }
    std::printf("\n");
  }
}

TEST(Agc2VoiceDetector, BuiltInParametersAreTheFittedStandIn) {
  // The block is the fitted one, not a rule: every region of the layout
  // holds fitted values.
  const VadModelData model = standInVadModel();
  ASSERT_NE(model.parameters, nullptr);
  EXPECT_TRUE(model.stand_in);
  using L = VadModelLayout;
  const size_t kRegions[][2] = {{L::kInputWeights, L::kInputBias},  {L::kInputBias, L::kGruWeights},
                                {L::kGruWeights, L::kGruRecurrent}, {L::kGruRecurrent, L::kGruBias},
                                {L::kGruBias, L::kOutputWeights},   {L::kOutputWeights, L::kSize}};
  for (const auto& region : kRegions) {
    size_t non_zero = 0;
    for (size_t i = region[0]; i < region[1]; ++i) non_zero += model.parameters[i] != 0;
    EXPECT_GT(non_zero * 2, region[1] - region[0]) << region[0];
  }
}

TEST(Agc2VoiceDetector, MeasuresLevelsOfChannelZeroOnly) {
  Agc2VoiceDetector detector;
  EXPECT_TRUE(detector.standInModel());
  MonoFrame silent(480);
  VoiceResult voice = detector.measure(silent.view());
  EXPECT_EQ(voice.speech_probability, 0.0f);
  EXPECT_FLOAT_EQ(voice.speech_rms_dbfs, -90.309f);
  EXPECT_FLOAT_EQ(voice.speech_peak_dbfs, -90.309f);

  // A full-scale sample in channel 0; channel 1 is louder but never read.
  std::vector<float> left(160, 0.0f);
  std::vector<float> right(160, 30000.0f);
  left[10] = 32768.0f;
  float* channels[] = {left.data(), right.data()};
  FloatFrameView stereo{channels, 2, 160};
  voice = detector.measure(stereo);
  EXPECT_NEAR(voice.speech_peak_dbfs, 0.0f, 1e-3f);
  EXPECT_NEAR(voice.speech_rms_dbfs, 20.0f * std::log10(32768.0f / std::sqrt(160.0f)) - 90.309f,
              1e-3f);
}

TEST(Agc2VoiceDetector, RefusesFramesOtherThanTenMilliseconds) {
  Agc2VoiceDetector detector;
  for (size_t n : {0u, 79u, 100u, 240u, 441u, 960u}) {
    MonoFrame frame(n, 1000.0f);
    const VoiceResult voice = detector.measure(frame.view());
    EXPECT_EQ(voice.speech_probability, 0.0f) << n;
    EXPECT_FLOAT_EQ(voice.speech_peak_dbfs, -90.309f) << n;
  }
}

TEST(Agc2VoiceFeatures, ZeroBufferGivesZeroLpcAndResidualEqualToInput) {
  std::vector<float> zero(kVadBufferSize, 0.0f);
  const std::array<float, 5> c = lpcForPitchBuffer(zero.data());
  for (float v : c) EXPECT_EQ(v, 0.0f);
  std::vector<float> x(kVadBufferSize);
  for (int i = 0; i < kVadBufferSize; ++i) x[static_cast<size_t>(i)] = std::sin(0.05f * i) * 100.0f;
  std::vector<float> y(kVadBufferSize);
  inverseFilterResidual(c, x.data(), y.data());
  EXPECT_EQ(x, y);
  // A strongly predictable signal: the residual is much weaker than the
  // input.
  inverseFilterResidual(lpcForPitchBuffer(x.data()), x.data(), y.data());
  double in = 0, out = 0;
  for (int i = 10; i < kVadBufferSize; ++i) {
    in += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i)];
    out += y[static_cast<size_t>(i)] * y[static_cast<size_t>(i)];
  }
  EXPECT_LT(out, in * 0.05);
}

TEST(Agc2PitchSearch, ZeroResidualGivesLongestPeriodAndNoGain) {
  VadPitchSearch search;
  std::vector<float> zero(kVadBufferSize, 0.0f);
  const PitchResult pitch = search.search(zero.data());
  EXPECT_EQ(pitch.period_48k, 766);
  EXPECT_EQ(pitch.gain, 0.0f);
  EXPECT_EQ(search.lastPitch().period_48k, 766);
}

TEST(Agc2PitchSearch, FindsThePeriodOfAPulseTrain) {
  // Pulses every 120 samples at 24 kHz: 200 Hz, a period of 240 at 48 kHz.
  VadPitchSearch search;
  std::vector<float> y(kVadBufferSize, 0.0f);
  for (int i = 4; i < kVadBufferSize; i += 120) y[static_cast<size_t>(i)] = 1000.0f;
  const PitchResult pitch = search.search(y.data());
  EXPECT_NEAR(pitch.period_48k, 240, 1);
  EXPECT_GT(pitch.gain, 0.8f);
}

TEST(Agc2VadNetwork, TanhAndSigmoidTablePoints) {
  const std::array<float, 201>& table = vadTanhTable();
  const struct {
    size_t index;
    float value;
  } kEntries[] = {{0, 0.0f},        {1, 0.039979f}, {4, 0.158649f}, {70, 0.992631f},
                  {170, 0.999997f}, {190, 1.0f},    {200, 1.0f}};
  for (const auto& e : kEntries) EXPECT_FLOAT_EQ(table[e.index], e.value) << e.index;
  const struct {
    float x, tanh, sigmoid;
  } kPoints[] = {{0.0f, 0.0f, 0.5f},
                 {8.0f, 1.0f, 0.5f + 0.5f * 0.999329f},
                 {-8.0f, -1.0f, 0.5f - 0.5f * 0.999329f},
                 {16.0f, 1.0f, 1.0f},
                 {-16.0f, -1.0f, 0.0f},
                 {7.99f, 1.0f, 0.5f + 0.5f * 0.999329f}};
  for (const auto& p : kPoints) {
    EXPECT_NEAR(tanhByTable(p.x), p.tanh, 1e-6f) << p.x;
    EXPECT_NEAR(sigmoidByTable(p.x), p.sigmoid, 1e-5f) << p.x;
  }
  for (float x = -7.9f; x < 7.9f; x += 0.37f) EXPECT_NEAR(tanhByTable(x), std::tanh(x), 2e-6f) << x;
  EXPECT_EQ(tanhByTable(std::nanf("")), 0.0f);
}

TEST(Agc2VadNetwork, SilenceReturnsZeroAndClearsTheState) {
  RecurrentVadNetwork network;
  std::array<float, kVadFeatures> features{};
  features[41] = 2.0f;
  features[34] = 1.0f;
  const float first = network.speechProbability(features.data(), false);
  EXPECT_GT(first, 0.4f);
  const float second = network.speechProbability(features.data(), false);
  EXPECT_GT(second, 0.4f);
  bool any_state = false;
  for (float h : network.state()) any_state |= h != 0.0f;
  EXPECT_TRUE(any_state);
  EXPECT_EQ(network.speechProbability(features.data(), true), 0.0f);
  for (float h : network.state()) EXPECT_EQ(h, 0.0f);
  // From zero memory again, the same input scores as the first time.
  EXPECT_EQ(network.speechProbability(features.data(), false), first);
}

TEST(Agc2VadNetwork, ParametersComeThroughTheModelInterface) {
  // An all-zero parameter set: every sum is 0, so the output is sigmoid(0).
  std::vector<int8_t> zeros(VadModelLayout::kSize, 0);
  VadModelData model;
  model.parameters = zeros.data();
  RecurrentVadNetwork network(model);
  EXPECT_FALSE(network.standIn());
  std::array<float, kVadFeatures> features{};
  features.fill(3.0f);
  EXPECT_FLOAT_EQ(network.speechProbability(features.data(), false), 0.5f);
}

// A 480-sample frame whose reference band energies sum to `total`.
std::vector<float> frameWithBandEnergy(float total) {
  std::vector<float> frame(VadSpectralAnalysis::kFrameSize);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = std::sin(0.3f * i) + 0.5f * std::sin(1.1f * i);
  VadSpectralAnalysis probe;
  VadSpectralFeatures unused;
  probe.extract(frame.data(), frame.data(), &unused);
  float sum = 0.0f;
  for (float e : probe.referenceBandEnergies()) sum += e;
  const float scale = std::sqrt(total / sum);
  for (float& v : frame) v *= scale;
  return frame;
}

TEST(Agc2SpectralFeatures, SilenceThresholdAndHistory) {
  const struct {
    float total;
    bool silent;
  } kCases[] = {{0.039f, true}, {0.0405f, false}, {0.0f, true}, {5.0f, false}};
  for (const auto& c : kCases) {
    VadSpectralAnalysis analysis;
    VadSpectralFeatures f;
    f.variability = 123.0f;
    const std::vector<float> frame = frameWithBandEnergy(c.total);
    EXPECT_EQ(analysis.extract(frame.data(), frame.data(), &f), c.silent) << c.total;
    EXPECT_EQ(analysis.ringIndex(), c.silent ? 0 : 1) << c.total;
    if (c.silent) {
      EXPECT_EQ(f.variability, 123.0f);
    } else {
      // First frame: the older cepstra are zero.
      for (int k = 0; k < kVadLowerBands; ++k) {
        EXPECT_EQ(f.lower_average[k], f.first_difference[k]);
        EXPECT_EQ(f.lower_average[k], f.second_difference[k]);
      }
    }
  }
  VadSpectralAnalysis analysis;
  VadSpectralFeatures f;
  const std::vector<float> frame = frameWithBandEnergy(10.0f);
  for (int i = 0; i < kVadCepstralHistory; ++i) analysis.extract(frame.data(), frame.data(), &f);
  EXPECT_EQ(analysis.ringIndex(), 0);
  // Identical frames: every distance is 0 once the ring is full.
  analysis.extract(frame.data(), frame.data(), &f);
  EXPECT_NEAR(f.variability, -2.1f, 1e-4f);
}

TEST(Agc2SpectralFeatures, BandTablesAndSums) {
  const std::array<int, kVadBands> b = vadBandBoundaries(24000, 480);
  const std::array<int, kVadBands> expected = {0,  4,  8,  12, 16,  20,  24,  28,  32,  40,  48,
                                               56, 64, 80, 96, 112, 136, 160, 192, 240, 312, 400};
  EXPECT_EQ(b, expected);
  const std::array<float, kVadBands* kVadBands> dct = vadDctTable();
  EXPECT_NEAR(dct[0], 0.70710678f, 1e-7f);
  EXPECT_NEAR(dct[1], std::cos(0.5 * 3.14159265358979 / 22), 1e-7);
  // Correlations stop at bin 240: the two top bands stay 0.
  std::vector<float> ones(480, 1.0f);
  const VadBandValues sums = triangularBandSums(b, ones.data(), 240);
  EXPECT_EQ(sums[20], 0.0f);
  EXPECT_EQ(sums[21], 0.0f);
  EXPECT_GT(sums[19], 0.0f);
  // Triangular weights split each bin between two bands: the total is the
  // bin count (bins 0..399), with the two edge bands doubled.
  const VadBandValues energies = triangularBandSums(b, ones.data(), 479);
  float total = 0.0f;
  for (float e : energies) total += e;
  EXPECT_NEAR(total, 400.0f + energies[0] / 2.0f + energies[21] / 2.0f, 1e-3f);
}

}  // namespace
}  // namespace webrtc
