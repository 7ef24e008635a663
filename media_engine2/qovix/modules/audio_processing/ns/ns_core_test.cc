// The noise suppression core: state, policy, learning and synthesis.
#include "media_engine2/qovix/modules/audio_processing/ns/ns_core.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct StateDeleter {
  void operator()(NsCoreState* s) const { nsCoreFree(s); }
};
using State = std::unique_ptr<NsCoreState, StateDeleter>;

State Make(uint32_t rate, int policy = 2) {
  State s(nsCoreCreate());
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(nsCoreInit(s.get(), rate), 0);
  nsCoreSetPolicy(s.get(), policy);
  return s;
}

// Deterministic noise blocks, with an optional tone.
class Source {
 public:
  explicit Source(float amplitude, float tone = 0.0f) : amplitude_(amplitude), tone_(tone) {}
  std::vector<float> Next(size_t length) {
    std::vector<float> block(length);
    for (float& v : block) {
      seed_ = seed_ * 1664525u + 1013904223u;
      v = amplitude_ * (static_cast<float>(seed_ >> 8) / 8388608.0f - 1.0f) +
          tone_ * std::sin(0.3f * static_cast<float>(t_++));
    }
    return block;
  }

 private:
  float amplitude_;
  float tone_;
  uint32_t seed_ = 12345;
  uint64_t t_ = 0;
};

// Analyses and processes one frame of 1 to 3 bands; returns band 0's output.
std::vector<float> Frame(NsCoreState* s, const std::vector<std::vector<float>>& bands,
                         std::vector<std::vector<float>>* high_out = nullptr) {
  std::vector<const float*> in;
  std::vector<std::vector<float>> out(bands.size(), std::vector<float>(s->block_length));
  std::vector<float*> out_pointers;
  for (size_t i = 0; i < bands.size(); ++i) {
    in.push_back(bands[i].data());
    out_pointers.push_back(out[i].data());
  }
  nsCoreAnalyze(s, bands[0].data());
  nsCoreProcess(s, in.data(), in.size(), out_pointers.data());
  if (high_out != nullptr) high_out->assign(out.begin() + 1, out.end());
  return out[0];
}

template <typename T, size_t N>
bool Same(const T (&a)[N], const T (&b)[N]) {
  return std::equal(a, a + N, b);
}

// Everything the analysis learns, compared field by field.
bool LearnedTheSame(const NsCoreState& a, const NsCoreState& b) {
  return a.block_index == b.block_index && a.quantile_updates == b.quantile_updates &&
         Same(a.quantile_counter, b.quantile_counter) &&
         Same(a.quantile_density, b.quantile_density) && Same(a.log_quantile, b.log_quantile) &&
         Same(a.quantile, b.quantile) && Same(a.noise, b.noise) &&
         Same(a.previous_analysis_magnitude, b.previous_analysis_magnitude) &&
         Same(a.log_lrt, b.log_lrt) && a.speech_prior == b.speech_prior &&
         a.spectral_flatness == b.spectral_flatness && a.average_log_lrt == b.average_log_lrt &&
         a.spectral_difference == b.spectral_difference &&
         a.difference_normalizer == b.difference_normalizer &&
         a.energy_accumulator == b.energy_accumulator &&
         Same(a.pause_magnitude, b.pause_magnitude) && a.magnitude_sum == b.magnitude_sum &&
         a.white_noise_level == b.white_noise_level &&
         a.pink_noise_numerator == b.pink_noise_numerator &&
         a.pink_noise_exponent == b.pink_noise_exponent &&
         Same(a.parametric_noise, b.parametric_noise) && a.frames_left == b.frames_left &&
         Same(a.lrt_histogram, b.lrt_histogram) &&
         Same(a.flatness_histogram, b.flatness_histogram) &&
         Same(a.difference_histogram, b.difference_histogram) &&
         Same(a.speech_probability, b.speech_probability) &&
         Same(a.smoothed_gain, b.smoothed_gain) && a.lrt_threshold == b.lrt_threshold;
}

void RunFrames(NsCoreState* s, Source* source, int frames) {
  for (int i = 0; i < frames; ++i) Frame(s, {source->Next(s->block_length)});
}

