// Fixed-point arithmetic, vector routines, correlation, filters and linear
// prediction: the integer edge cases, bit-exact.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {
namespace {

class SplTest : public ::testing::Test {
 protected:
  void SetUp() override { SplInitOnce(); }
};

TEST_F(SplTest, TableHoldsTheGenericRoutinesOnce) {
  const SplFunctionTable& table = SplFunctions();
  EXPECT_EQ(table.SplPeakAbsW16, &SplPeakAbsW16);
  EXPECT_EQ(table.SplCrossCorrelate, &SplCrossCorrelate);
  EXPECT_EQ(table.SplDecimateFir, &SplDecimateFir);
  EXPECT_EQ(table.SplWeightedSumWithRound, &SplWeightedSumWithRound);
  SplInitOnce();
  EXPECT_EQ(&SplFunctions(), &table);
}

TEST_F(SplTest, DivisionsTruncateAndMarkZeroDivisors) {
  EXPECT_EQ(SplDivU32ByU16(100000, 7), 14285u);
  EXPECT_EQ(SplDivU32ByU16(5, 0), 0xFFFFFFFFu);
  struct Case {
    int32_t num;
    int16_t den;
    int32_t quotient;
    int16_t truncated;
  };
  const Case cases[] = {
      {7, 2, 3, 3},
      {-7, 2, -3, -3},  // toward zero
      {7, 0, 0x7FFFFFFF, 0x7FFF},
      {-7, 0, 0x7FFFFFFF, 0x7FFF},
      {100000, 1, 100000, static_cast<int16_t>(100000 - 65536 * 2)},  // 16-bit truncation
      {INT32_MIN, -1, 0x7FFFFFFF, 0},  // the one quotient that does not fit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplDivW32W16(c.num, c.den), c.quotient) << c.num << " / " << c.den;
    EXPECT_EQ(divideWithSaturation(c.num, c.den), c.truncated) << c.num << " / " << c.den;
  }
}

TEST_F(SplTest, DivByHiLowMatchesTheQuotientInQ31) {
  // den = 0.75 in Q31 as hi * 2^16 + low * 2; num from 0.1 to 0.7.
  const int32_t den = static_cast<int32_t>(0.75 * 2147483648.0);
  const int16_t den_hi = static_cast<int16_t>(den >> 16);
  const int16_t den_low = static_cast<int16_t>((den & 0xFFFF) >> 1);
  for (double x = 0.1; x < 0.7; x += 0.1) {
    const int32_t num = static_cast<int32_t>(x * 2147483648.0);
    const double expected = x / 0.75 * 2147483648.0;
    EXPECT_NEAR(SplDivByHiLow(num, den_hi, den_low), expected, 2147483648.0 * 1e-4) << x;
  }
}

TEST_F(SplTest, SquareRoots) {
  EXPECT_EQ(SplSqrt(0), 0);
  EXPECT_EQ(SplSqrt(-4), SplSqrt(4));
  EXPECT_EQ(SplSqrt(INT32_MIN), SplSqrt(0x7FFFFFFF));
  // Within 0.1% (and one unit) of the true root over the whole range.
  for (int32_t v : {1, 2, 4, 15, 16, 1000, 65536, 123456789, 0x40000000, 0x7FFFFFFF}) {
    const double root = std::sqrt(static_cast<double>(v));
    EXPECT_NEAR(SplSqrt(v), root, 1.0 + root * 1e-3) << v;
  }
  struct Case {
    int32_t value;
    int32_t floor_root;
  };
  const Case floors[] = {{0, 0}, {15, 3}, {16, 4}, {17, 4}, {99, 9}, {0x7FFFFFFF, 46340}};
  for (const Case& c : floors) EXPECT_EQ(SplSqrtFloor(c.value), c.floor_root) << c.value;
}

TEST_F(SplTest, ScalingAndEnergy) {
  const int16_t zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(SplScalingForSquares(zeros, 4, 4), 0);
  const int16_t peak[1] = {32767};
  // t = 1 is not above nbits = 1: 1 - 1.
  EXPECT_EQ(SplScalingForSquares(peak, 1, 1), 0);
  const int16_t loud[4] = {32767, -32767, 32767, -32767};
  EXPECT_EQ(SplScalingForSquares(loud, 4, 4), 2);
  int scale = -1;
  EXPECT_EQ(SplEnergyScaled(loud, 4, &scale), 4 * ((32767 * 32767) >> 2));
  EXPECT_EQ(scale, 2);
  const int16_t quiet[3] = {3, -4, 5};
  EXPECT_EQ(SplEnergyScaled(quiet, 3, &scale), 50);
  EXPECT_EQ(scale, 0);
  // -32768 has no 16-bit magnitude: it does not raise the scaling, and the
  // energy wraps in 32 bits as defined.
  const int16_t minimum[2] = {-32768, -32768};
  EXPECT_EQ(SplScalingForSquares(minimum, 2, 2), 0);
  EXPECT_EQ(SplEnergyScaled(minimum, 2, &scale), INT32_MIN);
}

TEST_F(SplTest, PeaksAndIndices) {
  const int16_t w16[] = {3, 7, 7, -32768, 5};
  const int32_t w32[] = {INT32_MIN, 4, 9, 9, -1};
  EXPECT_EQ(SplPeakAbsW16(w16, 5), 32767);  // |-32768| capped
  EXPECT_EQ(SplPeakAbsW32(w32, 5), 0x7FFFFFFF);
  EXPECT_EQ(SplPeakW16(w16, 5), 7);
  EXPECT_EQ(SplPeakW32(w32, 5), 9);
  EXPECT_EQ(SplLowestW16(w16, 5), -32768);
  EXPECT_EQ(SplLowestW32(w32, 5), INT32_MIN);
  EXPECT_EQ(SplPeakIndexW16(w16, 3), 1u);  // a later equal value does not move it
  EXPECT_EQ(SplPeakIndexW32(w32, 5), 2u);
  // Empty vectors.
  EXPECT_EQ(SplPeakAbsW16(w16, 0), 0);
  EXPECT_EQ(SplPeakAbsW32(w32, 0), 0);
  EXPECT_EQ(SplPeakW16(w16, 0), -32768);
  EXPECT_EQ(SplPeakW32(w32, 0), INT32_MIN);
  EXPECT_EQ(SplLowestW16(w16, 0), 32767);
  EXPECT_EQ(SplLowestW32(w32, 0), INT32_MAX);
  EXPECT_EQ(SplPeakIndexW16(w16, 0), 0u);
}

TEST_F(SplTest, ElementWiseOperations) {
  const int16_t in[4] = {1000, -1000, 32767, -32768};
  int16_t out[4];
  SplShiftVectorW16(out, 4, in, 2);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{250, -250, 8191, -8192}));
  SplShiftVectorW16(out, 4, in, -1);  // left, no saturation
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{2000, -2000, -2, 0}));

  const int32_t wide[4] = {100000, -100000, 3, -3};
  shiftW32ToW16(out, 4, wide, 1);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{32767, -32768, 1, -2}));
  shiftW32ToW16(out, 4, wide, -15);  // the 32-bit left shift wraps before saturation
  EXPECT_EQ(std::vector<int16_t>(out, out + 4),
            (std::vector<int16_t>{-32768, 32767, 32767, -32768}));

  SplScaleVectorShifted(in, out, 3, 2, 1);
  EXPECT_EQ(out[0], 1500);
  EXPECT_EQ(out[1], -1500);
  scaleVectorWithRound(out, in, 3, 1, 1, 2);
  EXPECT_EQ(out[0], 1500);
  EXPECT_EQ(out[1], -1500);
  const int16_t b[2] = {2, -3};
  SplMultiplyVectorsShifted(out, in, b, 2, 1);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], 1500);

  int16_t fill16[3];
  SplFillW16(fill16, -5, 3);
  EXPECT_EQ(fill16[2], -5);
  int32_t fill32[3];
  SplFillW32(fill32, 7, 3);
  EXPECT_EQ(fill32[0], 7);
  const int16_t tail_source[5] = {1, 2, 3, 4, 5};
  int16_t tail[2];
  SplCopyTailW16(tail_source, 5, 2, tail);
  EXPECT_EQ(tail[0], 4);
  EXPECT_EQ(tail[1], 5);

  EXPECT_EQ(SplDotProductWithScale(in, in, 4, 0),
            static_cast<int32_t>(INT32_MAX));  // saturated from 64 bits
  EXPECT_EQ(SplDotProductWithScale(in, b, 2, 1), 1000 + 1500);
}

