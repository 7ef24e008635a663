#ifndef SEK_SDK_SRC_MAIN_CORE_LIVE_TRANSCODING_H_
#define SEK_SDK_SRC_MAIN_CORE_LIVE_TRANSCODING_H_

// The application's transcoding settings for streams published to CDN with
// transcoding: the canvas, the video and audio encodings, where each user's
// video goes and which images are drawn over it. Plain structures; the
// pointers are the caller's and read during the call only.

#include <cstdint>

namespace qovix {
namespace rtc {

struct TranscodingUser {
  unsigned int uid = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // 0 (bottom) to 100.
  int zOrder = 0;
  double alpha = 1.0;
  int audioChannel = 0;
};

struct TranscodingImage {
  const char* url = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int zOrder = 0;
};

struct LiveTranscoding {
  int width = 360;
  int height = 640;
  int videoBitrate = 400;
  int videoFramerate = 15;
  bool lowLatency = false;
  int videoGop = 30;
  int videoCodecProfile = 100;
  unsigned int backgroundColor = 0;
  unsigned int userCount = 0;
  const TranscodingUser* transcodingUsers = nullptr;
  const char* transcodingExtraInfo = nullptr;
  const char* metadata = nullptr;
  // A list with a count of 0 and a pointer gives one image; a negative
  // count gives none.
  const TranscodingImage* images = nullptr;
  int imageCount = 0;
  const TranscodingImage* extraImages = nullptr;
  int extraImageCount = 0;
  int audioSampleRate = 48000;
  int audioBitrate = 48;
  int audioChannels = 1;
  int audioCodecProfile = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_LIVE_TRANSCODING_H_
