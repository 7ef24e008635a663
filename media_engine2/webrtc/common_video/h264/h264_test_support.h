#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_TEST_SUPPORT_H_

// Hand-built SPS and PPS bodies and the committed H.264 fixtures, shared by
// the parser and rewriter tests.

#include <cstdint>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace h264_testing {

// A baseline SPS state of 320x240 that tests then bend.
inline SpsParser::SpsState BaseSps() {
  SpsParser::SpsState sps;
  sps.profile_idc = 66;
  sps.level_idc = 30;
  sps.max_num_ref_frames = 1;
  sps.pic_width_in_mbs_minus1 = 19;
  sps.pic_height_in_map_units_minus1 = 14;
  sps.frame_mbs_only_flag = 1;
  sps.direct_8x8_inference_flag = 1;
  return sps;
}

// The SPS body (no header byte, escaped) of `sps` followed by `tail` bits
// (the VUI, when vui_parameters_present_flag is set) and the stop bit.
inline std::vector<uint8_t> SpsBody(const SpsParser::SpsState& sps,
                                    const std::vector<std::pair<uint32_t, size_t>>& tail = {}) {
  std::vector<uint8_t> raw(256, 0);
  rtc::BitBufferWriter writer(raw.data(), raw.size());
  EXPECT_TRUE(SpsParser::WriteSpsUpToVui(sps, &writer));
  for (const auto& [value, bits] : tail) EXPECT_TRUE(writer.WriteBits(value, bits));
  return ::qovix::testing::finishNalBody(&writer, raw);
}

// A High-profile SPS with one 4x4 scaling list whose first delta is given.
inline std::vector<uint8_t> ScalingListSps(int32_t first_delta) {
  std::vector<uint8_t> raw(64, 0);
  rtc::BitBufferWriter w(raw.data(), raw.size());
  w.WriteBits(100, 8);
  w.WriteBits(0, 8);
  w.WriteBits(30, 8);
  w.WriteExpGolomb(0);  // sps id
  w.WriteExpGolomb(1);  // chroma_format_idc
  w.WriteExpGolomb(0);
  w.WriteExpGolomb(0);
  w.WriteBits(0, 1);
  w.WriteBits(1, 1);  // seq_scaling_matrix_present_flag
  w.WriteBits(1, 1);  // list 0 present
  w.WriteSignedExpGolomb(first_delta);
  for (int i = 1; i < 16; ++i) w.WriteSignedExpGolomb(0);
  for (int i = 1; i < 8; ++i) w.WriteBits(0, 1);
  w.WriteExpGolomb(0);  // log2_max_frame_num_minus4
  w.WriteExpGolomb(0);  // pic_order_cnt_type
  w.WriteExpGolomb(0);  // log2_max_pic_order_cnt_lsb_minus4
  w.WriteExpGolomb(1);  // max_num_ref_frames
  w.WriteBits(0, 1);
  w.WriteExpGolomb(19);
  w.WriteExpGolomb(14);
  w.WriteBits(1, 1);  // frame_mbs_only_flag
  w.WriteBits(1, 1);
  w.WriteBits(0, 1);  // frame_cropping_flag
  w.WriteBits(0, 1);  // vui_parameters_present_flag
  return ::qovix::testing::finishNalBody(&w, raw);
}

inline std::vector<uint8_t> PpsBody(uint32_t pps_id, uint32_t sps_id, uint32_t slice_groups_minus1,
                                    int32_t pic_init_qp_minus26) {
  std::vector<uint8_t> raw(64, 0);
  rtc::BitBufferWriter w(raw.data(), raw.size());
  w.WriteExpGolomb(pps_id);
  w.WriteExpGolomb(sps_id);
  w.WriteBits(0, 1);  // entropy_coding_mode_flag
  w.WriteBits(0, 1);
  w.WriteExpGolomb(slice_groups_minus1);
  if (slice_groups_minus1 > 0) w.WriteExpGolomb(1);  // slice_group_map_type
  w.WriteExpGolomb(0);
  w.WriteExpGolomb(0);
  w.WriteBits(0, 1);  // weighted_pred_flag
  w.WriteBits(0, 2);
  w.WriteSignedExpGolomb(pic_init_qp_minus26);
  w.WriteExpGolomb(0);
  w.WriteExpGolomb(0);
  w.WriteBits(1, 1);
  w.WriteBits(0, 1);
  w.WriteBits(0, 1);  // redundant_pic_cnt_present_flag
  return ::qovix::testing::finishNalBody(&w, raw);
}

// What the committed fixtures hold (values read with trace_headers).
struct FixtureCase {
  const char* file;
  uint32_t width;
  uint32_t height;
  uint32_t profile_idc;
  uint32_t pic_order_cnt_type;
  uint32_t frame_mbs_only_flag;
  std::vector<int> slice_qps;
};

inline std::vector<FixtureCase> H264Fixtures() {
  return {
      {"h264_baseline_1080p.h264", 1920, 1080, 66, 2, 1, {34, 34, 35, 35}},
      {"h264_main_bframes.h264", 320, 240, 77, 0, 1, {46, 47, 49, 51, 51, 51}},
      {"h264_high_cqm.h264", 320, 240, 100, 0, 1, {47, 51, 49, 51}},
      {"h264_interlaced.h264", 320, 240, 100, 0, 0, {46, 50, 49, 50}},
      {"h264_openh264.h264", 320, 240, 66, 0, 1, {30, 30, 25, 22}},
  };
}

}  // namespace h264_testing
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_TEST_SUPPORT_H_
