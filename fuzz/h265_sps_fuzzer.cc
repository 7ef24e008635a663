// Parses untrusted H.265 SPS bodies. Nothing may read past the input or hit
// a fatal check; a parsed SPS has a picture and a coding-tree size in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/common_video/h265/h265_sps_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  absl::optional<webrtc::H265SpsState> sps;
  webrtc::H265SpsParser::ParseAndRewriteSps(bytes.data(), bytes.size(), &sps, nullptr);
  if (sps) {
    if (sps->width == 0 || sps->height == 0 || sps->log2_ctb_size < 4 || sps->log2_ctb_size > 6) {
      abort();
    }
  }
  return 0;
}