TEST_F(SplTest, WeightedSumRoundsAndRefusesBadArguments) {
  const int16_t a[2] = {100, -100};
  const int16_t b[2] = {10, 11};
  int16_t out[2] = {77, 77};
  EXPECT_EQ(SplWeightedSumWithRound(a, 3, b, 5, 2, out, 2), 0);
  EXPECT_EQ(out[0], (300 + 50 + 2) >> 2);
  EXPECT_EQ(out[1], (-300 + 55 + 2) >> 2);
  out[0] = out[1] = 77;
  EXPECT_EQ(SplWeightedSumWithRound(a, 3, b, 5, -1, out, 2), -1);
  EXPECT_EQ(SplWeightedSumWithRound(a, 3, b, 5, 2, out, 0), -1);
  EXPECT_EQ(SplWeightedSumWithRound(nullptr, 3, b, 5, 2, out, 2), -1);
  EXPECT_EQ(out[0], 77);
  EXPECT_EQ(out[1], 77);
}

TEST_F(SplTest, RandomNumbers) {
  uint32_t seed = 0;
  EXPECT_EQ(SplRandUniform(&seed), 0);
  EXPECT_EQ(seed, 1u);
  EXPECT_EQ(SplRandUniform(&seed), static_cast<int16_t>(69070 >> 16));
  for (int i = 0; i < 1000; ++i) {
    const int16_t value = SplRandUniform(&seed);
    ASSERT_GE(value, 0);
    ASSERT_EQ(seed & 0x80000000u, 0u);
  }
  // The Gaussian table is indexed by the top bits of the 31-bit seed.
  seed = 0;
  EXPECT_EQ(SplRandGaussian(&seed), 9178);  // seed 1 -> entry 0
  seed = 0x7FFFFFFEu;                       // -> 0x7FFFFFFF * ... masked
  const uint32_t next = (seed * 69069u + 1u) & 0x7FFFFFFFu;
  int16_t gaussian = SplRandGaussian(&seed);
  EXPECT_EQ(seed, next);
  EXPECT_GE(gaussian, -22760);
  EXPECT_LE(gaussian, 23319);
  // Over many draws: zero mean and a standard deviation near 0.96 in Q13.
  double sum = 0;
  double squares = 0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    gaussian = SplRandGaussian(&seed);
    sum += gaussian;
    squares += static_cast<double>(gaussian) * gaussian;
  }
  const double mean = sum / kDraws;
  EXPECT_NEAR(mean, 0, 300);
  EXPECT_NEAR(std::sqrt(squares / kDraws - mean * mean), 7880, 300);

  int16_t array[4] = {-1, -1, -1, -1};
  seed = 0;
  EXPECT_EQ(SplRandUniformArray(array, 3, &seed), 3);
  EXPECT_EQ(array[0], 0);
  EXPECT_EQ(array[3], -1);
  EXPECT_EQ(SplRandUniformArray(array, 0, &seed), 0);
}

