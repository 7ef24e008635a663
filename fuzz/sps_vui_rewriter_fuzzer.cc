// Rewrites untrusted SPS bodies. A rewritten SPS must parse again, with the
// same size, and rewriting it once more must find its VUI optimal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/common_video/h264/sps_vui_rewriter.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  absl::optional<webrtc::SpsParser::SpsState> sps;
  rtc::Buffer rewritten;
  const auto result =
      webrtc::SpsVuiRewriter::ParseAndRewriteSps(bytes.data(), bytes.size(), &sps, &rewritten);
  if (result != webrtc::SpsVuiRewriter::ParseResult::kVuiRewritten) {
    Require(rewritten.size() == 0);
    return 0;
  }
  Require(sps.has_value());
  absl::optional<webrtc::SpsParser::SpsState> again;
  rtc::Buffer twice;
  const auto second = webrtc::SpsVuiRewriter::ParseAndRewriteSps(rewritten.data(), rewritten.size(),
                                                                 &again, &twice);
  Require(again.has_value());
  Require(again->width == sps->width && again->height == sps->height);
  Require(second == webrtc::SpsVuiRewriter::ParseResult::kVuiAlreadyOptimal);
  return 0;
}
