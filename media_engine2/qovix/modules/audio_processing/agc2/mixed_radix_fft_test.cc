#include "media_engine2/qovix/modules/audio_processing/agc2/mixed_radix_fft.h"

#include <cmath>
#include <complex>
#include <vector>

#include "gtest/gtest.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace webrtc {
namespace {

using Complex = std::complex<float>;

std::vector<std::complex<double>> naiveDft(const std::vector<Complex>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (size_t j = 0; j < n; ++j) {
      const double phase = -2.0 * M_PI * static_cast<double>((k * j) % n) / static_cast<double>(n);
      sum += std::complex<double>(x[j]) * std::polar(1.0, phase);
    }
    out[k] = sum / static_cast<double>(n);
  }
  return out;
}

std::vector<Complex> testSignal(size_t n) {
  std::vector<Complex> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] =
        Complex(std::sin(0.37f * i) + 0.25f * std::cos(1.9f * i), 0.5f * std::sin(0.11f * i * i));
  }
  return x;
}

TEST(MixedRadixFft, StagesOf480) {
  MixedRadixFft fft;
  ASSERT_TRUE(fft.initialise(480));
  const int kRadix[] = {5, 3, 4, 2, 4};
  const int kRemaining[] = {96, 32, 8, 4, 1};
  ASSERT_EQ(fft.stageCount(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fft.radix(i), kRadix[i]) << i;
    EXPECT_EQ(fft.remaining(i), kRemaining[i]) << i;
  }
  for (int unsupported : {0, -4, 7, 14, 480 * 7, 121}) EXPECT_FALSE(fft.initialise(unsupported));
}

TEST(MixedRadixFft, MatchesTheDefinitionOnEverySupportedShape) {
  for (int n :
       {1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 15, 16, 20, 25, 30, 32, 45, 60, 64, 96, 120, 240, 480}) {
    MixedRadixFft fft;
    ASSERT_TRUE(fft.initialise(n)) << n;
    const std::vector<Complex> x = testSignal(static_cast<size_t>(n));
    std::vector<Complex> out(static_cast<size_t>(n));
    fft.forward(x.data(), out.data());
    const std::vector<std::complex<double>> expected = naiveDft(x);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(out[k].real(), expected[k].real(), 2e-6) << n << " bin " << k;
      EXPECT_NEAR(out[k].imag(), expected[k].imag(), 2e-6) << n << " bin " << k;
    }
  }
}

// Every size the transform takes (1 and the products of 2, 3 and 5 up to
// 32767 that need at most kMaxStages stages): all bins against the
// definition up to 1024 points, above that 12 bins spread over the spectrum,
// and the whole spectrum's energy (Parseval).
// Catches a wrong twiddle or row in any stage order the factorisation
// produces, which the shapes above may not reach.
TEST(MixedRadixFft, MatchesTheDefinitionAtEverySupportedSize) {
  int sizes = 0;
  for (int n = 1; n <= 32767; ++n) {
    int rest = n;
    for (int p : {2, 3, 5}) {
      while (rest % p == 0) rest /= p;
    }
    MixedRadixFft fft;
    const bool taken = fft.initialise(n);
    if (!taken) continue;
    ASSERT_EQ(rest, 1) << n;
    ASSERT_LE(fft.stageCount(), MixedRadixFft::kMaxStages);
    ++sizes;
    const std::vector<Complex> x = testSignal(static_cast<size_t>(n));
    std::vector<Complex> out(static_cast<size_t>(n));
    fft.forward(x.data(), out.data());
    std::vector<std::complex<double>> roots(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) roots[t] = std::polar(1.0, -2.0 * M_PI * t / n);
    const int step = n <= 1024 ? 1 : n / 12;
    for (int k = 0; k < n; k += step) {
      double re = 0.0;
      double im = 0.0;
      int t = 0;  // k * j mod n
      for (int j = 0; j < n; ++j) {
        re += x[j].real() * roots[t].real() - x[j].imag() * roots[t].imag();
        im += x[j].real() * roots[t].imag() + x[j].imag() * roots[t].real();
        t += k;
        if (t >= n) t -= n;
      }
      const std::complex<double> sum(re / n, im / n);
      ASSERT_NEAR(out[k].real(), sum.real(), 2e-6) << n << " bin " << k;
      ASSERT_NEAR(out[k].imag(), sum.imag(), 2e-6) << n << " bin " << k;
    }
    double in_energy = 0.0;
    double out_energy = 0.0;
    for (int j = 0; j < n; ++j) {
      in_energy += std::norm(std::complex<double>(x[j]));
      out_energy += std::norm(std::complex<double>(out[j]));
    }
    ASSERT_NEAR(out_energy * n, in_energy, 1e-5 * in_energy) << n;
  }
  EXPECT_EQ(sizes, 231);
}

TEST(MixedRadixFft, ImpulseConstantAndExponential) {
  constexpr int kN = 480;
  MixedRadixFft fft;
  ASSERT_TRUE(fft.initialise(kN));
  std::vector<Complex> in(kN), out(kN);
  in[0] = 1.0f;
  fft.forward(in.data(), out.data());
  for (const Complex& v : out) {
    EXPECT_NEAR(v.real(), 1.0f / kN, 1e-8f);
    EXPECT_NEAR(v.imag(), 0.0f, 1e-8f);
  }
  std::fill(in.begin(), in.end(), Complex(2.5f, -1.0f));
  fft.forward(in.data(), out.data());
  EXPECT_NEAR(std::abs(out[0] - Complex(2.5f, -1.0f)), 0.0f, 1e-6f);
  for (int k = 1; k < kN; ++k) EXPECT_NEAR(std::abs(out[k]), 0.0f, 1e-6f) << k;
  for (int j = 0; j < kN; ++j)
    in[j] = std::polar(1.0f, static_cast<float>(2.0 * M_PI * 5 * j / kN));
  fft.forward(in.data(), out.data());
  for (int k = 0; k < kN; ++k) EXPECT_NEAR(std::abs(out[k]), k == 5 ? 1.0f : 0.0f, 1e-6f) << k;
}

TEST(MixedRadixFft, AgreesWithLibavutil) {
  constexpr int kN = 480;
  AVTXContext* context = nullptr;
  av_tx_fn transform = nullptr;
  // The library's complex FFT leaves the 1/N to the caller.
  const float scale = 1.0f;
  ASSERT_EQ(av_tx_init(&context, &transform, AV_TX_FLOAT_FFT, 0, kN, &scale, 0), 0);
  std::vector<AVComplexFloat> in(kN), reference(kN);
  const std::vector<Complex> x = testSignal(kN);
  for (int i = 0; i < kN; ++i) in[i] = AVComplexFloat{x[i].real(), x[i].imag()};
  transform(context, reference.data(), in.data(), sizeof(AVComplexFloat));
  av_tx_uninit(&context);

  MixedRadixFft fft;
  ASSERT_TRUE(fft.initialise(kN));
  std::vector<Complex> out(kN);
  fft.forward(x.data(), out.data());
  for (int k = 0; k < kN; ++k) {
    EXPECT_NEAR(out[k].real(), reference[k].re / kN, 1e-5f) << k;
    EXPECT_NEAR(out[k].imag(), reference[k].im / kN, 1e-5f) << k;
  }
}

}  // namespace
}  // namespace webrtc
