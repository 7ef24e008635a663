#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H265_H265_SPS_PARSER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H265_H265_SPS_PARSER_H_

// H.265 stream parsing: NAL units (h265_common.h) and the SPS parser (this
// header). Every reader stays inside its buffer; any thread.

#include <cstddef>
#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/common_video/h264/sps_vui_rewriter.h"
#include "media_engine2/webrtc/common_video/h265/h265_common.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

// profile_tier_level(): the general record, then up to 7 sub-layer records.
struct H265ProfileTierLevel {
  struct Profile {
    uint32_t profile_space;
    uint32_t tier_flag;
    uint32_t profile_idc;
    uint32_t profile_compatibility_flag[32];
    uint32_t level_idc;
    uint32_t progressive_source_flag;
    uint32_t interlaced_source_flag;
    uint32_t non_packed_constraint_flag;
    uint32_t frame_only_constraint_flag;
  };
  Profile general;
  Profile sub_layer[7];
  uint8_t sub_layer_profile_present_flag[7];
  uint8_t sub_layer_level_present_flag[7];
};

// One st_ref_pic_set(): negative delta POCs first (closest first), then the
// positive ones in increasing order.
struct H265ShortTermRps {
  static constexpr int kMaxEntries = 16;
  uint32_t num_negative_pics;
  uint32_t num_positive_pics;
  uint32_t num_delta_pocs;
  uint32_t rps_idx_num_delta_pocs;
  int32_t delta_poc[kMaxEntries];
  uint8_t used[kMaxEntries];
};

struct H265Window {
  uint32_t left_offset;
  uint32_t right_offset;
  uint32_t top_offset;
  uint32_t bottom_offset;
};

// vui_parameters(); HRD contents are read and not kept.
struct H265Vui {
  uint32_t sar_num;  // 0 and 1 when absent
  uint32_t sar_den;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  uint32_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coeffs;
  uint8_t chroma_loc_info_present_flag;
  uint32_t chroma_sample_loc_type_top_field;
  uint32_t chroma_sample_loc_type_bottom_field;
  uint8_t neutral_chroma_indication_flag;
  uint8_t field_seq_flag;
  uint8_t frame_field_info_present_flag;
  uint8_t default_display_window_flag;
  H265Window def_disp_win;  // in luma samples
  uint8_t vui_timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint8_t poc_proportional_to_timing_flag;
  uint32_t num_ticks_poc_diff_one_minus1;
  uint8_t hrd_parameters_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t tiles_fixed_structure_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  uint8_t restricted_ref_pic_lists_flag;
  uint32_t min_spatial_segmentation_idc;
  uint32_t max_bytes_per_pic_denom;
  uint32_t max_bits_per_min_cu_denom;
  uint32_t log2_max_mv_length_horizontal;
  uint32_t log2_max_mv_length_vertical;
};

struct H265SpsState {
  static constexpr int kMaxSubLayers = 7;
  static constexpr int kMaxShortTermRefPicSets = 64;
  static constexpr int kMaxLongTermRefPicsSps = 32;

  // Derived geometry.
  H265Window pic_conf_win;   // coded offsets x SubWidthC / SubHeightC
  H265Window output_window;  // pic_conf_win plus the VUI's default display window
  uint32_t log2_max_trafo_size;
  uint32_t log2_ctb_size;
  uint32_t log2_min_pu_size;
  uint32_t ctb_width;
  uint32_t ctb_height;
  uint32_t ctb_size;
  uint32_t min_cb_width;
  uint32_t min_cb_height;
  uint32_t min_tb_width;
  uint32_t min_tb_height;
  uint32_t min_pu_width;
  uint32_t min_pu_height;
  uint32_t tb_mask;
  uint32_t qp_bd_offset;
  uint32_t width;  // display size: coded size less the conformance window
  uint32_t height;
  uint32_t num_reorder_pics_0;

