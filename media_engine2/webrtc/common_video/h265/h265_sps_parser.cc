#include "media_engine2/webrtc/common_video/h265/h265_sps_parser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxChromaFormatIdc = 3;
constexpr uint32_t kMaxBitDepthMinus8 = 6;  // 14 bits
constexpr uint32_t kMaxLog2PocLsbMinus4 = 12;
constexpr uint32_t kMaxDpbMinus1 = 15;
constexpr uint32_t kMaxDeltaPoc = 32767;
constexpr uint32_t kMaxRpsPictures = 15;
constexpr uint32_t kMaxCpbCountMinus1 = 31;

constexpr uint32_t kSubWidthC[4] = {1, 2, 2, 1};
constexpr uint32_t kSubHeightC[4] = {1, 2, 1, 1};

// Table E-1 sample aspect ratios for aspect_ratio_idc 0..16.
constexpr uint32_t kSampleAspectRatios[17][2] = {
    {0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

}  // namespace

// A failed read or check logs the step and its line, then fails the step.
#define FAIL_STEP()                                                              \
  do {                                                                           \
    RTC_LOG(LS_ERROR) << "error at line : " << __LINE__ << " in : " << __func__; \
    return false;                                                                \
  } while (0)
#define CHECK_STEP(condition) \
  if (!(condition)) FAIL_STEP()
#define READ_BITS(out, bits)                                                  \
  do {                                                                        \
    uint32_t read_value_ = 0;                                                 \
    if (!reader->ReadBits(&read_value_, (bits))) FAIL_STEP();                 \
    (out) = static_cast<std::remove_reference_t<decltype(out)>>(read_value_); \
  } while (0)
#define READ_UE(out) \
  if (!reader->ReadExpGolomb(&(out))) FAIL_STEP()
#define SKIP_BITS(bits) \
  if (!reader->SkipBits(bits)) FAIL_STEP()

bool DecodeProfileTierLevel(H265ProfileTierLevel::Profile* profile, rtc::BitBuffer* reader) {
  READ_BITS(profile->profile_space, 2);
  READ_BITS(profile->tier_flag, 1);
  READ_BITS(profile->profile_idc, 5);
  switch (profile->profile_idc) {
    case 1:
      RTC_LOG(LS_INFO) << "profile_idc : PROFILE_HEVC_MAIN";
      break;
    case 2:
      RTC_LOG(LS_INFO) << "profile_idc : PROFILE_HEVC_MAIN10";
      break;
    case 3:
      RTC_LOG(LS_INFO) << "profile_idc : PROFILE_HEVC_MAIN_STILL_PICTURE";
      break;
    case 4:
      RTC_LOG(LS_INFO) << "profile_idc : PROFILE_HEVC_REXT";
      break;
    default:
      RTC_LOG(LS_INFO) << "profile_idc : PROFILE_UNKNOWN";
      break;
  }
  for (int j = 0; j < 32; ++j) {
    READ_BITS(profile->profile_compatibility_flag[j], 1);
    if (profile->profile_idc == 0 && j > 0 && profile->profile_compatibility_flag[j]) {
      profile->profile_idc = j;
    }
  }
  READ_BITS(profile->progressive_source_flag, 1);
  READ_BITS(profile->interlaced_source_flag, 1);
  READ_BITS(profile->non_packed_constraint_flag, 1);
  READ_BITS(profile->frame_only_constraint_flag, 1);
  SKIP_BITS(32);  // reserved bits, 44 in all
  SKIP_BITS(12);
  return true;
}

bool ParsePtl(H265ProfileTierLevel* ptl, rtc::BitBuffer* reader, uint32_t max_sub_layers_minus1) {
  CHECK_STEP(DecodeProfileTierLevel(&ptl->general, reader));
  READ_BITS(ptl->general.level_idc, 8);
  if (max_sub_layers_minus1 == 0) return true;
  CHECK_STEP(max_sub_layers_minus1 < 8);
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    READ_BITS(ptl->sub_layer_profile_present_flag[i], 1);
    READ_BITS(ptl->sub_layer_level_present_flag[i], 1);
  }
  for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) SKIP_BITS(2);  // reserved_zero_2bits
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (ptl->sub_layer_profile_present_flag[i]) {
      CHECK_STEP(DecodeProfileTierLevel(&ptl->sub_layer[i], reader));
    }
    if (ptl->sub_layer_level_present_flag[i]) READ_BITS(ptl->sub_layer[i].level_idc, 8);
  }
  return true;
}