TEST(NsCoreTest, InitialisesPerRate) {
  const struct {
    uint32_t rate;
    int result;
    uint32_t block;
    uint32_t bins;
  } cases[] = {{8000, 0, 80, 65},    {16000, 0, 160, 129}, {32000, 0, 160, 129},
               {48000, 0, 160, 129}, {44100, -1, 0, 0},    {0, -1, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    State s(nsCoreCreate());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(nsCoreSpeechProbability(s.get()), -1.0f);  // not initialised
    EXPECT_EQ(nsCoreNoiseEstimate(s.get()), nullptr);
    EXPECT_EQ(nsCoreInit(s.get(), c.rate), c.result);
    if (c.result != 0) {
      EXPECT_EQ(s->initialized, 0);  // untouched
      continue;
    }
    EXPECT_EQ(s->block_length, c.block);
    EXPECT_EQ(s->magnitude_length, c.bins);
    EXPECT_EQ(s->quantile_counter[0], 66);
    EXPECT_EQ(s->quantile_counter[1], 133);
    EXPECT_EQ(s->quantile_counter[2], 200);
    EXPECT_EQ(s->block_index, -1);
    EXPECT_FLOAT_EQ(nsCoreSpeechProbability(s.get()), 0.5f);
  }
  EXPECT_EQ(nsCoreInit(nullptr, 16000), -1);
  EXPECT_EQ(nsCoreNoiseEstimateLength(), 129u);
}

TEST(NsCoreTest, PolicySetsStrength) {
  const struct {
    int policy;
    float music;
    float overestimate;
    float floor;
    int energy_gain_map;
  } cases[] = {
      {0, 0.0f, 1.0f, 0.8f, 0},     {1, 0.0f, 1.0f, 0.35f, 1},  {2, 0.0f, 1.1f, 0.0625f, 1},
      {3, 0.0f, 1.25f, 0.0488f, 1}, {-1, 0.85f, 1.0f, 0.8f, 0}, {-1, 0.849f, 1.1f, 0.0625f, 1},
      {-1, NAN, 1.0f, 0.8f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.policy) + " music " + std::to_string(c.music));
    State s = Make(16000, c.policy);
    nsCoreSetMusicValue(s.get(), &c.music);
    Source source(1000.0f);
    nsCoreAnalyze(s.get(), source.Next(160).data());
    EXPECT_FLOAT_EQ(s->noise_overestimate, c.overestimate);
    EXPECT_FLOAT_EQ(s->gain_floor, c.floor);
    EXPECT_EQ(s->energy_gain_map, c.energy_gain_map);
  }
}

// A silent analysis teaches nothing, and its process call only empties the
// synthesis tail, even for a loud band; high bands pass unscaled.
TEST(NsCoreTest, SilentBlockChangesNothing) {
  State s = Make(32000);
  Source source(2000.0f);
  for (int i = 0; i < 30; ++i) {
    Frame(s.get(), {source.Next(160), source.Next(160)});
  }
  const std::vector<float> zeros(160, 0.0f);
  Frame(s.get(), {zeros, zeros});  // the analysis buffer still holds noise
  std::unique_ptr<NsCoreState> before(new NsCoreState(*s));
  nsCoreAnalyze(s.get(), zeros.data());
  EXPECT_EQ(s->signal_energy, 0.0f);
  EXPECT_TRUE(LearnedTheSame(*before, *s));

  const std::vector<float> loud = source.Next(160);
  const std::vector<float> high = source.Next(160);
  std::vector<float> out0(160);
  std::vector<float> out1(160);
  const float* in[] = {loud.data(), high.data()};
  float* out[] = {out0.data(), out1.data()};
  nsCoreProcess(s.get(), in, 2, out);
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_EQ(out0[i], before->synthesis_buffer[i]) << i;
    // The high band leaves from the oldest block of its buffer, unscaled.
    ASSERT_EQ(out1[i], i < 96 ? before->high_band_buffer[0][i + 160] : high[i - 96]) << i;
  }
  for (size_t i = 0; i < 256; ++i) {
    const float expected = i < 96 ? before->synthesis_buffer[i + 160] : 0.0f;
    ASSERT_EQ(s->synthesis_buffer[i], expected) << i;
  }
  EXPECT_TRUE(Same(s->smoothed_gain, before->smoothed_gain));
}

