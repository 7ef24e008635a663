#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SPS_PARSER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SPS_PARSER_H_

// H.264 stream parsing: NAL units (h264_common.h), the SPS (this header) and
// PPS (pps_parser.h) parsers, the bitstream parser for QP
// (h264_bitstream_parser.h), the SPS VUI rewriter (sps_vui_rewriter.h) and the
// SEI writer (sei_writer.h). The bytes come from the network or an encoder:
// every reader stays inside its buffer. Plain functions; any thread.

#include <cstddef>
#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"

namespace webrtc {

// Reads an H.264 sequence parameter set up to the VUI, and writes one back.
// Values outside what the standard allows make the result absent, so every
// user can trust the sizes and bit widths it reads.
class SpsParser {
 public:
  // Largest coded width or height accepted, in pixels.
  static constexpr uint32_t kMaxDimension = 16384;

  struct SpsState {
    SpsState();

    uint32_t profile_idc = 0;
    uint32_t constraint_set0_flag = 0;
    uint32_t constraint_set1_flag = 0;
    uint32_t constraint_set2_flag = 0;
    uint32_t constraint_set3_flag = 0;
    // constraint_set4_flag, constraint_set5_flag and reserved_zero_2bits.
    uint32_t constraint_set4_5_and_reserved = 0;
    uint32_t level_idc = 0;
    uint32_t seq_parameter_set_id = 0;

    uint32_t chroma_format_idc = 1;  // 4:2:0 when the SPS does not carry it
    uint32_t separate_colour_plane_flag = 0;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    uint32_t qpprime_y_zero_transform_bypass_flag = 0;
    uint32_t seq_scaling_matrix_present_flag = 0;
    // The lists themselves are skipped.
    uint32_t seq_scaling_list_present_flag[12] = {};

    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t pic_order_cnt_type = 0;
    uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    uint32_t delta_pic_order_always_zero_flag = 0;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
    int32_t offset_for_ref_frame[256] = {};

    uint32_t max_num_ref_frames = 0;
    uint32_t gaps_in_frame_num_value_allowed_flag = 0;
    uint32_t pic_width_in_mbs_minus1 = 0;
    uint32_t pic_height_in_map_units_minus1 = 0;
    uint32_t frame_mbs_only_flag = 0;
    uint32_t mb_adaptive_frame_field_flag = 0;
    uint32_t direct_8x8_inference_flag = 0;
    uint32_t frame_cropping_flag = 0;
    uint32_t frame_crop_left_offset = 0;  // as coded
    uint32_t frame_crop_right_offset = 0;
    uint32_t frame_crop_top_offset = 0;
    uint32_t frame_crop_bottom_offset = 0;
    uint32_t vui_parameters_present_flag = 0;

    uint32_t max_frame_num = 0;  // 2^(log2_max_frame_num_minus4 + 4)
    uint32_t width = 0;          // after cropping
    uint32_t height = 0;
  };

  // `data` is the SPS NAL unit without its header byte, still escaped.
  static absl::optional<SpsState> ParseSps(const uint8_t* data, size_t length);
  // From unescaped data; leaves `reader` just after vui_parameters_present_flag.
  static absl::optional<SpsState> ParseSpsUpToVui(rtc::BitBuffer* reader);
  // Writes `state` from profile_idc up to vui_parameters_present_flag. Scaling
  // lists are not carried over (their present flags are written as 0). A copy
  // of the state on success.
  static absl::optional<SpsState> WriteSpsUpToVui(const SpsState& state,
                                                  rtc::BitBufferWriter* writer);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_SPS_PARSER_H_