bool DecodeShortTermRps(H265ShortTermRps* set, bool is_slice_header, const H265SpsState* state,
                        rtc::BitBuffer* reader) {
  const uint32_t set_count = state->num_short_term_ref_pic_sets;
  const uint32_t index = is_slice_header ? set_count : static_cast<uint32_t>(set - state->st_rps);
  uint32_t inter_ref_pic_set_prediction_flag = 0;
  if (index != 0 && set_count != 0) READ_BITS(inter_ref_pic_set_prediction_flag, 1);

  if (inter_ref_pic_set_prediction_flag) {
    const H265ShortTermRps* reference = nullptr;
    if (is_slice_header) {
      uint32_t delta_idx_minus1 = 0;
      READ_UE(delta_idx_minus1);
      CHECK_STEP(uint64_t{delta_idx_minus1} + 1 <= set_count);
      reference = &state->st_rps[set_count - (delta_idx_minus1 + 1)];
    } else {
      reference = &state->st_rps[index - 1];
    }
    set->rps_idx_num_delta_pocs = reference->num_delta_pocs;

    uint32_t delta_rps_sign = 0;
    uint32_t abs_delta_rps_minus1 = 0;
    READ_BITS(delta_rps_sign, 1);
    READ_UE(abs_delta_rps_minus1);
    CHECK_STEP(abs_delta_rps_minus1 <= kMaxDeltaPoc);
    const int32_t delta_rps = (1 - 2 * static_cast<int32_t>(delta_rps_sign)) *
                              (static_cast<int32_t>(abs_delta_rps_minus1) + 1);

    struct Entry {
      int32_t delta_poc;
      uint8_t used;
    };
    Entry entries[H265ShortTermRps::kMaxEntries + 1];
    uint32_t count = 0;
    for (uint32_t j = 0; j <= reference->num_delta_pocs; ++j) {
      uint32_t used_by_curr_pic_flag = 0;
      uint32_t use_delta_flag = 0;
      READ_BITS(used_by_curr_pic_flag, 1);
      if (!used_by_curr_pic_flag) READ_BITS(use_delta_flag, 1);
      if (used_by_curr_pic_flag || use_delta_flag) {
        CHECK_STEP(count < kMaxRpsPictures);
        const int32_t base = j < reference->num_delta_pocs ? reference->delta_poc[j] : 0;
        entries[count].delta_poc = delta_rps + base;
        entries[count].used = static_cast<uint8_t>(used_by_curr_pic_flag);
        ++count;
      }
    }
    std::stable_sort(entries, entries + count,
                     [](const Entry& a, const Entry& b) { return a.delta_poc < b.delta_poc; });
    uint32_t negative = 0;
    while (negative < count && entries[negative].delta_poc < 0) ++negative;
    std::reverse(entries, entries + negative);  // closest first
    set->num_negative_pics = negative;
    set->num_positive_pics = count - negative;
    set->num_delta_pocs = count;
    for (uint32_t i = 0; i < count; ++i) {
      set->delta_poc[i] = entries[i].delta_poc;
      set->used[i] = entries[i].used;
    }
    return true;
  }

  READ_UE(set->num_negative_pics);
  READ_UE(set->num_positive_pics);
  CHECK_STEP(set->num_negative_pics <= kMaxRpsPictures);
  CHECK_STEP(set->num_positive_pics <= kMaxRpsPictures);
  set->num_delta_pocs = set->num_negative_pics + set->num_positive_pics;
  // The entries share one array of 16.
  CHECK_STEP(set->num_delta_pocs <= static_cast<uint32_t>(H265ShortTermRps::kMaxEntries));
  int32_t previous = 0;
  for (uint32_t i = 0; i < set->num_negative_pics; ++i) {
    uint32_t delta_poc_s0_minus1 = 0;
    READ_UE(delta_poc_s0_minus1);
    CHECK_STEP(delta_poc_s0_minus1 <= kMaxDeltaPoc);
    previous -= static_cast<int32_t>(delta_poc_s0_minus1) + 1;
    set->delta_poc[i] = previous;
    READ_BITS(set->used[i], 1);
  }
  previous = 0;
  for (uint32_t i = 0; i < set->num_positive_pics; ++i) {
    uint32_t delta_poc_s1_minus1 = 0;
    READ_UE(delta_poc_s1_minus1);
    CHECK_STEP(delta_poc_s1_minus1 <= kMaxDeltaPoc);
    previous += static_cast<int32_t>(delta_poc_s1_minus1) + 1;
    set->delta_poc[set->num_negative_pics + i] = previous;
    READ_BITS(set->used[set->num_negative_pics + i], 1);
  }
  return true;
}

