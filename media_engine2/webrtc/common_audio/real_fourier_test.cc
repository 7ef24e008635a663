// Ooura real DFT and RealFourier.
#include <cmath>
#include <complex>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/ooura_rdft.h"
#include "media_engine2/webrtc/common_audio/real_fourier.h"

namespace webrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Work areas sized as oouraRdft expects, zeroed.
struct OouraTables {
  explicit OouraTables(int n)
      : ip(2 + static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(n))))), w(n / 2) {}
  std::vector<int> ip;
  std::vector<float> w;
};

TEST(OouraRdftTest, ForwardLayoutMatchesTheDefinition) {
  for (int n : {2, 4, 8, 16, 64, 256, 512}) {
    std::vector<float> x(n);
    for (int j = 0; j < n; ++j) {
      x[j] = static_cast<float>(std::sin(0.3 * j) + 0.25 * std::cos(1.7 * j * j) + 0.1);
    }
    std::vector<float> a = x;
    OouraTables tables(n);
    oouraRdft(n, 1, a.data(), tables.ip.data(), tables.w.data());
    for (int k = 0; k <= n / 2; ++k) {
      double re = 0;
      double im = 0;
      for (int j = 0; j < n; ++j) {
        re += x[j] * std::cos(2 * kPi * j * k / n);
        im += x[j] * std::sin(2 * kPi * j * k / n);
      }
      const double tolerance = 1e-5 * n;
      if (k == 0) {
        EXPECT_NEAR(a[0], re, tolerance) << n;
      } else if (k == n / 2) {
        EXPECT_NEAR(a[1], re, tolerance) << n;
      } else {
        EXPECT_NEAR(a[2 * k], re, tolerance) << n << " bin " << k;
        EXPECT_NEAR(a[2 * k + 1], im, tolerance) << n << " bin " << k;
      }
    }
    // The inverse of the forward layout gives the input times n/2.
    oouraRdft(n, -1, a.data(), tables.ip.data(), tables.w.data());
    for (int j = 0; j < n; ++j) EXPECT_NEAR(a[j] * 2 / n, x[j], 1e-5) << n << " sample " << j;
  }
}

TEST(OouraRdftTest, TablesAreBuiltOnceAndServeSmallerSizes) {
  OouraTables tables(256);
  std::vector<float> a(256, 0.f);
  oouraRdft(256, 1, a.data(), tables.ip.data(), tables.w.data());
  EXPECT_EQ(tables.ip[0], 64);  // twiddle count n/4
  EXPECT_EQ(tables.ip[1], 64);  // cosine count n/4
  EXPECT_FLOAT_EQ(tables.w[0], 1.f);
  // A second call of the same size finds the tables built.
  const std::vector<float> built = tables.w;
  tables.w[2] = 12345.f;  // would be rewritten by a rebuild
  oouraRdft(256, 1, a.data(), tables.ip.data(), tables.w.data());
  EXPECT_EQ(tables.w[2], 12345.f);
  tables.w = built;
  // A smaller transform reuses the larger tables.
  std::vector<float> small(32);
  for (int j = 0; j < 32; ++j) small[j] = static_cast<float>(j % 5);
  std::vector<float> expected = small;
  OouraTables own(32);
  oouraRdft(32, 1, expected.data(), own.ip.data(), own.w.data());
  oouraRdft(32, 1, small.data(), tables.ip.data(), tables.w.data());
  EXPECT_EQ(tables.ip[0], 64);
  for (int j = 0; j < 32; ++j) EXPECT_NEAR(small[j], expected[j], 1e-4) << j;
}

TEST(RealFourierTest, Lengths) {
  EXPECT_EQ(RealFourier::FftLength(0), 1u);
  EXPECT_EQ(RealFourier::FftLength(8), 256u);
  EXPECT_EQ(RealFourier::ComplexLength(0), 1u);
  EXPECT_EQ(RealFourier::ComplexLength(8), 129u);
  EXPECT_DEATH(RealFourier::FftLength(-1), "order >= 0");
  EXPECT_DEATH(RealFourier::Create(0), "fft_order >= 1");
  EXPECT_EQ(RealFourier::Create(5)->order(), 5);
}

TEST(RealFourierTest, ImpulseGivesAFlatSpectrumAndBack) {
  constexpr int kOrder = 4;
  std::unique_ptr<RealFourier> fft = RealFourier::Create(kOrder);
  const size_t n = RealFourier::FftLength(kOrder);
  std::vector<float> impulse(n, 0.f);
  impulse[0] = 1.f;
  std::vector<std::complex<float>> spectrum(RealFourier::ComplexLength(kOrder));
  fft->Forward(impulse.data(), spectrum.data());
  for (const std::complex<float>& bin : spectrum) {
    EXPECT_FLOAT_EQ(bin.real(), 1.f);
    EXPECT_EQ(bin.imag(), 0.f);
  }
  // Bins 0 and n/2 carry a negative zero from the conjugation.
  EXPECT_TRUE(std::signbit(spectrum[0].imag()));
  EXPECT_TRUE(std::signbit(spectrum.back().imag()));
  std::vector<float> back(n);
  fft->Inverse(spectrum.data(), back.data());
  for (size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], impulse[i], 1e-6) << i;
}

TEST(RealFourierTest, UsualSignConventionAndRoundTrip) {
  constexpr int kOrder = 8;
  std::unique_ptr<RealFourier> fft = RealFourier::Create(kOrder);
  const size_t n = RealFourier::FftLength(kOrder);
  std::vector<float> x(n);
  // sin at bin 5: X[5] = -i n / 2 with the exp(-i ...) convention.
  for (size_t j = 0; j < n; ++j) x[j] = static_cast<float>(std::sin(2 * kPi * 5 * j / n) + 0.5);
  std::vector<std::complex<float>> spectrum(RealFourier::ComplexLength(kOrder));
  fft->Forward(x.data(), spectrum.data());
  EXPECT_NEAR(spectrum[0].real(), 0.5 * n, 1e-3);
  EXPECT_NEAR(spectrum[5].real(), 0, 1e-3);
  EXPECT_NEAR(spectrum[5].imag(), -0.5 * n, 1e-3);
  std::vector<float> back(n);
  fft->Inverse(spectrum.data(), back.data());
  for (size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 1e-5) << i;
}

}  // namespace
}  // namespace webrtc
