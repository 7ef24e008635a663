#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_parameter_sets.h"

namespace webrtc {
namespace h264_parser {
namespace {

// Frame zig-zag scans: raster position of the j-th coefficient.
constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigzag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Width and height beyond this are refused.
constexpr int64_t kMaxDimension = 16384;
// log2_max_frame_num_minus4 and log2_max_pic_order_cnt_lsb_minus4 beyond this
// are refused (the standard's range).
constexpr uint32_t kMaxLog2Minus4 = 12;

bool ProfileAccepted(uint32_t profile) {
  switch (profile) {
    case 44:
    case 66:
    case 77:
    case 88:
    case 100:
    case 110:
    case 122:
    case 244:
      return true;
    default:
      return false;
  }
}

bool HighProfile(uint32_t profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44;
}

void ParseScalingMatrix(BitstreamBuffer* b, int lists, ScalingMatrix* m) {
  for (int i = 0; i < lists; ++i) {
    m->list_present_flag[i] = b->ReadFlag();
    if (!m->list_present_flag[i]) continue;
    bool use_default = false;
    if (i < 6) {
      ParseScalingList(b, m->list4x4[i].data(), 16, &use_default);
    } else {
      ParseScalingList(b, m->list8x8[i - 6].data(), 64, &use_default);
    }
    m->use_default_flag[i] = use_default;
  }
}

void WriteScalingList(const int32_t* list, int size, bool use_default, BitstreamBuffer* b) {
  if (use_default) {
    b->PutSignedVlcSymbol(-8);  // first nextScale 0: the default matrix
    return;
  }
  const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
  int32_t last = 8;
  for (int j = 0; j < size; ++j) {
    const int32_t value = list[scan[j]];
    int32_t delta = (value - last) & 0xFF;
    if (delta > 127) delta -= 256;
    b->PutSignedVlcSymbol(delta);
    last = value;
  }
}

void WriteScalingMatrix(const ScalingMatrix& m, int lists, BitstreamBuffer* b) {
  for (int i = 0; i < lists; ++i) {
    b->PutBits(1, m.list_present_flag[i]);
    if (!m.list_present_flag[i]) continue;
    if (i < 6) {
      WriteScalingList(m.list4x4[i].data(), 16, m.use_default_flag[i], b);
    } else {
      WriteScalingList(m.list8x8[i - 6].data(), 64, m.use_default_flag[i], b);
    }
  }
}

}  // namespace

void ParseScalingList(BitstreamBuffer* b, int32_t* list, int size, bool* use_default) {
  const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size; ++j) {
    if (b->Empty()) return;
    if (next != 0) {
      const int32_t delta = b->ReadSe();
      next = static_cast<int32_t>((int64_t{last} + delta + 256) & 0xFF);
      *use_default = (j == 0 && next == 0);
    }
    list[scan[j]] = next == 0 ? last : next;
    last = list[scan[j]];
  }
}

int ParseHrd(BitstreamBuffer* b, HrdParameters* hrd) {
  hrd->cpb_cnt_minus1 = b->ReadUe();
  hrd->bit_rate_scale = b->GetBits(4);
  hrd->cpb_size_scale = b->GetBits(4);
  if (hrd->cpb_cnt_minus1 >= 32) {
    RTC_LOG(LS_VERBOSE) << "cpb_cnt_minus1 exceeds " << 32 << " line " << __LINE__;
    return -1;
  }
  for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
    hrd->bit_rate_value_minus1[i] = b->ReadUe();
    hrd->cpb_size_value_minus1[i] = b->ReadUe();
    hrd->cbr_flag[i] = b->ReadFlag();
  }
  hrd->initial_cpb_removal_delay_length_minus1 = b->GetBits(5);
  hrd->cpb_removal_delay_length_minus1 = b->GetBits(5);
  hrd->dpb_output_delay_length_minus1 = b->GetBits(5);
  hrd->time_offset_length = b->GetBits(5);
  return 0;
}

