#include "media_engine2/webrtc/common_video/h264/sps_vui_rewriter.h"

#include <algorithm>
#include <vector>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr int kVuiAlreadyOptimal = 2;
constexpr int kVuiRewritten = 3;
// Room the rewrite may add (a bitstream restriction and a few flags).
constexpr size_t kMaxVuiSpsIncrease = 64;

}  // namespace

#define RETURN_FALSE_ON_FAIL(x)                                      \
  do {                                                               \
    if (!(x)) {                                                      \
      RTC_LOG(LS_ERROR) << __func__ << ": "                          \
                        << " (line:" << __LINE__ << ") FAILED: " #x; \
      return false;                                                  \
    }                                                                \
  } while (0)

#define COPY_EXP_GOLOMB(src, dest, tmp)                          \
  do {                                                           \
    RETURN_FALSE_ON_FAIL((src)->ReadExpGolomb(&tmp));            \
    if (dest) RETURN_FALSE_ON_FAIL((dest)->WriteExpGolomb(tmp)); \
  } while (0)

#define COPY_BITS(src, dest, tmp, bits)                           \
  do {                                                            \
    RETURN_FALSE_ON_FAIL((src)->ReadBits(&tmp, bits));            \
    if (dest) RETURN_FALSE_ON_FAIL((dest)->WriteBits(tmp, bits)); \
  } while (0)

SpsVuiRewriter::ParseResult SpsVuiRewriter::ParseAndRewriteSps(
    const uint8_t* buffer, size_t length, absl::optional<SpsParser::SpsState>* sps,
    rtc::Buffer* destination) {
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(buffer, length);
  rtc::BitBuffer source(rbsp.data(), rbsp.size());
  absl::optional<SpsParser::SpsState> parsed = SpsParser::ParseSpsUpToVui(&source);
  if (!parsed) return ParseResult::kParseFailed;
  *sps = parsed;

  if (parsed->pic_order_cnt_type >= 2) return ParseResult::kPocTypeNoRewrite;

  // The rewritten SPS can be longer than the escaped input only by the added
  // restriction; size from the unescaped length plus that room.
  std::vector<uint8_t> out_buffer(std::max(length, rbsp.size()) + kMaxVuiSpsIncrease, 0);
  rtc::BitBufferWriter writer(out_buffer.data(), out_buffer.size());
  if (!SpsParser::WriteSpsUpToVui(*parsed, &writer)) return ParseResult::kParseFailed;

  // Step back one bit so that the VUI copy replaces vui_parameters_present_flag.
  size_t byte_offset = 0;
  size_t bit_offset = 0;
  writer.CurrentOffset(&byte_offset, &bit_offset);
  if (bit_offset == 0) {
    RTC_CHECK_GT(byte_offset, 0u);
    --byte_offset;
    bit_offset = 7;
  } else {
    --bit_offset;
  }
  writer.Seek(byte_offset, bit_offset);

  int vui_result = 0;
  if (!CopyAndRewriteVui(*parsed, &source, &writer, &vui_result)) {
    RTC_LOG(LS_ERROR) << "Failed to parse/copy SPS VUI.";
    return ParseResult::kParseFailed;
  }
  if (vui_result == kVuiAlreadyOptimal) return ParseResult::kVuiAlreadyOptimal;

  if (!CopyRemainingBits(&source, &writer)) {
    RTC_LOG(LS_ERROR) << "Failed to parse/copy SPS VUI.";
    return ParseResult::kParseFailed;
  }

  writer.CurrentOffset(&byte_offset, &bit_offset);
  if (bit_offset > 0) {
    writer.WriteBits(0, 8 - bit_offset);
    ++byte_offset;
  }
  RTC_CHECK(destination != nullptr);
  H264::WriteRbsp(out_buffer.data(), byte_offset, destination);
  return ParseResult::kVuiRewritten;
}

