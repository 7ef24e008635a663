// H.265 SPS parsing: NAL types, the fixtures, and a table of hand-built SPSs
// around each limit.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h265/h265_sps_parser.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

// The syntax elements a hand-built SPS varies.
struct SpsSpec {
  uint32_t max_sub_layers_minus1 = 0;
  uint32_t sps_id = 0;
  uint32_t chroma_format_idc = 1;
  uint32_t width = 1920;
  uint32_t height = 1088;
  uint32_t conf_bottom = 4;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t log2_min_cb_minus3 = 0;
  uint32_t log2_diff_cb = 3;
  // Second short-term set predicted from the first (entries -1, -2).
  bool predicted_set = false;
  uint32_t abs_delta_rps_minus1 = 0;
  uint32_t delta_rps_sign = 0;
  bool vui = false;
  uint32_t aspect_ratio_idc = 1;
  bool broken_timing = false;  // timing coded where the display window belongs
  bool hrd = false;
  uint32_t sub_pic_hrd = 0;
};

std::vector<uint8_t> BuildSps(const SpsSpec& s) {
  std::vector<uint8_t> raw(512, 0);
  rtc::BitBufferWriter w(raw.data(), raw.size());
  w.WriteBits(0, 4);
  w.WriteBits(s.max_sub_layers_minus1, 3);
  w.WriteBits(1, 1);
  // profile_tier_level: Main, level 4.0
  w.WriteBits(0, 2);
  w.WriteBits(0, 1);
  w.WriteBits(1, 5);
  w.WriteBits(0x60000000, 32);
  w.WriteBits(0xB, 4);
  w.WriteBits(0, 44);
  w.WriteBits(120, 8);
  if (s.max_sub_layers_minus1 > 0) {
    for (uint32_t i = 0; i < s.max_sub_layers_minus1; ++i) w.WriteBits(0, 2);
    for (uint32_t i = s.max_sub_layers_minus1; i < 8; ++i) w.WriteBits(0, 2);
  }
  w.WriteExpGolomb(s.sps_id);
  w.WriteExpGolomb(s.chroma_format_idc);
  if (s.chroma_format_idc == 3) w.WriteBits(0, 1);
  w.WriteExpGolomb(s.width);
  w.WriteExpGolomb(s.height);
  w.WriteBits(1, 1);  // conformance_window_flag
  w.WriteExpGolomb(0);
  w.WriteExpGolomb(0);
  w.WriteExpGolomb(0);
  w.WriteExpGolomb(s.conf_bottom);
  w.WriteExpGolomb(s.bit_depth_luma_minus8);
  w.WriteExpGolomb(s.bit_depth_chroma_minus8);
  w.WriteExpGolomb(4);  // log2_max_pic_order_cnt_lsb_minus4
  w.WriteBits(1, 1);    // sps_sub_layer_ordering_info_present_flag
  for (uint32_t i = 0; i <= s.max_sub_layers_minus1; ++i) {
    w.WriteExpGolomb(4);
    w.WriteExpGolomb(2);
    w.WriteExpGolomb(0);
  }
  w.WriteExpGolomb(s.log2_min_cb_minus3);
  w.WriteExpGolomb(s.log2_diff_cb);
  w.WriteExpGolomb(0);  // log2_min_luma_transform_block_size_minus2
  w.WriteExpGolomb(3);
  w.WriteExpGolomb(1);
  w.WriteExpGolomb(1);
  w.WriteBits(0, 1);  // scaling_list_enabled_flag
  w.WriteBits(0, 1);
  w.WriteBits(1, 1);
  w.WriteBits(0, 1);  // pcm
  w.WriteExpGolomb(s.predicted_set ? 2 : 1);
  // Set 0: explicit, two negative pictures -1, -2, both used.
  w.WriteExpGolomb(2);
  w.WriteExpGolomb(0);
  w.WriteExpGolomb(0);
  w.WriteBits(1, 1);
  w.WriteExpGolomb(0);
  w.WriteBits(1, 1);
  if (s.predicted_set) {
    w.WriteBits(1, 1);  // inter_ref_pic_set_prediction_flag
    w.WriteBits(s.delta_rps_sign, 1);
    w.WriteExpGolomb(s.abs_delta_rps_minus1);
    for (int j = 0; j <= 2; ++j) w.WriteBits(1, 1);  // used_by_curr_pic_flag
  }
  w.WriteBits(0, 1);  // long_term_ref_pics_present_flag
  w.WriteBits(1, 1);
  w.WriteBits(1, 1);
  w.WriteBits(s.vui ? 1 : 0, 1);
  if (s.vui) {
    w.WriteBits(1, 1);
    w.WriteBits(s.aspect_ratio_idc, 8);
    if (s.aspect_ratio_idc == 255) {
      w.WriteBits(4, 16);
      w.WriteBits(3, 16);
    }
    w.WriteBits(0, 1);                        // overscan
    w.WriteBits(0, 1);                        // video_signal_type
    w.WriteBits(0, 1);                        // chroma_loc
    w.WriteBits(0, 3);                        // neutral chroma, field seq, frame field info
    if (!s.broken_timing) w.WriteBits(0, 1);  // default_display_window_flag
    w.WriteBits(1, 1);                        // vui_timing_info_present_flag
    // Read as a display window, these ticks give four offsets in 12 bits, and
    // the timing that follows then lacks bits: the retry reads it right.
    w.WriteBits(s.broken_timing ? 0x0FFFFFFF : 1, 32);
    w.WriteBits(50, 32);
    w.WriteBits(0, 1);
    w.WriteBits(s.hrd ? 1 : 0, 1);
    if (s.hrd) {
      w.WriteBits(1, 1);  // nal_hrd_parameters_present_flag
      w.WriteBits(0, 1);
      w.WriteBits(s.sub_pic_hrd, 1);
      if (s.sub_pic_hrd) w.WriteBits(0, 19);
      w.WriteBits(0, 8);
      if (s.sub_pic_hrd) w.WriteBits(0, 4);
      w.WriteBits(0, 15);
      for (uint32_t i = 0; i <= s.max_sub_layers_minus1; ++i) {
        w.WriteBits(1, 1);    // fixed_pic_rate_general_flag
        w.WriteExpGolomb(0);  // elemental_duration_in_tc_minus1
        w.WriteExpGolomb(0);  // cpb_cnt_minus1
        w.WriteExpGolomb(1000);
        w.WriteExpGolomb(2000);
        if (s.sub_pic_hrd) {
          w.WriteExpGolomb(3);
          w.WriteExpGolomb(4);
        }
        w.WriteBits(1, 1);  // cbr_flag
      }
    }
    w.WriteBits(0, 1);  // bitstream_restriction_flag
  }
  w.WriteBits(0, 1);  // sps_extension_present_flag
  return ::qovix::testing::finishNalBody(&w, raw);
}