void WriteHrd(const HrdParameters& hrd, BitstreamBuffer* b) {
  b->PutVlcSymbol(hrd.cpb_cnt_minus1);
  b->PutBits(4, hrd.bit_rate_scale);
  b->PutBits(4, hrd.cpb_size_scale);
  for (uint32_t i = 0; i <= hrd.cpb_cnt_minus1 && i < 32; ++i) {
    b->PutVlcSymbol(hrd.bit_rate_value_minus1[i]);
    b->PutVlcSymbol(hrd.cpb_size_value_minus1[i]);
    b->PutBits(1, hrd.cbr_flag[i]);
  }
  b->PutBits(5, hrd.initial_cpb_removal_delay_length_minus1);
  b->PutBits(5, hrd.cpb_removal_delay_length_minus1);
  b->PutBits(5, hrd.dpb_output_delay_length_minus1);
  b->PutBits(5, hrd.time_offset_length);
}

int ParseVui(BitstreamBuffer* b, bool present, VuiParameters* v) {
  if (!present) return 0;
  v->aspect_ratio_info_present_flag = b->ReadFlag();
  if (v->aspect_ratio_info_present_flag) {
    v->aspect_ratio_idc = b->GetBits(8);
    if (v->aspect_ratio_idc == 255) {  // Extended_SAR
      v->sar_width = b->GetBits(16);
      v->sar_height = b->GetBits(16);
    }
  }
  v->overscan_info_present_flag = b->ReadFlag();
  if (v->overscan_info_present_flag) v->overscan_appropriate_flag = b->ReadFlag();
  v->video_signal_type_present_flag = b->ReadFlag();
  if (v->video_signal_type_present_flag) {
    v->video_format = b->GetBits(3);
    v->video_full_range_flag = b->ReadFlag();
    v->colour_description_present_flag = b->ReadFlag();
    if (v->colour_description_present_flag) {
      v->colour_primaries = b->GetBits(8);
      v->transfer_characteristics = b->GetBits(8);
      v->matrix_coefficients = b->GetBits(8);
    }
  }
  if (b->Empty()) return -1;
  v->chroma_loc_info_present_flag = b->ReadFlag();
  if (v->chroma_loc_info_present_flag) {
    v->chroma_sample_loc_type_top_field = b->ReadUe();
    v->chroma_sample_loc_type_bottom_field = b->ReadUe();
  }
  v->timing_info_present_flag = b->ReadFlag();
  if (v->timing_info_present_flag) {
    v->num_units_in_tick = b->GetBits(32);
    v->time_scale = b->GetBits(32);
    v->fixed_frame_rate_flag = b->ReadFlag();
  }
  if (b->Empty()) return -1;
  v->nal_hrd_parameters_present_flag = b->ReadFlag();
  if (v->nal_hrd_parameters_present_flag && ParseHrd(b, &v->nal_hrd) != 0) return -1;
  v->vcl_hrd_parameters_present_flag = b->ReadFlag();
  if (v->vcl_hrd_parameters_present_flag && ParseHrd(b, &v->vcl_hrd) != 0) return -1;
  if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag) {
    v->low_delay_hrd_flag = b->ReadFlag();
  }
  v->pic_struct_present_flag = b->ReadFlag();
  if (b->Empty()) return -1;
  v->bitstream_restriction_flag = b->ReadFlag();
  if (v->bitstream_restriction_flag) {
    v->motion_vectors_over_pic_boundaries_flag = b->ReadFlag();
    v->max_bytes_per_pic_denom = b->ReadUe();
    v->max_bits_per_mb_denom = b->ReadUe();
    v->log2_max_mv_length_horizontal = b->ReadUe();
    v->log2_max_mv_length_vertical = b->ReadUe();
    v->max_num_reorder_frames = b->ReadUe();
    v->max_dec_frame_buffering = b->ReadUe();
  }
  return 0;
}

