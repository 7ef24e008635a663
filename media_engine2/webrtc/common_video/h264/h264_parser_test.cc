// H.264 NAL unit functions, SPS/PPS parsers, slice QP parser and SPS VUI
// rewriter: tables of hand-built inputs, the committed fixtures, and (group
// FfmpegLive) every parsed field against ffmpeg's trace_headers.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_vui_rewriter.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using ::qovix::testing::FinishNalBody;
using ::qovix::testing::ReadBinaryFile;
using ::qovix::testing::TracedUnit;
using ::qovix::testing::VideoFixturePath;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Collects log lines of one test.
class LogLines : public rtc::LogLineSink {
 public:
  LogLines() { rtc::AddLogSink(this, rtc::LS_INFO); }
  ~LogLines() override { rtc::RemoveLogSink(this); }
  using rtc::LogLineSink::OnLogLine;
  void OnLogLine(const std::string& text, rtc::LogSeverity) override { lines_ += text + "\n"; }
  int Count(const std::string& needle) const {
    int count = 0;
    for (size_t pos = lines_.find(needle); pos != std::string::npos;
         pos = lines_.find(needle, pos + 1)) {
      ++count;
    }
    return count;
  }

 private:
  std::string lines_;
};

// A baseline SPS state of 320x240 that tests then bend.
SpsParser::SpsState BaseSps() {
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
std::vector<uint8_t> SpsBody(const SpsParser::SpsState& sps,
                             const std::vector<std::pair<uint32_t, size_t>>& tail = {}) {
  std::vector<uint8_t> raw(256, 0);
  rtc::BitBufferWriter writer(raw.data(), raw.size());
  EXPECT_TRUE(SpsParser::WriteSpsUpToVui(sps, &writer));
  for (const auto& [value, bits] : tail) EXPECT_TRUE(writer.WriteBits(value, bits));
  return FinishNalBody(&writer, raw);
}

// Exp-Golomb bits of `value` as a (code, length) pair for SpsBody's tail.
std::pair<uint32_t, size_t> Ue(uint32_t value) {
  const uint64_t code = uint64_t{value} + 1;
  size_t bits = 0;
  for (uint64_t v = code; v != 0; v >>= 1) ++bits;
  return {static_cast<uint32_t>(code), 2 * bits - 1};
}

TEST(H264NaluTest, FindNaluIndicesTable) {
  const std::vector<uint8_t> one = Bytes({0, 0, 1, 0x65});
  std::vector<H264::NaluIndex> found = H264::FindNaluIndices(one.data(), one.size());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start_offset, 0u);
  EXPECT_EQ(found[0].payload_start_offset, 3u);
  EXPECT_EQ(found[0].payload_size, 1u);

  const std::vector<uint8_t> three = Bytes({0, 0, 1});
  EXPECT_TRUE(H264::FindNaluIndices(three.data(), three.size()).empty());
  const std::vector<uint8_t> last = Bytes({0xAA, 0, 0, 1});
  EXPECT_TRUE(H264::FindNaluIndices(last.data(), last.size()).empty());

  // A four-byte start code starts one byte earlier and ends the previous
  // unit before its extra zero.
  const std::vector<uint8_t> two = Bytes({0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE});
  found = H264::FindNaluIndices(two.data(), two.size());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].payload_size, 2u);
  EXPECT_EQ(found[1].start_offset, 5u);
  EXPECT_EQ(found[1].payload_start_offset, 9u);
  EXPECT_EQ(found[1].payload_size, 2u);
  EXPECT_EQ(H264::ParseNaluType(0x65), H264::kIdr);
  EXPECT_EQ(H264::ParseNaluType(0x67), H264::kSps);
}

TEST(H264NaluTest, RbspTable) {
  struct Case {
    std::vector<uint8_t> escaped;
    std::vector<uint8_t> rbsp;
  };
  const Case parse_cases[] = {
      {Bytes({0, 0, 3, 1}), Bytes({0, 0, 1})},
      {Bytes({0, 0, 3}), Bytes({0, 0})},
      {Bytes({0, 0, 3, 0, 0, 3, 3}), Bytes({0, 0, 0, 0, 3})},
      {Bytes({1, 2, 3}), Bytes({1, 2, 3})},
  };
  for (const Case& c : parse_cases) {
    EXPECT_EQ(H264::ParseRbsp(c.escaped.data(), c.escaped.size()), c.rbsp);
  }
  const Case write_cases[] = {
      {Bytes({0, 0, 3, 1}), Bytes({0, 0, 1})},
      {Bytes({0, 0, 4}), Bytes({0, 0, 4})},
      {Bytes({0, 0, 3, 0, 0, 3, 0}), Bytes({0, 0, 0, 0, 0})},
  };
  for (const Case& c : write_cases) {
    rtc::Buffer out;
    H264::WriteRbsp(c.rbsp.data(), c.rbsp.size(), &out);
    EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.size()), c.escaped);
    EXPECT_EQ(H264::ParseRbsp(out.data(), out.size()), c.rbsp);
  }
}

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