bool CopyAndRewriteVui(const SpsParser::SpsState& sps, rtc::BitBuffer* source,
                       rtc::BitBufferWriter* destination, int* vui_result) {
  uint32_t golomb_tmp = 0;
  uint32_t bits_tmp = 0;

  RETURN_FALSE_ON_FAIL(destination->WriteBits(1, 1));  // vui_parameters_present_flag
  if (sps.vui_parameters_present_flag == 0) {
    // All eight present flags from aspect_ratio_info to pic_struct off, then
    // bitstream_restriction_flag on.
    RETURN_FALSE_ON_FAIL(destination->WriteBits(0, 8));
    RETURN_FALSE_ON_FAIL(destination->WriteBits(1, 1));
    RETURN_FALSE_ON_FAIL(AddBitstreamRestriction(destination, sps.max_num_ref_frames));
    *vui_result = kVuiRewritten;
    return true;
  }

  // aspect_ratio_info_present_flag, aspect_ratio_idc, sar_width / sar_height
  uint32_t aspect_ratio_info_present_flag = 0;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&aspect_ratio_info_present_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(aspect_ratio_info_present_flag, 1));
  if (aspect_ratio_info_present_flag) {
    uint32_t aspect_ratio_idc = 0;
    RETURN_FALSE_ON_FAIL(source->ReadBits(&aspect_ratio_idc, 8));
    RETURN_FALSE_ON_FAIL(destination->WriteBits(aspect_ratio_idc, 8));
    if (aspect_ratio_idc == 255) COPY_BITS(source, destination, bits_tmp, 32);
  }
  // overscan_info_present_flag, overscan_appropriate_flag
  uint32_t overscan_info_present_flag = 0;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&overscan_info_present_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(overscan_info_present_flag, 1));
  if (overscan_info_present_flag) COPY_BITS(source, destination, bits_tmp, 1);
  // video_signal_type_present_flag and its fields
  uint32_t video_signal_type_present_flag = 0;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&video_signal_type_present_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(video_signal_type_present_flag, 1));
  if (video_signal_type_present_flag) {
    COPY_BITS(source, destination, bits_tmp, 4);  // video_format, video_full_range_flag
    uint32_t colour_description_present_flag = 0;
    RETURN_FALSE_ON_FAIL(source->ReadBits(&colour_description_present_flag, 1));
    RETURN_FALSE_ON_FAIL(destination->WriteBits(colour_description_present_flag, 1));
    if (colour_description_present_flag) COPY_BITS(source, destination, bits_tmp, 24);
  }
  // chroma_loc_info_present_flag and its two values
  uint32_t chroma_loc_info_present_flag = 0;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&chroma_loc_info_present_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(chroma_loc_info_present_flag, 1));
  if (chroma_loc_info_present_flag) {
    COPY_EXP_GOLOMB(source, destination, golomb_tmp);
    COPY_EXP_GOLOMB(source, destination, golomb_tmp);
  }
  // timing_info_present_flag, num_units_in_tick, time_scale, fixed_frame_rate
  uint32_t timing_info_present_flag = 0;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&timing_info_present_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(timing_info_present_flag, 1));
  if (timing_info_present_flag) {
    COPY_BITS(source, destination, bits_tmp, 32);
    COPY_BITS(source, destination, bits_tmp, 32);
    COPY_BITS(source, destination, bits_tmp, 1);
  }
  uint32_t nal_hrd_parameters_present_flag = 0;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&nal_hrd_parameters_present_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(nal_hrd_parameters_present_flag, 1));
  if (nal_hrd_parameters_present_flag) {
    RETURN_FALSE_ON_FAIL(CopyHrdParameters(source, destination));
  }
  uint32_t vcl_hrd_parameters_present_flag = 0;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&vcl_hrd_parameters_present_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(vcl_hrd_parameters_present_flag, 1));
  if (vcl_hrd_parameters_present_flag) {
    RETURN_FALSE_ON_FAIL(CopyHrdParameters(source, destination));
  }
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
    COPY_BITS(source, destination, bits_tmp, 1);  // low_delay_hrd_flag
  }
  COPY_BITS(source, destination, bits_tmp, 1);  // pic_struct_present_flag

  uint32_t bitstream_restriction_flag = 0;
  RETURN_FALSE_ON_FAIL(source->ReadBits(&bitstream_restriction_flag, 1));
  RETURN_FALSE_ON_FAIL(destination->WriteBits(1, 1));
  if (bitstream_restriction_flag == 0) {
    RETURN_FALSE_ON_FAIL(AddBitstreamRestriction(destination, sps.max_num_ref_frames));
    *vui_result = kVuiRewritten;
    return true;
  }
  COPY_BITS(source, destination, bits_tmp, 1);       // motion_vectors_over_pic_boundaries_flag
  COPY_EXP_GOLOMB(source, destination, golomb_tmp);  // max_bytes_per_pic_denom
  COPY_EXP_GOLOMB(source, destination, golomb_tmp);  // max_bits_per_mb_denom
  COPY_EXP_GOLOMB(source, destination, golomb_tmp);  // log2_max_mv_length_horizontal
  COPY_EXP_GOLOMB(source, destination, golomb_tmp);  // log2_max_mv_length_vertical
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;
  RETURN_FALSE_ON_FAIL(source->ReadExpGolomb(&max_num_reorder_frames));
  RETURN_FALSE_ON_FAIL(source->ReadExpGolomb(&max_dec_frame_buffering));
  if (max_num_reorder_frames == 0 && max_dec_frame_buffering <= sps.max_num_ref_frames) {
    RTC_LOG(LS_INFO) << "VUI bitstream already contains an optimal VUI.";
    *vui_result = kVuiAlreadyOptimal;
    return true;
  }
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(0));
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(sps.max_num_ref_frames));
  *vui_result = kVuiRewritten;
  return true;
}