void WriteVui(const VuiParameters& v, BitstreamBuffer* b) {
  b->PutBits(1, v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    b->PutBits(8, v.aspect_ratio_idc);
    if (v.aspect_ratio_idc == 255) {
      b->PutBits(16, v.sar_width);
      b->PutBits(16, v.sar_height);
    }
  }
  b->PutBits(1, v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) b->PutBits(1, v.overscan_appropriate_flag);
  b->PutBits(1, v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    b->PutBits(3, v.video_format);
    b->PutBits(1, v.video_full_range_flag);
    b->PutBits(1, v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      b->PutBits(8, v.colour_primaries);
      b->PutBits(8, v.transfer_characteristics);
      b->PutBits(8, v.matrix_coefficients);
    }
  }
  b->PutBits(1, v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    b->PutVlcSymbol(v.chroma_sample_loc_type_top_field);
    b->PutVlcSymbol(v.chroma_sample_loc_type_bottom_field);
  }
  b->PutBits(1, v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    b->PutBits(32, v.num_units_in_tick);
    b->PutBits(32, v.time_scale);
    b->PutBits(1, v.fixed_frame_rate_flag);
  }
  b->PutBits(1, v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) WriteHrd(v.nal_hrd, b);
  b->PutBits(1, v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) WriteHrd(v.vcl_hrd, b);
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
    b->PutBits(1, v.low_delay_hrd_flag);
  }
  b->PutBits(1, v.pic_struct_present_flag);
  b->PutBits(1, v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    b->PutBits(1, v.motion_vectors_over_pic_boundaries_flag);
    b->PutVlcSymbol(v.max_bytes_per_pic_denom);
    b->PutVlcSymbol(v.max_bits_per_mb_denom);
    b->PutVlcSymbol(v.log2_max_mv_length_horizontal);
    b->PutVlcSymbol(v.log2_max_mv_length_vertical);
    b->PutVlcSymbol(v.max_num_reorder_frames);
    b->PutVlcSymbol(v.max_dec_frame_buffering);
  }
}

