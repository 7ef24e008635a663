#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"

#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {
// Escaped bytes unescaped for a first try at a slice header.
constexpr size_t kSliceHeaderPrefix = 64;
constexpr int kMaxAbsQpDeltaValue = 51;
constexpr int kMinQpValue = 0;
constexpr int kMaxQpValue = 51;
}  // namespace

// A failed read logs the step and makes the slice invalid.
#define RETURN_INV_ON_FAIL(x, text)                     \
  do {                                                  \
    if (!(x)) {                                         \
      if (log_failures) {                               \
        RTC_LOG(LS_ERROR) << "ParseNonParameterSetNalu" \
                          << ": " << (text);            \
      }                                                 \
      return kInvalidStream;                            \
    }                                                   \
  } while (0)

H264BitstreamParser::H264BitstreamParser() = default;
H264BitstreamParser::~H264BitstreamParser() = default;

H264BitstreamParser::Result H264BitstreamParser::ParseNonParameterSetNalu(const uint8_t* nal_unit,
                                                                          size_t length,
                                                                          uint8_t nal_unit_type) {
  if (!sps_ || !pps_) return kInvalidStream;
  last_slice_qp_delta_ = absl::nullopt;
  if (nal_unit == nullptr || length == 0) return kInvalidStream;

  // A slice header takes a few dozen bytes: unescape a prefix first and grow
  // it only when the header runs past it. The unescaped prefix is a prefix
  // of the whole unescaped unit, so the result is the same as unescaping all
  // of it; failures are logged once, on the whole unit.
  size_t prefix = length < kSliceHeaderPrefix ? length : kSliceHeaderPrefix;
  while (true) {
    const bool whole = prefix == length;
    const std::vector<uint8_t> unpacked = H264::ParseRbsp(nal_unit, prefix);
    int32_t qp_delta = 0;
    const Result result = ParseSliceHeader(unpacked, nal_unit_type, whole, &qp_delta);
    if (result == kOk) last_slice_qp_delta_ = qp_delta;
    if (result != kInvalidStream || whole) return result;
    prefix = length - prefix < 3 * prefix ? length : 4 * prefix;
  }
}

