#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_STRING_TO_NUMBER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_STRING_TO_NUMBER_H_

#include <cstdint>
#include <string>

#include "absl/types/optional.h"

namespace rtc {

// The number the whole of `text` spells in `base`. The text must begin with
// "-" or a decimal digit (no white space, no "+"); trailing characters or a
// value outside int64 give nothing.
absl::optional<int64_t> StringToInt64(const std::string& text, int base = 10);

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_STRING_TO_NUMBER_H_
