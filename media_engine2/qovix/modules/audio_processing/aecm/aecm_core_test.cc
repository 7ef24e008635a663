#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_core.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct CoreDeleter {
  void operator()(AecmCoreState* core) const { aecmCoreFree(core); }
};
using CorePtr = std::unique_ptr<AecmCoreState, CoreDeleter>;

CorePtr MakeCore(int rate) {
  CorePtr core(aecmCoreCreate());
  EXPECT_NE(core, nullptr);
  EXPECT_EQ(aecmCoreInit(core.get(), rate), 0);
  return core;
}

// A repeatable noise-like signal of `amplitude`.
std::vector<int16_t> Noise(size_t samples, int amplitude, uint32_t seed) {
  std::vector<int16_t> out(samples);
  for (int16_t& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % (2 * amplitude + 1) - amplitude);
  }
  return out;
}

TEST(AecmCoreTest, TrigTablesTruncateExceptForTheListedEntries) {
  const int16_t* cos_table = aecmCosTable();
  const int16_t* sin_table = aecmSinTable();
  const struct {
    const int16_t* table;
    int index;
    int16_t value;
  } exceptions[] = {{cos_table, 180, -8191}, {cos_table, 300, 4095},  {sin_table, 90, 8191},
                    {sin_table, 150, 4096},  {sin_table, 210, -4095}, {sin_table, 270, -8191},
                    {cos_table, 0, 8192},    {sin_table, 0, 0}};
  for (const auto& e : exceptions) EXPECT_EQ(e.table[e.index], e.value) << e.index;
  for (int i = 0; i < 360; ++i) {
    const double radians = i * M_PI / 180;
    EXPECT_NEAR(cos_table[i], 8192 * std::cos(radians), 1.0 + 1e-6) << i;
    EXPECT_NEAR(sin_table[i], 8192 * std::sin(radians), 1.0 + 1e-6) << i;
    // Truncated toward zero: never larger in magnitude than the true value
    // (beyond the rounding of the listed entries).
    EXPECT_LE(std::abs(cos_table[i]), std::abs(8192 * std::cos(radians)) + 1e-6) << i;
  }
}

TEST(AecmCoreTest, InitRejectsOtherRatesAndLoadsTheDefaultPath) {
  CorePtr core = MakeCore(16000);
  EXPECT_EQ(std::memcmp(core->stored_channel, kAecmDefaultPath16k, sizeof(kAecmDefaultPath16k)), 0);
  for (int rate : {32000, 44100, 0, -8000}) {
    EXPECT_EQ(aecmCoreInit(core.get(), rate), -1) << rate;
    EXPECT_EQ(core->mult, 2) << rate;
  }
  ASSERT_EQ(aecmCoreInit(core.get(), 8000), 0);
  EXPECT_EQ(core->mult, 1);
  EXPECT_EQ(std::memcmp(core->stored_channel, kAecmDefaultPath8k, sizeof(kAecmDefaultPath8k)), 0);
  EXPECT_EQ(core->adapt_channel32[5], kAecmDefaultPath8k[5] * 65536);
  EXPECT_EQ(core->noise_estimate[0], 65 * 65 * 256);
  EXPECT_EQ(core->noise_estimate[40], 295936);
  EXPECT_EQ(core->mse_threshold, 2147483647);
}

TEST(AecmCoreTest, SilenceStaysSilentAndTheFirstFrameStartsWithSixteenZeros) {
  for (int rate : {8000, 16000}) {
    CorePtr core = MakeCore(rate);
    std::vector<int16_t> far(80, 0);
    std::vector<int16_t> near(80, 0);
    std::vector<int16_t> out(80, 1);
    for (int f = 0; f < 200; ++f) {
      ASSERT_EQ(aecmCoreProcessFrame(core.get(), far.data(), near.data(), nullptr, out.data()), 0);
      for (int16_t v : out) ASSERT_EQ(v, 0) << rate << " frame " << f;
    }
    // A quiet far end leaves the voice activity off and the channel frozen.
    EXPECT_EQ(core->current_vad, 0);
    EXPECT_EQ(core->vad_threshold, 1025);
    EXPECT_EQ(
        std::memcmp(core->stored_channel, rate == 8000 ? kAecmDefaultPath8k : kAecmDefaultPath16k,
                    sizeof(core->stored_channel)),
        0);

    CorePtr fresh = MakeCore(rate);
    std::vector<int16_t> tone(80);
    for (size_t i = 0; i < 80; ++i) tone[i] = static_cast<int16_t>(3000 * std::sin(0.3 * i));
    ASSERT_EQ(aecmCoreProcessFrame(fresh.get(), far.data(), tone.data(), nullptr, out.data()), 0);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0) << i;
    int nonzero = 0;
    for (size_t i = 16; i < 80; ++i) nonzero += out[i] != 0;
    EXPECT_GT(nonzero, 20);
  }
}