H264BitstreamParser::Result H264BitstreamParser::ParseSliceHeader(
    const std::vector<uint8_t>& unpacked, uint8_t nal_unit_type, bool log_failures,
    int32_t* qp_delta) const {
  if (unpacked.empty()) return kInvalidStream;
  rtc::BitBuffer slice_reader(unpacked.data() + H264::kNaluTypeSize,
                              unpacked.size() - H264::kNaluTypeSize);

  const bool is_idr = nal_unit_type == H264::kIdr;
  const bool is_reference = (unpacked[0] & 0x60) != 0;
  uint32_t golomb_tmp = 0;
  uint32_t bits_tmp = 0;

  RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                     "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");  // first_mb
  uint32_t slice_type = 0;
  RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&slice_type),
                     "FAILED: slice_reader.ReadExponentialGolomb(&slice_type)");
  slice_type %= 5;
  if (slice_type == H264::kSp || slice_type == H264::kSi) return kUnsupportedStream;
  RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                     "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");  // pps id
  if (sps_->separate_colour_plane_flag == 1) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 2),
                       "FAILED: slice_reader.ReadBits(&bits_tmp, 2)");  // colour_plane_id
  }
  // log2_max_frame_num_minus4 is at most 12 (checked by the SPS parser).
  RETURN_INV_ON_FAIL(
      slice_reader.ReadBits(&bits_tmp, sps_->log2_max_frame_num_minus4 + 4),
      "FAILED: slice_reader.ReadBits(&bits_tmp, sps_->log2_max_frame_num_minus4 + 4)");
  uint32_t field_pic_flag = 0;
  if (sps_->frame_mbs_only_flag == 0) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&field_pic_flag, 1),
                       "FAILED: slice_reader.ReadBits(&field_pic_flag, 1)");
    if (field_pic_flag != 0) {
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1),
                         "FAILED: slice_reader.ReadBits(&bits_tmp, 1)");  // bottom_field_flag
    }
  }
  if (is_idr) {
    RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                       "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");  // idr_pic_id
  }
  if (sps_->pic_order_cnt_type == 0) {
    RETURN_INV_ON_FAIL(
        slice_reader.ReadBits(&bits_tmp, sps_->log2_max_pic_order_cnt_lsb_minus4 + 4),
        "FAILED: slice_reader.ReadBits( &bits_tmp, sps_->log2_max_pic_order_cnt_lsb_minus4 + 4)");
    if (pps_->bottom_field_pic_order_in_frame_present_flag && field_pic_flag == 0) {
      RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                         "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
    }
  }
  if (sps_->pic_order_cnt_type == 1 && !sps_->delta_pic_order_always_zero_flag) {
    RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                       "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
    if (pps_->bottom_field_pic_order_in_frame_present_flag && !field_pic_flag) {
      RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                         "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
    }
  }
  if (pps_->redundant_pic_cnt_present_flag) {
    RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                       "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
  }
  if (slice_type == H264::kB) {
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 1),
                       "FAILED: slice_reader.ReadBits(&bits_tmp, 1)");  // direct_spatial_mv_pred
  }
  if (slice_type == H264::kP || slice_type == H264::kB) {
    uint32_t num_ref_idx_active_override_flag = 0;
    RETURN_INV_ON_FAIL(slice_reader.ReadBits(&num_ref_idx_active_override_flag, 1),
                       "FAILED: slice_reader.ReadBits(&num_ref_idx_active_override_flag, 1)");
    if (num_ref_idx_active_override_flag != 0) {
      RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                         "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
      if (slice_type == H264::kB) {
        RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                           "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
      }
    }
  }
  if (nal_unit_type == H264::kSliceExtension || nal_unit_type == H264::kSliceExtensionDepth) {
    RTC_LOG(LS_ERROR) << "Unsupported nal unit type.";
    return kUnsupportedStream;
  }

  // ref_pic_list_modification: list 0 for P and B slices, list 1 for B.
  const int lists = slice_type == H264::kB ? 2 : (slice_type == H264::kP ? 1 : 0);
  for (int list = 0; list < lists; ++list) {
    uint32_t ref_pic_list_modification_flag = 0;
    RETURN_INV_ON_FAIL(
        slice_reader.ReadBits(&ref_pic_list_modification_flag, 1),
        list == 0 ? "FAILED: slice_reader.ReadBits(&ref_pic_list_modification_flag_l0, 1)"
                  : "FAILED: slice_reader.ReadBits(&ref_pic_list_modification_flag_l1, 1)");
    if (!ref_pic_list_modification_flag) continue;
    uint32_t modification_of_pic_nums_idc = 0;
    do {
      RETURN_INV_ON_FAIL(
          slice_reader.ReadExpGolomb(&modification_of_pic_nums_idc),
          "FAILED: slice_reader.ReadExponentialGolomb( &modification_of_pic_nums_idc)");
      if (modification_of_pic_nums_idc <= 2) {
        RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                           "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
      }
    } while (modification_of_pic_nums_idc != 3);
  }

  // pred_weight_table is not parsed.
  if ((pps_->weighted_pred_flag && slice_type == H264::kP) ||
      (pps_->weighted_bipred_idc == 1 && slice_type == H264::kB)) {
    RTC_LOG(LS_ERROR) << "Streams with pred_weight_table unsupported.";
    return kUnsupportedStream;
  }

  // dec_ref_pic_marking
  if (is_reference) {
    if (is_idr) {
      // no_output_of_prior_pics_flag, long_term_reference_flag
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&bits_tmp, 2),
                         "FAILED: slice_reader.ReadBits(&bits_tmp, 2)");
    } else {
      uint32_t adaptive_ref_pic_marking_mode_flag = 0;
      RETURN_INV_ON_FAIL(slice_reader.ReadBits(&adaptive_ref_pic_marking_mode_flag, 1),
                         "FAILED: slice_reader.ReadBits(&adaptive_ref_pic_marking_mode_flag, 1)");
      if (adaptive_ref_pic_marking_mode_flag) {
        uint32_t memory_management_control_operation = 0;
        do {
          RETURN_INV_ON_FAIL(
              slice_reader.ReadExpGolomb(&memory_management_control_operation),
              "FAILED: slice_reader.ReadExponentialGolomb( &memory_management_control_operation)");
          const uint32_t op = memory_management_control_operation;
          if (op == 1 || op == 3) {
            RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                               "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
          }
          if (op == 2) {
            RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                               "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
          }
          if (op == 3 || op == 6) {
            RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                               "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
          }
          if (op == 4) {
            RETURN_INV_ON_FAIL(slice_reader.ReadExpGolomb(&golomb_tmp),
                               "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");
          }
        } while (memory_management_control_operation != 0);
      }
    }
  }
  if (pps_->entropy_coding_mode_flag && slice_type != H264::kI && slice_type != H264::kSi) {
    RETURN_INV_ON_FAIL(
        slice_reader.ReadExpGolomb(&golomb_tmp),
        "FAILED: slice_reader.ReadExponentialGolomb(&golomb_tmp)");  // cabac_init_idc
  }

  int32_t last_slice_qp_delta = 0;
  RETURN_INV_ON_FAIL(slice_reader.ReadSignedExpGolomb(&last_slice_qp_delta),
                     "FAILED: slice_reader.ReadSignedExponentialGolomb(&last_slice_qp_delta)");
  if (abs(last_slice_qp_delta) > kMaxAbsQpDeltaValue) {
    if (log_failures) RTC_LOG(LS_WARNING) << "Parsed QP value out of range.";
    return kInvalidStream;
  }
  *qp_delta = last_slice_qp_delta;
  return kOk;
}