// The array form draws what one draw at a time gives, from seeds near the
// ends of the 31-bit range too, and leaves the seed where they leave it.
TEST_F(SplTest, GaussianArrayDrawsTheSameSequence) {
  for (uint32_t start : {0u, 1u, 12345u, 0x7FFFFFFEu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    for (size_t length : {0u, 1u, 3u, 4u, 5u, 8u, 159u, 160u, 640u}) {
      SCOPED_TRACE(testing::Message() << "seed " << start << ", length " << length);
      uint32_t one_seed = start;
      std::vector<int16_t> one(length);
      for (int16_t& v : one) v = SplRandGaussian(&one_seed);
      uint32_t array_seed = start;
      std::vector<int16_t> array(length + 1, 77);
      SplRandGaussianArray(array.data(), length, &array_seed);
      EXPECT_EQ(std::vector<int16_t>(array.begin(), array.end() - 1), one);
      EXPECT_EQ(array.back(), 77);
      EXPECT_EQ(array_seed, one_seed);
    }
  }
}

TEST_F(SplTest, HanningWindowRisesToOne) {
  std::vector<int16_t> window(512);
  SplHanningWindow(window.data(), 512);
  // Size 512 starts its index at -0x200000: entries 0, 1, 2 ... 255 twice each.
  EXPECT_EQ(window[0], 1);
  EXPECT_EQ(window[1], 1);
  EXPECT_EQ(window[2], 2);
  EXPECT_EQ(window[4], 6);
  EXPECT_EQ(window[511], 16384);
  for (size_t i = 1; i < window.size(); ++i) ASSERT_GE(window[i], window[i - 1]);
  // Size 513 starts at -0x100000 and so reaches the second entry one
  // sample sooner than a start at -0x200000 would.
  std::vector<int16_t> longer(513);
  SplHanningWindow(longer.data(), 513);
  EXPECT_EQ(longer[1], 1);
  EXPECT_EQ(longer[2], 2);
  // Beyond 1024 samples the first steps hold the first entry.
  std::vector<int16_t> very_long(2048);
  SplHanningWindow(very_long.data(), 2048);
  EXPECT_EQ(very_long[0], 1);
  EXPECT_EQ(very_long[2047], 16384);
}

// ---- Correlation and filters -------------------------------------------------

TEST_F(SplTest, Autocorrelation) {
  const int16_t zeros[8] = {};
  int32_t r[4] = {-1, -1, -1, -1};
  int scale = -1;
  EXPECT_EQ(SplAutocorrelate(zeros, 8, 3, r, &scale), 4u);
  EXPECT_EQ(scale, 0);
  for (int32_t v : r) EXPECT_EQ(v, 0);

  const int16_t small[4] = {1, 2, 3, 4};
  SplAutocorrelate(small, 4, 3, r, &scale);
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(r[0], 30);
  EXPECT_EQ(r[1], 2 + 6 + 12);
  EXPECT_EQ(r[2], 3 + 8);
  EXPECT_EQ(r[3], 4);

  // Full-scale input is scaled so that the sum stays in 31 bits.
  std::vector<int16_t> loud(160, 32767);
  SplAutocorrelate(loud.data(), 160, 1, r, &scale);
  EXPECT_EQ(scale, 7);  // nbits(160) = 8, norm(32767^2) = 1
  EXPECT_EQ(r[0], 160 * ((32767 * 32767) >> 7));
  EXPECT_EQ(r[1], 159 * ((32767 * 32767) >> 7));
}

TEST_F(SplTest, CrossCorrelationStepsBothWays) {
  const int16_t seq1[3] = {1, 2, 3};
  const int16_t seq2[6] = {1, 1, 2, 2, 3, 3};
  int32_t out[3];
  SplCrossCorrelate(out, seq1, seq2, 3, 3, 0, 1);
  EXPECT_EQ(out[0], 1 + 2 + 6);
  EXPECT_EQ(out[1], 1 + 4 + 6);
  EXPECT_EQ(out[2], 2 + 4 + 9);
  SplCrossCorrelate(out, seq1, seq2 + 2, 3, 3, 1, -1);
  EXPECT_EQ(out[0], (2 >> 1) + (4 >> 1) + (9 >> 1));
  EXPECT_EQ(out[1], (1 >> 1) + (4 >> 1) + (6 >> 1));
  EXPECT_EQ(out[2], (1 >> 1) + (2 >> 1) + (6 >> 1));
  SplCrossCorrelate(out, seq1, seq2, 0, 2, 0, 1);
  EXPECT_EQ(out[0], 0);
}

TEST_F(SplTest, DecimateFirReadsHistoryAndRefusesShortInput) {
  // History of 2 samples in front of the input.
  const int16_t buffer[8] = {4096, 8192, 1, 2, 3, 4, 5, 6};
  const int16_t* in = buffer + 2;
  const int16_t coefficients[3] = {4096, 2048, 1024};  // 1, 0.5, 0.25 in Q12
  int16_t out[3] = {9, 9, 9};
  ASSERT_EQ(SplDecimateFir(in, 6, out, 3, coefficients, 3, 2, 0), 0);
  // Output i from in[2i], in[2i - 1] / 2, in[2i - 2] / 4, rounded in Q12.
  EXPECT_EQ(out[0], (2048 + 4096 * 1 + 2048 * 8192 + 1024 * 4096) >> 12);
  EXPECT_EQ(out[1], (2048 + 4096 * 3 + 2048 * 2 + 1024 * 1) >> 12);
  EXPECT_EQ(out[2], (2048 + 4096 * 5 + 2048 * 4 + 1024 * 3) >> 12);

  // endpos = delay + factor * (out_length - 1) + 1 must fit the input.
  int16_t untouched[3] = {9, 9, 9};
  EXPECT_EQ(SplDecimateFir(in, 5, untouched, 3, coefficients, 3, 2, 1), -1);
  EXPECT_EQ(SplDecimateFir(in, 6, untouched, 0, coefficients, 3, 2, 0), -1);
  EXPECT_EQ(SplDecimateFir(in, 6, untouched, 3, coefficients, 0, 2, 0), -1);
  EXPECT_EQ(SplDecimateFir(in, 6, untouched, 3, coefficients, 3, 0, 0), -1);
  EXPECT_EQ(untouched[0], 9);
  EXPECT_EQ(SplFunctions().SplDecimateFir(in, 6, untouched, 3, coefficients, 3, 2, 0), 0);

  // Sums beyond 16 bits saturate.
  const int16_t big[4] = {32767, 32767, 32767, 32767};
  const int16_t gain[2] = {32767, 32767};
  int16_t saturated[1];
  ASSERT_EQ(SplDecimateFir(big + 1, 3, saturated, 1, gain, 2, 1, 0), 0);
  EXPECT_EQ(saturated[0], 32767);
}

TEST_F(SplTest, MovingAverageAndAllPoleFiltersSaturate) {
  // One sample of history in front of the input.
  const int16_t buffer[4] = {4096, 4096, -4096, 100};
  const int16_t taps[2] = {4096, 4096};
  int16_t out[3];
  SplFilterMaQ12(buffer + 1, out, taps, 2, 3);
  EXPECT_EQ(out[0], 8192);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], (-4096 * 4096 + 100 * 4096 + 2048) >> 12);
  SplFilterMaQ12(buffer + 1, out, taps, 0, 3);
  EXPECT_EQ(out[0], 0);

  const int16_t full[3] = {32767, 32767, 32767};
  const int16_t wide[3] = {32767, 32767, 32767};
  SplFilterMaQ12(full + 2, out, wide, 3, 1);
  EXPECT_EQ(out[0], 32767);  // above 134215679
  const int16_t negative_full[3] = {-32768, -32768, -32768};
  SplFilterMaQ12(negative_full + 2, out, wide, 3, 1);
  EXPECT_EQ(out[0], -32768);  // below -134217728

  // y[n] = x[n] + 0.5 y[n - 1] with one output of history.
  int16_t ar[4] = {1000, 0, 0, 0};
  const int16_t x[3] = {4096, 0, 0};
  const int16_t pole[2] = {4096, -2048};
  SplFilterArQ12(x, ar + 1, pole, 2, 3);
  EXPECT_EQ(ar[1], 4096 + 500);
  EXPECT_EQ(ar[2], (4096 + 500) / 2);
  EXPECT_EQ(ar[3], (4096 + 500) / 4);
}