// A High-profile SPS with one 4x4 scaling list whose first delta is given.
std::vector<uint8_t> ScalingListSps(int32_t first_delta) {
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
  return FinishNalBody(&w, raw);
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

std::vector<uint8_t> PpsBody(uint32_t pps_id, uint32_t sps_id, uint32_t slice_groups_minus1,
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
  return FinishNalBody(&w, raw);
}

TEST(H264PpsTest, LimitsTable) {
  struct Case {
    uint32_t pps_id;
    uint32_t sps_id;
    uint32_t slice_groups_minus1;
    int32_t qp;
    bool parses;
  };
  const Case cases[] = {
      {255, 31, 7, 25, true}, {0, 0, 0, -26, true},  {256, 0, 0, 0, false}, {0, 32, 0, 0, false},
      {0, 0, 8, 0, false},    {0, 0, 0, -27, false}, {0, 0, 0, 26, false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> body = PpsBody(c.pps_id, c.sps_id, c.slice_groups_minus1, c.qp);
    absl::optional<PpsParser::PpsState> pps = PpsParser::ParsePps(body.data(), body.size());
    EXPECT_EQ(pps.has_value(), c.parses) << c.pps_id << " " << c.sps_id << " " << c.qp;
    if (pps) {
      EXPECT_EQ(pps->id, c.pps_id);
      EXPECT_EQ(pps->sps_id, c.sps_id);
      EXPECT_EQ(pps->pic_init_qp_minus26, c.qp);
    }
    uint32_t pps_id = 99;
    uint32_t sps_id = 99;
    EXPECT_TRUE(PpsParser::ParsePpsIds(body.data(), body.size(), &pps_id, &sps_id));
    EXPECT_EQ(pps_id, c.pps_id);
    EXPECT_EQ(sps_id, c.sps_id);
  }
}

// An IDR or P slice of the BaseSps stream (poc type 0, log2 values 0); a P
// slice may carry `modifications` reference list modifications, which make
// its header long.
std::vector<uint8_t> SliceNalu(uint8_t header, uint32_t slice_type, int32_t qp_delta,
                               int modifications = 0) {
  std::vector<uint8_t> raw(64 + 8 * modifications, 0);
  rtc::BitBufferWriter w(raw.data(), raw.size());
  w.WriteBits(header, 8);
  w.WriteExpGolomb(0);  // first_mb_in_slice
  w.WriteExpGolomb(slice_type);
  w.WriteExpGolomb(7);  // pic_parameter_set_id
  w.WriteBits(0, 4);    // frame_num
  const bool idr = (header & 0x1F) == 5;
  if (idr) w.WriteExpGolomb(0);  // idr_pic_id
  w.WriteBits(0, 4);             // pic_order_cnt_lsb
  if (slice_type % 5 == 0) {
    w.WriteBits(0, 1);                          // num_ref_idx_active_override_flag
    w.WriteBits(modifications > 0 ? 1 : 0, 1);  // ref_pic_list_modification_flag_l0
    if (modifications > 0) {
      for (int i = 0; i < modifications; ++i) {
        w.WriteExpGolomb(0);       // modification_of_pic_nums_idc
        w.WriteExpGolomb(100000);  // abs_diff_pic_num_minus1
      }
      w.WriteExpGolomb(3);
    }
  }
  if (idr) {
    w.WriteBits(0, 2);
  } else if (header & 0x60) {
    w.WriteBits(0, 1);  // adaptive_ref_pic_marking_mode_flag
  }
  w.WriteSignedExpGolomb(qp_delta);
  return FinishNalBody(&w, raw);
}

// Feeds an SPS (poc type 0) and a PPS with `pic_init_qp_minus26`.
void PrimeParser(H264BitstreamParser* parser, int32_t pic_init_qp_minus26) {
  SpsParser::SpsState sps = BaseSps();
  std::vector<uint8_t> sps_nalu = {0x67};
  const std::vector<uint8_t> body = SpsBody(sps);
  sps_nalu.insert(sps_nalu.end(), body.begin(), body.end());
  ASSERT_TRUE(parser->ParseNalUnit(sps_nalu.data(), sps_nalu.size()));
  std::vector<uint8_t> pps_nalu = {0x68};
  const std::vector<uint8_t> pps = PpsBody(7, 0, 0, pic_init_qp_minus26);
  pps_nalu.insert(pps_nalu.end(), pps.begin(), pps.end());
  ASSERT_TRUE(parser->ParseNalUnit(pps_nalu.data(), pps_nalu.size()));
}

TEST(H264BitstreamParserTest, SliceQpTable) {
  struct Case {
    int32_t pic_init;
    uint8_t header;
    uint32_t slice_type;
    int32_t delta;
    H264BitstreamParser::Result result;
    int qp;  // -1: GetLastSliceQp fails
  };
  const Case cases[] = {
      {0, 0x65, 7, 51, H264BitstreamParser::kOk, -1},  // QP 77 is out of range
      {-26, 0x65, 7, 51, H264BitstreamParser::kOk, 51},
      {25, 0x65, 2, -51, H264BitstreamParser::kOk, 0},
      {0, 0x41, 5, 3, H264BitstreamParser::kOk, 29},
      {0, 0x01, 0, -2, H264BitstreamParser::kOk, 24},  // non-reference P slice
      {0, 0x65, 7, 52, H264BitstreamParser::kInvalidStream, -1},
      {0, 0x65, 7, -52, H264BitstreamParser::kInvalidStream, -1},
      {25, 0x65, 7, 1, H264BitstreamParser::kOk, -1},                // QP 52
      {0, 0x41, 3, 0, H264BitstreamParser::kUnsupportedStream, -1},  // SP
      {0, 0x41, 9, 0, H264BitstreamParser::kUnsupportedStream, -1},  // SI
  };
  for (const Case& c : cases) {
    H264BitstreamParser parser;
    PrimeParser(&parser, c.pic_init);
    const std::vector<uint8_t> slice = SliceNalu(c.header, c.slice_type, c.delta);
    LogLines logs;
    EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size(), c.header & 0x1F),
              c.result)
        << c.delta;
    int qp = -1;
    EXPECT_EQ(parser.GetLastSliceQp(&qp), c.qp >= 0) << c.pic_init << " " << c.delta;
    if (c.qp >= 0) {
      EXPECT_EQ(qp, c.qp);
    }
    if (c.result == H264BitstreamParser::kInvalidStream) {
      EXPECT_EQ(logs.Count("Parsed QP value out of range."), 1);
    }
    if (c.qp == -1 && c.result == H264BitstreamParser::kOk) {
      EXPECT_EQ(logs.Count("Parsed invalid QP from bitstream."), 1);
    }
    if (c.result == H264BitstreamParser::kUnsupportedStream) {
      EXPECT_EQ(logs.Count("ParseNonParameterSetNalu"), 0);  // no log line
    }
  }
}

