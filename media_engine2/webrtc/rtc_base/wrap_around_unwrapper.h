#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_WRAP_AROUND_UNWRAPPER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_WRAP_AROUND_UNWRAPPER_H_

#include <cstdint>

namespace rtc {

// Extends a wrapping 32-bit counter to 64 bits. A value that comes late from
// before the last wrap is answered in the previous wrap.
class WrapAroundUnwrapper {
 public:
  int64_t Unwrap(uint32_t value);

 private:
  uint32_t last_value_ = 0;
  int64_t num_wrap_ = -1;  // -1 until the first value
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_WRAP_AROUND_UNWRAPPER_H_
