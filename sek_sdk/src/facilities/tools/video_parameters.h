#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_VIDEO_PARAMETERS_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_VIDEO_PARAMETERS_H_

// The limits a video encoder configuration is held to before a local video
// track applies it:
//
//   int changed = validateVideoParameters(width, height, fps, bitrate, false, mode);
//   if (changed & kVideoWidthLowered) ...
//
// Any int32 value of each parameter, negatives included, ends within the
// limits. Pure apart from its log lines; any thread.

#include <cstdint>

namespace qovix {
namespace util {

// What validateVideoParameters() changed, combined by OR.
enum VideoParameterChange : int {
  kVideoWidthLowered = 0x001,
  kVideoWidthRaised = 0x002,
  kVideoHeightLowered = 0x004,
  kVideoHeightRaised = 0x008,
  kVideoFrameRateLowered = 0x010,
  kVideoFrameRateRaised = 0x020,
  kVideoBitrateLowered = 0x040,
  kVideoBitrateRaised = 0x080,
  kVideoOrientationSwapped = 0x100,
};

// The orientation modes of a video encoder configuration.
constexpr int kOrientationFixedLandscape = 1;
constexpr int kOrientationFixedPortrait = 2;

// The requests a bitrate can carry instead of a value.
constexpr int32_t kBitrateStandard = 0;
constexpr int32_t kBitrateCompatible = -1;

// Corrects the four values in place: the orientation mode's width and height
// order; width and height to a multiple of 4 between 64 and 4096 x 2160
// (2160 x 4096 for portrait and square); the frame rate to 1..60, and to 30
// for sizes up to 1280 x 720; a requested bitrate (0 or -1) derived from the
// size and rate, and any bitrate to the limits of `screen` or camera content.
// Returns the VideoParameterChange flags.
int validateVideoParameters(int32_t& width, int32_t& height, int32_t& frame_rate, int32_t& bitrate,
                            bool screen, int orientation_mode);

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_VIDEO_PARAMETERS_H_
