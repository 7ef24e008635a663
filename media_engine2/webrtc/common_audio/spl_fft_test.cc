// Fixed-point complex and real FFT, and the two-band QMF filter bank.
#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

class SplFftTest : public ::testing::Test {
 protected:
  void SetUp() override { SplInitOnce(); }
};

int Reverse(int index, int bits) {
  int reversed = 0;
  for (int b = 0; b < bits; ++b) reversed = (reversed << 1) | ((index >> b) & 1);
  return reversed;
}

TEST_F(SplFftTest, SineTable) {
  EXPECT_EQ(SplSinTable[0], 0);
  EXPECT_EQ(SplSinTable[1], 201);
  EXPECT_EQ(SplSinTable[7], 1406);
  EXPECT_EQ(SplSinTable[256], 32767);
  EXPECT_EQ(SplSinTable[1023], -201);
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(SplSinTable[i],
              static_cast<int16_t>(std::trunc(32767 * std::sin(2 * kPi * i / 1024))))
        << i;
  }
}

TEST_F(SplFftTest, BitReversePermuteGivesTheStandardOrder) {
  for (int stages : {0, 1, 6, 7, 8, 10}) {
    const int n = 1 << stages;
    std::vector<int16_t> data(2 * n);
    for (int i = 0; i < n; ++i) {
      data[2 * i] = static_cast<int16_t>(i);
      data[2 * i + 1] = static_cast<int16_t>(-i);
    }
    SplBitReversePermute(data.data(), stages);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(data[2 * i], Reverse(i, stages)) << stages << " stages, index " << i;
      ASSERT_EQ(data[2 * i + 1], -Reverse(i, stages));
    }
  }
}

// The DFT (exponent sign -1 forward) of interleaved 16-bit data.
std::vector<std::complex<double>> Dft(const std::vector<int16_t>& data, double sign) {
  const size_t n = data.size() / 2;
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    for (size_t j = 0; j < n; ++j) {
      const std::complex<double> x(data[2 * j], data[2 * j + 1]);
      out[k] += x * std::polar(1.0, sign * 2 * kPi * static_cast<double>(j * k) / n);
    }
  }
  return out;
}

TEST_F(SplFftTest, ComplexForwardIsTheDftOverN) {
  constexpr int kStages = 7;
  constexpr int kN = 1 << kStages;
  std::vector<int16_t> data(2 * kN);
  for (int i = 0; i < kN; ++i) {
    data[2 * i] = static_cast<int16_t>(12000 * std::cos(2 * kPi * 5 * i / kN) + 3000);
    data[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * kPi * 17 * i / kN));
  }
  const std::vector<std::complex<double>> expected = Dft(data, -1);
  for (int mode : {0, 1}) {
    std::vector<int16_t> work = data;
    SplBitReversePermute(work.data(), kStages);
    ASSERT_EQ(SplComplexFftForward(work.data(), kStages, mode), 0);
    // Mode 1 rounds every stage; mode 0 truncates, a few units off.
    const double tolerance = mode == 1 ? 2.0 : 8.0;
    for (int k = 0; k < kN; ++k) {
      EXPECT_NEAR(work[2 * k], expected[k].real() / kN, tolerance)
          << "mode " << mode << " bin " << k;
      EXPECT_NEAR(work[2 * k + 1], expected[k].imag() / kN, tolerance)
          << "mode " << mode << " bin " << k;
    }
  }
  EXPECT_EQ(SplComplexFftForward(data.data(), 11, 1), -1);
}