bool AddBitstreamRestriction(rtc::BitBufferWriter* destination, uint32_t max_num_ref_frames) {
  RETURN_FALSE_ON_FAIL(destination->WriteBits(1, 1));     // motion_vectors_over_pic_boundaries
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(2));   // max_bytes_per_pic_denom
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(1));   // max_bits_per_mb_denom
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(16));  // log2_max_mv_length_horizontal
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(16));  // log2_max_mv_length_vertical
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(0));   // max_num_reorder_frames
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(max_num_ref_frames));
  return true;
}

bool CopyHrdParameters(rtc::BitBuffer* source, rtc::BitBufferWriter* destination) {
  uint32_t golomb_tmp = 0;
  uint32_t bits_tmp = 0;
  uint32_t cbp_cnt_minus1 = 0;
  RETURN_FALSE_ON_FAIL(source->ReadExpGolomb(&cbp_cnt_minus1));
  RETURN_FALSE_ON_FAIL(destination->WriteExpGolomb(cbp_cnt_minus1));
  COPY_BITS(source, destination, bits_tmp, 8);  // bit_rate_scale, cpb_size_scale
  // Each entry takes at least three bits, so the loop ends with the data.
  for (uint64_t i = 0; i <= cbp_cnt_minus1; ++i) {
    COPY_EXP_GOLOMB(source, destination, golomb_tmp);  // bit_rate_value_minus1
    COPY_EXP_GOLOMB(source, destination, golomb_tmp);  // cpb_size_value_minus1
    COPY_BITS(source, destination, bits_tmp, 1);       // cbr_flag
  }
  // initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1,
  // dpb_output_delay_length_minus1, time_offset_length
  COPY_BITS(source, destination, bits_tmp, 5);
  COPY_BITS(source, destination, bits_tmp, 5);
  COPY_BITS(source, destination, bits_tmp, 5);
  COPY_BITS(source, destination, bits_tmp, 5);
  return true;
}

bool CopyRemainingBits(rtc::BitBuffer* source, rtc::BitBufferWriter* destination) {
  uint32_t bits_tmp = 0;
  if (source->BitsLeft() % 8 != 0) {
    const size_t misaligned_bits = source->BitsLeft() % 8;
    COPY_BITS(source, destination, bits_tmp, misaligned_bits);
  }
  while (source->BitsLeft() > 0) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(32, source->BitsLeft()));
    COPY_BITS(source, destination, bits_tmp, count);
  }
  return true;
}

}  // namespace webrtc
