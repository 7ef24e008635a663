#include "media_engine2/webrtc/rtc_base/location.h"

#include "media_engine2/webrtc/rtc_base/string_builder.h"

namespace rtc {

std::string SourceLocation::toString() const {
  char buffer[256];
  FormatBounded(buffer, sizeof(buffer), "%s@%s", function_name_, file_and_line_);
  return buffer;
}

}  // namespace rtc
