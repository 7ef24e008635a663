#include "media_engine2/webrtc/common_video/h264/sps_parser.h"

#include <vector>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

// Limits of the standard that keep every later shift and read narrow.
constexpr uint32_t kMaxLog2Minus4 = 12;
constexpr uint32_t kMaxPicOrderCntType = 2;
constexpr uint32_t kMaxRefFramesInPocCycle = 255;
constexpr uint32_t kMaxChromaFormatIdc = 3;
constexpr uint32_t kMaxBitDepthMinus8 = 6;  // 14 bits
constexpr uint32_t kMaxSpsId = 31;

bool HasHighProfileFields(uint32_t profile_idc) {
  switch (profile_idc) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 134:
    case 138:
    case 139:
    case 244:
      return true;
    default:
      return false;
  }
}

#define READ_BITS_OR_FAIL(reader, out, bits) \
  if (!(reader)->ReadBits(&(out), (bits))) return absl::nullopt
#define READ_UE_OR_FAIL(reader, out) \
  if (!(reader)->ReadExpGolomb(&(out))) return absl::nullopt
#define READ_SE_OR_FAIL(reader, out) \
  if (!(reader)->ReadSignedExpGolomb(&(out))) return absl::nullopt

}  // namespace

SpsParser::SpsState::SpsState() = default;

absl::optional<SpsParser::SpsState> SpsParser::ParseSps(const uint8_t* data, size_t length) {
  const std::vector<uint8_t> unpacked = H264::ParseRbsp(data, length);
  rtc::BitBuffer reader(unpacked.data(), unpacked.size());
  return ParseSpsUpToVui(&reader);
}

