#include "media_engine2/webrtc/rtc_base/string_to_number.h"

#include <errno.h>

#include <cctype>
#include <cstdlib>

namespace rtc {

absl::optional<int64_t> StringToInt64(const std::string& text, int base) {
  if (text.empty() || (text[0] != '-' && !isdigit(static_cast<unsigned char>(text[0])))) {
    return absl::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text.c_str(), &end, base);
  if (errno != 0 || end != text.c_str() + text.size()) return absl::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace rtc
