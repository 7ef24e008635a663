#ifndef RTMP_STREAMING_KIT_SRC_MAIN_STREAM_CONFIGURATION_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_STREAM_CONFIGURATION_H_

// What the streaming kit is configured with: the audio and the video of the
// one stream it pushes. Rates are in kbps.

#include <cstdint>

namespace qovix {
namespace rtmp {

struct AudioStreamConfiguration {
  int32_t sampleRateHz = 44100;
  int32_t bytesPerSample = 2;
  int32_t numberOfChannels = 1;
  int32_t bitrate = 48;
};

struct VideoStreamConfiguration {
  int32_t width = 360;
  int32_t height = 640;
  int32_t framerate = 15;
  int32_t bitrate = 800;
  int32_t maxBitrate = 960;
  int32_t minBitrate = 600;
  // 1 landscape, 2 portrait, anything else keeps the size as given.
  int32_t orientationMode = 2;
  int32_t mirrorMode = 2;
  // 2 always encodes in software; otherwise hardware is asked for.
  int32_t videoEncodingMode = 1;
};

// Results of the managers, the RTMP user and the connection.
constexpr int kStreamOk = 0;
constexpr int kStreamFailed = -1;
constexpr int kStreamInvalidArgument = -2;
// A call the source's present state does not allow (a resolution switch
// without a camera track).
constexpr int kStreamWrongState = -4;
// The kit is not initialized, or its worker or runtime is gone.
constexpr int kStreamNotRunning = -7;
constexpr int kStreamNotReady = -8;

// The kit's audio and video source types; also the bits of its enabled
// source sets.
// NOLINTBEGIN(readability-identifier-naming)
enum AUDIO_TYPE { AUDIO_TYPE_RECORDING = 1, AUDIO_TYPE_CUSTOM = 2 };
enum VIDEO_TYPE { VIDEO_TYPE_CAMERA = 1, VIDEO_TYPE_SCREEN = 2, VIDEO_TYPE_CUSTOM = 4 };
// NOLINTEND(readability-identifier-naming)

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_STREAM_CONFIGURATION_H_