bool DecodeSublayerHrd(uint32_t cpb_count, bool sub_pic_hrd_params_present,
                       rtc::BitBuffer* reader) {
  uint32_t golomb = 0;
  uint32_t bits = 0;
  for (uint32_t i = 0; i < cpb_count; ++i) {
    READ_UE(golomb);  // bit_rate_value_minus1
    READ_UE(golomb);  // cpb_size_value_minus1
    if (sub_pic_hrd_params_present) {
      READ_UE(golomb);  // cpb_size_du_value_minus1
      READ_UE(golomb);  // bit_rate_du_value_minus1
    }
    READ_BITS(bits, 1);  // cbr_flag
  }
  return true;
}

bool DecodeHrd(uint32_t max_sub_layers, bool common_inf_present, rtc::BitBuffer* reader) {
  uint32_t nal_hrd_parameters_present_flag = 0;
  uint32_t vcl_hrd_parameters_present_flag = 0;
  uint32_t sub_pic_hrd_params_present_flag = 0;
  if (common_inf_present) {
    READ_BITS(nal_hrd_parameters_present_flag, 1);
    READ_BITS(vcl_hrd_parameters_present_flag, 1);
    if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
      READ_BITS(sub_pic_hrd_params_present_flag, 1);
      if (sub_pic_hrd_params_present_flag) SKIP_BITS(19);
      SKIP_BITS(8);                                       // bit_rate_scale, cpb_size_scale
      if (sub_pic_hrd_params_present_flag) SKIP_BITS(4);  // cpb_size_du_scale
      SKIP_BITS(15);                                      // the three delay lengths
    }
  }
  for (uint32_t i = 0; i < max_sub_layers; ++i) {
    uint32_t fixed_pic_rate_general_flag = 0;
    uint32_t fixed_pic_rate_within_cvs_flag = 1;
    uint32_t low_delay_hrd_flag = 0;
    uint32_t cpb_count = 1;
    READ_BITS(fixed_pic_rate_general_flag, 1);
    if (!fixed_pic_rate_general_flag) READ_BITS(fixed_pic_rate_within_cvs_flag, 1);
    if (fixed_pic_rate_within_cvs_flag) {
      uint32_t elemental_duration_in_tc_minus1 = 0;
      READ_UE(elemental_duration_in_tc_minus1);
    } else {
      READ_BITS(low_delay_hrd_flag, 1);
    }
    if (!low_delay_hrd_flag) {
      uint32_t cpb_cnt_minus1 = 0;
      READ_UE(cpb_cnt_minus1);
      CHECK_STEP(cpb_cnt_minus1 <= kMaxCpbCountMinus1);
      cpb_count = cpb_cnt_minus1 + 1;
    }
    if (nal_hrd_parameters_present_flag) {
      CHECK_STEP(DecodeSublayerHrd(cpb_count, sub_pic_hrd_params_present_flag != 0, reader));
    }
    if (vcl_hrd_parameters_present_flag) {
      CHECK_STEP(DecodeSublayerHrd(cpb_count, sub_pic_hrd_params_present_flag != 0, reader));
    }
  }
  return true;
}

