// Sparse and dense FIR filters.
#include <cmath>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/fir_filter.h"
#include "media_engine2/webrtc/common_audio/sparse_fir_filter.h"

namespace webrtc {
namespace {

// Direct convolution of the whole signal with a sparse kernel, in the same
// summation order.
std::vector<float> SparseReference(const std::vector<float>& x, const std::vector<float>& c,
                                   size_t sparsity, size_t offset) {
  std::vector<float> y(x.size(), 0.f);
  for (size_t i = 0; i < x.size(); ++i) {
    float sum = 0.f;
    for (size_t j = 0; j < c.size(); ++j) {
      const size_t delay = j * sparsity + offset;
      sum += (i >= delay ? x[i - delay] : 0.f) * c[j];
    }
    y[i] = sum;
  }
  return y;
}

TEST(SparseFirFilterTest, TabledCases) {
  {
    const float one = 1.f;
    SparseFirFilter copy(&one, 1, 1, 0);
    const float in[3] = {1.5f, -2.f, 3.f};
    float out[3];
    copy.Filter(in, 3, out);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(in, in + 3));
  }
  {
    const float coefficients[2] = {1.f, 1.f};
    SparseFirFilter filter(coefficients, 2, 2, 1);
    const float in[4] = {1.f, 2.f, 3.f, 4.f};
    float out[4];
    filter.Filter(in, 4, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.f, 1.f, 2.f, 4.f}));
    // The state became 2, 3, 4: the next block sees them.
    const float zeros[4] = {};
    filter.Filter(zeros, 4, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{6.f, 3.f, 4.f, 0.f}));
  }
  const float none = 1.f;
  EXPECT_DEATH(SparseFirFilter(&none, 0, 1, 0), "num_nonzero_coeffs >= 1");
  EXPECT_DEATH(SparseFirFilter(&none, 1, 0, 0), "sparsity >= 1");
}

TEST(SparseFirFilterTest, BlocksOfAnyLengthMatchOneLongConvolution) {
  // The filter bank's shape (four taps, sparsity 4) at every offset, fed in
  // blocks shorter and longer than the state.
  const std::vector<float> c = {-0.0047f, 0.165f, 0.0042f, -0.013f};
  std::vector<float> x(500);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.37 * i) * 1000);
  for (size_t offset = 0; offset < 4; ++offset) {
    const std::vector<float> expected = SparseReference(x, c, 4, offset);
    SparseFirFilter filter(c.data(), c.size(), 4, offset);
    std::vector<float> y(x.size());
    size_t pos = 0;
    for (size_t block : {160u, 5u, 1u, 160u, 14u, 160u}) {
      filter.Filter(&x[pos], block, &y[pos]);
      pos += block;
    }
    ASSERT_EQ(pos, x.size());
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], expected[i]) << offset << " " << i;
  }
}

TEST(FirFilterTest, FourLaneFilterKeepsHistory) {
  EXPECT_EQ(CreateFirFilter(nullptr, 2, 10), nullptr);
  const float taps[2] = {1.f, 2.f};
  EXPECT_EQ(CreateFirFilter(taps, 0, 10), nullptr);
  EXPECT_EQ(CreateFirFilter(taps, 2, 0), nullptr);

  // {1, 2}: y[n] = x[n] + 2 x[n - 1], from zero history.
  std::unique_ptr<FirFilter> filter = CreateFirFilter(taps, 2, 4);
  ASSERT_NE(filter, nullptr);
  const float in[4] = {1.f, 10.f, 100.f, 1000.f};
  float out[4];
  filter->Filter(in, 4, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1.f, 12.f, 120.f, 1200.f}));
  filter->Filter(in, 1, out);
  EXPECT_EQ(out[0], 1.f + 2000.f);
  // Longer than max_input_length: refused, output untouched.
  const float five[5] = {};
  float untouched[5] = {9.f, 9.f, 9.f, 9.f, 9.f};
  filter->Filter(five, 5, untouched);
  EXPECT_EQ(untouched[0], 9.f);

  // A longer kernel against direct convolution (same lane order).
  std::vector<float> kernel(11);
  for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = 0.1f * static_cast<float>(i) - 0.4f;
  std::unique_ptr<FirFilter> long_filter = CreateFirFilter(kernel.data(), kernel.size(), 64);
  std::vector<float> x(128);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::cos(0.11 * i));
  std::vector<float> y(128);
  long_filter->Filter(x.data(), 64, y.data());
  long_filter->Filter(x.data() + 64, 64, y.data() + 64);
  for (size_t i = 0; i < x.size(); ++i) {
    double expected = 0;
    for (size_t j = 0; j < kernel.size() && j <= i; ++j) expected += kernel[j] * x[i - j];
    EXPECT_NEAR(y[i], expected, 1e-5) << i;
  }
}

}  // namespace
}  // namespace webrtc
