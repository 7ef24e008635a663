#include "media_engine2/webrtc/rtc_base/wrap_around_unwrapper.h"

namespace rtc {

namespace {
constexpr int64_t kWrap = int64_t{1} << 32;
}  // namespace

int64_t WrapAroundUnwrapper::Unwrap(uint32_t value) {
  if (num_wrap_ == -1) {
    last_value_ = value;
    num_wrap_ = 0;
    return value;
  }
  if (value < last_value_) {
    if (last_value_ >= 0xF0000000u && value < 0x0FFFFFFFu) ++num_wrap_;
  } else if (value - last_value_ > 0xF0000000u) {
    // Late value from before the last wrap.
    return value + (num_wrap_ - 1) * kWrap;
  }
  last_value_ = value;
  return value + num_wrap_ * kWrap;
}

}  // namespace rtc
