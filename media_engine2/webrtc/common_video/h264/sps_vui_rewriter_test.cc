#include "media_engine2/webrtc/common_video/h264/sps_vui_rewriter.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/h264_test_support.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using h264_testing::BaseSps;
using h264_testing::FixtureCase;
using h264_testing::H264Fixtures;
using h264_testing::ScalingListSps;
using h264_testing::SpsBody;
using ::qovix::testing::ReadBinaryFile;
using ::qovix::testing::RtcLogLines;
using ::qovix::testing::VideoFixturePath;

// Exp-Golomb bits of `value` as a (code, length) pair for SpsBody's tail.
std::pair<uint32_t, size_t> Ue(uint32_t value) {
  const uint64_t code = uint64_t{value} + 1;
  size_t bits = 0;
  for (uint64_t v = code; v != 0; v >>= 1) ++bits;
  return {static_cast<uint32_t>(code), 2 * bits - 1};
}

// The SPS NAL unit bodies (no header byte) of a stream.
std::vector<std::vector<uint8_t>> SpsBodies(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> out;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    if (index.payload_size > 1 && H264::ParseNaluType(nalu[0]) == H264::kSps) {
      out.emplace_back(nalu + 1, nalu + index.payload_size);
    }
  }
  return out;
}

// The rewritten SPS body, asserting `expected`.
std::vector<uint8_t> Rewrite(const std::vector<uint8_t>& body, SpsVuiRewriter::ParseResult expected,
                             absl::optional<SpsParser::SpsState>* sps = nullptr) {
  absl::optional<SpsParser::SpsState> parsed;
  rtc::Buffer out;
  EXPECT_EQ(SpsVuiRewriter::ParseAndRewriteSps(body.data(), body.size(), &parsed, &out), expected);
  if (sps != nullptr) *sps = parsed;
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

// Reads the bitstream restriction of a rewritten SPS body.
struct Restriction {
  uint32_t max_num_reorder_frames = 99;
  uint32_t max_dec_frame_buffering = 99;
  std::vector<uint32_t> all;
};

Restriction ReadRestrictionOfVuiWithoutOtherFields(const std::vector<uint8_t>& body) {
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(body.data(), body.size());
  rtc::BitBuffer reader(rbsp.data(), rbsp.size());
  Restriction r;
  absl::optional<SpsParser::SpsState> sps = SpsParser::ParseSpsUpToVui(&reader);
  EXPECT_TRUE(sps);
  EXPECT_EQ(sps->vui_parameters_present_flag, 1u);
  uint32_t flags = 0;
  EXPECT_TRUE(reader.ReadBits(&flags, 8));
  EXPECT_EQ(flags, 0u);  // the eight present flags
  uint32_t restriction = 0;
  EXPECT_TRUE(reader.ReadBits(&restriction, 1));
  EXPECT_EQ(restriction, 1u);
  uint32_t motion = 0;
  EXPECT_TRUE(reader.ReadBits(&motion, 1));
  r.all.push_back(motion);
  for (int i = 0; i < 6; ++i) {
    uint32_t v = 0;
    EXPECT_TRUE(reader.ReadExpGolomb(&v));
    r.all.push_back(v);
  }
  r.max_num_reorder_frames = r.all[5];
  r.max_dec_frame_buffering = r.all[6];
  return r;
}

TEST(SpsVuiRewriterTest, ResultTable) {
  SpsParser::SpsState sps = BaseSps();
  sps.max_num_ref_frames = 3;

  // pic_order_cnt_type 2: nothing to do, but the SPS is reported.
  sps.pic_order_cnt_type = 2;
  absl::optional<SpsParser::SpsState> parsed;
  EXPECT_TRUE(
      Rewrite(SpsBody(sps), SpsVuiRewriter::ParseResult::kPocTypeNoRewrite, &parsed).empty());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->max_num_ref_frames, 3u);

  // No VUI: one is added, with the restriction 1, 2, 1, 16, 16, 0, refs.
  sps.pic_order_cnt_type = 0;
  const std::vector<uint8_t> rewritten =
      Rewrite(SpsBody(sps), SpsVuiRewriter::ParseResult::kVuiRewritten);
  const Restriction r = ReadRestrictionOfVuiWithoutOtherFields(rewritten);
  EXPECT_EQ(r.all, (std::vector<uint32_t>{1, 2, 1, 16, 16, 0, 3}));
  // Rewriting the output again finds it optimal.
  Rewrite(rewritten, SpsVuiRewriter::ParseResult::kVuiAlreadyOptimal);

  // A VUI with only a bitstream restriction (reorder 0, buffering b).
  sps.max_num_ref_frames = 1;
  sps.vui_parameters_present_flag = 1;
  for (uint32_t buffering : {1u, 2u}) {
    std::vector<std::pair<uint32_t, size_t>> vui = {{0, 8}, {1, 1}, {1, 1}, Ue(2),        Ue(1),
                                                    Ue(16), Ue(16), Ue(0),  Ue(buffering)};
    RtcLogLines logs(rtc::LS_INFO);
    if (buffering == 1) {
      Rewrite(SpsBody(sps, vui), SpsVuiRewriter::ParseResult::kVuiAlreadyOptimal);
      EXPECT_EQ(logs.count("VUI bitstream already contains an optimal VUI."), 1);
    } else {
      const std::vector<uint8_t> out =
          Rewrite(SpsBody(sps, vui), SpsVuiRewriter::ParseResult::kVuiRewritten);
      const Restriction again = ReadRestrictionOfVuiWithoutOtherFields(out);
      EXPECT_EQ(again.max_num_reorder_frames, 0u);
      EXPECT_EQ(again.max_dec_frame_buffering, 1u);
    }
  }

  // A body that ends inside the VUI cannot be copied.
  std::vector<std::pair<uint32_t, size_t>> short_vui = {{1, 1}};  // aspect ratio, no idc
  RtcLogLines logs(rtc::LS_INFO);
  std::vector<uint8_t> body = SpsBody(sps, short_vui);
  Rewrite(body, SpsVuiRewriter::ParseResult::kParseFailed);
  EXPECT_EQ(logs.count("Failed to parse/copy SPS VUI."), 1);
  EXPECT_GE(logs.count("CopyAndRewriteVui: "), 1);
  const std::vector<uint8_t> garbage = {0xFF};
  Rewrite(garbage, SpsVuiRewriter::ParseResult::kParseFailed);
}