absl::optional<H265SpsState> Parse(const SpsSpec& spec) {
  const std::vector<uint8_t> body = BuildSps(spec);
  absl::optional<H265SpsState> sps;
  const auto result = H265SpsParser::ParseAndRewriteSps(body.data(), body.size(), &sps, nullptr);
  EXPECT_EQ(result == SpsVuiRewriter::ParseResult::kPocTypeNoRewrite, sps.has_value());
  return sps;
}

TEST(H265Test, NaluTypes) {
  EXPECT_EQ(h265NaluType(0x40), 32);
  EXPECT_EQ(h265NaluType(0x42), 33);
  EXPECT_EQ(h265NaluType(0x44), 34);
  EXPECT_EQ(h265NaluType(0x26), 19);
}

TEST(H265SpsParserTest, MainProfile1080p) {
  const absl::optional<H265SpsState> sps = Parse(SpsSpec());
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->width, 1920u);
  EXPECT_EQ(sps->height, 1080u);
  EXPECT_EQ(sps->pic_conf_win.bottom_offset, 8u);
  EXPECT_EQ(sps->ptl.general.profile_idc, 1u);
  EXPECT_EQ(sps->log2_ctb_size, 6u);
  EXPECT_EQ(sps->ctb_width, 30u);
  EXPECT_EQ(sps->ctb_height, 17u);
  EXPECT_EQ(sps->num_reorder_pics_0, 2u);
  EXPECT_EQ(sps->st_rps[0].num_negative_pics, 2u);
  EXPECT_EQ(sps->st_rps[0].delta_poc[1], -2);
  EXPECT_EQ(sps->vui.sar_den, 1u);
}