int ParseSps(BitstreamBuffer* b, SeqParameterSet* sps) {
  *sps = SeqParameterSet();
  if (b->Empty()) {
    H264_PARSE_FAIL("Fail to parse: Stream buffer allocation failed ");
    return -1;
  }
  sps->profile_idc = b->GetBits(8);
  if (!ProfileAccepted(sps->profile_idc)) {
    RTC_LOG(LS_VERBOSE) << "Fail to parse: Profile is not supported " << sps->profile_idc << " . "
                        << __LINE__;
    b->Reset();
    return -1;
  }
  sps->constraint_set0_flag = b->ReadFlag();
  sps->constraint_set1_flag = b->ReadFlag();
  sps->constraint_set2_flag = b->ReadFlag();
  sps->constraint_set3_flag = b->ReadFlag();
  sps->constraint_rest = b->GetBits(4);
  sps->level_idc = b->GetBits(8);
  sps->seq_parameter_set_id = b->ReadUe();
  if (sps->seq_parameter_set_id > 31) {
    RTC_LOG(LS_VERBOSE) << "Fail to parse: seq_parameter_set_id is "
                        << static_cast<int32_t>(sps->seq_parameter_set_id) << " . " << __LINE__;
    return -1;
  }
  if (HighProfile(sps->profile_idc)) {
    sps->chroma_format_idc = b->ReadUe();
    if (sps->chroma_format_idc > 3) {
      H264_PARSE_FAIL("Fail to parse: chroma_format_idc exceeds 3. ");
      return -1;
    }
    if (sps->chroma_format_idc == 3) sps->separate_colour_plane_flag = b->ReadFlag();
    sps->bit_depth_luma_minus8 = b->ReadUe();
    sps->bit_depth_chroma_minus8 = b->ReadUe();
    if (sps->bit_depth_luma_minus8 > 8 || sps->bit_depth_chroma_minus8 > 8) {
      H264_PARSE_FAIL("Fail to parse: Unsupported bit depth. ");
      return -1;
    }
    sps->qpprime_y_zero_transform_bypass_flag = b->ReadFlag();
    sps->seq_scaling_matrix_present_flag = b->ReadFlag();
    if (sps->seq_scaling_matrix_present_flag) {
      ParseScalingMatrix(b, sps->chroma_format_idc == 3 ? 12 : 8, &sps->scaling);
    }
  }
  sps->log2_max_frame_num_minus4 = b->ReadUe();
  if (sps->log2_max_frame_num_minus4 > kMaxLog2Minus4) {
    H264_PARSE_FAIL("Fail to parse: log2_max_frame_num_minus4 exceeds 12. ");
    return -1;
  }
  sps->max_frame_num = 1u << (sps->log2_max_frame_num_minus4 + 4);
  sps->pic_order_cnt_type = b->ReadUe();
  if (sps->pic_order_cnt_type == 0) {
    sps->log2_max_pic_order_cnt_lsb_minus4 = b->ReadUe();
    if (sps->log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) {
      H264_PARSE_FAIL("Fail to parse: log2_max_pic_order_cnt_lsb_minus4 exceeds 12. ");
      return -1;
    }
  } else if (sps->pic_order_cnt_type == 1) {
    sps->delta_pic_order_always_zero_flag = b->ReadFlag();
    sps->offset_for_non_ref_pic = b->ReadSe();
    sps->offset_for_top_to_bottom_field = b->ReadSe();
    sps->num_ref_frames_in_pic_order_cnt_cycle = b->ReadUe();
    if (sps->num_ref_frames_in_pic_order_cnt_cycle > 256) {
      RTC_LOG(LS_VERBOSE) << "num_ref_frames_in_pic_order_cnt_cycle exceed" << 256 << "line ("
                          << __LINE__;
      return -1;
    }
    for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      sps->offset_for_ref_frame[i] = b->ReadSe();
    }
  }
  sps->max_num_ref_frames = b->ReadUe();
  if (sps->max_num_ref_frames >= 17) {
    H264_PARSE_FAIL("Fail to parse: num_ref_frames exceed.(");
    return -1;
  }
  sps->gaps_in_frame_num_value_allowed_flag = b->ReadFlag();
  sps->pic_width_in_mbs_minus1 = b->ReadUe();
  sps->pic_height_in_map_units_minus1 = b->ReadUe();
  sps->frame_mbs_only_flag = b->ReadFlag();
  if (!sps->frame_mbs_only_flag) sps->mb_adaptive_frame_field_flag = b->ReadFlag();
  sps->direct_8x8_inference_flag = b->ReadFlag();
  sps->frame_cropping_flag = b->ReadFlag();
  if (sps->frame_cropping_flag) {
    sps->frame_crop_left_offset = b->ReadUe();
    sps->frame_crop_right_offset = b->ReadUe();
    sps->frame_crop_top_offset = b->ReadUe();
    sps->frame_crop_bottom_offset = b->ReadUe();
  }
  const int64_t crop_x = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) ? 2 : 1;
  const int64_t crop_y = sps->chroma_format_idc == 1 ? 2 : 1;
  const int64_t coded_width = sps->CodedWidth();
  const int64_t coded_height = sps->CodedHeight();
  if (coded_width > kMaxDimension || coded_height > kMaxDimension) {
    H264_PARSE_FAIL("Fail to parse: picture size exceeds 16384. ");
    return -1;
  }
  const int64_t width =
      coded_width - crop_x * (int64_t{sps->frame_crop_left_offset} + sps->frame_crop_right_offset);
  const int64_t height =
      coded_height - crop_y * (int64_t{sps->frame_crop_top_offset} + sps->frame_crop_bottom_offset);
  if (width <= 0 || height <= 0) {
    H264_PARSE_FAIL("Fail to parse: cropping leaves no picture. ");
    return -1;
  }
  sps->width = static_cast<int32_t>(width);
  sps->height = static_cast<int32_t>(height);
  sps->vui_parameters_present_flag = b->ReadFlag();
  ParseVui(b, sps->vui_parameters_present_flag, &sps->vui);
  sps->valid = !b->Empty();
  return 0;
}