TEST(SpsVuiRewriterTest, ScalingListsAreDropped) {
  const std::vector<uint8_t> body = ScalingListSps(5);
  RtcLogLines logs(rtc::LS_INFO);
  absl::optional<SpsParser::SpsState> sps;
  const std::vector<uint8_t> out = Rewrite(body, SpsVuiRewriter::ParseResult::kVuiRewritten, &sps);
  EXPECT_EQ(logs.count("seq_scaling_list_present_flag not zero."), 1);
  absl::optional<SpsParser::SpsState> again = SpsParser::ParseSps(out.data(), out.size());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->seq_scaling_matrix_present_flag, 1u);
  EXPECT_EQ(again->seq_scaling_list_present_flag[0], 0u);
  EXPECT_EQ(again->width, sps->width);
}

TEST(SpsVuiRewriterTest, OutputIsEscaped) {
  // 16 rows of macroblocks and no crop: the restriction and the zero bits
  // that follow it produce 00 00 0x runs that must be escaped.
  SpsParser::SpsState sps = BaseSps();
  sps.max_num_ref_frames = 0;
  sps.level_idc = 0;
  sps.profile_idc = 0;
  const std::vector<uint8_t> out =
      Rewrite(SpsBody(sps), SpsVuiRewriter::ParseResult::kVuiRewritten);
  rtc::Buffer reescaped;
  const std::vector<uint8_t> rbsp = H264::ParseRbsp(out.data(), out.size());
  H264::WriteRbsp(rbsp.data(), rbsp.size(), &reescaped);
  EXPECT_EQ(std::vector<uint8_t>(reescaped.data(), reescaped.data() + reescaped.size()), out);
  EXPECT_NE(rbsp.size(), out.size());  // an emulation-prevention byte went in
}

TEST(SpsVuiRewriterTest, FixturesRewriteAndReparse) {
  for (const FixtureCase& c : H264Fixtures()) {
    const std::vector<uint8_t> stream = ReadBinaryFile(VideoFixturePath(c.file));
    for (const std::vector<uint8_t>& body : SpsBodies(stream)) {
      absl::optional<SpsParser::SpsState> sps;
      rtc::Buffer out;
      const auto result = SpsVuiRewriter::ParseAndRewriteSps(body.data(), body.size(), &sps, &out);
      ASSERT_TRUE(sps) << c.file;
      if (c.pic_order_cnt_type == 2) {
        EXPECT_EQ(result, SpsVuiRewriter::ParseResult::kPocTypeNoRewrite) << c.file;
        continue;
      }
      if (result == SpsVuiRewriter::ParseResult::kVuiAlreadyOptimal) continue;
      ASSERT_EQ(result, SpsVuiRewriter::ParseResult::kVuiRewritten) << c.file;
      absl::optional<SpsParser::SpsState> again = SpsParser::ParseSps(out.data(), out.size());
      ASSERT_TRUE(again) << c.file;
      EXPECT_EQ(again->width, sps->width) << c.file;
      EXPECT_EQ(again->height, sps->height) << c.file;
      std::vector<uint8_t> rewritten(out.data(), out.data() + out.size());
      Rewrite(rewritten, SpsVuiRewriter::ParseResult::kVuiAlreadyOptimal);
    }
  }
}

}  // namespace
}  // namespace webrtc
