#ifndef TESTING_VIDEO_FRAME_MD5_H_
#define TESTING_VIDEO_FRAME_MD5_H_

// Frame checksums as ffmpeg's framemd5 muxer prints them for yuv420p: the
// MD5 of the Y, U and V planes packed row by row.

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "testing/video/video_test_support.h"

namespace qovix {
namespace testing {

inline std::string i420Md5(const webrtc::I420BufferInterface& buffer) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const int cw = buffer.ChromaWidth();
  const int ch = buffer.ChromaHeight();
  for (int y = 0; y < buffer.height(); ++y) {
    av_md5_update(md5, buffer.DataY() + y * buffer.StrideY(), static_cast<size_t>(buffer.width()));
  }
  for (int y = 0; y < ch; ++y)
    av_md5_update(md5, buffer.DataU() + y * buffer.StrideU(), static_cast<size_t>(cw));
  for (int y = 0; y < ch; ++y)
    av_md5_update(md5, buffer.DataV() + y * buffer.StrideV(), static_cast<size_t>(cw));
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// The checksums of `ffmpeg -i file -f framemd5` (post-processing off), in
// output order; empty when ffmpeg failed.
inline std::vector<std::string> ffmpegFrameMd5s(const std::string& file) {
  std::string output;
  if (RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -i " + file +
                     " -pix_fmt yuv420p -f framemd5 - 2>&1",
                 &output) != 0) {
    return {};
  }
  std::vector<std::string> sums;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string sum = line.substr(comma + 1);
    sum.erase(0, sum.find_first_not_of(' '));
    sums.push_back(sum);
  }
  return sums;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_FRAME_MD5_H_