bool DecodeTimingInfoInVui(H265SpsState* state, rtc::BitBuffer* reader) {
  H265Vui& vui = state->vui;
  READ_BITS(vui.vui_timing_info_present_flag, 1);
  if (vui.vui_timing_info_present_flag) {
    CHECK_STEP(reader->BitsLeft() >= 66);
    READ_BITS(vui.num_units_in_tick, 32);
    READ_BITS(vui.time_scale, 32);
    READ_BITS(vui.poc_proportional_to_timing_flag, 1);
    if (vui.poc_proportional_to_timing_flag) READ_UE(vui.num_ticks_poc_diff_one_minus1);
    READ_BITS(vui.hrd_parameters_present_flag, 1);
    if (vui.hrd_parameters_present_flag) {
      CHECK_STEP(DecodeHrd(state->sps_max_sub_layers_minus1 + 1, true, reader));
    }
  }
  READ_BITS(vui.bitstream_restriction_flag, 1);
  if (vui.bitstream_restriction_flag) {
    CHECK_STEP(reader->BitsLeft() >= 8);
    READ_BITS(vui.tiles_fixed_structure_flag, 1);
    READ_BITS(vui.motion_vectors_over_pic_boundaries_flag, 1);
    READ_BITS(vui.restricted_ref_pic_lists_flag, 1);
    READ_UE(vui.min_spatial_segmentation_idc);
    READ_UE(vui.max_bytes_per_pic_denom);
    READ_UE(vui.max_bits_per_min_cu_denom);
    READ_UE(vui.log2_max_mv_length_horizontal);
    READ_UE(vui.log2_max_mv_length_vertical);
  }
  CHECK_STEP(reader->BitsLeft() >= 1);
  return true;
}

