#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VP9_PROFILE_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VP9_PROFILE_H_

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"

namespace webrtc {

enum class VP9Profile { kProfile0 = 0, kProfile2 = 1 };

// "x-google-profile-id": absent gives profile 0; "0" profile 0, "2" profile 2;
// anything else no value.
absl::optional<VP9Profile> ParseSdpForVP9Profile(const SdpVideoFormat::Parameters& params);
bool IsSameVP9Profile(const SdpVideoFormat::Parameters& params1,
                      const SdpVideoFormat::Parameters& params2);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VP9_PROFILE_H_
