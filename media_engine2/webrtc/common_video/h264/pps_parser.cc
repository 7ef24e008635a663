#include "media_engine2/webrtc/common_video/h264/pps_parser.h"

#include <vector>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"

namespace webrtc {

namespace {

constexpr uint32_t kMaxPpsId = 255;
constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxSliceGroupsMinus1 = 7;
constexpr int32_t kMinPicInitQpMinus26 = -26;
constexpr int32_t kMaxPicInitQpMinus26 = 25;

#define READ_OR_FAIL(call) \
  if (!(call)) return absl::nullopt

absl::optional<PpsParser::PpsState> ParseInternal(rtc::BitBuffer* reader) {
  PpsParser::PpsState pps;
  uint32_t bits = 0;
  uint32_t golomb = 0;

  READ_OR_FAIL(reader->ReadExpGolomb(&pps.id));
  READ_OR_FAIL(reader->ReadExpGolomb(&pps.sps_id));
  if (pps.id > kMaxPpsId || pps.sps_id > kMaxSpsId) return absl::nullopt;
  READ_OR_FAIL(reader->ReadBits(&bits, 1));
  pps.entropy_coding_mode_flag = bits != 0;
  READ_OR_FAIL(reader->ReadBits(&bits, 1));
  pps.bottom_field_pic_order_in_frame_present_flag = bits != 0;

  uint32_t num_slice_groups_minus1 = 0;
  READ_OR_FAIL(reader->ReadExpGolomb(&num_slice_groups_minus1));
  if (num_slice_groups_minus1 > kMaxSliceGroupsMinus1) return absl::nullopt;
  if (num_slice_groups_minus1 > 0) {
    uint32_t slice_group_map_type = 0;
    READ_OR_FAIL(reader->ReadExpGolomb(&slice_group_map_type));
    if (slice_group_map_type == 0) {
      for (uint32_t i = 0; i <= num_slice_groups_minus1; ++i) {
        READ_OR_FAIL(reader->ReadExpGolomb(&golomb));  // run_length_minus1
      }
    } else if (slice_group_map_type == 2) {
      for (uint32_t i = 0; i <= num_slice_groups_minus1; ++i) {
        READ_OR_FAIL(reader->ReadExpGolomb(&golomb));  // top_left
        READ_OR_FAIL(reader->ReadExpGolomb(&golomb));  // bottom_right
      }
    } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
      READ_OR_FAIL(reader->ReadBits(&bits, 1));      // slice_group_change_direction_flag
      READ_OR_FAIL(reader->ReadExpGolomb(&golomb));  // slice_group_change_rate_minus1
    } else if (slice_group_map_type == 6) {
      uint32_t pic_size_in_map_units_minus1 = 0;
      READ_OR_FAIL(reader->ReadExpGolomb(&pic_size_in_map_units_minus1));
      // ceil(log2(num_slice_groups_minus1 + 1)): 1 to 3 bits.
      size_t slice_group_id_bits = 0;
      while ((1u << slice_group_id_bits) < num_slice_groups_minus1 + 1) ++slice_group_id_bits;
      // Every id takes at least one bit, so a count beyond the data fails.
      if (uint64_t{pic_size_in_map_units_minus1} + 1 > reader->BitsLeft()) return absl::nullopt;
      for (uint64_t i = 0; i <= pic_size_in_map_units_minus1; ++i) {
        READ_OR_FAIL(reader->ReadBits(&bits, slice_group_id_bits));
      }
    }
  }

  READ_OR_FAIL(reader->ReadExpGolomb(&golomb));  // num_ref_idx_l0_default_active_minus1
  READ_OR_FAIL(reader->ReadExpGolomb(&golomb));  // num_ref_idx_l1_default_active_minus1
  READ_OR_FAIL(reader->ReadBits(&bits, 1));
  pps.weighted_pred_flag = bits != 0;
  READ_OR_FAIL(reader->ReadBits(&pps.weighted_bipred_idc, 2));
  READ_OR_FAIL(reader->ReadSignedExpGolomb(&pps.pic_init_qp_minus26));
  if (pps.pic_init_qp_minus26 < kMinPicInitQpMinus26 ||
      pps.pic_init_qp_minus26 > kMaxPicInitQpMinus26) {
    return absl::nullopt;
  }
  READ_OR_FAIL(reader->ReadExpGolomb(&golomb));  // pic_init_qs_minus26
  READ_OR_FAIL(reader->ReadExpGolomb(&golomb));  // chroma_qp_index_offset
  // deblocking_filter_control_present_flag, constrained_intra_pred_flag
  READ_OR_FAIL(reader->ReadBits(&bits, 2));
  READ_OR_FAIL(reader->ReadBits(&pps.redundant_pic_cnt_present_flag, 1));
  return pps;
}

}  // namespace

absl::optional<PpsParser::PpsState> PpsParser::ParsePps(const uint8_t* data, size_t length) {
  const std::vector<uint8_t> unpacked = H264::ParseRbsp(data, length);
  rtc::BitBuffer reader(unpacked.data(), unpacked.size());
  return ParseInternal(&reader);
}

bool PpsParser::ParsePpsIds(const uint8_t* data, size_t length, uint32_t* pps_id,
                            uint32_t* sps_id) {
  if (pps_id == nullptr || sps_id == nullptr) return false;
  const std::vector<uint8_t> unpacked = H264::ParseRbsp(data, length);
  rtc::BitBuffer reader(unpacked.data(), unpacked.size());
  return reader.ReadExpGolomb(pps_id) && reader.ReadExpGolomb(sps_id);
}

absl::optional<uint32_t> PpsParser::ParsePpsIdFromSlice(const uint8_t* data, size_t length) {
  // The three values take at most 3 x 65 bits; 64 escaped bytes unescape to
  // more than that, so the rest of the slice (often a whole packet) need
  // not be copied.
  constexpr size_t kSliceHeaderPrefix = 64;
  const std::vector<uint8_t> unpacked =
      H264::ParseRbsp(data, length < kSliceHeaderPrefix ? length : kSliceHeaderPrefix);
  rtc::BitBuffer reader(unpacked.data(), unpacked.size());
  uint32_t golomb = 0;
  READ_OR_FAIL(reader.ReadExpGolomb(&golomb));  // first_mb_in_slice
  READ_OR_FAIL(reader.ReadExpGolomb(&golomb));  // slice_type
  uint32_t pps_id = 0;
  READ_OR_FAIL(reader.ReadExpGolomb(&pps_id));
  return pps_id;
}

absl::optional<uint32_t> PpsParser::ParseFirstMbFromSlice(const uint8_t* data, size_t length) {
  // One Exp-Golomb value of at most 65 bits: 16 escaped bytes hold it.
  constexpr size_t kPrefix = 16;
  const std::vector<uint8_t> unpacked = H264::ParseRbsp(data, length < kPrefix ? length : kPrefix);
  rtc::BitBuffer reader(unpacked.data(), unpacked.size());
  uint32_t first_mb = 0;
  READ_OR_FAIL(reader.ReadExpGolomb(&first_mb));
  return first_mb;
}

}  // namespace webrtc