// Headers longer than the first unescaped prefix read the same; a header cut
// short fails once, with one log line.
TEST(H264BitstreamParserTest, LongSliceHeaders) {
  for (int modifications : {0, 10, 100, 400}) {
    H264BitstreamParser parser;
    PrimeParser(&parser, 0);
    const std::vector<uint8_t> slice = SliceNalu(0x41, 5, -7, modifications);
    ASSERT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size(), 1),
              H264BitstreamParser::kOk)
        << modifications;
    int qp = 0;
    ASSERT_TRUE(parser.GetLastSliceQp(&qp));
    EXPECT_EQ(qp, 19) << modifications;
    if (modifications == 0) continue;
    LogLines logs;
    EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size() / 2, 1),
              H264BitstreamParser::kInvalidStream);
    EXPECT_EQ(logs.Count("ParseNonParameterSetNalu"), 1);
  }
}

TEST(H264BitstreamParserTest, SliceBeforeParameterSetsPasses) {
  H264BitstreamParser parser;
  const std::vector<uint8_t> slice = SliceNalu(0x65, 7, 0);
  EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size(), 5),
            H264BitstreamParser::kInvalidStream);
  EXPECT_TRUE(parser.ParseNalUnit(slice.data(), slice.size()));
  int qp = 0;
  EXPECT_FALSE(parser.GetLastSliceQp(&qp));

  // An unsupported slice fails the whole-buffer check; a truncated one does
  // not.
  PrimeParser(&parser, 0);
  std::vector<uint8_t> stream = {0, 0, 0, 1};
  const std::vector<uint8_t> sp = SliceNalu(0x41, 3, 0);
  stream.insert(stream.end(), sp.begin(), sp.end());
  EXPECT_FALSE(parser.ParseAllNalUnits(stream.data(), stream.size()));
  const std::vector<uint8_t> truncated = {0, 0, 0, 1, 0x65, 0x88};
  EXPECT_TRUE(parser.ParseAllNalUnits(truncated.data(), truncated.size()));
  EXPECT_FALSE(parser.ParseAllNalUnits(nullptr, 0));
  EXPECT_EQ(PpsParser::ParsePpsIdFromSlice(slice.data() + 1, slice.size() - 1), 7u);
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