bool DecodeVui(H265SpsState* state, rtc::BitBuffer* reader) {
  H265Vui& vui = state->vui;
  uint32_t aspect_ratio_info_present_flag = 0;
  READ_BITS(aspect_ratio_info_present_flag, 1);
  if (aspect_ratio_info_present_flag) {
    uint32_t aspect_ratio_idc = 0;
    READ_BITS(aspect_ratio_idc, 8);
    if (aspect_ratio_idc <= 16) {
      vui.sar_num = kSampleAspectRatios[aspect_ratio_idc][0];
      vui.sar_den = kSampleAspectRatios[aspect_ratio_idc][1];
    } else if (aspect_ratio_idc == 255) {
      READ_BITS(vui.sar_num, 16);
      READ_BITS(vui.sar_den, 16);
    } else {
      FAIL_STEP();
    }
  }
  READ_BITS(vui.overscan_info_present_flag, 1);
  if (vui.overscan_info_present_flag) READ_BITS(vui.overscan_appropriate_flag, 1);
  READ_BITS(vui.video_signal_type_present_flag, 1);
  if (vui.video_signal_type_present_flag) {
    READ_BITS(vui.video_format, 3);
    READ_BITS(vui.video_full_range_flag, 1);
    READ_BITS(vui.colour_description_present_flag, 1);
    if (vui.colour_description_present_flag) {
      READ_BITS(vui.colour_primaries, 8);
      READ_BITS(vui.transfer_characteristics, 8);
      READ_BITS(vui.matrix_coeffs, 8);
    }
  }
  READ_BITS(vui.chroma_loc_info_present_flag, 1);
  if (vui.chroma_loc_info_present_flag) {
    READ_UE(vui.chroma_sample_loc_type_top_field);
    READ_UE(vui.chroma_sample_loc_type_bottom_field);
  }
  READ_BITS(vui.neutral_chroma_indication_flag, 1);
  READ_BITS(vui.field_seq_flag, 1);
  READ_BITS(vui.frame_field_info_present_flag, 1);

  // Some encoders write timing information where the default display window
  // belongs: when timing fails to parse, it is read again from here.
  size_t byte_offset = 0;
  size_t bit_offset = 0;
  reader->CurrentOffset(&byte_offset, &bit_offset);
  READ_BITS(vui.default_display_window_flag, 1);
  if (vui.default_display_window_flag) {
    const uint32_t sub_width = kSubWidthC[state->chroma_format_idc];
    const uint32_t sub_height = kSubHeightC[state->chroma_format_idc];
    READ_UE(vui.def_disp_win.left_offset);
    READ_UE(vui.def_disp_win.right_offset);
    READ_UE(vui.def_disp_win.top_offset);
    READ_UE(vui.def_disp_win.bottom_offset);
    vui.def_disp_win.left_offset *= sub_width;
    vui.def_disp_win.right_offset *= sub_width;
    vui.def_disp_win.top_offset *= sub_height;
    vui.def_disp_win.bottom_offset *= sub_height;
  }
  if (!DecodeTimingInfoInVui(state, reader)) {
    if (!reader->Seek(byte_offset, bit_offset)) FAIL_STEP();
    CHECK_STEP(DecodeTimingInfoInVui(state, reader));
  }
  return true;
}