TEST(NsCoreTest, MusicFreezesQuantileTrackerAfterStartup) {
  State s = Make(16000, -1);
  Source source(1500.0f);
  RunFrames(s.get(), &source, 210);
  ASSERT_GE(s->block_index, 200);
  const struct {
    float music;
    bool frozen;
  } cases[] = {{0.9f, true}, {0.95f, true}, {NAN, true}, {0.89f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.music);
    nsCoreSetMusicValue(s.get(), &c.music);
    std::vector<int> counters(s->quantile_counter, s->quantile_counter + 3);
    std::vector<float> density(s->quantile_density, s->quantile_density + 3 * 129);
    std::vector<float> log_quantile(s->log_quantile, s->log_quantile + 3 * 129);
    const float normalizer = s->difference_normalizer;
    RunFrames(s.get(), &source, 5);
    EXPECT_EQ(counters == std::vector<int>(s->quantile_counter, s->quantile_counter + 3), c.frozen);
    EXPECT_EQ(density == std::vector<float>(s->quantile_density, s->quantile_density + 3 * 129),
              c.frozen);
    EXPECT_EQ(log_quantile == std::vector<float>(s->log_quantile, s->log_quantile + 3 * 129),
              c.frozen);
    if (c.frozen) {
      EXPECT_EQ(s->difference_normalizer, normalizer);
    }
  }
}

TEST(NsCoreTest, NarrowbandUsesSixtyFiveBins) {
  State s = Make(8000);
  Source source(1000.0f);
  RunFrames(s.get(), &source, 60);
  const float* noise = nsCoreNoiseEstimate(s.get());
  ASSERT_NE(noise, nullptr);
  for (size_t k = 0; k < 65; ++k) EXPECT_GT(noise[k], 0.0f) << k;
  for (size_t k = 65; k < 129; ++k) EXPECT_EQ(noise[k], 0.0f) << k;
}

TEST(NsCoreTest, ThresholdsAreLearnedEveryFiveHundredBlocks) {
  State s = Make(16000);
  Source source(800.0f, 3000.0f);
  RunFrames(s.get(), &source, 499);
  auto total = [](const int* h) {
    int sum = 0;
    for (size_t i = 0; i < kNsHistogramBins; ++i) sum += h[i];
    return sum;
  };
  EXPECT_EQ(s->frames_left, 1);
  EXPECT_GT(total(s->flatness_histogram), 0);
  EXPECT_GT(total(s->lrt_histogram) + total(s->difference_histogram), 0);
  RunFrames(s.get(), &source, 1);
  EXPECT_EQ(s->block_index, 499);  // 500 analysed blocks
  EXPECT_EQ(s->frames_left, 500);
  EXPECT_EQ(s->update_mode, 2);
  EXPECT_EQ(total(s->lrt_histogram), 0);
  EXPECT_EQ(total(s->flatness_histogram), 0);
  EXPECT_EQ(total(s->difference_histogram), 0);
  EXPECT_FLOAT_EQ(s->lrt_weight + s->flatness_weight + s->difference_weight, 1.0f);
  EXPECT_GE(s->difference_threshold, 0.16f);
  EXPECT_LE(s->difference_threshold, 1.0f);

  // Update mode 1 learns once and stops.
  State once = Make(16000);
  once->update_mode = 1;
  Source again(800.0f, 3000.0f);
  RunFrames(once.get(), &again, 500);
  EXPECT_EQ(once->update_mode, 0);
  RunFrames(once.get(), &again, 10);
  EXPECT_EQ(total(once->flatness_histogram), 0);
}

TEST(NsCoreTest, GainStaysAboveFloorOfPolicy) {
  for (const int policy : {0, 1, 2, 3}) {
    SCOPED_TRACE(policy);
    State s = Make(16000, policy);
    Source source(3000.0f);
    for (int f = 0; f < 300; ++f) {
      Frame(s.get(), {source.Next(160)});
      // The startup blend of two values at the floor may round one step
      // below it.
      for (size_t k = 0; k < 129; ++k) ASSERT_GE(s->smoothed_gain[k], s->gain_floor - 1e-6f) << k;
    }
    if (policy >= 2) {
      // Stationary noise is suppressed down to about the floor.
      float mean = 0.0f;
      for (size_t k = 0; k < 129; ++k) mean += s->smoothed_gain[k] / 129.0f;
      EXPECT_LT(mean, 0.3f);
    }
  }
}