TEST(H265SpsParserTest, LimitsTable) {
  struct Case {
    const char* name;
    void (*bend)(SpsSpec*);
    bool parses;
  };
  const Case cases[] = {
      {"sub layers 7", [](SpsSpec* s) { s->max_sub_layers_minus1 = 6; }, true},
      {"sps id 15", [](SpsSpec* s) { s->sps_id = 15; }, true},
      {"sps id 16", [](SpsSpec* s) { s->sps_id = 16; }, false},
      {"chroma 4", [](SpsSpec* s) { s->chroma_format_idc = 4; }, false},
      {"luma 8 chroma 10", [](SpsSpec* s) { s->bit_depth_chroma_minus8 = 2; }, false},
      {"luma 8 chroma 10, monochrome",
       [](SpsSpec* s) {
         s->bit_depth_chroma_minus8 = 2;
         s->chroma_format_idc = 0;
       },
       true},
      {"bit depth 16",
       [](SpsSpec* s) {
         s->bit_depth_luma_minus8 = 8;
         s->bit_depth_chroma_minus8 = 8;
       },
       false},
      {"ctb 8", [](SpsSpec* s) { s->log2_diff_cb = 0; }, false},
      {"ctb 128", [](SpsSpec* s) { s->log2_diff_cb = 4; }, false},
      {"width 16384", [](SpsSpec* s) { s->width = 16384; }, true},
      {"width 16392", [](SpsSpec* s) { s->width = 16392; }, false},
      {"crop everything", [](SpsSpec* s) { s->conf_bottom = 544; }, false},
      {"crop overflow", [](SpsSpec* s) { s->conf_bottom = 0x80000000; }, false},
      {"predicted set", [](SpsSpec* s) { s->predicted_set = true; }, true},
      {"delta rps 32768",
       [](SpsSpec* s) {
         s->predicted_set = true;
         s->abs_delta_rps_minus1 = 32767;
       },
       true},
      {"delta rps 32769",
       [](SpsSpec* s) {
         s->predicted_set = true;
         s->abs_delta_rps_minus1 = 32768;
       },
       false},
      {"aspect 17",
       [](SpsSpec* s) {
         s->vui = true;
         s->aspect_ratio_idc = 17;
       },
       false},
      {"timing where the window belongs",
       [](SpsSpec* s) {
         s->vui = true;
         s->broken_timing = true;
       },
       true},
      {"hrd",
       [](SpsSpec* s) {
         s->vui = true;
         s->hrd = true;
       },
       true},
      {"hrd with sub-picture parameters",
       [](SpsSpec* s) {
         s->vui = true;
         s->hrd = true;
         s->sub_pic_hrd = 1;
       },
       true},
  };
  for (const Case& c : cases) {
    SpsSpec spec;
    c.bend(&spec);
    EXPECT_EQ(Parse(spec).has_value(), c.parses) << c.name;
  }
  // sps_max_sub_layers_minus1 7 (8 sub-layers) cannot even be written by the
  // builder above past its 3 bits: build it by hand.
  const std::vector<uint8_t> eight = {0x0F, 0x01, 0x60, 0x00, 0x00, 0x00};
  absl::optional<H265SpsState> sps;
  EXPECT_EQ(H265SpsParser::ParseAndRewriteSps(eight.data(), eight.size(), &sps, nullptr),
            SpsVuiRewriter::ParseResult::kParseFailed);
}

TEST(H265SpsParserTest, PredictedSetOrderAndVuiValues) {
  SpsSpec spec;
  spec.predicted_set = true;
  spec.delta_rps_sign = 1;  // delta_rps -1
  const absl::optional<H265SpsState> sps = Parse(spec);
  ASSERT_TRUE(sps);
  const H265ShortTermRps& set = sps->st_rps[1];
  EXPECT_EQ(set.num_negative_pics, 3u);
  EXPECT_EQ(set.num_positive_pics, 0u);
  EXPECT_EQ(set.delta_poc[0], -1);
  EXPECT_EQ(set.delta_poc[1], -2);
  EXPECT_EQ(set.delta_poc[2], -3);
  EXPECT_EQ(set.rps_idx_num_delta_pocs, 2u);

  SpsSpec vui;
  vui.vui = true;
  vui.aspect_ratio_idc = 255;
  const absl::optional<H265SpsState> with_vui = Parse(vui);
  ASSERT_TRUE(with_vui);
  EXPECT_EQ(with_vui->vui.sar_num, 4u);
  EXPECT_EQ(with_vui->vui.sar_den, 3u);
  EXPECT_EQ(with_vui->vui.time_scale, 50u);
  vui.broken_timing = true;
  vui.aspect_ratio_idc = 14;
  const absl::optional<H265SpsState> retried = Parse(vui);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->vui.sar_num, 4u);
  EXPECT_EQ(retried->vui.time_scale, 50u);
}

TEST(H265SpsParserTest, Fixtures) {
  const struct {
    const char* file;
    uint32_t width, height, profile, bit_depth_minus8, scaling_data;
  } cases[] = {{"h265_main_1080p.h265", 1920, 1080, 1, 0, 0},
               {"h265_main10_scaling.h265", 320, 240, 2, 2, 1}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> stream =
        ::qovix::testing::ReadBinaryFile(::qovix::testing::VideoFixturePath(c.file));
    int found = 0;
    for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
      const uint8_t* nalu = stream.data() + index.payload_start_offset;
      if (h265NaluType(nalu[0]) != kH265Sps) continue;
      absl::optional<H265SpsState> sps;
      ASSERT_EQ(H265SpsParser::ParseAndRewriteSps(nalu + 2, index.payload_size - 2, &sps, nullptr),
                SpsVuiRewriter::ParseResult::kPocTypeNoRewrite)
          << c.file;
      EXPECT_EQ(sps->width, c.width) << c.file;
      EXPECT_EQ(sps->height, c.height) << c.file;
      EXPECT_EQ(sps->ptl.general.profile_idc, c.profile) << c.file;
      EXPECT_EQ(sps->bit_depth_luma_minus8, c.bit_depth_minus8) << c.file;
      EXPECT_EQ(sps->sps_scaling_list_data_present_flag, c.scaling_data) << c.file;
      ++found;
    }
    EXPECT_GT(found, 0) << c.file;
  }
}

}  // namespace
}  // namespace webrtc
