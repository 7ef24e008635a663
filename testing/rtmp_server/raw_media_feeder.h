#ifndef TESTING_RTMP_SERVER_RAW_MEDIA_FEEDER_H_
#define TESTING_RTMP_SERVER_RAW_MEDIA_FEEDER_H_

// Encoded media as a streaming kit's encoders hand it over: an Annex-B H.264
// file cut into access units and an ADTS AAC file cut into frames, each with
// its presentation time in milliseconds, merged in time order.
//
//   std::vector<RawMediaFrame> video = loadAnnexBFrames(dir + "/v.h264", 25);
//   std::vector<RawMediaFrame> audio = loadAdtsFrames(dir + "/a.aac");
//   for (const RawMediaFrame& f : mergeByPts(video, audio)) push(f);
//
// Pure file readers; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

struct RawMediaFrame {
  std::string bytes;
  uint32_t pts = 0;  // ms
  bool video = false;
  bool key = false;  // holds an IDR slice
};

// Access units of an Annex-B file (a new one at an access unit delimiter,
// or at a parameter set or first slice following the previous picture's
// slices), `fps` of them a second. Empty when the file cannot be read.
std::vector<RawMediaFrame> loadAnnexBFrames(const std::string& path, int fps);
// ADTS frames of 1024 samples at the rate their headers name.
std::vector<RawMediaFrame> loadAdtsFrames(const std::string& path);
// Both lists in pts order, video first at equal pts.
std::vector<RawMediaFrame> mergeByPts(const std::vector<RawMediaFrame>& video,
                                      const std::vector<RawMediaFrame>& audio);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RTMP_SERVER_RAW_MEDIA_FEEDER_H_
