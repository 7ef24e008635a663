#include "media_engine2/webrtc/common_video/h264/sps_parser.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_test_support.h"

namespace webrtc {
namespace {

using h264_testing::BaseSps;
using h264_testing::ScalingListSps;
using h264_testing::SpsBody;
TEST(H264SpsTest, SizeAndCropTable) {
  struct Case {
    uint32_t frame_mbs_only;
    uint32_t height_map_units_minus1;
    uint32_t crop_bottom;
    uint32_t width;
    uint32_t height;
  };
  // 1080p coded as 120x68 macroblocks; the same with field coding.
  const Case cases[] = {{1, 67, 4, 1920, 1080}, {0, 33, 4, 1920, 1072}};
  for (const Case& c : cases) {
    SpsParser::SpsState sps = BaseSps();
    sps.profile_idc = 77;
    sps.pic_width_in_mbs_minus1 = 119;
    sps.pic_height_in_map_units_minus1 = c.height_map_units_minus1;
    sps.frame_mbs_only_flag = c.frame_mbs_only;
    sps.frame_cropping_flag = 1;
    sps.frame_crop_bottom_offset = c.crop_bottom;
    const std::vector<uint8_t> body = SpsBody(sps);
    absl::optional<SpsParser::SpsState> parsed = SpsParser::ParseSps(body.data(), body.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->width, c.width);
    EXPECT_EQ(parsed->height, c.height);
    EXPECT_EQ(parsed->frame_crop_bottom_offset, c.crop_bottom);  // as coded
    EXPECT_EQ(parsed->chroma_format_idc, 1u);
  }
}

// Each limit of the standard: the value above it makes the SPS absent, the
// value at it parses.
TEST(H264SpsTest, OutOfRangeValuesTable) {
  struct Case {
    const char* name;
    void (*bend)(SpsParser::SpsState*, bool over);
  };
  const Case cases[] = {
      {"log2_max_frame_num_minus4",
       [](SpsParser::SpsState* s, bool over) { s->log2_max_frame_num_minus4 = over ? 13 : 12; }},
      {"log2_max_pic_order_cnt_lsb_minus4",
       [](SpsParser::SpsState* s, bool over) {
         s->log2_max_pic_order_cnt_lsb_minus4 = over ? 13 : 12;
       }},
      {"num_ref_frames_in_pic_order_cnt_cycle",
       [](SpsParser::SpsState* s, bool over) {
         s->pic_order_cnt_type = 1;
         s->num_ref_frames_in_pic_order_cnt_cycle = over ? 256 : 255;
       }},
      {"pic_order_cnt_type",
       [](SpsParser::SpsState* s, bool over) { s->pic_order_cnt_type = over ? 3 : 2; }},
      {"chroma_format_idc",
       [](SpsParser::SpsState* s, bool over) {
         s->profile_idc = 100;
         s->chroma_format_idc = over ? 4 : 3;
       }},
      {"bit_depth_luma",
       [](SpsParser::SpsState* s, bool over) {
         s->profile_idc = 100;
         s->bit_depth_luma_minus8 = over ? 7 : 6;
       }},
      {"bit_depth_chroma",
       [](SpsParser::SpsState* s, bool over) {
         s->profile_idc = 110;
         s->bit_depth_chroma_minus8 = over ? 7 : 6;
       }},
      {"seq_parameter_set_id",
       [](SpsParser::SpsState* s, bool over) { s->seq_parameter_set_id = over ? 32 : 31; }},
      {"width",
       [](SpsParser::SpsState* s, bool over) { s->pic_width_in_mbs_minus1 = over ? 1024 : 1023; }},
      {"height",
       [](SpsParser::SpsState* s, bool over) {
         s->frame_mbs_only_flag = 0;
         s->pic_height_in_map_units_minus1 = over ? 512 : 511;
       }},
      {"crop",
       [](SpsParser::SpsState* s, bool over) {
         // 320 pixels wide: a horizontal crop of 160 units leaves nothing.
         s->frame_cropping_flag = 1;
         s->frame_crop_left_offset = 80;
         s->frame_crop_right_offset = over ? 80 : 79;
       }},
      {"crop_overflow",
       [](SpsParser::SpsState* s, bool over) {
         s->frame_cropping_flag = 1;
         s->frame_crop_top_offset = over ? 0xFFFFFFFE : 0;
       }},
  };
  for (const Case& c : cases) {
    for (bool over : {false, true}) {
      SpsParser::SpsState sps = BaseSps();
      c.bend(&sps, over);
      const std::vector<uint8_t> body = SpsBody(sps);
      EXPECT_EQ(SpsParser::ParseSps(body.data(), body.size()).has_value(), !over)
          << c.name << (over ? " above the limit" : " at the limit");
    }
  }
}

TEST(H264SpsTest, ScalingListDeltaRange) {
  for (int32_t delta : {-128, 127}) {
    const std::vector<uint8_t> body = ScalingListSps(delta);
    absl::optional<SpsParser::SpsState> sps = SpsParser::ParseSps(body.data(), body.size());
    ASSERT_TRUE(sps) << delta;
    EXPECT_EQ(sps->seq_scaling_list_present_flag[0], 1u);
    EXPECT_EQ(sps->width, 320u);
  }
  for (int32_t delta : {-129, 128}) {
    const std::vector<uint8_t> body = ScalingListSps(delta);
    EXPECT_FALSE(SpsParser::ParseSps(body.data(), body.size())) << delta;
  }
}

}  // namespace
}  // namespace webrtc
