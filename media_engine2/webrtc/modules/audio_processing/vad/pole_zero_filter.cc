#include "media_engine2/webrtc/modules/audio_processing/vad/pole_zero_filter.h"

#include <algorithm>
#include <cstring>

namespace webrtc {

std::unique_ptr<PoleZeroFilter> PoleZeroFilter::Create(const float* numerator,
                                                       size_t numerator_order,
                                                       const float* denominator,
                                                       size_t denominator_order) {
  if (numerator_order > kMaxOrder || denominator_order > kMaxOrder || numerator == nullptr ||
      denominator == nullptr || denominator[0] == 0.0f) {
    return nullptr;
  }
  std::unique_ptr<PoleZeroFilter> filter(new PoleZeroFilter());
  filter->numerator_order_ = numerator_order;
  filter->denominator_order_ = denominator_order;
  filter->highest_order_ = std::max(numerator_order, denominator_order);
  std::memcpy(filter->numerator_, numerator, (numerator_order + 1) * sizeof(float));
  std::memcpy(filter->denominator_, denominator, (denominator_order + 1) * sizeof(float));
  if (denominator[0] != 1.0f) {
    const float scale = denominator[0];
    for (size_t n = 0; n <= numerator_order; ++n) filter->numerator_[n] /= scale;
    for (size_t n = 0; n <= denominator_order; ++n) filter->denominator_[n] /= scale;
  }
  return filter;
}

int PoleZeroFilter::Filter(const int16_t* input, size_t count, float* output) {
  if (input == nullptr || output == nullptr) return -1;
  const long order = static_cast<long>(highest_order_);
  // x[n - j] and y[n - j] reach back into the stored memory for n < j.
  auto past_x = [&](long i) -> float {
    return i >= 0 ? static_cast<float>(input[i]) : static_cast<float>(past_input_[order + i]);
  };
  auto past_y = [&](long i) -> float { return i >= 0 ? output[i] : past_output_[order + i]; };
  for (size_t k = 0; k < count; ++k) {
    const long n = static_cast<long>(k);
    float zeros = 0.0f;
    for (size_t j = 1; j <= numerator_order_; ++j)
      zeros += numerator_[j] * past_x(n - static_cast<long>(j));
    float poles = 0.0f;
    for (size_t j = 1; j <= denominator_order_; ++j)
      poles += denominator_[j] * past_y(n - static_cast<long>(j));
    output[k] = static_cast<float>(input[k]) * numerator_[0] + zeros - poles;
  }
  if (highest_order_ == 0) return 0;
  if (count >= highest_order_) {
    const size_t start = count - highest_order_;
    std::memcpy(past_input_, input + start, highest_order_ * sizeof(int16_t));
    std::memcpy(past_output_, output + start, highest_order_ * sizeof(float));
  } else {
    const size_t keep = highest_order_ - count;
    std::memmove(past_input_, past_input_ + count, keep * sizeof(int16_t));
    std::memmove(past_output_, past_output_ + count, keep * sizeof(float));
    std::memcpy(past_input_ + keep, input, count * sizeof(int16_t));
    std::memcpy(past_output_ + keep, output, count * sizeof(float));
  }
  return 0;
}

}  // namespace webrtc