std::vector<FixtureCase> H264Fixtures() {
  return {
      {"h264_baseline_1080p.h264", 1920, 1080, 66, 2, 1, {34, 34, 35, 35}},
      {"h264_main_bframes.h264", 320, 240, 77, 0, 1, {46, 47, 49, 51, 51, 51}},
      {"h264_high_cqm.h264", 320, 240, 100, 0, 1, {47, 51, 49, 51}},
      {"h264_interlaced.h264", 320, 240, 100, 0, 0, {46, 50, 49, 50}},
      {"h264_openh264.h264", 320, 240, 66, 0, 1, {30, 30, 25, 22}},
  };
}

// Parses a stream NAL unit by NAL unit: the last SPS and each slice's QP.
struct ParsedStream {
  absl::optional<SpsParser::SpsState> sps;
  std::vector<int> slice_qps;
  bool all_parsed = true;
};

ParsedStream ParseStream(const std::vector<uint8_t>& stream) {
  ParsedStream out;
  H264BitstreamParser parser;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    const uint8_t type = H264::ParseNaluType(nalu[0]);
    if (type == H264::kSps || type == H264::kPps || type == H264::kSei) {
      out.all_parsed &= parser.ParseNalUnit(nalu, index.payload_size);
      continue;
    }
    if (type != H264::kSlice && type != H264::kIdr) continue;
    out.all_parsed &=
        parser.ParseNonParameterSetNalu(nalu, index.payload_size, type) == H264BitstreamParser::kOk;
    int qp = -1;
    out.all_parsed &= parser.GetLastSliceQp(&qp);
    out.slice_qps.push_back(qp);
  }
  out.sps = parser.sps();
  return out;
}

TEST(H264FixtureTest, StreamsParse) {
  for (const FixtureCase& c : H264Fixtures()) {
    const std::vector<uint8_t> stream = ReadBinaryFile(VideoFixturePath(c.file));
    ASSERT_FALSE(stream.empty()) << c.file;
    const ParsedStream parsed = ParseStream(stream);
    EXPECT_TRUE(parsed.all_parsed) << c.file;
    ASSERT_TRUE(parsed.sps) << c.file;
    EXPECT_EQ(parsed.sps->width, c.width) << c.file;
    EXPECT_EQ(parsed.sps->height, c.height) << c.file;
    EXPECT_EQ(parsed.sps->profile_idc, c.profile_idc) << c.file;
    EXPECT_EQ(parsed.sps->pic_order_cnt_type, c.pic_order_cnt_type) << c.file;
    EXPECT_EQ(parsed.sps->frame_mbs_only_flag, c.frame_mbs_only_flag) << c.file;
    EXPECT_EQ(parsed.slice_qps, c.slice_qps) << c.file;

    H264BitstreamParser checker;
    EXPECT_TRUE(checker.ParseAllNalUnits(stream.data(), stream.size())) << c.file;
  }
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
    LogLines logs;
    if (buffering == 1) {
      Rewrite(SpsBody(sps, vui), SpsVuiRewriter::ParseResult::kVuiAlreadyOptimal);
      EXPECT_EQ(logs.Count("VUI bitstream already contains an optimal VUI."), 1);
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
  LogLines logs;
  std::vector<uint8_t> body = SpsBody(sps, short_vui);
  Rewrite(body, SpsVuiRewriter::ParseResult::kParseFailed);
  EXPECT_EQ(logs.Count("Failed to parse/copy SPS VUI."), 1);
  EXPECT_GE(logs.Count("CopyAndRewriteVui: "), 1);
  const std::vector<uint8_t> garbage = {0xFF};
  Rewrite(garbage, SpsVuiRewriter::ParseResult::kParseFailed);
}

TEST(SpsVuiRewriterTest, ScalingListsAreDropped) {
  const std::vector<uint8_t> body = ScalingListSps(5);
  LogLines logs;
  absl::optional<SpsParser::SpsState> sps;
  const std::vector<uint8_t> out = Rewrite(body, SpsVuiRewriter::ParseResult::kVuiRewritten, &sps);
  EXPECT_EQ(logs.Count("seq_scaling_list_present_flag not zero."), 1);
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