namespace h265_internal {

// The body of H265SpsParser::ParseSpsUpToVui, under the name its log lines
// carry.
bool ParseSpsUpToVui(H265SpsState* state, rtc::BitBuffer* reader) {
  H265SpsState& sps = *state;
  READ_BITS(sps.sps_video_parameter_set_id, 4);
  READ_BITS(sps.sps_max_sub_layers_minus1, 3);
  CHECK_STEP(sps.sps_max_sub_layers_minus1 + 1 <= H265SpsState::kMaxSubLayers);
  READ_BITS(sps.sps_temporal_id_nesting_flag, 1);
  CHECK_STEP(ParsePtl(&sps.ptl, reader, sps.sps_max_sub_layers_minus1));

  READ_UE(sps.sps_seq_parameter_set_id);
  CHECK_STEP(sps.sps_seq_parameter_set_id <= kMaxSpsId);
  READ_UE(sps.chroma_format_idc);
  CHECK_STEP(sps.chroma_format_idc <= kMaxChromaFormatIdc);
  if (sps.chroma_format_idc == 3) {
    READ_BITS(sps.separate_colour_plane_flag, 1);
    if (sps.separate_colour_plane_flag) sps.chroma_format_idc = 0;
  }

  READ_UE(sps.pic_width_in_luma_samples);
  READ_UE(sps.pic_height_in_luma_samples);
  CHECK_STEP(sps.pic_width_in_luma_samples > 0 &&
             sps.pic_width_in_luma_samples <= H265SpsParser::kMaxDimension);
  CHECK_STEP(sps.pic_height_in_luma_samples > 0 &&
             sps.pic_height_in_luma_samples <= H265SpsParser::kMaxDimension);
  const uint32_t sub_width = kSubWidthC[sps.chroma_format_idc];
  const uint32_t sub_height = kSubHeightC[sps.chroma_format_idc];
  READ_BITS(sps.conformance_window_flag, 1);
  if (sps.conformance_window_flag) {
    READ_UE(sps.conf_win_left_offset);
    READ_UE(sps.conf_win_right_offset);
    READ_UE(sps.conf_win_top_offset);
    READ_UE(sps.conf_win_bottom_offset);
  }
  const uint64_t crop_x =
      (uint64_t{sps.conf_win_left_offset} + sps.conf_win_right_offset) * sub_width;
  const uint64_t crop_y =
      (uint64_t{sps.conf_win_top_offset} + sps.conf_win_bottom_offset) * sub_height;
  // A conformance window must leave a picture.
  CHECK_STEP(crop_x < sps.pic_width_in_luma_samples);
  CHECK_STEP(crop_y < sps.pic_height_in_luma_samples);
  sps.pic_conf_win.left_offset = sps.conf_win_left_offset * sub_width;
  sps.pic_conf_win.right_offset = sps.conf_win_right_offset * sub_width;
  sps.pic_conf_win.top_offset = sps.conf_win_top_offset * sub_height;
  sps.pic_conf_win.bottom_offset = sps.conf_win_bottom_offset * sub_height;
  sps.output_window = sps.pic_conf_win;
  sps.width = sps.pic_width_in_luma_samples - static_cast<uint32_t>(crop_x);
  sps.height = sps.pic_height_in_luma_samples - static_cast<uint32_t>(crop_y);

  READ_UE(sps.bit_depth_luma_minus8);
  READ_UE(sps.bit_depth_chroma_minus8);
  CHECK_STEP(sps.bit_depth_luma_minus8 <= kMaxBitDepthMinus8);
  CHECK_STEP(sps.bit_depth_chroma_minus8 <= kMaxBitDepthMinus8);
  if (sps.chroma_format_idc != 0) {
    CHECK_STEP(sps.bit_depth_luma_minus8 == sps.bit_depth_chroma_minus8);
  }

  READ_UE(sps.log2_max_pic_order_cnt_lsb_minus4);
  CHECK_STEP(sps.log2_max_pic_order_cnt_lsb_minus4 <= kMaxLog2PocLsbMinus4);

  READ_BITS(sps.sps_sub_layer_ordering_info_present_flag, 1);
  const uint32_t top = sps.sps_max_sub_layers_minus1;
  for (uint32_t i = sps.sps_sub_layer_ordering_info_present_flag ? 0 : top; i <= top; ++i) {
    H265SpsState::SubLayerOrdering& entry = sps.sub_layer_ordering[i];
    READ_UE(entry.sps_max_dec_pic_buffering_minus1);
    CHECK_STEP(entry.sps_max_dec_pic_buffering_minus1 <= kMaxDpbMinus1);
    READ_UE(entry.sps_max_num_reorder_pics);
    READ_UE(entry.sps_max_latency_increase_plus1);
    if (entry.sps_max_num_reorder_pics > entry.sps_max_dec_pic_buffering_minus1) {
      CHECK_STEP(entry.sps_max_num_reorder_pics <= kMaxDpbMinus1);
      entry.sps_max_dec_pic_buffering_minus1 = entry.sps_max_num_reorder_pics;
    }
  }
  if (!sps.sps_sub_layer_ordering_info_present_flag) {
    for (uint32_t i = 0; i < top; ++i) sps.sub_layer_ordering[i] = sps.sub_layer_ordering[top];
  }
  sps.num_reorder_pics_0 = sps.sub_layer_ordering[0].sps_max_num_reorder_pics;

  READ_UE(sps.log2_min_luma_coding_block_size_minus3);
  CHECK_STEP(sps.log2_min_luma_coding_block_size_minus3 <= 27);
  READ_UE(sps.log2_diff_max_min_luma_coding_block_size);
  CHECK_STEP(sps.log2_diff_max_min_luma_coding_block_size <= 30);
  READ_UE(sps.log2_min_luma_transform_block_size_minus2);
  READ_UE(sps.log2_diff_max_min_luma_transform_block_size);
  CHECK_STEP(sps.log2_diff_max_min_luma_transform_block_size <= 30);
  const uint64_t log2_min_tb = uint64_t{sps.log2_min_luma_transform_block_size_minus2} + 2;
  const uint64_t log2_min_cb = uint64_t{sps.log2_min_luma_coding_block_size_minus3} + 3;
  CHECK_STEP(log2_min_tb < log2_min_cb);
  sps.log2_max_trafo_size =
      static_cast<uint32_t>(log2_min_tb + sps.log2_diff_max_min_luma_transform_block_size);

  READ_UE(sps.max_transform_hierarchy_depth_inter);
  READ_UE(sps.max_transform_hierarchy_depth_intra);

  READ_BITS(sps.scaling_list_enabled_flag, 1);
  if (sps.scaling_list_enabled_flag) {
    READ_BITS(sps.sps_scaling_list_data_present_flag, 1);
    if (sps.sps_scaling_list_data_present_flag) {
      CHECK_STEP(H265::ParseScalingListData(&sps.scaling_list, reader));
    }
  }

  READ_BITS(sps.amp_enabled_flag, 1);
  READ_BITS(sps.sample_adaptive_offset_enabled_flag, 1);
  READ_BITS(sps.pcm_enabled_flag, 1);
  if (sps.pcm_enabled_flag) {
    READ_BITS(sps.pcm_sample_bit_depth_luma_minus1, 4);
    READ_BITS(sps.pcm_sample_bit_depth_chroma_minus1, 4);
    READ_UE(sps.log2_min_pcm_luma_coding_block_size_minus3);
    READ_UE(sps.log2_diff_max_min_pcm_luma_coding_block_size);
    const uint32_t bit_depth = sps.bit_depth_luma_minus8 + 8;
    CHECK_STEP(sps.pcm_sample_bit_depth_luma_minus1 + 1 <= bit_depth);
    CHECK_STEP(sps.pcm_sample_bit_depth_chroma_minus1 + 1 <= bit_depth);
    READ_BITS(sps.pcm_loop_filter_disabled_flag, 1);
  }

  READ_UE(sps.num_short_term_ref_pic_sets);
  CHECK_STEP(sps.num_short_term_ref_pic_sets <= H265SpsState::kMaxShortTermRefPicSets);
  for (uint32_t i = 0; i < sps.num_short_term_ref_pic_sets; ++i) {
    CHECK_STEP(DecodeShortTermRps(&sps.st_rps[i], false, &sps, reader));
  }

  READ_BITS(sps.long_term_ref_pics_present_flag, 1);
  if (sps.long_term_ref_pics_present_flag) {
    READ_UE(sps.num_long_term_ref_pics_sps);
    CHECK_STEP(sps.num_long_term_ref_pics_sps <= H265SpsState::kMaxLongTermRefPicsSps);
    for (uint32_t i = 0; i < sps.num_long_term_ref_pics_sps; ++i) {
      READ_BITS(sps.lt_ref_pic_poc_lsb_sps[i], sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
      READ_BITS(sps.used_by_curr_pic_lt_sps_flag[i], 1);
    }
  }

  READ_BITS(sps.sps_temporal_mvp_enabled_flag, 1);
  READ_BITS(sps.strong_intra_smoothing_enabled_flag, 1);
  READ_BITS(sps.vui_parameters_present_flag, 1);
  sps.vui.sar_num = 0;
  sps.vui.sar_den = 1;
  if (sps.vui_parameters_present_flag) CHECK_STEP(DecodeVui(&sps, reader));

  READ_BITS(sps.sps_extension_present_flag, 1);
  if (sps.sps_extension_present_flag) {
    uint32_t sps_extension_7bits = 0;
    READ_BITS(sps.sps_range_extension_flag, 1);
    READ_BITS(sps_extension_7bits, 7);
    if (sps.sps_range_extension_flag) {
      READ_BITS(sps.transform_skip_rotation_enabled_flag, 1);
      READ_BITS(sps.transform_skip_context_enabled_flag, 1);
      READ_BITS(sps.implicit_rdpcm_enabled_flag, 1);
      READ_BITS(sps.explicit_rdpcm_enabled_flag, 1);
      READ_BITS(sps.extended_precision_processing_flag, 1);
      if (sps.extended_precision_processing_flag) {
        RTC_LOG(LS_WARNING) << "extended_precision_processing_flag not implemented";
      }
      READ_BITS(sps.intra_smoothing_disabled_flag, 1);
      READ_BITS(sps.high_precision_offsets_enabled_flag, 1);
      if (sps.high_precision_offsets_enabled_flag) {
        RTC_LOG(LS_WARNING) << "high_precision_offsets_enabled_flag not implemented";
      }
      READ_BITS(sps.persistent_rice_adaptation_enabled_flag, 1);
      READ_BITS(sps.cabac_bypass_alignment_enabled_flag, 1);
      if (sps.cabac_bypass_alignment_enabled_flag) {
        RTC_LOG(LS_WARNING) << "cabac_bypass_alignment_enabled_flag not implemented";
      }
    }
  }

  sps.output_window.left_offset += sps.vui.def_disp_win.left_offset;
  sps.output_window.right_offset += sps.vui.def_disp_win.right_offset;
  sps.output_window.top_offset += sps.vui.def_disp_win.top_offset;
  sps.output_window.bottom_offset += sps.vui.def_disp_win.bottom_offset;

  const uint64_t log2_ctb = log2_min_cb + sps.log2_diff_max_min_luma_coding_block_size;
  CHECK_STEP(log2_ctb >= 4 && log2_ctb <= 6);
  sps.log2_ctb_size = static_cast<uint32_t>(log2_ctb);
  sps.log2_min_pu_size = static_cast<uint32_t>(log2_min_cb - 1);
  const uint32_t w = sps.pic_width_in_luma_samples;
  const uint32_t h = sps.pic_height_in_luma_samples;
  sps.ctb_width = (w + (1u << sps.log2_ctb_size) - 1) >> sps.log2_ctb_size;
  sps.ctb_height = (h + (1u << sps.log2_ctb_size) - 1) >> sps.log2_ctb_size;
  sps.ctb_size = sps.ctb_width * sps.ctb_height;
  sps.min_cb_width = w >> log2_min_cb;
  sps.min_cb_height = h >> log2_min_cb;
  sps.min_tb_width = w >> log2_min_tb;
  sps.min_tb_height = h >> log2_min_tb;
  sps.min_pu_width = w >> sps.log2_min_pu_size;
  sps.min_pu_height = h >> sps.log2_min_pu_size;
  sps.tb_mask = (1u << (sps.log2_ctb_size - log2_min_tb)) - 1;
  sps.qp_bd_offset = 6 * sps.bit_depth_luma_minus8;
  return true;
}

}  // namespace h265_internal

absl::optional<H265SpsState> H265SpsParser::ParseSpsUpToVui(rtc::BitBuffer* reader) {
  // About 9 KB: kept off the stack of the packetizing thread.
  auto state = std::make_unique<H265SpsState>();
  memset(state.get(), 0, sizeof(H265SpsState));
  if (!h265_internal::ParseSpsUpToVui(state.get(), reader)) return absl::nullopt;
  return *state;
}

SpsVuiRewriter::ParseResult H265SpsParser::ParseAndRewriteSps(const uint8_t* buffer, size_t length,
                                                              absl::optional<H265SpsState>* sps,
                                                              rtc::Buffer* /*destination*/) {
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(buffer, length);
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  absl::optional<H265SpsState> parsed = ParseSpsUpToVui(&reader);
  if (!parsed) return SpsVuiRewriter::ParseResult::kParseFailed;
  *sps = std::move(parsed);
  return SpsVuiRewriter::ParseResult::kPocTypeNoRewrite;
}

}  // namespace webrtc