int WriteSps(const SeqParameterSet& sps, NalUnit* nalu) {
  nalu->nal_unit_type = 7;
  nalu->nal_ref_idc = 3;
  BitstreamBuffer* b = &nalu->buffer;
  b->Reset();
  if (!ProfileAccepted(sps.profile_idc)) {
    RTC_LOG(LS_VERBOSE) << "Fail to parse: Profile is not supported " << sps.profile_idc << " . "
                        << __LINE__;
    return -1;
  }
  b->PutBits(8, sps.profile_idc);
  b->PutBits(1, sps.constraint_set0_flag);
  b->PutBits(1, sps.constraint_set1_flag);
  b->PutBits(1, sps.constraint_set2_flag);
  b->PutBits(1, sps.constraint_set3_flag);
  b->PutBits(4, sps.constraint_rest);
  b->PutBits(8, sps.level_idc);
  b->PutVlcSymbol(sps.seq_parameter_set_id);
  if (HighProfile(sps.profile_idc)) {
    b->PutVlcSymbol(sps.chroma_format_idc);
    if (sps.chroma_format_idc == 3) b->PutBits(1, sps.separate_colour_plane_flag);
    if (sps.bit_depth_luma_minus8 > 8 || sps.bit_depth_chroma_minus8 > 8) {
      H264_PARSE_FAIL("Fail to parse: Unsupported bit depth. ");
      return -1;
    }
    b->PutVlcSymbol(sps.bit_depth_luma_minus8);
    b->PutVlcSymbol(sps.bit_depth_chroma_minus8);
    b->PutBits(1, sps.qpprime_y_zero_transform_bypass_flag);
    b->PutBits(1, sps.seq_scaling_matrix_present_flag);
    if (sps.seq_scaling_matrix_present_flag) {
      WriteScalingMatrix(sps.scaling, sps.chroma_format_idc == 3 ? 12 : 8, b);
    }
  }
  b->PutVlcSymbol(sps.log2_max_frame_num_minus4);
  b->PutVlcSymbol(sps.pic_order_cnt_type);
  if (sps.pic_order_cnt_type == 0) {
    b->PutVlcSymbol(sps.log2_max_pic_order_cnt_lsb_minus4);
  } else if (sps.pic_order_cnt_type == 1) {
    b->PutBits(1, sps.delta_pic_order_always_zero_flag);
    b->PutSignedVlcSymbol(sps.offset_for_non_ref_pic);
    b->PutSignedVlcSymbol(sps.offset_for_top_to_bottom_field);
    b->PutVlcSymbol(sps.num_ref_frames_in_pic_order_cnt_cycle);
    for (uint32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle && i < 256; ++i) {
      b->PutSignedVlcSymbol(sps.offset_for_ref_frame[i]);
    }
  }
  b->PutVlcSymbol(sps.max_num_ref_frames);
  b->PutBits(1, sps.gaps_in_frame_num_value_allowed_flag);
  b->PutVlcSymbol(sps.pic_width_in_mbs_minus1);
  b->PutVlcSymbol(sps.pic_height_in_map_units_minus1);
  b->PutBits(1, sps.frame_mbs_only_flag);
  if (!sps.frame_mbs_only_flag) b->PutBits(1, sps.mb_adaptive_frame_field_flag);
  b->PutBits(1, sps.direct_8x8_inference_flag);
  b->PutBits(1, sps.frame_cropping_flag);
  if (sps.frame_cropping_flag) {
    b->PutVlcSymbol(sps.frame_crop_left_offset);
    b->PutVlcSymbol(sps.frame_crop_right_offset);
    b->PutVlcSymbol(sps.frame_crop_top_offset);
    b->PutVlcSymbol(sps.frame_crop_bottom_offset);
  }
  b->PutBits(1, sps.vui_parameters_present_flag);
  if (sps.vui_parameters_present_flag) WriteVui(sps.vui, b);
  return 0;
}

