#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_PARAMETER_SETS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_PARAMETER_SETS_H_

// Sequence and picture parameter sets of the encoder-side stream parser: read
// from a NAL unit's unescaped payload, and an SPS written back (the rewriter
// changes its cropping).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_bitstream.h"

namespace webrtc {
namespace h264_parser {

struct HrdParameters {
  uint32_t cpb_cnt_minus1 = 0;
  uint32_t bit_rate_scale = 0;
  uint32_t cpb_size_scale = 0;
  std::array<uint32_t, 32> bit_rate_value_minus1{};
  std::array<uint32_t, 32> cpb_size_value_minus1{};
  std::array<bool, 32> cbr_flag{};
  uint32_t initial_cpb_removal_delay_length_minus1 = 0;
  uint32_t cpb_removal_delay_length_minus1 = 0;
  uint32_t dpb_output_delay_length_minus1 = 0;
  uint32_t time_offset_length = 0;
};

struct VuiParameters {
  bool aspect_ratio_info_present_flag = false;
  uint32_t aspect_ratio_idc = 0;
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
  bool overscan_info_present_flag = false;
  bool overscan_appropriate_flag = false;
  bool video_signal_type_present_flag = false;
  uint32_t video_format = 5;
  bool video_full_range_flag = false;
  bool colour_description_present_flag = false;
  uint32_t colour_primaries = 2;
  uint32_t transfer_characteristics = 2;
  uint32_t matrix_coefficients = 2;
  bool chroma_loc_info_present_flag = false;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  bool timing_info_present_flag = false;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  bool fixed_frame_rate_flag = false;
  bool nal_hrd_parameters_present_flag = false;
  HrdParameters nal_hrd;
  bool vcl_hrd_parameters_present_flag = false;
  HrdParameters vcl_hrd;
  bool low_delay_hrd_flag = false;
  bool pic_struct_present_flag = false;
  bool bitstream_restriction_flag = false;
  bool motion_vectors_over_pic_boundaries_flag = false;
  uint32_t max_bytes_per_pic_denom = 0;
  uint32_t max_bits_per_mb_denom = 0;
  uint32_t log2_max_mv_length_vertical = 0;
  uint32_t log2_max_mv_length_horizontal = 0;
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;
};

// Scaling lists of an SPS or PPS, stored in raster order as decoded.
struct ScalingMatrix {
  std::array<bool, 12> list_present_flag{};
  std::array<std::array<int32_t, 16>, 6> list4x4{};
  std::array<std::array<int32_t, 64>, 6> list8x8{};
  std::array<bool, 12> use_default_flag{};
};

struct SeqParameterSet {
  bool valid = false;
  uint32_t profile_idc = 0;
  bool constraint_set0_flag = false;
  bool constraint_set1_flag = false;
  bool constraint_set2_flag = false;
  bool constraint_set3_flag = false;
  // constraint_set4_flag, constraint_set5_flag and reserved_zero_2bits.
  uint32_t constraint_rest = 0;
  uint32_t level_idc = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  ScalingMatrix scaling;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool delta_pic_order_always_zero_flag = false;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  std::array<int32_t, 256> offset_for_ref_frame{};
  uint32_t max_num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  uint32_t pic_width_in_mbs_minus1 = 0;
  uint32_t pic_height_in_map_units_minus1 = 0;
  bool frame_mbs_only_flag = false;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = false;
  bool frame_cropping_flag = false;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  bool vui_parameters_present_flag = false;
  VuiParameters vui;
  // Derived.
  uint32_t max_frame_num = 16;
  int32_t width = 0;
  int32_t height = 0;

  // Copies every field but the valid flag.
  void CopyFieldsFrom(const SeqParameterSet& other) {
    const bool keep = valid;
    *this = other;
    valid = keep;
  }
  // Coded size in macroblock rows times 16.
  int64_t CodedWidth() const { return 16 * (int64_t{pic_width_in_mbs_minus1} + 1); }
  int64_t CodedHeight() const {
    return 16 * (int64_t{pic_height_in_map_units_minus1} + 1) * (frame_mbs_only_flag ? 1 : 2);
  }
  int64_t PicSizeInMapUnits() const {
    return (int64_t{pic_width_in_mbs_minus1} + 1) * (int64_t{pic_height_in_map_units_minus1} + 1);
  }
};

struct PicParameterSet {
  bool valid = false;
  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  uint32_t num_slice_groups_minus1 = 0;
  uint32_t slice_group_map_type = 0;
  std::array<uint32_t, 9> run_length_minus1{};
  std::array<uint32_t, 8> top_left{};
  std::array<uint32_t, 8> bottom_right{};
  bool slice_group_change_direction_flag = false;
  uint32_t slice_group_change_rate_minus1 = 0;
  uint32_t pic_size_in_map_units_minus1 = 0;
  std::vector<uint8_t> slice_group_id;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  bool weighted_pred_flag = false;
  uint32_t weighted_bipred_idc = 0;
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  ScalingMatrix scaling;
  int32_t second_chroma_qp_index_offset = 0;
};

using SpsTable = std::array<std::shared_ptr<SeqParameterSet>, 32>;
using PpsTable = std::array<std::shared_ptr<PicParameterSet>, 256>;

// Parse the payload in `buffer` into the record (reset first); 0 or -1.
int ParseSps(BitstreamBuffer* buffer, SeqParameterSet* sps);
int ParsePps(BitstreamBuffer* buffer, const SpsTable& sps_table, PicParameterSet* pps);
int ParseVui(BitstreamBuffer* buffer, bool present, VuiParameters* vui);
int ParseHrd(BitstreamBuffer* buffer, HrdParameters* hrd);
void ParseScalingList(BitstreamBuffer* buffer, int32_t* list, int size, bool* use_default);

// Writes `sps` as an SPS NAL unit payload into `nalu` (type 7, nal_ref_idc 3),
// ready for WriteNalu; 0, or -1 for a refused profile or bit depth.
int WriteSps(const SeqParameterSet& sps, NalUnit* nalu);
void WriteVui(const VuiParameters& vui, BitstreamBuffer* buffer);
void WriteHrd(const HrdParameters& hrd, BitstreamBuffer* buffer);

}  // namespace h264_parser
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_PARAMETER_SETS_H_
