#include "media_engine2/qovix/modules/audio_processing/three_band_filter_bank.h"

#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/numerics/checked_div_exact.h"

namespace webrtc {

namespace {

constexpr size_t kSparsity = 4;
constexpr size_t kNumCoeffs = 4;
constexpr double kPi = 3.14159265358979323846;

// The low-pass prototype as 12 rows of 4 taps; rows 6..11 mirror rows 5..0
// with their taps reversed.
const float kPrototype[12][kNumCoeffs] = {
    {-0.00047749f, -0.00496888f, 0.16547118f, 0.00425496f},
    {-0.00173287f, -0.01585778f, 0.14989004f, 0.00994113f},
    {-0.00304815f, -0.02536082f, 0.12154542f, 0.01157993f},
    {-0.00383509f, -0.02982767f, 0.08543175f, 0.00983212f},
    {-0.00346946f, -0.02587886f, 0.04760441f, 0.00607594f},
    {-0.00154717f, -0.01136076f, 0.01387458f, 0.00186353f},
    {0.00186353f, 0.01387458f, -0.01136076f, -0.00154717f},
    {0.00607594f, 0.04760441f, -0.02587886f, -0.00346946f},
    {0.00983212f, 0.08543175f, -0.02982767f, -0.00383509f},
    {0.01157993f, 0.12154542f, -0.02536082f, -0.00304815f},
    {0.00994113f, 0.14989004f, -0.01585778f, -0.00173287f},
    {0.00425496f, 0.16547118f, -0.00496888f, -0.00047749f},
};

// Filters 3 and 9 have modulation rows that are zero up to rounding; they are
// skipped, which changes nothing measurable.
bool Skipped(size_t k) { return k == 3 || k == 9; }

}  // namespace

ThreeBandFilterBank::ThreeBandFilterBank(size_t length)
    : in_buffer_(rtc::CheckedDivExact(length, kNumBands)), out_buffer_(in_buffer_.size()) {
  for (size_t k = 0; k < kNumFilters; ++k) {
    analysis_filters_.push_back(
        std::make_unique<SparseFirFilter>(kPrototype[k], kNumCoeffs, kSparsity, k / kNumBands));
    synthesis_filters_.push_back(
        std::make_unique<SparseFirFilter>(kPrototype[k], kNumCoeffs, kSparsity, k / kNumBands));
  }
  for (size_t k = 0; k < kNumFilters; ++k) {
    for (size_t b = 0; b < kNumBands; ++b) {
      modulation_[k][b] = static_cast<float>(
          2.0 * std::cos(2.0 * kPi * static_cast<double>(k) * (2.0 * static_cast<double>(b) + 1.0) /
                         static_cast<double>(kNumFilters)));
    }
  }
}

ThreeBandFilterBank::~ThreeBandFilterBank() = default;

void ThreeBandFilterBank::Analysis(const float* in, size_t length, float* const* out) {
  RTC_CHECK_EQ(in_buffer_.size(), rtc::CheckedDivExact(length, kNumBands));
  const size_t split = in_buffer_.size();
  for (size_t b = 0; b < kNumBands; ++b) std::memset(out[b], 0, split * sizeof(float));
  for (size_t i = 0; i < kNumBands; ++i) {
    // Every third sample, starting at 2 - i.
    for (size_t n = 0; n < split; ++n) in_buffer_[n] = in[kNumBands * n + kNumBands - 1 - i];
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t k = i + kNumBands * j;
      if (Skipped(k)) continue;
      analysis_filters_[k]->Filter(in_buffer_.data(), split, out_buffer_.data());
      for (size_t b = 0; b < kNumBands; ++b) {
        const float m = modulation_[k][b];
        float* band = out[b];
        for (size_t n = 0; n < split; ++n) band[n] += m * out_buffer_[n];
      }
    }
  }
}

void ThreeBandFilterBank::Synthesis(const float* const* in, size_t split_length, float* out) {
  RTC_CHECK_EQ(in_buffer_.size(), split_length);
  std::memset(out, 0, kNumBands * split_length * sizeof(float));
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t k = i + kNumBands * j;
      if (Skipped(k)) continue;
      const float* m = modulation_[k];
      for (size_t n = 0; n < split_length; ++n) {
        in_buffer_[n] = m[0] * in[0][n] + m[1] * in[1][n] + m[2] * in[2][n];
      }
      synthesis_filters_[k]->Filter(in_buffer_.data(), split_length, out_buffer_.data());
      for (size_t n = 0; n < split_length; ++n) {
        out[kNumBands * n + i] += static_cast<float>(kNumBands) * out_buffer_[n];
      }
    }
  }
}

}  // namespace webrtc
