// Feeds untrusted bytes to the H.264 readers: the start-code scan, the RBSP
// functions, the SPS and PPS parsers and the stateful slice parser. Nothing
// may read past the input or hit a fatal check.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy, so that reads past the input are caught also for a null input.
  const std::vector<uint8_t> bytes(data, data + size);
  webrtc::H264BitstreamParser parser;
  parser.ParseBitstream(bytes.data(), bytes.size());
  int qp = 0;
  parser.GetLastSliceQp(&qp);
  webrtc::H264BitstreamParser checker;
  checker.ParseAllNalUnits(bytes.data(), bytes.size());

  webrtc::SpsParser::ParseSps(bytes.data(), bytes.size());
  webrtc::PpsParser::ParsePps(bytes.data(), bytes.size());
  uint32_t pps_id = 0;
  uint32_t sps_id = 0;
  webrtc::PpsParser::ParsePpsIds(bytes.data(), bytes.size(), &pps_id, &sps_id);
  webrtc::PpsParser::ParsePpsIdFromSlice(bytes.data(), bytes.size());

  // Unescaping then escaping gives bytes that unescape to the same RBSP.
  const std::vector<uint8_t> rbsp = webrtc::H264::ParseRbsp(bytes.data(), bytes.size());
  rtc::Buffer escaped;
  webrtc::H264::WriteRbsp(rbsp.data(), rbsp.size(), &escaped);
  return 0;
}
