#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/h264_test_support.h"
#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using h264_testing::BaseSps;
using h264_testing::FixtureCase;
using h264_testing::H264Fixtures;
using h264_testing::PpsBody;
using h264_testing::SpsBody;
using ::qovix::testing::finishNalBody;
using ::qovix::testing::ReadBinaryFile;
using ::qovix::testing::RtcLogLines;
using ::qovix::testing::VideoFixturePath;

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
  return finishNalBody(&w, raw);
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
    RtcLogLines logs(rtc::LS_INFO);
    EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size(), c.header & 0x1F),
              c.result)
        << c.delta;
    int qp = -1;
    EXPECT_EQ(parser.GetLastSliceQp(&qp), c.qp >= 0) << c.pic_init << " " << c.delta;
    if (c.qp >= 0) {
      EXPECT_EQ(qp, c.qp);
    }
    if (c.result == H264BitstreamParser::kInvalidStream) {
      EXPECT_EQ(logs.count("Parsed QP value out of range."), 1);
    }
    if (c.qp == -1 && c.result == H264BitstreamParser::kOk) {
      EXPECT_EQ(logs.count("Parsed invalid QP from bitstream."), 1);
    }
    if (c.result == H264BitstreamParser::kUnsupportedStream) {
      EXPECT_EQ(logs.count("ParseNonParameterSetNalu"), 0);  // no log line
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
    RtcLogLines logs(rtc::LS_INFO);
    EXPECT_EQ(parser.ParseNonParameterSetNalu(slice.data(), slice.size() / 2, 1),
              H264BitstreamParser::kInvalidStream);
    EXPECT_EQ(logs.count("ParseNonParameterSetNalu"), 1);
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

}  // namespace
}  // namespace webrtc