TEST_F(SplFftTest, ComplexInverseScalesByThePeak) {
  constexpr int kStages = 6;
  constexpr int kN = 1 << kStages;
  std::vector<int16_t> zeros(2 * kN, 0);
  EXPECT_EQ(SplComplexFftInverse(zeros.data(), kStages, 1), 0);
  EXPECT_EQ(SplComplexFftInverse(zeros.data(), 11, 1), -1);

  // A single impulse of height h at bin 0: every stage copies it into twice
  // as many places, each stage shifting by what h needs at that point.
  struct Case {
    int16_t height;
    int first_stage_shift;
  };
  for (const Case& c : {Case{13573, 0}, Case{13574, 1}, Case{27146, 1}, Case{27147, 2}}) {
    std::vector<int16_t> data(2 * kN, 0);
    data[0] = c.height;
    std::vector<int16_t> one_stage(4, 0);
    one_stage[0] = c.height;
    EXPECT_EQ(SplComplexFftInverse(one_stage.data(), 1, 1), c.first_stage_shift) << c.height;
    const int shift = SplComplexFftInverse(data.data(), kStages, 1);
    // The output is flat: the inverse DFT of an impulse, times 2^-shift.
    for (int i = 0; i < kN; ++i) {
      ASSERT_NEAR(data[2 * i], std::ldexp(c.height, -shift), 1.0) << c.height;
      ASSERT_EQ(data[2 * i + 1], 0);
    }
  }

  // A round trip: the forward transform scales by 1/n and the unnormalised
  // inverse gives the input back times 2^-shift.
  std::vector<int16_t> data(2 * kN);
  for (int i = 0; i < kN; ++i) {
    data[2 * i] = static_cast<int16_t>(20000 * std::sin(2 * kPi * 3 * i / kN));
    data[2 * i + 1] = static_cast<int16_t>(10000 * std::cos(2 * kPi * 9 * i / kN));
  }
  std::vector<int16_t> spectrum = data;
  SplBitReversePermute(spectrum.data(), kStages);
  SplComplexFftForward(spectrum.data(), kStages, 1);
  for (int mode : {0, 1}) {
    std::vector<int16_t> back = spectrum;
    SplBitReversePermute(back.data(), kStages);
    const int shift = SplComplexFftInverse(back.data(), kStages, mode);
    ASSERT_GE(shift, 0);
    const double gain = std::ldexp(1.0, shift);
    double worst = 0;
    for (int i = 0; i < 2 * kN; ++i) worst = std::max(worst, std::fabs(back[i] * gain - data[i]));
    // Rounding in 2 x 6 stages on a 20000 peak: within 0.1% of full scale.
    EXPECT_LT(worst, 24.0) << "mode " << mode << " shift " << shift;
  }
}

TEST_F(SplFftTest, RealFftRoundTripAndConstantInput) {
  EXPECT_EQ(SplRealFftCreate(11), nullptr);
  EXPECT_EQ(SplRealFftCreate(0), nullptr);
  SplRealFftFree(nullptr);
  for (int order : {6, 7, 10}) {
    std::unique_ptr<SplRealFft, void (*)(SplRealFft*)> fft(SplRealFftCreate(order),
                                                           &SplRealFftFree);
    ASSERT_NE(fft, nullptr);
    const int n = 1 << order;
    // A constant c: bin 0 holds c (the 1/n scaling), the others nothing.
    std::vector<int16_t> constant(n, 1000);
    std::vector<int16_t> spectrum(n + 2);
    ASSERT_EQ(SplRealFftForward(fft.get(), constant.data(), spectrum.data()), 0);
    EXPECT_NEAR(spectrum[0], 1000, 2);
    EXPECT_NEAR(spectrum[1], 0, 2);
    for (int i = 2; i < n + 2; ++i) EXPECT_NEAR(spectrum[i], 0, 2) << order << " " << i;

    std::vector<int16_t> signal(n);
    const int cosine_bin = n / 8;
    for (int i = 0; i < n; ++i) {
      signal[i] = static_cast<int16_t>(15000 * std::sin(2 * kPi * 3 * i / n) +
                                       5000 * std::cos(2 * kPi * cosine_bin * i / n));
    }
    ASSERT_EQ(SplRealFftForward(fft.get(), signal.data(), spectrum.data()), 0);
    // The sine's bin: -i * 15000 / 2 (the DFT over n).
    EXPECT_NEAR(spectrum[2 * 3], 0, 3);
    EXPECT_NEAR(spectrum[2 * 3 + 1], -7500, 3);
    std::vector<int16_t> back(n);
    const int shift = SplRealFftInverse(fft.get(), spectrum.data(), back.data());
    ASSERT_GE(shift, 0);
    const double gain = std::ldexp(1.0, shift);
    double signal_energy = 0;
    double error_energy = 0;
    for (int i = 0; i < n; ++i) {
      const double error = back[i] * gain - signal[i];
      signal_energy += static_cast<double>(signal[i]) * signal[i];
      error_energy += error * error;
    }
    // The two transforms round every stage: still 55 dB above their noise.
    EXPECT_GT(10 * std::log10(signal_energy / error_energy), 55.0) << "order " << order;
  }
}