bool H264BitstreamParser::ParseNalUnit(const uint8_t* nal_unit, size_t length) {
  if (nal_unit == nullptr || length == 0) return false;
  const H264::NaluType nal_type = H264::ParseNaluType(nal_unit[0]);
  switch (nal_type) {
    case H264::kSps:
      sps_ = SpsParser::ParseSps(nal_unit + H264::kNaluTypeSize, length - H264::kNaluTypeSize);
      if (!sps_) {
        RTC_LOG(LS_WARNING) << "Unable to parse SPS from H264 bitstream.";
        return false;
      }
      return true;
    case H264::kPps:
      pps_ = PpsParser::ParsePps(nal_unit + H264::kNaluTypeSize, length - H264::kNaluTypeSize);
      if (!pps_) {
        RTC_LOG(LS_WARNING) << "Unable to parse PPS from H264 bitstream.";
        return false;
      }
      return true;
    case H264::kSei:
    case H264::kAud:
      return true;
    default: {
      const Result res = ParseNonParameterSetNalu(nal_unit, length, nal_type);
      if (res != kOk) {
        RTC_LOG(LS_INFO) << "Failed to parse bitstream. Error: " << static_cast<int>(res);
      }
      return res != kUnsupportedStream;
    }
  }
}

void H264BitstreamParser::ParseBitstream(const uint8_t* bitstream, size_t length) {
  for (const H264::NaluIndex& index : H264::FindNaluIndices(bitstream, length)) {
    ParseNalUnit(bitstream + index.payload_start_offset, index.payload_size);
  }
}

bool H264BitstreamParser::ParseAllNalUnits(const uint8_t* bitstream, size_t length) {
  if (bitstream == nullptr) return false;
  const std::vector<H264::NaluIndex> indices = H264::FindNaluIndices(bitstream, length);
  if (indices.empty()) return false;
  for (const H264::NaluIndex& index : indices) {
    if (!ParseNalUnit(bitstream + index.payload_start_offset, index.payload_size)) return false;
  }
  return true;
}

bool H264BitstreamParser::GetLastSliceQp(int* qp) const {
  if (!last_slice_qp_delta_ || !pps_) return false;
  const int parsed_qp = 26 + pps_->pic_init_qp_minus26 + *last_slice_qp_delta_;
  if (parsed_qp < kMinQpValue || parsed_qp > kMaxQpValue) {
    RTC_LOG(LS_ERROR) << "Parsed invalid QP from bitstream.";
    return false;
  }
  *qp = parsed_qp;
  return true;
}

}  // namespace webrtc