TEST_F(SplTest, AllPoleHiLowKeepsItsStates) {
  // y[n] = x[n] + 0.5 y[n - 1]: a = {4096, -2048}, state of one output.
  const int16_t a[2] = {4096, -2048};
  int16_t state[1] = {100};
  int16_t state_low[1] = {0};
  const int16_t x[3] = {10, 0, 0};
  int16_t filtered[3];
  int16_t filtered_low[3];
  EXPECT_EQ(SplFilterArHiLow(a, 2, x, 3, state, 1, state_low, 1, filtered, filtered_low, 3), 3u);
  EXPECT_EQ(filtered[0], 60);
  EXPECT_EQ(filtered[1], 30);
  EXPECT_EQ(filtered[2], 15);
  EXPECT_EQ(state[0], 15);
  EXPECT_EQ(state_low[0], filtered_low[2]);

  // Fewer inputs than state entries: older entries move forward.
  int16_t long_state[4] = {1, 2, 3, 40};
  int16_t long_state_low[4] = {5, 6, 7, 0};
  const int16_t one[1] = {0};
  SplFilterArHiLow(a, 2, one, 1, long_state, 4, long_state_low, 4, filtered, filtered_low, 1);
  EXPECT_EQ(filtered[0], 20);
  EXPECT_EQ(std::vector<int16_t>(long_state, long_state + 4), (std::vector<int16_t>{2, 3, 40, 20}));
  EXPECT_EQ(long_state_low[0], 6);
  EXPECT_EQ(long_state_low[3], filtered_low[0]);
}

