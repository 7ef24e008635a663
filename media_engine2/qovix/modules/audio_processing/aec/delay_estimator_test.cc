// Delay estimation from far-end and near-end magnitude spectra.
#include "media_engine2/qovix/modules/audio_processing/aec/delay_estimator.h"

#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

constexpr int kSpectrumSize = 65;

struct Pair {
  DelayEstimatorFarend* far = nullptr;
  DelayEstimator* near = nullptr;
  Pair(int history, int lookahead) {
    far = DelayEstimatorFarendCreate(kSpectrumSize, history);
    near = DelayEstimatorCreate(far, lookahead);
    DelayEstimatorFarendInit(far);
    DelayEstimatorInit(near);
  }
  ~Pair() {
    DelayEstimatorFree(near);
    DelayEstimatorFarendFree(far);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
};

// Speech-like spectra: every band jumps between loud and quiet at random.
std::vector<std::vector<float>> RandomSpectra(int blocks, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> level(0.f, 1.f);
  std::vector<std::vector<float>> out(blocks, std::vector<float>(kSpectrumSize));
  for (auto& s : out) {
    for (float& v : s) v = level(rng) < 0.5f ? 100.f + 50.f * level(rng) : 5.f * level(rng);
  }
  return out;
}

TEST(DelayEstimatorTest, CreationLimits) {
  struct Case {
    int spectrum_size;
    int history_size;
    bool created;
  };
  const Case cases[] = {
      {43, 100, false},  // band 43 would be read past the end
      {44, 100, true},  {65, 2, true}, {65, 1, false}, {0, 100, false},
  };
  for (const Case& c : cases) {
    DelayEstimatorFarend* far = DelayEstimatorFarendCreate(c.spectrum_size, c.history_size);
    EXPECT_EQ(far != nullptr, c.created) << c.spectrum_size << " " << c.history_size;
    if (far != nullptr) {
      EXPECT_EQ(DelayEstimatorCreate(far, -1), nullptr);
      DelayEstimator* near = DelayEstimatorCreate(far, 0);
      ASSERT_NE(near, nullptr);
      EXPECT_EQ(DelayEstimatorInit(near), 0);
      DelayEstimatorFree(near);
    }
    DelayEstimatorFarendFree(far);
  }
  EXPECT_EQ(DelayEstimatorCreate(nullptr, 0), nullptr);
  EXPECT_EQ(BinaryFarendCreate(1), nullptr);
  EXPECT_EQ(BinaryEstimatorCreate(nullptr, 0), nullptr);
}

TEST(DelayEstimatorTest, ArgumentChecks) {
  Pair p(100, 0);
  std::vector<uint16_t> fix(kSpectrumSize, 1000);
  std::vector<float> flt(kSpectrumSize, 1000.f);
  struct Case {
    const char* name;
    int result;
    int expected;
  };
  const Case cases[] = {
      {"last delay of null", DelayEstimatorLastDelay(nullptr), -1},
      {"last delay before any", DelayEstimatorLastDelay(p.near), -2},
      {"far q 16", DelayEstimatorFarendAddSpectrumFix(p.far, fix.data(), kSpectrumSize, 16), -1},
      {"far q -1", DelayEstimatorFarendAddSpectrumFix(p.far, fix.data(), kSpectrumSize, -1), -1},
      {"far q 15", DelayEstimatorFarendAddSpectrumFix(p.far, fix.data(), kSpectrumSize, 15), 0},
      {"far size", DelayEstimatorFarendAddSpectrumFix(p.far, fix.data(), 64, 0), -1},
      {"far null", DelayEstimatorFarendAddSpectrumFloat(p.far, nullptr, kSpectrumSize), -1},
      {"far null handle", DelayEstimatorFarendAddSpectrumFloat(nullptr, flt.data(), kSpectrumSize),
       -1},
      {"near q 16", DelayEstimatorProcessFix(p.near, fix.data(), kSpectrumSize, 16), -1},
      {"near q 15", DelayEstimatorProcessFix(p.near, fix.data(), kSpectrumSize, 15), -2},
      {"near size", DelayEstimatorProcessFloat(p.near, flt.data(), 66), -1},
      {"near null", DelayEstimatorProcessFloat(p.near, nullptr, kSpectrumSize), -1},
      {"offset -1", DelayEstimatorSetAllowedOffset(p.near, -1), -1},
      {"offset 3", DelayEstimatorSetAllowedOffset(p.near, 3), 0},
      {"robust 2", DelayEstimatorEnableRobustValidation(p.near, 2), -1},
      {"robust 1", DelayEstimatorEnableRobustValidation(p.near, 1), 0},
      {"init null", DelayEstimatorInit(nullptr), -1},
      {"far init null", DelayEstimatorFarendInit(nullptr), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  DelayEstimatorFree(nullptr);
  DelayEstimatorFarendFree(nullptr);
}

TEST(DelayEstimatorTest, FindsTheDelay) {
  struct Case {
    int delay;
    int lookahead;
    int robust;
    bool fixed_point;
  };
  const Case cases[] = {
      {0, 0, 0, false},   {7, 0, 0, false}, {37, 0, 0, false}, {7, 15, 0, false},
      {20, 15, 1, false}, {12, 0, 1, true}, {3, 5, 0, true},
  };
  const auto spectra = RandomSpectra(700, 9);
  for (const Case& c : cases) {
    Pair p(140, c.lookahead);
    DelayEstimatorEnableRobustValidation(p.near, c.robust);
    int delay = -2;
    for (int t = 0; t < 700; ++t) {
      const std::vector<float>& far = spectra[t];
      std::vector<float> near(kSpectrumSize, 0.f);
      if (t >= c.delay) near = spectra[t - c.delay];
      if (c.fixed_point) {
        std::vector<uint16_t> far_fix(far.begin(), far.end());
        std::vector<uint16_t> near_fix(near.begin(), near.end());
        ASSERT_EQ(DelayEstimatorFarendAddSpectrumFix(p.far, far_fix.data(), kSpectrumSize, 2), 0);
        delay = DelayEstimatorProcessFix(p.near, near_fix.data(), kSpectrumSize, 2);
      } else {
        ASSERT_EQ(DelayEstimatorFarendAddSpectrumFloat(p.far, far.data(), kSpectrumSize), 0);
        delay = DelayEstimatorProcessFloat(p.near, near.data(), kSpectrumSize);
      }
      ASSERT_NE(delay, -1);
    }
    // The near spectrum used is the one given `lookahead` blocks earlier.
    EXPECT_EQ(delay, c.delay + c.lookahead)
        << "delay " << c.delay << " lookahead " << c.lookahead << " robust " << c.robust;
    EXPECT_EQ(DelayEstimatorLastDelay(p.near), delay);
    const float quality = DelayEstimatorLastDelayQuality(p.near);
    EXPECT_GT(quality, 0.f);
    EXPECT_LE(quality, 1.f);
  }
}

TEST(DelayEstimatorTest, SilentFarEndNeverGivesAnEstimate) {
  Pair p(100, 0);
  const auto near = RandomSpectra(300, 4);
  const std::vector<float> silence(kSpectrumSize, 0.f);
  for (const auto& n : near) {
    ASSERT_EQ(DelayEstimatorFarendAddSpectrumFloat(p.far, silence.data(), kSpectrumSize), 0);
    ASSERT_EQ(DelayEstimatorProcessFloat(p.near, n.data(), kSpectrumSize), -2);
  }
  // Means and histogram stayed where initialisation put them.
  for (int d = 0; d < 100; ++d) {
    ASSERT_EQ(p.near->binary_handle->mean_bit_counts[d], 20 << 9);
    ASSERT_EQ(p.near->binary_handle->histogram[d], 0.f);
  }
  // An all-zero far spectrum leaves the thresholds unseeded; the first with
  // a positive band seeds them to half of it (then one update step).
  EXPECT_EQ(p.far->far_spectrum_initialized, 0);
  std::vector<float> first(kSpectrumSize, 0.f);
  first[20] = 128.f;
  DelayEstimatorFarendAddSpectrumFloat(p.far, first.data(), kSpectrumSize);
  EXPECT_EQ(p.far->far_spectrum_initialized, 1);
  EXPECT_FLOAT_EQ(p.far->mean_far_spectrum[20].float_, 64.f + (128.f - 64.f) / 64.f);
  EXPECT_EQ(p.far->mean_far_spectrum[21].float_, 0.f);
}

// A binary estimator whose far end holds one pattern at delay 3 only, so
// only that delay's mean moves (and it sits at its target already).
struct ValleyRig {
  BinaryDelayEstimatorFarend* far = BinaryFarendCreate(4);
  BinaryDelayEstimator* est = BinaryEstimatorCreate(far, 0);
  explicit ValleyRig(int32_t others) {
    BinaryFarendInit(far);
    BinaryEstimatorInit(est);
    far->binary_far_history[3] = 0xFF;
    far->far_bit_counts[3] = 8;
    for (int d = 0; d < 3; ++d) est->mean_bit_counts[d] = others;
    est->mean_bit_counts[3] = 8 << 9;
  }
  ~ValleyRig() {
    BinaryEstimatorFree(est);
    BinaryFarendFree(far);
  }
  ValleyRig(const ValleyRig&) = delete;
  ValleyRig& operator=(const ValleyRig&) = delete;
};

TEST(BinaryDelayEstimatorTest, ValleyDepthDecidesAcceptance) {
  const struct {
    int32_t depth;
    int expected;
  } cases[] = {{1024, -2}, {1025, 3}, {0, -2}};
  for (const auto& c : cases) {
    ValleyRig rig((8 << 9) + c.depth);
    EXPECT_EQ(BinaryEstimatorProcess(rig.est, 0u), c.expected) << c.depth;
  }
}

TEST(BinaryDelayEstimatorTest, EqualCostsPickTheSmallestDelay) {
  // Delay 3 of the rig holds the only far-end bits and sits at its target;
  // delays 0 and 2 share the lowest mean.
  ValleyRig rig(10000);
  rig.est->mean_bit_counts[0] = 2000;
  rig.est->mean_bit_counts[2] = 2000;
  EXPECT_EQ(BinaryEstimatorProcess(rig.est, 0u), 0);
  EXPECT_EQ(rig.est->mean_bit_counts[0], 2000);  // no far bits: frozen
}

TEST(BinaryDelayEstimatorTest, LookaheadComparesAnEarlierNearSpectrum) {
  BinaryDelayEstimatorFarend* far = BinaryFarendCreate(4);
  BinaryDelayEstimator* est = BinaryEstimatorCreate(far, 2);
  BinaryFarendInit(far);
  BinaryEstimatorInit(est);
  far->binary_far_history[0] = 0xF;
  far->far_bit_counts[0] = 4;
  const uint32_t near[] = {0x1u, 0x3u, 0x7u, 0xFu};
  const int expected_cost[] = {4, 4, 3, 2};  // zeros for the first two blocks
  for (int t = 0; t < 4; ++t) {
    BinaryEstimatorProcess(est, near[t]);
    EXPECT_EQ(est->bit_counts[0], expected_cost[t]) << t;
  }
  BinaryEstimatorFree(est);
  BinaryFarendFree(far);
}

TEST(BinaryDelayEstimatorTest, HistorySizeChanges) {
  Pair a(100, 0);
  DelayEstimator* b = DelayEstimatorCreate(a.far, 0);
  ASSERT_NE(b, nullptr);
  DelayEstimatorInit(b);
  const auto spectra = RandomSpectra(300, 21);
  // Growing the history through one estimator resizes the shared far end;
  // the other estimator refuses to run on it and keeps its state.
  EXPECT_EQ(BinaryEstimatorAllocateHistory(a.near->binary_handle, 120), 120);
  EXPECT_EQ(a.far->binary_farend->history_size, 120);
  BinaryEstimatorInit(a.near->binary_handle);
  const std::vector<int32_t> means_before = b->binary_handle->mean_bit_counts;
  int delay_a = -2;
  for (int t = 0; t < 300; ++t) {
    ASSERT_EQ(DelayEstimatorFarendAddSpectrumFloat(a.far, spectra[t].data(), kSpectrumSize), 0);
    const auto& near = spectra[t >= 110 ? t - 110 : 0];
    ASSERT_EQ(DelayEstimatorProcessFloat(b, near.data(), kSpectrumSize), -1);
    delay_a = DelayEstimatorProcessFloat(a.near, near.data(), kSpectrumSize);
  }
  EXPECT_EQ(delay_a, 110);  // beyond the old history of 100
  EXPECT_EQ(b->binary_handle->mean_bit_counts, means_before);
  // Sizing the second one alike makes it usable again.
  EXPECT_EQ(BinaryEstimatorAllocateHistory(b->binary_handle, 120), 120);
  BinaryEstimatorInit(b->binary_handle);
  EXPECT_EQ(DelayEstimatorProcessFloat(b, spectra[0].data(), kSpectrumSize), -2);
  DelayEstimatorFree(b);

  // Shrinking below the accepted delay without a reset drops the estimate
  // instead of reading past the new history.
  DelayEstimatorEnableRobustValidation(a.near, 1);
  EXPECT_EQ(BinaryEstimatorAllocateHistory(a.near->binary_handle, 50), 50);
  EXPECT_EQ(DelayEstimatorLastDelayQuality(a.near), 0.f);
  ASSERT_EQ(DelayEstimatorFarendAddSpectrumFloat(a.far, spectra[0].data(), kSpectrumSize), 0);
  EXPECT_EQ(DelayEstimatorProcessFloat(a.near, spectra[0].data(), kSpectrumSize), -2);
}

}  // namespace
}  // namespace webrtc