int ParsePps(BitstreamBuffer* b, const SpsTable& sps_table, PicParameterSet* pps) {
  *pps = PicParameterSet();
  if (b->Empty()) {
    H264_PARSE_FAIL("Fail to parse: Stream buffer allocation failed. ");
    return -1;
  }
  pps->pic_parameter_set_id = b->ReadUe();
  pps->seq_parameter_set_id = b->ReadUe();
  pps->entropy_coding_mode_flag = b->ReadFlag();
  if (b->Empty()) {
    H264_PARSE_FAIL("Fail to parse: Read SPS id or PPS id failed. ");
    return -1;
  }
  if (pps->seq_parameter_set_id > 31 || !sps_table[pps->seq_parameter_set_id] ||
      !sps_table[pps->seq_parameter_set_id]->valid || pps->pic_parameter_set_id >= 256) {
    H264_PARSE_FAIL("Wrong SPS id or PPS id. ");
    return -1;
  }
  const SeqParameterSet& sps = *sps_table[pps->seq_parameter_set_id];
  pps->bottom_field_pic_order_in_frame_present_flag = b->ReadFlag();
  pps->num_slice_groups_minus1 = b->ReadUe();
  if (pps->num_slice_groups_minus1 >= 9) {
    RTC_LOG(LS_VERBOSE) << "MAXnum_slice_groups_minus1 exceed " << 8 << ". (" << __LINE__;
    return -1;
  }
  if (pps->num_slice_groups_minus1 > 0) {
    pps->slice_group_map_type = b->ReadUe();
    const uint32_t groups = pps->num_slice_groups_minus1 + 1;
    switch (pps->slice_group_map_type) {
      case 0:
        for (uint32_t i = 0; i < groups; ++i) pps->run_length_minus1[i] = b->ReadUe();
        break;
      case 2:
        for (uint32_t i = 0; i + 1 < groups; ++i) {
          pps->top_left[i] = b->ReadUe();
          pps->bottom_right[i] = b->ReadUe();
        }
        break;
      case 3:
      case 4:
      case 5:
        pps->slice_group_change_direction_flag = b->ReadFlag();
        pps->slice_group_change_rate_minus1 = b->ReadUe();
        break;
      case 6: {
        pps->pic_size_in_map_units_minus1 = b->ReadUe();
        // One entry per map unit of the sequence; a larger count is refused
        // rather than allocated.
        if (int64_t{pps->pic_size_in_map_units_minus1} + 1 > sps.PicSizeInMapUnits()) {
          H264_PARSE_FAIL("Fail to parse: pic_size_in_map_units exceeds the SPS. ");
          return -1;
        }
        pps->slice_group_id.resize(pps->pic_size_in_map_units_minus1 + 1);
        const int bits = groups <= 2 ? 1 : groups <= 4 ? 2 : 3;
        for (uint8_t& id : pps->slice_group_id) id = static_cast<uint8_t>(b->GetBits(bits));
        break;
      }
      default:
        break;
    }
  }
  pps->num_ref_idx_l0_default_active_minus1 = b->ReadUe();
  pps->num_ref_idx_l1_default_active_minus1 = b->ReadUe();
  if (pps->num_ref_idx_l0_default_active_minus1 >= 16 ||
      pps->num_ref_idx_l1_default_active_minus1 >= 16) {
    H264_PARSE_FAIL("num_ref_idx_l0/1_default_active exceeds 16. ");
    return -1;
  }
  pps->weighted_pred_flag = b->ReadFlag();
  pps->weighted_bipred_idc = b->GetBits(2);
  pps->pic_init_qp_minus26 = b->ReadSe();
  pps->pic_init_qs_minus26 = b->ReadSe();
  pps->chroma_qp_index_offset = b->ReadSe();
  pps->deblocking_filter_control_present_flag = b->ReadFlag();
  pps->constrained_intra_pred_flag = b->ReadFlag();
  pps->redundant_pic_cnt_present_flag = b->ReadFlag();
  if (!b->MoreRbspData()) {
    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
  } else {
    pps->transform_8x8_mode_flag = b->ReadFlag();
    pps->pic_scaling_matrix_present_flag = b->ReadFlag();
    if (pps->pic_scaling_matrix_present_flag) {
      const int lists =
          6 + (pps->transform_8x8_mode_flag ? (sps.chroma_format_idc == 3 ? 6 : 2) : 0);
      ParseScalingMatrix(b, lists, &pps->scaling);
    }
    pps->second_chroma_qp_index_offset = b->ReadSe();
  }
  pps->valid = !b->Empty();
  return pps->valid ? 0 : -1;
}

}  // namespace h264_parser
}  // namespace webrtc