// The all-pole filter written out tap by tap from its definition, in wrapping
// 32-bit arithmetic; returns the outputs and moves the states on.
void ReferenceHiLow(const std::vector<int16_t>& a, const std::vector<int16_t>& x,
                    std::vector<int16_t>* state, std::vector<int16_t>* state_low,
                    std::vector<int16_t>* filtered, std::vector<int16_t>* filtered_low) {
  std::vector<int16_t> hi = *state;
  std::vector<int16_t> lo = *state_low;
  filtered->clear();
  filtered_low->clear();
  for (int16_t input : x) {
    uint32_t o = static_cast<uint32_t>(input) << 12;
    uint32_t o_low = 0;
    for (size_t j = 1; j < a.size(); ++j) {
      o -= static_cast<uint32_t>(a[j] * hi[hi.size() - j]);
      o_low -= static_cast<uint32_t>(a[j] * lo[lo.size() - j]);
    }
    const uint32_t sum = o + static_cast<uint32_t>(static_cast<int32_t>(o_low) >> 12);
    const auto out = static_cast<int16_t>(static_cast<int32_t>(sum + 2048) >> 12);
    const auto out_low = static_cast<int16_t>(sum - (static_cast<uint32_t>(out) << 12));
    hi.push_back(out);
    lo.push_back(out_low);
    filtered->push_back(out);
    filtered_low->push_back(out_low);
  }
  std::copy(hi.end() - state->size(), hi.end(), state->begin());
  std::copy(lo.end() - state_low->size(), lo.end(), state_low->begin());
}