TEST(NsCoreTest, HighBands) {
  // A single band leaves the high-band buffers alone.
  State single = Make(16000);
  Source source(2000.0f);
  RunFrames(single.get(), &source, 20);
  for (size_t h = 0; h < kNsMaxHighBands; ++h) {
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(single->high_band_buffer[h][i], 0.0f);
  }

  // Automatic policy on music at scenario 3 lifts every bin by 0.5 and
  // halves the high-band gain, never below the floor (0.8 for music).
  const struct {
    int scenario;
    bool lifted;
  } cases[] = {{3, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    State s = Make(48000, -1);
    nsCoreSetScenarioLevel(s.get(), c.scenario);
    const float music = 0.9f;
    nsCoreSetMusicValue(s.get(), &music);
    Source low(2000.0f);
    Source high(1000.0f);
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> high_out;
    for (int f = 0; f < 80; ++f) {
      inputs.push_back(high.Next(160));
      Frame(s.get(), {low.Next(160), inputs.back(), inputs.back()}, &high_out);
    }
    EXPECT_FLOAT_EQ(s->gain_floor, 0.8f);
    float h = 0.0f;
    for (size_t k = 129 - 32 - 1; k <= 127; ++k) h += s->smoothed_gain[k] / 32.0f;
    const float expected = c.lifted ? std::max(0.8f, 0.5f * h) : h;
    // Delayed by 96 samples: the oldest block of the buffer.
    const std::vector<float>& earlier = inputs[inputs.size() - 2];
    const std::vector<float>& latest = inputs.back();
    for (size_t j = 0; j < 160; ++j) {
      const float in = j < 96 ? earlier[j + 64] : latest[j - 96];
      ASSERT_NEAR(high_out[0][j], expected * in, 1e-2f) << j;
      ASSERT_EQ(high_out[1][j], high_out[0][j]);
    }
    if (c.lifted) {
      for (size_t k = 0; k < 129; ++k) ASSERT_GE(s->smoothed_gain[k], 0.8f);
    }
  }
}

TEST(NsCoreTest, ExtremeInputStaysFiniteAndInRange) {
  for (const uint32_t rate : {8000u, 16000u, 48000u}) {
    SCOPED_TRACE(rate);
    State s = Make(rate, 3);
    const size_t b = rate == 8000 ? 80 : 160;
    const std::vector<float> zeros(b, 0.0f);
    std::vector<float> square(b);
    for (int f = 0; f < 400; ++f) {
      for (size_t i = 0; i < b; ++i) square[i] = ((i / 7 + f) % 2) ? 32767.0f : -32768.0f;
      const bool silent = (f / 50) % 2 == 1;
      std::vector<std::vector<float>> high;
      const std::vector<float> out =
          Frame(s.get(), {silent ? zeros : square, square, square}, &high);
      for (size_t i = 0; i < b; ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << f;
        ASSERT_GE(out[i], -32768.0f);
        ASSERT_LE(out[i], 32767.0f);
        ASSERT_GE(high[0][i], -32768.0f);
        ASSERT_LE(high[0][i], 32767.0f);
      }
      ASSERT_TRUE(std::isfinite(nsCoreSpeechProbability(s.get())));
      for (size_t k = 0; k < s->magnitude_length; ++k) ASSERT_TRUE(std::isfinite(s->noise[k]));
    }
  }
  // Synthesis beyond the 16-bit range leaves as exactly the range's ends.
  State s = Make(16000);
  for (size_t i = 0; i < 160; ++i) s->synthesis_buffer[i] = (i % 2) ? 40000.0f : -40000.0f;
  const std::vector<float> zeros(160, 0.0f);
  const std::vector<float> out = Frame(s.get(), {zeros});
  for (size_t i = 0; i < 160; ++i) ASSERT_EQ(out[i], (i % 2) ? 32767.0f : -32768.0f) << i;
}

// Analysis and synthesis windows overlap-add to one: with the gain held at
// one, the low band comes back delayed by 96 samples.
TEST(NsCoreTest, ReconstructsWithUnitGain) {
  State s = Make(16000, 0);
  Source source(3000.0f);
  std::vector<float> in;
  std::vector<float> out;
  for (int f = 0; f < 20; ++f) {
    const std::vector<float> block = source.Next(160);
    in.insert(in.end(), block.begin(), block.end());
    nsCoreAnalyze(s.get(), block.data());
    // Unit gain: no noise, a floor of one.
    s->gain_floor = 1.0f;
    const float* bands[] = {block.data()};
    std::vector<float> o(160);
    float* outs[] = {o.data()};
    nsCoreProcess(s.get(), bands, 1, outs);
    out.insert(out.end(), o.begin(), o.end());
  }
  for (size_t i = 96 + 160; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i - 96], 0.05f) << i;
}

}  // namespace
}  // namespace webrtc