// Noise in bursts of 400 ms with 200 ms pauses, like a talker: the
// canceller adapts only while the far end is clearly above its floor.
std::vector<int16_t> Bursts(size_t samples, int amplitude, uint32_t seed, int rate) {
  std::vector<int16_t> out = Noise(samples, amplitude, seed);
  const size_t period = static_cast<size_t>(rate) * 6 / 10;
  for (size_t i = 0; i < samples; ++i) {
    if (i % period >= period * 2 / 3) out[i] = static_cast<int16_t>(out[i] / 64);
  }
  return out;
}

TEST(AecmCoreTest, NearEndAloneComesThroughAndEchoAloneIsReduced) {
  CorePtr core = MakeCore(16000);
  const std::vector<int16_t> far = Bursts(80 * 2000, 4000, 1, 16000);
  const std::vector<int16_t> talker = Noise(80 * 2000, 3000, 2);
  std::vector<int16_t> silent(80, 0);
  std::vector<int16_t> out(80);
  double in_energy = 0;
  double out_energy = 0;
  // Echo: the far end, 6 dB down and 5 ms (80 samples) late.
  for (size_t f = 1; f < 2000; ++f) {
    std::vector<int16_t> near(80);
    for (size_t i = 0; i < 80; ++i) near[i] = static_cast<int16_t>(far[(f - 1) * 80 + i] / 2);
    ASSERT_EQ(
        aecmCoreProcessFrame(core.get(), far.data() + f * 80, near.data(), nullptr, out.data()), 0);
    if (f > 1000) {
      for (size_t i = 0; i < 80; ++i) {
        in_energy += static_cast<double>(near[i]) * near[i];
        out_energy += static_cast<double>(out[i]) * out[i];
      }
    }
  }
  EXPECT_GT(10 * std::log10(in_energy / (out_energy + 1)), 10.0);

  // Without a far end the near end passes nearly unchanged in level.
  CorePtr quiet = MakeCore(16000);
  in_energy = 0;
  out_energy = 0;
  for (size_t f = 0; f < 500; ++f) {
    ASSERT_EQ(aecmCoreProcessFrame(quiet.get(), silent.data(), talker.data() + f * 80, nullptr,
                                   out.data()),
              0);
    if (f > 100) {
      for (size_t i = 0; i < 80; ++i) {
        in_energy += static_cast<double>(talker[f * 80 + i]) * talker[f * 80 + i];
        out_energy += static_cast<double>(out[i]) * out[i];
      }
    }
  }
  EXPECT_NEAR(10 * std::log10(out_energy / in_energy), 0.0, 1.0);
}

TEST(AecmCoreTest, CoresOnTwoThreadsShareTheTablesSafely) {
  const std::vector<int16_t> far = Noise(80 * 300, 4000, 3);
  auto run = [&far](std::vector<int16_t>* result) {
    CorePtr core = MakeCore(8000);
    std::vector<int16_t> out(80);
    for (size_t f = 1; f < 300; ++f) {
      std::vector<int16_t> near(far.begin() + (f - 1) * 80, far.begin() + f * 80);
      ASSERT_EQ(
          aecmCoreProcessFrame(core.get(), far.data() + f * 80, near.data(), nullptr, out.data()),
          0);
      result->insert(result->end(), out.begin(), out.end());
    }
  };
  std::vector<int16_t> a;
  std::vector<int16_t> b;
  std::thread other(run, &b);
  run(&a);
  other.join();
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace webrtc