absl::optional<SpsParser::SpsState> SpsParser::ParseSpsUpToVui(rtc::BitBuffer* reader) {
  SpsState sps;

  READ_BITS_OR_FAIL(reader, sps.profile_idc, 8);
  READ_BITS_OR_FAIL(reader, sps.constraint_set0_flag, 1);
  READ_BITS_OR_FAIL(reader, sps.constraint_set1_flag, 1);
  READ_BITS_OR_FAIL(reader, sps.constraint_set2_flag, 1);
  READ_BITS_OR_FAIL(reader, sps.constraint_set3_flag, 1);
  READ_BITS_OR_FAIL(reader, sps.constraint_set4_5_and_reserved, 4);
  READ_BITS_OR_FAIL(reader, sps.level_idc, 8);
  READ_UE_OR_FAIL(reader, sps.seq_parameter_set_id);
  if (sps.seq_parameter_set_id > kMaxSpsId) return absl::nullopt;

  if (HasHighProfileFields(sps.profile_idc)) {
    READ_UE_OR_FAIL(reader, sps.chroma_format_idc);
    if (sps.chroma_format_idc > kMaxChromaFormatIdc) return absl::nullopt;
    if (sps.chroma_format_idc == 3) READ_BITS_OR_FAIL(reader, sps.separate_colour_plane_flag, 1);
    READ_UE_OR_FAIL(reader, sps.bit_depth_luma_minus8);
    READ_UE_OR_FAIL(reader, sps.bit_depth_chroma_minus8);
    if (sps.bit_depth_luma_minus8 > kMaxBitDepthMinus8 ||
        sps.bit_depth_chroma_minus8 > kMaxBitDepthMinus8) {
      return absl::nullopt;
    }
    READ_BITS_OR_FAIL(reader, sps.qpprime_y_zero_transform_bypass_flag, 1);
    READ_BITS_OR_FAIL(reader, sps.seq_scaling_matrix_present_flag, 1);
    if (sps.seq_scaling_matrix_present_flag) {
      const int list_count = sps.chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < list_count; ++i) {
        READ_BITS_OR_FAIL(reader, sps.seq_scaling_list_present_flag[i], 1);
        if (!sps.seq_scaling_list_present_flag[i]) continue;
        const int size = i < 6 ? 16 : 64;
        int last_scale = 8;
        int next_scale = 8;
        for (int j = 0; j < size; ++j) {
          if (next_scale != 0) {
            int32_t delta_scale = 0;
            READ_SE_OR_FAIL(reader, delta_scale);
            if (delta_scale < -128 || delta_scale > 127) return absl::nullopt;
            next_scale = (last_scale + delta_scale + 256) % 256;
          }
          if (next_scale != 0) last_scale = next_scale;
        }
      }
    }
  }

  READ_UE_OR_FAIL(reader, sps.log2_max_frame_num_minus4);
  if (sps.log2_max_frame_num_minus4 > kMaxLog2Minus4) return absl::nullopt;
  sps.max_frame_num = 1u << (sps.log2_max_frame_num_minus4 + 4);
  READ_UE_OR_FAIL(reader, sps.pic_order_cnt_type);
  if (sps.pic_order_cnt_type > kMaxPicOrderCntType) return absl::nullopt;
  if (sps.pic_order_cnt_type == 0) {
    READ_UE_OR_FAIL(reader, sps.log2_max_pic_order_cnt_lsb_minus4);
    if (sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return absl::nullopt;
  } else if (sps.pic_order_cnt_type == 1) {
    READ_BITS_OR_FAIL(reader, sps.delta_pic_order_always_zero_flag, 1);
    READ_SE_OR_FAIL(reader, sps.offset_for_non_ref_pic);
    READ_SE_OR_FAIL(reader, sps.offset_for_top_to_bottom_field);
    READ_UE_OR_FAIL(reader, sps.num_ref_frames_in_pic_order_cnt_cycle);
    if (sps.num_ref_frames_in_pic_order_cnt_cycle > kMaxRefFramesInPocCycle) return absl::nullopt;
    for (uint32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      READ_SE_OR_FAIL(reader, sps.offset_for_ref_frame[i]);
    }
  }

  READ_UE_OR_FAIL(reader, sps.max_num_ref_frames);
  READ_BITS_OR_FAIL(reader, sps.gaps_in_frame_num_value_allowed_flag, 1);
  READ_UE_OR_FAIL(reader, sps.pic_width_in_mbs_minus1);
  READ_UE_OR_FAIL(reader, sps.pic_height_in_map_units_minus1);
  READ_BITS_OR_FAIL(reader, sps.frame_mbs_only_flag, 1);
  if (!sps.frame_mbs_only_flag) READ_BITS_OR_FAIL(reader, sps.mb_adaptive_frame_field_flag, 1);
  READ_BITS_OR_FAIL(reader, sps.direct_8x8_inference_flag, 1);
  READ_BITS_OR_FAIL(reader, sps.frame_cropping_flag, 1);
  if (sps.frame_cropping_flag) {
    READ_UE_OR_FAIL(reader, sps.frame_crop_left_offset);
    READ_UE_OR_FAIL(reader, sps.frame_crop_right_offset);
    READ_UE_OR_FAIL(reader, sps.frame_crop_top_offset);
    READ_UE_OR_FAIL(reader, sps.frame_crop_bottom_offset);
  }
  READ_BITS_OR_FAIL(reader, sps.vui_parameters_present_flag, 1);

  // Sizes in 64 bits: the coded values may be as large as 2^32 - 2.
  const uint64_t coded_width = 16 * (uint64_t{sps.pic_width_in_mbs_minus1} + 1);
  const uint64_t coded_height = 16 * (2 - uint64_t{sps.frame_mbs_only_flag}) *
                                (uint64_t{sps.pic_height_in_map_units_minus1} + 1);
  if (coded_width > kMaxDimension || coded_height > kMaxDimension) return absl::nullopt;
  uint64_t crop_unit_x = 1;
  uint64_t crop_unit_y = 2 - sps.frame_mbs_only_flag;
  if (!sps.separate_colour_plane_flag && sps.chroma_format_idc != 0) {
    crop_unit_x = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
    crop_unit_y = (sps.chroma_format_idc == 1 ? 2 : 1) * (2 - uint64_t{sps.frame_mbs_only_flag});
  }
  const uint64_t crop_x =
      crop_unit_x * (uint64_t{sps.frame_crop_left_offset} + sps.frame_crop_right_offset);
  const uint64_t crop_y =
      crop_unit_y * (uint64_t{sps.frame_crop_top_offset} + sps.frame_crop_bottom_offset);
  // A crop must leave a picture.
  if (crop_x >= coded_width || crop_y >= coded_height) return absl::nullopt;
  sps.width = static_cast<uint32_t>(coded_width - crop_x);
  sps.height = static_cast<uint32_t>(coded_height - crop_y);
  return sps;
}

#define WRITE_OR_FAIL(call) \
  if (!(call)) return absl::nullopt