  // Parsed syntax, in bitstream order.
  uint32_t sps_video_parameter_set_id;
  uint32_t sps_max_sub_layers_minus1;
  uint8_t sps_temporal_id_nesting_flag;
  H265ProfileTierLevel ptl;
  uint32_t sps_seq_parameter_set_id;
  uint32_t chroma_format_idc;
  uint8_t separate_colour_plane_flag;
  uint32_t pic_width_in_luma_samples;
  uint32_t pic_height_in_luma_samples;
  uint8_t conformance_window_flag;
  uint32_t conf_win_left_offset;  // as coded
  uint32_t conf_win_right_offset;
  uint32_t conf_win_top_offset;
  uint32_t conf_win_bottom_offset;
  uint32_t bit_depth_luma_minus8;
  uint32_t bit_depth_chroma_minus8;
  uint32_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t sps_sub_layer_ordering_info_present_flag;
  struct SubLayerOrdering {
    uint32_t sps_max_dec_pic_buffering_minus1;
    uint32_t sps_max_num_reorder_pics;
    uint32_t sps_max_latency_increase_plus1;
  } sub_layer_ordering[kMaxSubLayers];
  uint32_t log2_min_luma_coding_block_size_minus3;
  uint32_t log2_diff_max_min_luma_coding_block_size;
  uint32_t log2_min_luma_transform_block_size_minus2;
  uint32_t log2_diff_max_min_luma_transform_block_size;
  uint32_t max_transform_hierarchy_depth_inter;
  uint32_t max_transform_hierarchy_depth_intra;
  uint8_t scaling_list_enabled_flag;
  uint8_t sps_scaling_list_data_present_flag;
  H265ScalingList scaling_list;
  uint8_t amp_enabled_flag;
  uint8_t sample_adaptive_offset_enabled_flag;
  uint8_t pcm_enabled_flag;
  uint32_t pcm_sample_bit_depth_luma_minus1;
  uint32_t pcm_sample_bit_depth_chroma_minus1;
  uint32_t log2_min_pcm_luma_coding_block_size_minus3;
  uint32_t log2_diff_max_min_pcm_luma_coding_block_size;
  uint8_t pcm_loop_filter_disabled_flag;
  uint32_t num_short_term_ref_pic_sets;
  H265ShortTermRps st_rps[kMaxShortTermRefPicSets];
  uint8_t long_term_ref_pics_present_flag;
  uint32_t num_long_term_ref_pics_sps;
  uint32_t lt_ref_pic_poc_lsb_sps[kMaxLongTermRefPicsSps];
  uint8_t used_by_curr_pic_lt_sps_flag[kMaxLongTermRefPicsSps];
  uint8_t sps_temporal_mvp_enabled_flag;
  uint8_t strong_intra_smoothing_enabled_flag;
  uint8_t vui_parameters_present_flag;
  H265Vui vui;
  uint8_t sps_extension_present_flag;
  uint8_t sps_range_extension_flag;
  uint8_t transform_skip_rotation_enabled_flag;
  uint8_t transform_skip_context_enabled_flag;
  uint8_t implicit_rdpcm_enabled_flag;
  uint8_t explicit_rdpcm_enabled_flag;
  uint8_t extended_precision_processing_flag;
  uint8_t intra_smoothing_disabled_flag;
  uint8_t high_precision_offsets_enabled_flag;
  uint8_t persistent_rice_adaptation_enabled_flag;
  uint8_t cabac_bypass_alignment_enabled_flag;
};

// Reads an H.265 sequence parameter set in full up to its range extension,
// checking every value against the limits of the standard; each failing
// step logs "error at line : N in : Step". Stateless.
class H265SpsParser {
 public:
  // Largest coded width or height accepted, in pixels.
  static constexpr uint32_t kMaxDimension = 16384;

  // The form of the H.264 rewriter's entry; H.265 SPSs are never rewritten:
  // kParseFailed, or kPocTypeNoRewrite with `sps` set. `buffer` is the SPS NAL
  // unit without its 2-byte header; `destination` is not touched.
  static SpsVuiRewriter::ParseResult ParseAndRewriteSps(const uint8_t* buffer, size_t length,
                                                        absl::optional<H265SpsState>* sps,
                                                        rtc::Buffer* destination);
  // From unescaped data.
  static absl::optional<H265SpsState> ParseSpsUpToVui(rtc::BitBuffer* reader);
};

// The steps of the parse, each false on failure.
bool ParsePtl(H265ProfileTierLevel* ptl, rtc::BitBuffer* reader, uint32_t max_sub_layers_minus1);
bool DecodeProfileTierLevel(H265ProfileTierLevel::Profile* profile, rtc::BitBuffer* reader);
// `set` is either an entry of state->st_rps or, in a slice header, a set of
// its own predicted from the SPS's sets.
bool DecodeShortTermRps(H265ShortTermRps* set, bool is_slice_header, const H265SpsState* state,
                        rtc::BitBuffer* reader);
bool DecodeVui(H265SpsState* state, rtc::BitBuffer* reader);
bool DecodeTimingInfoInVui(H265SpsState* state, rtc::BitBuffer* reader);
bool DecodeHrd(uint32_t max_sub_layers, bool common_inf_present, rtc::BitBuffer* reader);
bool DecodeSublayerHrd(uint32_t cpb_count, bool sub_pic_hrd_params_present, rtc::BitBuffer* reader);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H265_H265_SPS_PARSER_H_