// Blocks of random input through random filters of several orders (12 is
// comfort noise's), outputs and states carried over, against the reference;
// large inputs make the sums wrap.
TEST_F(SplTest, AllPoleHiLowMatchesItsDefinition) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (size_t order : {1u, 5u, 12u}) {
    for (size_t block : {1u, 7u, 160u, 640u}) {
      SCOPED_TRACE(testing::Message() << "order " << order << " block " << block);
      std::vector<int16_t> a(order + 1);
      for (int16_t& tap : a) tap = static_cast<int16_t>(sample(random) / 4);
      // States of the filter's order, as comfort noise keeps them.
      std::vector<int16_t> state(order);
      std::vector<int16_t> state_low(order);
      for (int16_t& v : state) v = static_cast<int16_t>(sample(random));
      for (int16_t& v : state_low) v = static_cast<int16_t>(sample(random) / 8);
      std::vector<int16_t> expected_state = state;
      std::vector<int16_t> expected_state_low = state_low;
      for (int round = 0; round < 4; ++round) {
        std::vector<int16_t> x(block);
        for (int16_t& v : x) v = static_cast<int16_t>(sample(random) >> (round * 4));
        std::vector<int16_t> expected;
        std::vector<int16_t> expected_low;
        ReferenceHiLow(a, x, &expected_state, &expected_state_low, &expected, &expected_low);
        std::vector<int16_t> filtered(block);
        std::vector<int16_t> filtered_low(block);
        SplFilterArHiLow(a.data(), a.size(), x.data(), x.size(), state.data(), state.size(),
                         state_low.data(), state_low.size(), filtered.data(), filtered_low.data(),
                         block);
        ASSERT_EQ(filtered, expected);
        ASSERT_EQ(filtered_low, expected_low);
        ASSERT_EQ(state, expected_state);
        ASSERT_EQ(state_low, expected_state_low);
      }
    }
  }
}