absl::optional<SpsParser::SpsState> SpsParser::WriteSpsUpToVui(const SpsState& sps,
                                                               rtc::BitBufferWriter* writer) {
  WRITE_OR_FAIL(writer->WriteBits(sps.profile_idc, 8));
  WRITE_OR_FAIL(writer->WriteBits(sps.constraint_set0_flag, 1));
  WRITE_OR_FAIL(writer->WriteBits(sps.constraint_set1_flag, 1));
  WRITE_OR_FAIL(writer->WriteBits(sps.constraint_set2_flag, 1));
  WRITE_OR_FAIL(writer->WriteBits(sps.constraint_set3_flag, 1));
  WRITE_OR_FAIL(writer->WriteBits(sps.constraint_set4_5_and_reserved, 4));
  WRITE_OR_FAIL(writer->WriteBits(sps.level_idc, 8));
  WRITE_OR_FAIL(writer->WriteExpGolomb(sps.seq_parameter_set_id));

  if (HasHighProfileFields(sps.profile_idc)) {
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.chroma_format_idc));
    if (sps.chroma_format_idc == 3)
      WRITE_OR_FAIL(writer->WriteBits(sps.separate_colour_plane_flag, 1));
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.bit_depth_luma_minus8));
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.bit_depth_chroma_minus8));
    WRITE_OR_FAIL(writer->WriteBits(sps.qpprime_y_zero_transform_bypass_flag, 1));
    WRITE_OR_FAIL(writer->WriteBits(sps.seq_scaling_matrix_present_flag, 1));
    if (sps.seq_scaling_matrix_present_flag) {
      const int list_count = sps.chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < list_count; ++i) {
        if (sps.seq_scaling_list_present_flag[i]) {
          RTC_LOG(LS_ERROR) << "seq_scaling_list_present_flag not zero.";
        }
        WRITE_OR_FAIL(writer->WriteBits(0, 1));
      }
    }
  }

  WRITE_OR_FAIL(writer->WriteExpGolomb(sps.log2_max_frame_num_minus4));
  WRITE_OR_FAIL(writer->WriteExpGolomb(sps.pic_order_cnt_type));
  if (sps.pic_order_cnt_type == 0) {
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.log2_max_pic_order_cnt_lsb_minus4));
  } else if (sps.pic_order_cnt_type == 1) {
    WRITE_OR_FAIL(writer->WriteBits(sps.delta_pic_order_always_zero_flag, 1));
    WRITE_OR_FAIL(writer->WriteSignedExpGolomb(sps.offset_for_non_ref_pic));
    WRITE_OR_FAIL(writer->WriteSignedExpGolomb(sps.offset_for_top_to_bottom_field));
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.num_ref_frames_in_pic_order_cnt_cycle));
    for (uint32_t i = 0; i < sps.num_ref_frames_in_pic_order_cnt_cycle && i < 256; ++i) {
      WRITE_OR_FAIL(writer->WriteSignedExpGolomb(sps.offset_for_ref_frame[i]));
    }
  }

  WRITE_OR_FAIL(writer->WriteExpGolomb(sps.max_num_ref_frames));
  WRITE_OR_FAIL(writer->WriteBits(sps.gaps_in_frame_num_value_allowed_flag, 1));
  WRITE_OR_FAIL(writer->WriteExpGolomb(sps.pic_width_in_mbs_minus1));
  WRITE_OR_FAIL(writer->WriteExpGolomb(sps.pic_height_in_map_units_minus1));
  WRITE_OR_FAIL(writer->WriteBits(sps.frame_mbs_only_flag, 1));
  if (!sps.frame_mbs_only_flag)
    WRITE_OR_FAIL(writer->WriteBits(sps.mb_adaptive_frame_field_flag, 1));
  WRITE_OR_FAIL(writer->WriteBits(sps.direct_8x8_inference_flag, 1));
  WRITE_OR_FAIL(writer->WriteBits(sps.frame_cropping_flag, 1));
  if (sps.frame_cropping_flag) {
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.frame_crop_left_offset));
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.frame_crop_right_offset));
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.frame_crop_top_offset));
    WRITE_OR_FAIL(writer->WriteExpGolomb(sps.frame_crop_bottom_offset));
  }
  WRITE_OR_FAIL(writer->WriteBits(sps.vui_parameters_present_flag, 1));
  return sps;
}

}  // namespace webrtc
