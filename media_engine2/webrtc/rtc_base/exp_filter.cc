#include "media_engine2/webrtc/rtc_base/exp_filter.h"

#include <cmath>

namespace rtc {

void ExpFilter::Reset(float alpha) {
  alpha_ = alpha;
  filtered_ = kValueUndefined;
}

float ExpFilter::Apply(float exponent, float sample) {
  if (filtered_ == kValueUndefined) {
    filtered_ = sample;
  } else if (exponent == 1.0f) {
    filtered_ = alpha_ * filtered_ + (1 - alpha_) * sample;
  } else {
    const float alpha = std::pow(alpha_, exponent);
    filtered_ = alpha * filtered_ + (1 - alpha) * sample;
  }
  if (max_ != kValueUndefined && filtered_ > max_) filtered_ = max_;
  return filtered_;
}

}  // namespace rtc
