#include "media_engine2/webrtc/api/video_codecs/vp9_profile.h"

#include <cstdint>
#include <limits>

#include "media_engine2/webrtc/rtc_base/string_to_number.h"

namespace webrtc {

absl::optional<VP9Profile> ParseSdpForVP9Profile(const SdpVideoFormat::Parameters& params) {
  auto it = params.find("x-google-profile-id");
  if (it == params.end()) return VP9Profile::kProfile0;
  const absl::optional<int64_t> value = rtc::StringToInt64(it->second);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return absl::nullopt;
  }
  switch (*value) {
    case 0:
      return VP9Profile::kProfile0;
    case 2:
      return VP9Profile::kProfile2;
    default:
      return absl::nullopt;
  }
}

bool IsSameVP9Profile(const SdpVideoFormat::Parameters& params1,
                      const SdpVideoFormat::Parameters& params2) {
  const absl::optional<VP9Profile> a = ParseSdpForVP9Profile(params1);
  const absl::optional<VP9Profile> b = ParseSdpForVP9Profile(params2);
  return a && b && *a == *b;
}

}  // namespace webrtc
