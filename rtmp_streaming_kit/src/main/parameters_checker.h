#ifndef RTMP_STREAMING_KIT_SRC_MAIN_PARAMETERS_CHECKER_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_PARAMETERS_CHECKER_H_

// Brings the kit's stream configurations into the ranges the AAC encoder,
// the H.264 encoder and FLV accept. Each check changes the record in place,
// logs every change and returns a bit set of what it changed.
// Thread: any; pure apart from logging.

#include <cstdint>

#include "rtmp_streaming_kit/src/main/stream_configuration.h"

namespace qovix {
namespace rtmp {

// Audio result bits.
constexpr uint32_t kAudioRateClippedHigh = 0x01;
constexpr uint32_t kAudioRateClippedLow = 0x02;
constexpr uint32_t kAudioRateNearest = 0x04;
constexpr uint32_t kAudioChannelsClippedHigh = 0x08;
constexpr uint32_t kAudioChannelsClippedLow = 0x10;
constexpr uint32_t kAudioBitrateLowered = 0x20;
constexpr uint32_t kAudioBitrateRaised = 0x40;

// Video result bits.
constexpr uint32_t kVideoWidthClippedHigh = 0x01;
constexpr uint32_t kVideoWidthClippedLow = 0x02;
constexpr uint32_t kVideoHeightClippedHigh = 0x04;
constexpr uint32_t kVideoHeightClippedLow = 0x08;
constexpr uint32_t kVideoFpsClippedHigh = 0x10;
constexpr uint32_t kVideoFpsClippedLow = 0x20;
constexpr uint32_t kVideoBitrateLowered = 0x40;
constexpr uint32_t kVideoBitrateRaised = 0x80;

class AudioParametersChecker {
 public:
  // Sample rate to 11025, 22050 or 44100 Hz, 1 or 2 channels, and the
  // bitrate into what AAC-LC makes of that rate and channel count.
  static uint32_t check(AudioStreamConfiguration* config);
};

class VideoParametersChecker {
 public:
  // Size to multiples of 4 within 64 and 1920x1080 (either orientation),
  // 1 to 60 frames a second (30 at most up to 1280x720), and the bitrate
  // into limits that grow with size and rate; fills maxBitrate and
  // minBitrate. The alternate limits are wider and pick a smaller default.
  static uint32_t check(VideoStreamConfiguration* config, bool alternate_limits);
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_PARAMETERS_CHECKER_H_
