#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_MEDIA_FIXTURES_FOR_TEST_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_MEDIA_FIXTURES_FOR_TEST_H_

// Short media files made by ffmpeg into a test's private folder: a 1 kHz
// tone and, with video, the testsrc2 pattern.

#include <string>

#include "gtest/gtest.h"
#include "testing/video/video_test_support.h"

namespace qovix {
namespace rtc {

// Runs ffmpeg with `args` writing `dir`/`name`; the path, or empty after
// recording a failure (ffmpeg is a test peer: missing, the test fails).
inline std::string makeMediaFile(const std::string& dir, const std::string& name,
                                 const std::string& args) {
  std::string path = dir + "/" + name;
  std::string output;
  const int status = testing::RunCommand(
      "ffmpeg -hide_banner -nostdin -loglevel error -y " + args + " " + path, &output);
  if (status != 0) {
    ADD_FAILURE() << "ffmpeg failed (" << status << "): " << output;
    return std::string();
  }
  return path;
}

// `seconds` of 1 kHz at `rate` Hz with `channels` channels, 16-bit WAV.
inline std::string makeToneWav(const std::string& dir, const std::string& name, double seconds,
                               int rate, int channels) {
  return makeMediaFile(dir, name,
                       "-f lavfi -i sine=f=1000:r=" + std::to_string(rate) +
                           ":d=" + std::to_string(seconds) + " -ac " + std::to_string(channels) +
                           " -c:a pcm_s16le");
}

// `seconds` of H.264 320x240 at 25 fps with a 1 kHz AAC tone at 48 kHz.
inline std::string makeToneVideo(const std::string& dir, const std::string& name, double seconds) {
  const std::string d = std::to_string(seconds);
  return makeMediaFile(dir, name,
                       "-f lavfi -i testsrc2=s=320x240:r=25:d=" + d +
                           " -f lavfi -i sine=f=1000:r=48000:d=" + d +
                           " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2"
                           " -shortest");
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PLAYER_FFMPEG_MEDIA_FIXTURES_FOR_TEST_H_
