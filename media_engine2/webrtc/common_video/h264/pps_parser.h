#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_PPS_PARSER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_PPS_PARSER_H_

#include <cstddef>
#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

// Reads H.264 picture parameter sets and the PPS id of slices. Every input is
// a NAL unit without its header byte, still escaped.
class PpsParser {
 public:
  struct PpsState {
    bool bottom_field_pic_order_in_frame_present_flag = false;
    bool weighted_pred_flag = false;
    bool entropy_coding_mode_flag = false;
    uint32_t weighted_bipred_idc = 0;
    uint32_t redundant_pic_cnt_present_flag = 0;
    int32_t pic_init_qp_minus26 = 0;
    uint32_t id = 0;
    uint32_t sps_id = 0;
  };

  static absl::optional<PpsState> ParsePps(const uint8_t* data, size_t length);
  static bool ParsePpsIds(const uint8_t* data, size_t length, uint32_t* pps_id, uint32_t* sps_id);
  // The third Exp-Golomb value of a slice header (after first_mb_in_slice
  // and slice_type).
  static absl::optional<uint32_t> ParsePpsIdFromSlice(const uint8_t* data, size_t length);
  // The first value of a slice header: the slice's first macroblock, 0 for
  // the slice that begins its picture.
  static absl::optional<uint32_t> ParseFirstMbFromSlice(const uint8_t* data, size_t length);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_PPS_PARSER_H_
