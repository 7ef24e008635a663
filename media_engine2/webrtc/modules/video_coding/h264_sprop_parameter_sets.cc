#include "media_engine2/webrtc/modules/video_coding/h264_sprop_parameter_sets.h"

#include "media_engine2/webrtc/rtc_base/base64.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

bool H264SpropParameterSets::DecodeSprop(const std::string& sprop) {
  RTC_LOG(LS_INFO) << "Parsing sprop \"" << sprop << "\"";
  const size_t separator = sprop.find(',');
  if (separator == std::string::npos || separator == 0 || separator == sprop.size() - 1) {
    RTC_LOG(LS_WARNING) << "Invalid seperator position "
                        << (separator == std::string::npos ? int64_t{-1}
                                                           : static_cast<int64_t>(separator))
                        << " *" << sprop << "*";
    return false;
  }
  if (!rtc::Base64Decode(sprop.data(), separator, rtc::kBase64Strict, &sps_)) {
    RTC_LOG(LS_WARNING) << "Failed to decode sprop/sps *" << sprop << "*";
    return false;
  }
  if (!rtc::Base64Decode(sprop.data() + separator + 1, sprop.size() - separator - 1,
                         rtc::kBase64Strict, &pps_)) {
    RTC_LOG(LS_WARNING) << "Failed to decode sprop/pps *" << sprop << "*";
    return false;
  }
  return true;
}

}  // namespace webrtc
