#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_CHECKED_DIV_EXACT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_CHECKED_DIV_EXACT_H_

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace rtc {

// a / b where b must divide a: anything else is fatal.
template <typename T>
inline T CheckedDivExact(T a, T b) {
  RTC_CHECK_EQ(a % b, 0);
  return a / b;
}

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_NUMERICS_CHECKED_DIV_EXACT_H_
