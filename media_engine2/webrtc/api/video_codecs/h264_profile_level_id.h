#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_H264_PROFILE_LEVEL_ID_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_H264_PROFILE_LEVEL_ID_H_

#include <string>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"

namespace webrtc {
namespace H264 {

// level_idc numbers; 1b has no number of its own and is 0 here.
enum Level {
  kLevel1_b = 0,
  kLevel1 = 10,
  kLevel1_1 = 11,
  kLevel1_2 = 12,
  kLevel1_3 = 13,
  kLevel2 = 20,
  kLevel2_1 = 21,
  kLevel2_2 = 22,
  kLevel3 = 30,
  kLevel3_1 = 31,
  kLevel3_2 = 32,
  kLevel4 = 40,
  kLevel4_1 = 41,
  kLevel4_2 = 42,
  kLevel5 = 50,
  kLevel5_1 = 51,
  kLevel5_2 = 52,
};

struct ProfileLevelId {
  ProfileLevelId(H264Profile profile, Level level) : profile(profile), level(level) {}
  H264Profile profile;
  Level level;
};

// The 6 hexadecimal digits of an SDP profile-level-id.
absl::optional<ProfileLevelId> ParseProfileLevelId(const char* text);
// "profile-level-id" of the parameters; constrained baseline 3.1 when absent.
absl::optional<ProfileLevelId> ParseSdpProfileLevelId(const SdpVideoFormat::Parameters& params);
absl::optional<std::string> ProfileLevelIdToString(const ProfileLevelId& profile_level_id);
// Both parse and name the same profile (levels may differ).
bool IsSameH264Profile(const SdpVideoFormat::Parameters& params1,
                       const SdpVideoFormat::Parameters& params2);

}  // namespace H264
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_H264_PROFILE_LEVEL_ID_H_