// The comfort-noise order with the low states the filter itself leaves
// ([-2048, 2047]), which take the four-at-a-time path: block lengths around
// multiples of four, and taps from gentle to extreme (the extremes make the
// 16-bit outputs wrap and the sums overflow), against the reference.
TEST_F(SplTest, AllPoleHiLowOrderTwelveMatchesItsDefinition) {
  struct Case {
    const char* name;
    int tap_min;
    int tap_max;
    int input_shift;
  };
  const Case cases[] = {
      {"gentle taps, loud input", -3000, 3000, 0},
      {"full taps, loud input", -32768, 32767, 0},
      {"full taps, quiet input", -32768, 32767, 12},
      {"negative taps", -32768, -20000, 4},
  };
  std::mt19937 random(23);
  for (const Case& c : cases) {
    std::uniform_int_distribution<int> tap(c.tap_min, c.tap_max);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::uniform_int_distribution<int> low(-2048, 2047);
    for (size_t block : {1u, 3u, 4u, 5u, 8u, 11u, 160u, 161u, 639u, 640u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", block " << block);
      std::vector<int16_t> a(13);
      for (int16_t& v : a) v = static_cast<int16_t>(tap(random));
      std::vector<int16_t> state(12);
      std::vector<int16_t> state_low(12);
      for (int16_t& v : state) v = static_cast<int16_t>(sample(random));
      for (int16_t& v : state_low) v = static_cast<int16_t>(low(random));
      if (block == 5)
        state_low = {-2048, 2047, -2048, 2047, -2048, 2047, -2048, 2047, -2048, 2047, -2048, 2047};
      std::vector<int16_t> expected_state = state;
      std::vector<int16_t> expected_state_low = state_low;
      for (int round = 0; round < 3; ++round) {
        std::vector<int16_t> x(block);
        for (int16_t& v : x) v = static_cast<int16_t>(sample(random) >> c.input_shift);
        std::vector<int16_t> expected;
        std::vector<int16_t> expected_low;
        ReferenceHiLow(a, x, &expected_state, &expected_state_low, &expected, &expected_low);
        std::vector<int16_t> filtered(block);
        std::vector<int16_t> filtered_low(block);
        SplFilterArHiLow(a.data(), a.size(), x.data(), x.size(), state.data(), state.size(),
                         state_low.data(), state_low.size(), filtered.data(), filtered_low.data(),
                         block);
        ASSERT_EQ(filtered, expected) << "round " << round;
        ASSERT_EQ(filtered_low, expected_low) << "round " << round;
        ASSERT_EQ(state, expected_state);
        ASSERT_EQ(state_low, expected_state_low);
      }
    }
  }
}

// Levinson-Durbin in double precision, for comparison.
std::vector<double> ReferenceLpc(const std::vector<double>& r, size_t order) {
  std::vector<double> a(order + 1, 0.0);
  a[0] = 1.0;
  double error = r[0];
  for (size_t i = 1; i <= order; ++i) {
    double acc = r[i];
    for (size_t j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / error;
    std::vector<double> next = a;
    for (size_t j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
    next[i] = k;
    a = next;
    error *= 1 - k * k;
  }
  return a;
}

TEST_F(SplTest, LevinsonDurbinSolvesThePredictor) {
  // R1 = 0: nothing to predict.
  {
    const int32_t r[2] = {1 << 20, 0};
    int16_t a[2] = {-1, -1};
    int16_t k[1] = {-1};
    EXPECT_EQ(levinsonDurbin(r, a, k, 1), 1);
    EXPECT_EQ(a[0], 4096);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(k[0], 0);
  }
  // An AR(2) autocorrelation: the Q12 coefficients match double precision.
  {
    std::vector<double> r_double = {1.0, 0.8, 0.5, 0.2, 0.0};
    int32_t r[5];
    for (int i = 0; i < 5; ++i) r[i] = static_cast<int32_t>(r_double[i] * (1 << 24));
    int16_t a[5];
    int16_t k[4];
    ASSERT_EQ(levinsonDurbin(r, a, k, 4), 1);
    const std::vector<double> reference = ReferenceLpc(r_double, 4);
    EXPECT_EQ(a[0], 4096);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(a[i], reference[i] * 4096, 2.0) << i;
    EXPECT_NEAR(k[0], -0.8 * 32768, 2.0);
  }
  // A second reflection coefficient at the edge of stability: refused.
  {
    // R = {1, 0, -1 + tiny}: k1 = 0, k2 = 1 - tiny.
    const int32_t r[3] = {1 << 24, 0, -(1 << 24) + 100};
    int16_t a[3];
    int16_t k[2];
    EXPECT_EQ(levinsonDurbin(r, a, k, 2), 0);
    EXPECT_GT(k[1], 32750);
  }
  // An order outside 1..20 writes nothing.
  {
    int32_t r[22] = {1 << 20};
    int16_t a[22] = {7};
    int16_t k[21] = {7};
    EXPECT_EQ(levinsonDurbin(r, a, k, 21), 0);
    EXPECT_EQ(levinsonDurbin(r, a, k, 0), 0);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(k[0], 7);
  }
}

}  // namespace
}  // namespace webrtc
