#include "media_engine2/qovix/modules/audio_processing/tone/tone_remover.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

constexpr size_t kBins = 129;  // 0 to 8000 Hz in 62.5 Hz steps

// A quiet noise floor with narrow peaks at `peaks` (bin, power).
std::vector<float> Spectrum(const std::vector<std::pair<size_t, float>>& peaks) {
  std::vector<float> p(kBins, 100.0f);
  for (const auto& peak : peaks) p[peak.first] = peak.second;
  return p;
}

void Feed(ToneRemover* remover, const std::vector<float>& spectrum, int frames) {
  for (int i = 0; i < frames; ++i) remover->AnalyzeNoiseSpectrum(spectrum.data(), spectrum.size());
}

double SineEnergyAfter(ToneRemover* remover, double frequency) {
  std::vector<int16_t> band(160);
  double energy = 0.0;
  for (int frame = 0; frame < 100; ++frame) {
    for (size_t i = 0; i < band.size(); ++i) {
      band[i] = static_cast<int16_t>(
          std::lround(8000.0 * std::sin(2.0 * M_PI * frequency * (frame * 160.0 + i) / 16000)));
    }
    remover->Process(band.data(), band.size(), nullptr, 0);
    if (frame < 50) continue;
    for (const int16_t s : band) energy += static_cast<double>(s) * s;
  }
  return energy / (50 * 160);
}

TEST(ToneRemoverTest, SteadyToneGetsOneNotchAfter256Frames) {
  qovix::testing::RtcLogLines log(rtc::LS_INFO);
  ToneRemover remover;
  remover.SetEnabled(true);
  const std::vector<float> tone = Spectrum({{16, 20000.0f}});
  Feed(&remover, tone, 255);
  EXPECT_TRUE(remover.filters().empty());
  Feed(&remover, tone, 1);
  ASSERT_EQ(remover.filters().size(), 1u);
  const ToneFilter& notch = remover.filters().at(16);
  EXPECT_FLOAT_EQ(notch.frequency_hz, 1000.0f);
  EXPECT_TRUE(log.contains("[Tone] Tone signal found at frequency = 1000Hz"));

  // The tone is cut by far more than 20 dB; a tone an octave down passes.
  const double full = 0.5 * 8000.0 * 8000.0;
  EXPECT_LT(SineEnergyAfter(&remover, 1000.0), full * 0.01);
  EXPECT_GT(SineEnergyAfter(&remover, 500.0), full * 0.7);

  // Measured 5 Hz off or less: the coefficients stay.
  const float a1 = notch.a1;
  std::vector<float> nudged = Spectrum({{15, 8000.0f}, {16, 20000.0f}, {17, 8240.0f}});
  Feed(&remover, nudged, 1);
  EXPECT_EQ(remover.filters().at(16).a1, a1);
  // Further off: retuned, but the frequency it was found at is kept.
  nudged = Spectrum({{15, 8000.0f}, {16, 20000.0f}, {17, 12000.0f}});
  Feed(&remover, nudged, 1);
  EXPECT_NE(remover.filters().at(16).a1, a1);
  EXPECT_FLOAT_EQ(remover.filters().at(16).frequency_hz, 1000.0f);

  // 256 frames without the tone present remove the notch.
  Feed(&remover, Spectrum({}), 255);
  EXPECT_EQ(remover.filters().size(), 1u);
  Feed(&remover, Spectrum({}), 1);
  EXPECT_TRUE(remover.filters().empty());
}

TEST(ToneRemoverTest, HarmonicSeriesAddsTheLowPassAndClearsHighBands) {
  qovix::testing::RtcLogLines log(rtc::LS_INFO);
  ToneRemover remover;
  remover.SetEnabled(true);
  const std::vector<float> hum = Spectrum({{16, 20000.0f}, {32, 20000.0f}});
  Feed(&remover, hum, 256);
  ASSERT_EQ(remover.filters().size(), 2u);
  // The frame the notches came in already counted as harmonic.
  Feed(&remover, hum, 254);
  EXPECT_EQ(remover.filters().count(ToneRemover::kLowPassKey), 0u);
  Feed(&remover, hum, 1);
  EXPECT_EQ(remover.filters().count(ToneRemover::kLowPassKey), 1u);
  EXPECT_TRUE(log.contains("[Tone] Too many harmonic tones, lowpass filter kicks in"));

  std::vector<int16_t> band0(160, 1000), band1(160, 1000), band2(160, 1000);
  int16_t* high[] = {band1.data(), band2.data()};
  remover.Process(band0.data(), 160, high, 2);
  EXPECT_EQ(band1, std::vector<int16_t>(160, 0));
  EXPECT_EQ(band2, std::vector<int16_t>(160, 0));
  EXPECT_NE(band0, std::vector<int16_t>(160, 0));

  // The tones go: notches leave after 256 frames, then 256 frames without
  // harmonics release the low-pass filter.
  Feed(&remover, Spectrum({}), 256);
  ASSERT_EQ(remover.filters().size(), 1u);
  Feed(&remover, Spectrum({}), 256);
  EXPECT_TRUE(remover.filters().empty());
  EXPECT_TRUE(log.contains("[Tone] Lowpass filter released"));
}

TEST(ToneRemoverTest, DisabledShortAndMismatchedSpectraChangeNothing) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  const std::vector<float> tone = Spectrum({{16, 20000.0f}});
  ToneRemover disabled;
  Feed(&disabled, tone, 300);
  EXPECT_TRUE(disabled.filters().empty());
  std::vector<int16_t> band(160, 1234);
  disabled.Process(band.data(), band.size(), nullptr, 0);
  EXPECT_EQ(band, std::vector<int16_t>(160, 1234));

  ToneRemover short_spectrum;
  short_spectrum.SetEnabled(true);
  const std::vector<float> five(5, 50000.0f);
  for (int i = 0; i < 300; ++i) short_spectrum.AnalyzeNoiseSpectrum(five.data(), five.size());
  EXPECT_TRUE(short_spectrum.filters().empty());

  // After the first spectrum fixes the length, others are refused and never
  // indexed: 300 refused frames of a longer spectrum add nothing.
  ToneRemover remover;
  remover.SetEnabled(true);
  Feed(&remover, Spectrum({}), 1);
  const std::vector<float> longer(513, 50000.0f);
  for (int i = 0; i < 300; ++i) remover.AnalyzeNoiseSpectrum(longer.data(), longer.size());
  EXPECT_TRUE(remover.filters().empty());
  EXPECT_EQ(log.count("refused"), 1);
  // Disabling keeps what was learnt for a later enable.
  Feed(&remover, tone, 256);
  ASSERT_EQ(remover.filters().size(), 1u);
  remover.SetEnabled(false);
  Feed(&remover, Spectrum({}), 300);
  remover.SetEnabled(true);
  EXPECT_EQ(remover.filters().size(), 1u);
}

}  // namespace
}  // namespace webrtc