// ---- Two-band QMF ----------------------------------------------------------------

TEST(SplQmfTest, ZeroFrameStaysZero) {
  int32_t a1[6] = {}, a2[6] = {}, s1[6] = {}, s2[6] = {};
  std::vector<int16_t> frame(320, 0);
  std::vector<int16_t> low(160, 7), high(160, 7), out(320, 7);
  ASSERT_EQ(SplQmfAnalysis(frame.data(), 320, low.data(), high.data(), a1, a2), 0);
  ASSERT_EQ(SplQmfSynthesis(low.data(), high.data(), 160, out.data(), s1, s2), 0);
  for (int16_t v : low) ASSERT_EQ(v, 0);
  for (int16_t v : high) ASSERT_EQ(v, 0);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a1[i], 0);
    EXPECT_EQ(a2[i], 0);
    EXPECT_EQ(s1[i], 0);
    EXPECT_EQ(s2[i], 0);
  }
}

TEST(SplQmfTest, FullScaleSquareWaveSaturatesWithoutWrapping) {
  int32_t a1[6] = {}, a2[6] = {}, s1[6] = {}, s2[6] = {};
  std::vector<int16_t> frame(640);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = (i / 4) % 2 ? -32768 : 32767;
  std::vector<int16_t> low(320), high(320), out(640);
  for (int block = 0; block < 3; ++block) {
    ASSERT_EQ(SplQmfAnalysis(frame.data(), 640, low.data(), high.data(), a1, a2), 0);
    ASSERT_EQ(SplQmfSynthesis(low.data(), high.data(), 320, out.data(), s1, s2), 0);
  }
  // Overshoot is clipped at the rails instead of flipping sign: the merged
  // signal keeps the square wave's sign pattern (after the filter delay).
  int extremes = 0;
  for (int16_t v : low) extremes += v == 32767 || v == -32768;
  EXPECT_GT(extremes, 0);
  int sign_flips = 0;
  for (size_t i = 1; i < out.size(); ++i) sign_flips += (out[i] >= 0) != (out[i - 1] >= 0);
  // A square wave of period 8 changes sign 160 times in 640 samples.
  EXPECT_NEAR(sign_flips, 160, 4);
}

TEST(SplQmfTest, OddLengthsAndOversizedFrames) {
  int32_t a1[6] = {}, a2[6] = {}, b1[6] = {}, b2[6] = {};
  std::vector<int16_t> frame(641);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int16_t>(i * 37);
  std::vector<int16_t> low(321, 5), high(321, 5), low_even(320), high_even(320);
  // 641 samples: only the first 640 are used.
  ASSERT_EQ(SplQmfAnalysis(frame.data(), 641, low.data(), high.data(), a1, a2), 0);
  ASSERT_EQ(SplQmfAnalysis(frame.data(), 640, low_even.data(), high_even.data(), b1, b2), 0);
  EXPECT_EQ(std::vector<int16_t>(low.begin(), low.begin() + 320), low_even);
  EXPECT_EQ(low[320], 5);
  // Bands longer than 320 samples are refused and write nothing.
  std::vector<int16_t> big(642, 1000), out(642, 5);
  std::fill(low.begin(), low.end(), 5);
  EXPECT_EQ(SplQmfAnalysis(big.data(), 642, low.data(), high.data(), a1, a2), -1);
  EXPECT_EQ(low[0], 5);
  EXPECT_EQ(SplQmfSynthesis(low.data(), high.data(), 321, out.data(), a1, a2), -1);
  EXPECT_EQ(out[0], 5);
}

}  // namespace
}  // namespace webrtc
