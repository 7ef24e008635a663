#include "media_engine2/webrtc/api/video_codecs/h264_profile_level_id.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace webrtc {
namespace H264 {

namespace {

constexpr char kProfileLevelId[] = "profile-level-id";
constexpr uint8_t kConstraintSet3Flag = 0x10;

struct ProfilePattern {
  uint8_t profile_idc;
  uint8_t iop_mask;
  uint8_t iop_value;
  H264Profile profile;
};

// The first matching row decides.
constexpr ProfilePattern kProfilePatterns[] = {
    {0x42, 0x4F, 0x40, kProfileConstrainedBaseline},
    {0x4D, 0x8F, 0x80, kProfileConstrainedBaseline},
    {0x58, 0xCF, 0xC0, kProfileConstrainedBaseline},
    {0x42, 0x4F, 0x00, kProfileBaseline},
    {0x58, 0xCF, 0x80, kProfileBaseline},
    {0x4D, 0xAF, 0x00, kProfileMain},
    {0x64, 0xFF, 0x00, kProfileHigh},
    {0x64, 0xFF, 0x0C, kProfileConstrainedHigh},
};

bool IsKnownLevel(int level) {
  switch (level) {
    case 10:
    case 12:
    case 13:
    case 20:
    case 21:
    case 22:
    case 30:
    case 31:
    case 32:
    case 40:
    case 41:
    case 42:
    case 50:
    case 51:
    case 52:
      return true;
    default:
      return false;
  }
}

}  // namespace

absl::optional<ProfileLevelId> ParseProfileLevelId(const char* text) {
  if (text == nullptr || strlen(text) != 6) return absl::nullopt;
  char* end = nullptr;
  const long value = strtol(text, &end, 16);
  if (value == 0 || end != text + 6) return absl::nullopt;

  const uint8_t level_idc = value & 0xFF;
  const uint8_t profile_iop = (value >> 8) & 0xFF;
  const uint8_t profile_idc = (value >> 16) & 0xFF;

  Level level;
  if (level_idc == kLevel1_1) {
    level = (profile_iop & kConstraintSet3Flag) != 0 ? kLevel1_b : kLevel1_1;
  } else if (IsKnownLevel(level_idc)) {
    level = static_cast<Level>(level_idc);
  } else {
    return absl::nullopt;
  }

  for (const ProfilePattern& pattern : kProfilePatterns) {
    if (pattern.profile_idc == profile_idc &&
        (profile_iop & pattern.iop_mask) == pattern.iop_value) {
      return ProfileLevelId(pattern.profile, level);
    }
  }
  return absl::nullopt;
}

absl::optional<ProfileLevelId> ParseSdpProfileLevelId(const SdpVideoFormat::Parameters& params) {
  auto it = params.find(kProfileLevelId);
  if (it == params.end()) return ProfileLevelId(kProfileConstrainedBaseline, kLevel3_1);
  return ParseProfileLevelId(it->second.c_str());
}

absl::optional<std::string> ProfileLevelIdToString(const ProfileLevelId& profile_level_id) {
  if (profile_level_id.level == kLevel1_b) {
    switch (profile_level_id.profile) {
      case kProfileConstrainedBaseline:
        return std::string("42f00b");
      case kProfileBaseline:
        return std::string("42100b");
      case kProfileMain:
        return std::string("4d100b");
      default:
        return absl::nullopt;
    }
  }
  const char* prefix = nullptr;
  switch (profile_level_id.profile) {
    case kProfileConstrainedBaseline:
      prefix = "42e0";
      break;
    case kProfileBaseline:
      prefix = "4200";
      break;
    case kProfileMain:
      prefix = "4d00";
      break;
    case kProfileConstrainedHigh:
      prefix = "640c";
      break;
    case kProfileHigh:
      prefix = "6400";
      break;
    default:
      return absl::nullopt;
  }
  char text[16];
  snprintf(text, sizeof(text), "%s%02x", prefix, static_cast<unsigned>(profile_level_id.level));
  return std::string(text);
}

bool IsSameH264Profile(const SdpVideoFormat::Parameters& params1,
                       const SdpVideoFormat::Parameters& params2) {
  const absl::optional<ProfileLevelId> a = ParseSdpProfileLevelId(params1);
  const absl::optional<ProfileLevelId> b = ParseSdpProfileLevelId(params2);
  return a && b && a->profile == b->profile;
}

}  // namespace H264
}  // namespace webrtc
