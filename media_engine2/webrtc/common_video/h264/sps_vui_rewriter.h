#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SPS_VUI_REWRITER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SPS_VUI_REWRITER_H_

#include <cstddef>
#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

// Makes an H.264 SPS declare that frames are never reordered: the VUI
// bitstream restriction gets max_num_reorder_frames 0 and
// max_dec_frame_buffering = max_num_ref_frames, so a decoder need not hold
// decoded frames back. Stateless; runs on the packetizing thread.
class SpsVuiRewriter {
 public:
  enum class ParseResult {
    kParseFailed = 0,
    kPocTypeNoRewrite = 1,
    kVuiAlreadyOptimal = 2,
    kVuiRewritten = 3,
  };

  // `buffer` is the SPS NAL unit without its header byte (the caller writes
  // the header into `destination`). `sps` receives the parsed SPS whenever
  // parsing succeeds; the rewritten, escaped SPS body is appended to
  // `destination` only for kVuiRewritten.
  static ParseResult ParseAndRewriteSps(const uint8_t* buffer, size_t length,
                                        absl::optional<SpsParser::SpsState>* sps,
                                        rtc::Buffer* destination);
};

// The copy steps of the rewriter. Each logs its failing step and answers
// false; `vui_result` is 2 (already optimal) or 3 (rewritten).
bool CopyAndRewriteVui(const SpsParser::SpsState& sps, rtc::BitBuffer* source,
                       rtc::BitBufferWriter* destination, int* vui_result);
bool AddBitstreamRestriction(rtc::BitBufferWriter* destination, uint32_t max_num_ref_frames);
bool CopyHrdParameters(rtc::BitBuffer* source, rtc::BitBufferWriter* destination);
// With a null destination the bits are only consumed.
bool CopyRemainingBits(rtc::BitBuffer* source, rtc::BitBufferWriter* destination);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SPS_VUI_REWRITER_H_
