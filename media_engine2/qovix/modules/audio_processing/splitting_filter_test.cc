// Band splitting: two bands through the QMF bank, three through the
// three-band filter bank.
#include "media_engine2/qovix/modules/audio_processing/splitting_filter.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "testing/audio/audio_peers.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The SNR of a sine fitted to `out` from `skip` on, and its amplitude.
double ToneFit(const std::vector<float>& out, size_t skip, double frequency, int rate,
               double* amplitude) {
  return qovix::testing::toneSnrDb(out.data() + skip, out.size() - skip, frequency, rate,
                                   amplitude);
}

// Splits and merges 50 frames of one tone per channel; returns the merged
// signal of each channel.
std::vector<std::vector<float>> SplitAndMerge(size_t num_bands, size_t frame_length,
                                              const std::vector<double>& tones, int rate) {
  const size_t channels = tones.size();
  SplittingFilter filter(channels, num_bands, frame_length);
  DualChannelBuffer full(frame_length, channels, 1);
  DualChannelBuffer bands(frame_length, channels, num_bands);
  std::vector<std::vector<float>> merged(channels);
  for (size_t block = 0; block < 50; ++block) {
    ChannelBuffer<float>* input = full.floatWritable();
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t i = 0; i < frame_length; ++i) {
        const size_t n = block * frame_length + i;
        input->channels()[ch][i] = static_cast<float>(
            std::round(12000 * std::sin(2 * kPi * tones[ch] * static_cast<double>(n) / rate)));
      }
    }
    filter.Analysis(&full, &bands);
    EXPECT_EQ(bands.num_frames_per_band(), frame_length / num_bands);
    filter.Synthesis(&bands, &full);
    const ChannelBuffer<float>* output = full.floatReadable();
    for (size_t ch = 0; ch < channels; ++ch) {
      merged[ch].insert(merged[ch].end(), output->channels()[ch],
                        output->channels()[ch] + frame_length);
    }
  }
  return merged;
}

TEST(SplittingFilterTest, TonesComeBackAfterTheFilterDelay) {
  struct Case {
    size_t num_bands;
    size_t frame_length;
    int rate;
    std::vector<double> tones;  // one per channel, in different bands
  };
  const Case cases[] = {
      {2, 320, 32000, {1000, 11000}},
      {3, 480, 48000, {1000, 12000, 20000}},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<float>> merged =
        SplitAndMerge(c.num_bands, c.frame_length, c.tones, c.rate);
    for (size_t ch = 0; ch < c.tones.size(); ++ch) {
      // The banks shift the phase (the filter delay); level and purity stay.
      double amplitude = 0;
      EXPECT_GE(ToneFit(merged[ch], c.frame_length, c.tones[ch], c.rate, &amplitude), 30.0)
          << c.num_bands << " bands, tone " << c.tones[ch];
      EXPECT_NEAR(amplitude, 12000, 12000 * 0.06) << c.num_bands << " bands, tone " << c.tones[ch];
    }
  }
}

TEST(SplittingFilterTest, ConstantInputLandsInTheLowBand) {
  ThreeBandFilterBank bank(480);
  std::vector<float> ones(480, 1.f);
  std::vector<std::vector<float>> bands(3, std::vector<float>(160));
  float* band_pointers[3] = {bands[0].data(), bands[1].data(), bands[2].data()};
  for (int frame = 0; frame < 3; ++frame) bank.Analysis(ones.data(), 480, band_pointers);
  for (float v : bands[0]) EXPECT_NEAR(v, 0.968f, 0.002f);
  for (int b = 1; b < 3; ++b) {
    for (float v : bands[b]) EXPECT_LT(std::fabs(v), 0.001f) << "band " << b;
  }
}

TEST(SplittingFilterTest, ThreeBandsMergeIntoTheSixteenBitRange) {
  // Full-scale noise: the phase-shifted bands sum to peaks past full scale.
  SplittingFilter filter(1, 3, 480);
  DualChannelBuffer full(480, 1, 1);
  DualChannelBuffer bands(480, 1, 3);
  uint32_t seed = 1;
  int at_full_scale = 0;
  for (int block = 0; block < 20; ++block) {
    float* input = full.floatWritable()->channels()[0];
    for (size_t i = 0; i < 480; ++i) {
      seed = seed * 1664525u + 1013904223u;
      input[i] = (seed >> 31) != 0 ? 32767.f : -32768.f;
    }
    filter.Analysis(&full, &bands);
    filter.Synthesis(&bands, &full);
    const float* output = full.floatReadable()->channels()[0];
    for (size_t i = 0; i < 480; ++i) {
      ASSERT_GE(output[i], -32768.f) << block << " " << i;
      ASSERT_LE(output[i], 32767.f) << block << " " << i;
      at_full_scale += output[i] == 32767.f || output[i] == -32768.f;
    }
  }
  EXPECT_GT(at_full_scale, 0);  // the peaks were there to bound
}

TEST(SplittingFilterTest, MergesOnlyTheChannelsInUse) {
  SplittingFilter filter(2, 2, 320);
  DualChannelBuffer full(320, 2, 1);
  DualChannelBuffer bands(320, 2, 2);
  ChannelBuffer<int16_t>* input = full.int16Writable();
  for (size_t i = 0; i < 320; ++i) {
    input->channels()[0][i] = static_cast<int16_t>(i * 50);
    input->channels()[1][i] = 1234;
  }
  filter.Analysis(&full, &bands);
  full.set_num_channels(1);
  ChannelBuffer<int16_t>* output = full.int16Writable();
  for (size_t i = 0; i < 320; ++i) output->channels()[1][i] = 777;
  filter.Synthesis(&bands, &full);
  for (size_t i = 0; i < 320; ++i) ASSERT_EQ(full.int16Readable()->channels()[1][i], 777);
}

TEST(SplittingFilterTest, BadShapesAreFatal) {
  EXPECT_DEATH(SplittingFilter(1, 4, 480), "num_bands_ == 2 \\|\\| num_bands_ == 3");
  EXPECT_DEATH(ThreeBandFilterBank(481), "a % b == 0");
  ThreeBandFilterBank bank(480);
  std::vector<float> input(960);
  std::vector<float> band(320);
  float* bands[3] = {band.data(), band.data(), band.data()};
  EXPECT_DEATH(bank.Analysis(input.data(), 960, bands),
               "in_buffer_.size\\(\\) == rtc::CheckedDivExact\\(length, kNumBands\\)");
}

}  // namespace
}  // namespace webrtc
