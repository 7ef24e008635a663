#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/internal_parser_h264.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace h264_parser {
namespace {

using Bytes = std::vector<uint8_t>;
using qovix::testing::RtcLogLines;

// A NAL unit with a four-byte start code from the payload bits in `nalu`.
Bytes Finish(NalUnit* nalu) {
  Bytes out(4096);
  OutputWriter writer(out.data(), out.size());
  rtc::Buffer scratch;
  EXPECT_TRUE(WriteNalu(nalu, &scratch, &writer));
  out.resize(writer.length());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

SeqParameterSet BaseSps() {
  SeqParameterSet sps;
  sps.profile_idc = 66;
  sps.level_idc = 31;
  sps.log2_max_frame_num_minus4 = 0;  // MaxFrameNum 16
  sps.pic_order_cnt_type = 2;
  sps.max_num_ref_frames = 4;
  sps.pic_width_in_mbs_minus1 = 79;
  sps.pic_height_in_map_units_minus1 = 44;
  sps.frame_mbs_only_flag = true;
  sps.direct_8x8_inference_flag = true;
  return sps;
}

Bytes SpsNalu(const SeqParameterSet& sps) {
  NalUnit nalu;
  EXPECT_EQ(WriteSps(sps, &nalu), 0);
  return Finish(&nalu);
}

struct PpsFields {
  uint32_t pps_id = 0;
  uint32_t sps_id = 0;
  uint32_t l0_default_minus1 = 0;
  uint32_t l1_default_minus1 = 0;
  bool deblocking = false;
  bool transform_8x8 = false;
  int32_t chroma_qp_offset = 0;
  int32_t second_chroma_qp_offset = 0;
  uint32_t slice_groups_minus1 = 0;
};

Bytes PpsNalu(const PpsFields& p) {
  NalUnit nalu;
  nalu.nal_unit_type = 8;
  nalu.nal_ref_idc = 3;
  BitstreamBuffer& b = nalu.buffer;
  b.PutVlcSymbol(p.pps_id);
  b.PutVlcSymbol(p.sps_id);
  b.PutBits(1, 0);  // CAVLC
  b.PutBits(1, 0);
  b.PutVlcSymbol(p.slice_groups_minus1);
  if (p.slice_groups_minus1 > 0) b.PutVlcSymbol(1);  // dispersed map: no more elements
  b.PutVlcSymbol(p.l0_default_minus1);
  b.PutVlcSymbol(p.l1_default_minus1);
  b.PutBits(1, 0);
  b.PutBits(2, 0);
  b.PutSignedVlcSymbol(0);
  b.PutSignedVlcSymbol(0);
  b.PutSignedVlcSymbol(p.chroma_qp_offset);
  b.PutBits(1, p.deblocking);
  b.PutBits(1, 0);
  b.PutBits(1, 0);
  if (p.transform_8x8) {
    b.PutBits(1, 1);
    b.PutBits(1, 0);
    b.PutSignedVlcSymbol(p.second_chroma_qp_offset);
  }
  return Finish(&nalu);
}

struct SliceFields {
  uint32_t first_mb = 0;
  uint32_t type = kSliceI;  // coded value
  bool idr = false;
  uint8_t nal_ref_idc = 3;
  uint32_t frame_num = 0;
  int frame_num_bits = 4;
  uint32_t poc_lsb = 0;
  int poc_bits = 0;  // 0: picture order count type 2
  bool override_refs = false;
  uint32_t l0_minus1 = 0;
  uint32_t l1_minus1 = 0;
  // modification_of_pic_nums_idc and its value; the closing 3 is added.
  std::vector<std::pair<uint32_t, uint32_t>> mod_l0;
  bool long_term_reference = false;
  std::vector<MmcoEntry> mmco;
};

Bytes SliceNalu(const SliceFields& s) {
  NalUnit nalu;
  nalu.nal_unit_type = s.idr ? 5 : 1;
  nalu.nal_ref_idc = s.nal_ref_idc;
  BitstreamBuffer& b = nalu.buffer;
  const uint32_t type = s.type % 5;
  b.PutVlcSymbol(s.first_mb);
  b.PutVlcSymbol(s.type);
  b.PutVlcSymbol(0);
  b.PutBits(s.frame_num_bits, s.frame_num);
  if (s.idr) b.PutVlcSymbol(0);
  if (s.poc_bits) b.PutBits(s.poc_bits, s.poc_lsb);
  if (type == kSliceB) b.PutBits(1, 1);
  if (type == kSliceP || type == kSliceB) {
    b.PutBits(1, s.override_refs);
    if (s.override_refs) {
      b.PutVlcSymbol(s.l0_minus1);
      if (type == kSliceB) b.PutVlcSymbol(s.l1_minus1);
    }
  }
  if (type != kSliceI) {
    b.PutBits(1, !s.mod_l0.empty());
    for (const auto& m : s.mod_l0) {
      b.PutVlcSymbol(m.first);
      if (m.first != 3) b.PutVlcSymbol(m.second);
    }
    if (!s.mod_l0.empty()) b.PutVlcSymbol(3);
    if (type == kSliceB) b.PutBits(1, 0);
  }
  if (s.nal_ref_idc != 0) {
    if (s.idr) {
      b.PutBits(1, 0);
      b.PutBits(1, s.long_term_reference);
    } else {
      b.PutBits(1, !s.mmco.empty());
      for (const MmcoEntry& e : s.mmco) {
        const uint32_t op = e.memory_management_control_operation;
        b.PutVlcSymbol(op);
        if (op == 1 || op == 3) b.PutVlcSymbol(e.difference_of_pic_nums_minus1);
        if (op == 2) b.PutVlcSymbol(e.long_term_pic_num);
        if (op == 3 || op == 6) b.PutVlcSymbol(e.long_term_frame_idx);
        if (op == 4) b.PutVlcSymbol(e.max_long_term_frame_idx_plus1);
      }
      if (!s.mmco.empty()) b.PutVlcSymbol(0);
    }
  }
  b.PutSignedVlcSymbol(0);  // slice_qp_delta
  b.PutBits(16, 0xBEEF);    // stands in for macroblock data
  return Finish(&nalu);
}

MmcoEntry Op(uint32_t op, uint32_t value = 0, uint32_t idx = 0) {
  MmcoEntry e;
  e.memory_management_control_operation = op;
  e.difference_of_pic_nums_minus1 = value;
  e.long_term_pic_num = value;
  e.max_long_term_frame_idx_plus1 = value;
  e.long_term_frame_idx = idx;
  return e;
}

// Parses one NAL unit's payload as the parser would.
NalUnit Unescaped(const Bytes& nal) {
  NalUnit nalu;
  EXPECT_GT(ReadOneNalu(nal.data(), nal.size(), 0, &nalu), 0);
  EXPECT_EQ(NaluToSodb(&nalu), 0);
  return nalu;
}

// Drives a parser like the encoder does: parse, copy out, return the output.
class ParserDriver {
 public:
  ParserDriver() { parser.SetTargetSize(1280, 720); }
  int Feed(const Bytes& frame, Bytes* out = nullptr) {
    const int result = parser.ParseFrame(frame.data(), frame.size());
    if (result != 0) return result;
    Bytes buffer(frame.size() + 4004);
    const int64_t written =
        parser.CopyFrame(buffer.data(), buffer.size(), frame.data(), frame.size(), next_id++);
    if (written < 0) return -100;
    buffer.resize(static_cast<size_t>(written));
    if (out) *out = buffer;
    return 0;
  }
  std::vector<int32_t> FrameNums() {
    std::vector<int32_t> nums;
    for (int i = 0; parser.ref_buffer().slot(i); ++i)
      nums.push_back(parser.ref_buffer().slot(i)->frame_num);
    return nums;
  }
  InternalParserH264 parser;
  int32_t next_id = 0;
};

Bytes Headers(const SeqParameterSet& sps = BaseSps(), const PpsFields& pps = PpsFields()) {
  return Join({SpsNalu(sps), PpsNalu(pps)});
}

// ---- Parameter sets ----

TEST(H264ParameterSetsTest, SpsRefusals) {
  struct Case {
    const char* name;
    void (*change)(SeqParameterSet*);
    bool accepted;
    const char* line;
  };
  const Case cases[] = {
      {"baseline", [](SeqParameterSet*) {}, true, nullptr},
      {"extended", [](SeqParameterSet* s) { s->profile_idc = 88; }, true, nullptr},
      {"16-bit",
       [](SeqParameterSet* s) {
         s->profile_idc = 100;
         s->bit_depth_luma_minus8 = 8;
       },
       true, nullptr},
      {"refs 16", [](SeqParameterSet* s) { s->max_num_ref_frames = 16; }, true, nullptr},
      {"refs 17", [](SeqParameterSet* s) { s->max_num_ref_frames = 17; }, false,
       "Fail to parse: num_ref_frames exceed.("},
      {"poc cycle 256",
       [](SeqParameterSet* s) {
         s->pic_order_cnt_type = 1;
         s->num_ref_frames_in_pic_order_cnt_cycle = 256;
       },
       true, nullptr},
      {"poc cycle 257",
       [](SeqParameterSet* s) {
         s->pic_order_cnt_type = 1;
         s->num_ref_frames_in_pic_order_cnt_cycle = 257;
       },
       false, "num_ref_frames_in_pic_order_cnt_cycle exceed256line ("},
      {"frame num 12", [](SeqParameterSet* s) { s->log2_max_frame_num_minus4 = 12; }, true,
       nullptr},
      {"frame num 13", [](SeqParameterSet* s) { s->log2_max_frame_num_minus4 = 13; }, false,
       "log2_max_frame_num"},
      {"poc lsb 13",
       [](SeqParameterSet* s) {
         s->pic_order_cnt_type = 0;
         s->log2_max_pic_order_cnt_lsb_minus4 = 13;
       },
       false, "log2_max_pic_order_cnt_lsb"},
      {"chroma 4",
       [](SeqParameterSet* s) {
         s->profile_idc = 100;
         s->chroma_format_idc = 4;
       },
       false, "chroma_format_idc"},
      {"width 16384", [](SeqParameterSet* s) { s->pic_width_in_mbs_minus1 = 1023; }, true, nullptr},
      {"width 16400", [](SeqParameterSet* s) { s->pic_width_in_mbs_minus1 = 1024; }, false,
       "16384"},
      {"crop all",
       [](SeqParameterSet* s) {
         s->frame_cropping_flag = true;
         s->frame_crop_bottom_offset = 360;
       },
       false, "cropping leaves no picture"},
  };
  for (const Case& c : cases) {
    SeqParameterSet sps = BaseSps();
    c.change(&sps);
    NalUnit nalu = Unescaped(SpsNalu(sps));
    RtcLogLines log;
    SeqParameterSet parsed;
    const int result = ParseSps(&nalu.buffer, &parsed);
    EXPECT_EQ(result == 0 && parsed.valid, c.accepted) << c.name;
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
  }
}

TEST(H264ParameterSetsTest, SpsProfileAndBitDepthRefusals) {
  for (uint32_t profile : {83u, 118u}) {
    NalUnit nalu;
    nalu.buffer.PutBits(8, profile);
    nalu.buffer.PutBits(16, 0xFFFF);
    nalu.buffer.set_bit_pos(0);
    RtcLogLines log;
    SeqParameterSet sps;
    EXPECT_EQ(ParseSps(&nalu.buffer, &sps), -1);
    EXPECT_TRUE(log.contains("Fail to parse: Profile is not supported " + std::to_string(profile)));
    EXPECT_TRUE(nalu.buffer.bytes().empty());
  }
  SeqParameterSet deep = BaseSps();
  deep.profile_idc = 100;
  deep.bit_depth_luma_minus8 = 9;
  NalUnit out;
  RtcLogLines log;
  EXPECT_EQ(WriteSps(deep, &out), -1);
  EXPECT_TRUE(log.contains("Fail to parse: Unsupported bit depth. "));
}

TEST(H264ParameterSetsTest, SpsSizesAndRoundTrip) {
  SeqParameterSet sps = BaseSps();
  sps.frame_cropping_flag = true;
  sps.frame_crop_bottom_offset = 4;
  NalUnit nalu = Unescaped(SpsNalu(sps));
  SeqParameterSet parsed;
  ASSERT_EQ(ParseSps(&nalu.buffer, &parsed), 0);
  EXPECT_EQ(parsed.width, 1280);
  EXPECT_EQ(parsed.height, 712);

  SeqParameterSet hd = BaseSps();
  hd.pic_width_in_mbs_minus1 = 119;
  hd.pic_height_in_map_units_minus1 = 67;
  hd.frame_cropping_flag = true;
  hd.frame_crop_bottom_offset = 4;
  // A high-profile SPS with scaling lists and a VUI with timing and HRD.
  hd.profile_idc = 100;
  hd.seq_scaling_matrix_present_flag = true;
  hd.scaling.list_present_flag[0] = true;
  for (int i = 0; i < 16; ++i) hd.scaling.list4x4[0][i] = 6 + 3 * i;
  hd.scaling.list_present_flag[6] = true;
  hd.scaling.use_default_flag[6] = true;
  hd.scaling.list8x8[0].fill(8);
  hd.vui_parameters_present_flag = true;
  hd.vui.timing_info_present_flag = true;
  hd.vui.num_units_in_tick = 0xFFFFFFF1u;
  hd.vui.time_scale = 0x80000001u;
  hd.vui.nal_hrd_parameters_present_flag = true;
  hd.vui.nal_hrd.cpb_cnt_minus1 = 1;
  hd.vui.nal_hrd.bit_rate_value_minus1[1] = 77;
  hd.vui.bitstream_restriction_flag = true;
  hd.vui.log2_max_mv_length_horizontal = 15;
  hd.vui.log2_max_mv_length_vertical = 9;
  const Bytes written = SpsNalu(hd);
  NalUnit first = Unescaped(written);
  ASSERT_EQ(ParseSps(&first.buffer, &parsed), 0);
  EXPECT_TRUE(parsed.valid);
  EXPECT_EQ(parsed.width, 1920);
  EXPECT_EQ(parsed.height, 1080);
  EXPECT_EQ(parsed.vui.num_units_in_tick, 0xFFFFFFF1u);
  EXPECT_EQ(parsed.vui.time_scale, 0x80000001u);
  EXPECT_EQ(parsed.vui.nal_hrd.bit_rate_value_minus1[1], 77u);
  EXPECT_EQ(parsed.vui.log2_max_mv_length_horizontal, 15u);
  EXPECT_EQ(parsed.vui.log2_max_mv_length_vertical, 9u);
  EXPECT_EQ(parsed.scaling.list4x4[0], hd.scaling.list4x4[0]);
  EXPECT_TRUE(parsed.scaling.use_default_flag[6]);
  // Written again from the parsed record: the same bytes.
  EXPECT_EQ(SpsNalu(parsed), written);
}

TEST(H264ParameterSetsTest, HrdCountAboveLimitFailsOnlyTheVui) {
  SeqParameterSet sps = BaseSps();
  sps.vui_parameters_present_flag = true;
  sps.vui.nal_hrd_parameters_present_flag = true;
  sps.vui.nal_hrd.cpb_cnt_minus1 = 32;
  NalUnit nalu = Unescaped(SpsNalu(sps));
  RtcLogLines log;
  SeqParameterSet parsed;
  EXPECT_EQ(ParseSps(&nalu.buffer, &parsed), 0);
  EXPECT_TRUE(log.contains("cpb_cnt_minus1 exceeds 32 line "));
}

TEST(H264ParameterSetsTest, PpsCases) {
  SpsTable table;
  NalUnit sps_nalu = Unescaped(SpsNalu(BaseSps()));
  table[0] = std::make_shared<SeqParameterSet>();
  ASSERT_EQ(ParseSps(&sps_nalu.buffer, table[0].get()), 0);

  PpsFields plain;
  plain.chroma_qp_offset = -3;
  NalUnit nalu = Unescaped(PpsNalu(plain));
  PicParameterSet pps;
  ASSERT_EQ(ParsePps(&nalu.buffer, table, &pps), 0);
  EXPECT_FALSE(pps.transform_8x8_mode_flag);
  EXPECT_EQ(pps.second_chroma_qp_index_offset, -3);

  PpsFields high = plain;
  high.transform_8x8 = true;
  high.second_chroma_qp_offset = 2;
  nalu = Unescaped(PpsNalu(high));
  ASSERT_EQ(ParsePps(&nalu.buffer, table, &pps), 0);
  EXPECT_TRUE(pps.transform_8x8_mode_flag);
  EXPECT_EQ(pps.second_chroma_qp_index_offset, 2);

  struct Refusal {
    PpsFields fields;
    const char* line;
  };
  Refusal refusals[4];
  refusals[0].fields.sps_id = 3;
  refusals[0].line = "Wrong SPS id or PPS id. ";
  refusals[1].fields.pps_id = 256;
  refusals[1].line = "Wrong SPS id or PPS id. ";
  refusals[2].fields.l1_default_minus1 = 16;
  refusals[2].line = "num_ref_idx_l0/1_default_active exceeds 16. ";
  refusals[3].fields.slice_groups_minus1 = 9;
  refusals[3].line = "MAXnum_slice_groups_minus1 exceed 8. (";
  for (const Refusal& r : refusals) {
    NalUnit bad = Unescaped(PpsNalu(r.fields));
    RtcLogLines log;
    EXPECT_EQ(ParsePps(&bad.buffer, table, &pps), -1) << r.line;
    EXPECT_TRUE(log.contains(r.line)) << r.line;
  }
}

TEST(H264ParameterSetsTest, SliceGroupIdsAreBoundByTheSps) {
  SpsTable table;
  SeqParameterSet small = BaseSps();
  small.pic_width_in_mbs_minus1 = 1;
  small.pic_height_in_map_units_minus1 = 1;  // 4 map units
  NalUnit sps_nalu = Unescaped(SpsNalu(small));
  table[0] = std::make_shared<SeqParameterSet>();
  ASSERT_EQ(ParseSps(&sps_nalu.buffer, table[0].get()), 0);
  for (uint32_t units_minus1 : {3u, 4u}) {
    NalUnit nalu;
    BitstreamBuffer& b = nalu.buffer;
    b.PutVlcSymbol(0);
    b.PutVlcSymbol(0);
    b.PutBits(2, 0);
    b.PutVlcSymbol(1);  // two slice groups
    b.PutVlcSymbol(6);  // explicit map
    b.PutVlcSymbol(units_minus1);
    for (uint32_t i = 0; i <= units_minus1; ++i) b.PutBits(1, i & 1);
    b.PutVlcSymbol(0);
    b.PutVlcSymbol(0);
    b.PutBits(3, 0);
    for (int i = 0; i < 3; ++i) b.PutSignedVlcSymbol(0);
    b.PutBits(3, 0);
    b.PutBits(1, 1);
    b.set_bit_pos(0);
    PicParameterSet pps;
    EXPECT_EQ(ParsePps(&b, table, &pps), units_minus1 == 3 ? 0 : -1) << units_minus1;
    if (units_minus1 == 3) {
      EXPECT_EQ(pps.slice_group_id, Bytes({0, 1, 0, 1}));
    }
  }
}

// ---- Slice headers ----

TEST(H264SliceHeaderTest, Refusals) {
  struct Case {
    const char* name;
    SliceFields slice;
    int result;
    const char* line;
  };
  std::vector<Case> cases;
  SliceFields i7;
  i7.type = 7;
  i7.idr = true;
  cases.push_back({"type 7 is I", i7, 0, nullptr});
  SliceFields sp;
  sp.type = 8;
  cases.push_back({"SP", sp, -2, "Fail to parse: SP/SI is not supported. "});
  SliceFields si;
  si.type = 9;
  cases.push_back({"SI", si, -2, "Fail to parse: SP/SI is not supported. "});
  SliceFields refs16;
  refs16.type = 0;
  refs16.frame_num = 1;
  refs16.override_refs = true;
  refs16.l0_minus1 = 15;
  cases.push_back({"16 refs", refs16, 0, "Fail to parse: Ref Larger than 1. "});
  SliceFields refs17 = refs16;
  refs17.l0_minus1 = 16;
  cases.push_back({"17 refs", refs17, -1, "Fail to parse: Ref exceeds . "});
  for (const Case& c : cases) {
    ParserDriver d;
    RtcLogLines log;
    const Bytes frame = Join({Headers(), SliceNalu(c.slice)});
    EXPECT_EQ(d.parser.ParseFrame(frame.data(), frame.size()), c.result) << c.name;
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.name;
    }
    if (c.result == 0) {
      EXPECT_EQ(d.parser.slices()[0]->slice_type, c.slice.type % 5) << c.name;
    }
  }
}

TEST(H264SliceHeaderTest, MissingParameterSetsAndFieldsAndPocType1) {
  ParserDriver d;
  SliceFields idr;
  idr.idr = true;
  RtcLogLines log;
  const Bytes no_pps = SliceNalu(idr);
  EXPECT_EQ(d.parser.ParseFrame(no_pps.data(), no_pps.size()), -1);
  EXPECT_TRUE(log.contains("Fail to parse: Active_pps is not found. "));

  SeqParameterSet field = BaseSps();
  field.frame_mbs_only_flag = false;
  const Bytes interlaced = Join({Headers(field), SliceNalu(idr)});
  EXPECT_EQ(d.parser.ParseFrame(interlaced.data(), interlaced.size()), -2);
  EXPECT_TRUE(log.contains("Fail to parse: Field is not supported. "));

  SeqParameterSet poc1 = BaseSps();
  poc1.pic_order_cnt_type = 1;
  const Bytes type1 = Join({Headers(poc1), SliceNalu(idr)});
  EXPECT_EQ(d.parser.ParseFrame(type1.data(), type1.size()), -2);
  EXPECT_TRUE(log.contains("Fail to parse: POC 1 is not supported. "));
}

TEST(H264SliceHeaderTest, ModificationListsAndMarkingLimits) {
  ParserDriver d;
  SliceFields p;
  p.type = 0;
  p.frame_num = 1;
  for (int i = 0; i < 15; ++i) p.mod_l0.push_back({0, 0});
  Bytes frame = Join({Headers(), SliceNalu(p)});
  RtcLogLines log;
  ASSERT_EQ(d.parser.ParseFrame(frame.data(), frame.size()), 0);
  EXPECT_EQ(d.parser.slices()[0]->modification_count[0], 16);
  EXPECT_FALSE(log.contains("RefPicListReordering than 16"));
  p.mod_l0.push_back({0, 0});
  frame = Join({Headers(), SliceNalu(p)});
  d.parser.ParseFrame(frame.data(), frame.size());
  EXPECT_TRUE(log.contains("Fail to parse: RefPicListReordering than 16. ", rtc::LS_ERROR));

  SliceFields lt;
  lt.idr = true;
  lt.long_term_reference = true;
  SeqParameterSet one_ref = BaseSps();
  one_ref.max_num_ref_frames = 1;
  frame = Join({Headers(one_ref), SliceNalu(lt)});
  EXPECT_EQ(d.parser.ParseFrame(frame.data(), frame.size()), -1);
  EXPECT_TRUE(log.contains("ref_frame == 1 but has long term frame", rtc::LS_ERROR));

  SliceFields endless;
  endless.type = 0;
  endless.frame_num = 1;
  for (int i = 0; i < 100; ++i) endless.mmco.push_back(Op(5));
  frame = Join({Headers(), SliceNalu(endless)});
  EXPECT_EQ(d.parser.ParseFrame(frame.data(), frame.size()), -1);
  EXPECT_TRUE(log.contains("DecRefPicMarking", rtc::LS_ERROR));
}

// ---- Picture order and reference tracking ----

TEST(H264ReferenceTest, PocType0WrapsTheMsb) {
  SeqParameterSet sps = BaseSps();
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 4;  // MaxPicOrderCntLsb 256
  ParserDriver d;
  auto frame = [&](bool idr, uint32_t frame_num, uint32_t lsb, uint8_t ref) {
    SliceFields s;
    s.idr = idr;
    s.type = idr ? 2 : 0;
    s.frame_num = frame_num;
    s.poc_bits = 8;
    s.poc_lsb = lsb;
    s.nal_ref_idc = ref;
    return Join({Headers(sps), SliceNalu(s)});
  };
  struct Step {
    bool idr;
    uint32_t frame_num;
    uint32_t lsb;
    int32_t order;
  };
  // A step of more than half the range wraps the msb either way.
  const Step steps[] = {{true, 0, 0, 0},      {false, 1, 100, 100}, {false, 2, 200, 200},
                        {false, 3, 250, 250}, {false, 4, 4, 260},   {false, 5, 252, 252},
                        {true, 0, 200, -56}};
  for (const Step& s : steps) {
    ASSERT_EQ(d.parser.ParseFrame(frame(s.idr, s.frame_num, s.lsb, 3).data(),
                                  frame(s.idr, s.frame_num, s.lsb, 3).size()),
              0);
    d.parser.ProcessPicture(0);
    EXPECT_EQ(d.parser.current_order_count(), s.order) << s.lsb;
    // Not marked: the order state follows every reference picture anyway.
  }
}

TEST(H264ReferenceTest, PocType2AndSlidingWindowAndGaps) {
  ParserDriver d;
  auto picture = [](bool idr, uint32_t frame_num, uint8_t ref = 3) {
    SliceFields s;
    s.idr = idr;
    s.type = idr ? 2 : 0;
    s.frame_num = frame_num;
    s.nal_ref_idc = ref;
    return Join({Headers(), SliceNalu(s)});
  };
  ASSERT_EQ(d.Feed(picture(true, 0)), 0);
  ASSERT_EQ(d.Feed(picture(false, 1)), 0);
  ASSERT_EQ(d.Feed(picture(false, 2)), 0);
  // A non-reference picture after frame_num 2: order count 2 * 3 - 1.
  ASSERT_EQ(d.parser.ParseFrame(picture(false, 3, 0).data(), picture(false, 3, 0).size()), 0);
  d.parser.ProcessPicture(9);
  EXPECT_EQ(d.parser.current_order_count(), 5);
  EXPECT_EQ(d.FrameNums(), std::vector<int32_t>({0, 1, 2}));
  // Four references at most: the fifth drops the oldest.
  ASSERT_EQ(d.Feed(picture(false, 3)), 0);
  ASSERT_EQ(d.Feed(picture(false, 4)), 0);
  EXPECT_EQ(d.FrameNums(), std::vector<int32_t>({1, 2, 3, 4}));
  // Gap from 5 to 8: 6 and 7 are non-existing frames with empty masks.
  ASSERT_EQ(d.Feed(picture(false, 5)), 0);
  const int32_t seed = d.parser.ref_buffer().slot(3)->order_count;
  Bytes out;
  ASSERT_EQ(d.Feed(picture(false, 8), &out), 0);
  EXPECT_EQ(d.FrameNums(), std::vector<int32_t>({4, 5, 6, 7}));
  const RefPictureBuffer& buffer = d.parser.ref_buffer();
  EXPECT_EQ(buffer.slot(2)->order_count, seed + 2);
  EXPECT_EQ(buffer.slot(3)->order_count, seed + 4);
  EXPECT_EQ(buffer.slot(2)->mask_low, 0u);
  EXPECT_EQ(buffer.slot(1)->mask_low, 1u);
  // The P picture refers to 7, a non-existing frame: passed through unchanged.
  EXPECT_EQ(out, picture(false, 8));
}

TEST(H264ReferenceTest, GapsWrapAndIdrMissFlushes) {
  struct Case {
    uint32_t log2_minus4;
    int32_t prev;
    uint32_t cur;
    std::vector<int32_t> frames;
    bool idr_miss;
  };
  const Case cases[] = {
      {4, 250, 2, {253, 254, 255, 0, 1}, false},  // 251..1 inserted, six kept
      {12, 40000, 10000, {}, true},
  };
  for (const Case& c : cases) {
    ParserDriver d;
    SeqParameterSet sps = BaseSps();
    sps.log2_max_frame_num_minus4 = c.log2_minus4;
    sps.max_num_ref_frames = c.idr_miss ? 4 : 6;
    const int bits = static_cast<int>(c.log2_minus4 + 4);
    SliceFields first;
    first.type = 2;
    first.frame_num = static_cast<uint32_t>(c.prev);
    first.frame_num_bits = bits;
    d.parser.ResetReferences();
    // An I picture (not IDR) at `prev` after a reset fills 0..prev-1 first;
    // only the last few stay in the window.
    ASSERT_EQ(d.Feed(Join({Headers(sps), SliceNalu(first)})), 0);
    EXPECT_EQ(d.parser.ref_buffer().prev_ref_frame_num(), c.prev);
    SliceFields next;
    next.type = 2;
    next.frame_num = c.cur;
    next.frame_num_bits = bits;
    RtcLogLines log;
    ASSERT_EQ(d.Feed(Join({Headers(sps), SliceNalu(next)})), 0);
    EXPECT_EQ(
        log.contains("Idr miss, internal frn wrap around, reset. prevfrn (40000)cfrn (10000)"),
        c.idr_miss);
    std::vector<int32_t> expected = c.frames;
    expected.push_back(static_cast<int32_t>(c.cur));
    EXPECT_EQ(d.FrameNums(), expected);
  }
}

TEST(H264ReferenceTest, ResolutionChangeWaitsForAnIntraPicture) {
  ParserDriver d;
  SliceFields idr;
  idr.idr = true;
  ASSERT_EQ(d.Feed(Join({Headers(), SliceNalu(idr)})), 0);
  SeqParameterSet small = BaseSps();
  small.pic_width_in_mbs_minus1 = 39;
  small.pic_height_in_map_units_minus1 = 22;
  SliceFields p;
  p.type = 0;
  p.frame_num = 1;
  RtcLogLines log;
  const Bytes p_frame = Join({Headers(small), SliceNalu(p)});
  Bytes out;
  ASSERT_EQ(d.Feed(p_frame, &out), 0);
  EXPECT_TRUE(log.contains("Fail to parse: Wait for I frame to reinit. "));
  EXPECT_EQ(out, p_frame);
  EXPECT_EQ(d.FrameNums(), std::vector<int32_t>({0}));
  ASSERT_EQ(d.Feed(Join({Headers(small), SliceNalu(idr)})), 0);
  EXPECT_EQ(d.FrameNums(), std::vector<int32_t>({0}));
  ASSERT_EQ(d.Feed(p_frame), 0);
  EXPECT_EQ(d.FrameNums(), std::vector<int32_t>({0, 1}));
}

TEST(H264ReferenceTest, ListOrderModificationAndLongTerm) {
  ParserDriver d;
  SliceFields idr;
  idr.idr = true;
  idr.long_term_reference = true;
  ASSERT_EQ(d.Feed(Join({Headers(), SliceNalu(idr)})), 0);
  ASSERT_TRUE(d.parser.ref_buffer().slot(0)->long_term);
  EXPECT_EQ(d.parser.ref_buffer().slot(0)->long_term_frame_idx, 0);
  // Short-term frames 5, 7, 6 (ids 1, 2, 3); no gap checks in between matter
  // for the order, so feed them in sequence with frame_num jumps filled.
  for (uint32_t fn : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    SliceFields p;
    p.type = 0;
    p.frame_num = fn;
    ASSERT_EQ(d.Feed(Join({Headers(), SliceNalu(p)})), 0);
  }
  // Buffer: long-term IDR then 5, 6, 7 (four references).
  EXPECT_EQ(d.FrameNums(), std::vector<int32_t>({0, 5, 6, 7}));
  SliceFields p8;
  p8.type = 0;
  p8.frame_num = 8;
  p8.override_refs = true;
  p8.l0_minus1 = 3;
  Bytes frame = Join({Headers(), SliceNalu(p8)});
  ASSERT_EQ(d.parser.ParseFrame(frame.data(), frame.size()), 0);
  d.parser.ProcessPicture(100);
  const auto& list = d.parser.ref_list(0);
  ASSERT_TRUE(list[3]);
  EXPECT_EQ(list[0]->frame_num, 7);
  EXPECT_EQ(list[1]->frame_num, 6);
  EXPECT_EQ(list[2]->frame_num, 5);
  EXPECT_TRUE(list[3]->long_term);
  EXPECT_EQ(d.parser.current()->mask_low, 1u);

  // Moving frame 5 to the front: abs_diff_pic_num_minus1 2 from 8.
  p8.mod_l0 = {{0, 2}};
  frame = Join({Headers(), SliceNalu(p8)});
  ASSERT_EQ(d.parser.ParseFrame(frame.data(), frame.size()), 0);
  d.parser.ProcessPicture(100);
  EXPECT_EQ(list[0]->frame_num, 5);
  EXPECT_EQ(list[1]->frame_num, 7);
  EXPECT_EQ(list[2]->frame_num, 6);
  // A modification naming a frame not held: not decodable.
  p8.mod_l0 = {{0, 5}};
  frame = Join({Headers(), SliceNalu(p8)});
  ASSERT_EQ(d.parser.ParseFrame(frame.data(), frame.size()), 0);
  d.parser.ProcessPicture(100);
  EXPECT_EQ(d.parser.current()->mask_low, 0u);
  // More active references than held: not decodable.
  p8.mod_l0.clear();
  p8.l0_minus1 = 4;
  frame = Join({Headers(), SliceNalu(p8)});
  ASSERT_EQ(d.parser.ParseFrame(frame.data(), frame.size()), 0);
  d.parser.ProcessPicture(100);
  EXPECT_EQ(d.parser.current()->mask_low, 0u);
}

TEST(H264ReferenceTest, MarkingOperations) {
  struct Case {
    const char* name;
    std::vector<MmcoEntry> ops;
    std::vector<int32_t> frames;     // frame_num of the held references after frame 4
    std::vector<int32_t> long_term;  // LongTermFrameIdx, -1 for short-term
  };
  // Before frame 4: references 1, 2, 3 (short-term; the IDR 0 left the window).
  const Case cases[] = {
      {"1 removes 2", {Op(1, 1)}, {1, 3, 4}, {-1, -1, -1}},
      {"3 turns 2 long", {Op(3, 1, 5)}, {1, 2, 3, 4}, {-1, 5, -1, -1}},
      {"3 then 2 removes it", {Op(3, 1, 5), Op(2, 5)}, {1, 3, 4}, {-1, -1, -1}},
      {"3 then 4 drops above 4", {Op(3, 1, 5), Op(3, 2, 2), Op(4, 5)}, {1, 3, 4}, {2, -1, -1}},
      {"6 makes current long", {Op(6, 0, 3)}, {3, 2, 3}, {3, -1, -1}},
      {"5 sets the flag", {Op(5)}, {1, 2, 3, 4}, {-1, -1, -1, -1}},
      {"unknown ops do nothing", {Op(9)}, {1, 2, 3, 4}, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    ParserDriver d;
    SeqParameterSet sps = BaseSps();
    sps.max_num_ref_frames = 5;
    SliceFields idr;
    idr.idr = true;
    ASSERT_EQ(d.Feed(Join({Headers(sps), SliceNalu(idr)})), 0);
    for (uint32_t fn = 1; fn <= 3; ++fn) {
      SliceFields p;
      p.type = 0;
      p.frame_num = fn;
      ASSERT_EQ(d.Feed(Join({Headers(sps), SliceNalu(p)})), 0);
    }
    d.parser.ref_buffer().RemoveReference(-1, 0);
    SliceFields p4;
    p4.type = 0;
    p4.frame_num = 4;
    p4.mmco = c.ops;
    ASSERT_EQ(d.Feed(Join({Headers(sps), SliceNalu(p4)})), 0) << c.name;
    std::vector<int32_t> frames;
    std::vector<int32_t> long_term;
    for (int i = 0; d.parser.ref_buffer().slot(i); ++i) {
      const RefPicture& r = *d.parser.ref_buffer().slot(i);
      frames.push_back(r.frame_num);
      long_term.push_back(r.long_term ? r.long_term_frame_idx : -1);
    }
    if (std::string(c.name) == "6 makes current long") {
      // The current picture (frame 4) went in front as long-term index 3.
      EXPECT_EQ(frames, std::vector<int32_t>({4, 1, 2, 3})) << c.name;
      EXPECT_EQ(long_term, std::vector<int32_t>({3, -1, -1, -1})) << c.name;
    } else {
      EXPECT_EQ(frames, c.frames) << c.name;
      EXPECT_EQ(long_term, c.long_term) << c.name;
    }
    EXPECT_EQ(d.parser.operation5(), std::string(c.name) == "5 sets the flag") << c.name;
  }
}

// ---- Copy-out ----

TEST(H264RewriterTest, CropsTheSpsAndAddsOneSei) {
  SeqParameterSet coded = BaseSps();
  coded.pic_height_in_map_units_minus1 = 45;  // 1280x736
  SliceFields idr;
  idr.idr = true;
  // Three-byte start codes in the source.
  Bytes source;
  for (const Bytes& nal : {SpsNalu(coded), PpsNalu(PpsFields()), SliceNalu(idr)}) {
    source.insert(source.end(), nal.begin() + 1, nal.end());
  }
  ParserDriver d;
  Bytes out;
  ASSERT_EQ(d.Feed(source, &out), 0);
  SeqParameterSet cropped = coded;
  cropped.frame_cropping_flag = true;
  cropped.frame_crop_bottom_offset = 8;
  const Bytes sei = {0, 0, 0, 1, 6, 98, 4, 0, 0, 3, 0, 0, 0x80};
  EXPECT_EQ(out, Join({SpsNalu(cropped), PpsNalu(PpsFields()), sei, SliceNalu(idr)}));
  EXPECT_EQ(d.parser.FirstReferenceId(), 0);

  // Target equal to the coded size: the SPS bytes stay.
  ParserDriver same;
  same.parser.SetTargetSize(1280, 736);
  ASSERT_EQ(same.Feed(source, &out), 0);
  EXPECT_EQ(out, Join({SpsNalu(coded), PpsNalu(PpsFields()), sei, SliceNalu(idr)}));
  // A target larger than the coded picture is not a crop.
  ParserDriver larger;
  larger.parser.SetTargetSize(1280, 800);
  ASSERT_EQ(larger.Feed(source, &out), 0);
  EXPECT_EQ(out, Join({SpsNalu(coded), PpsNalu(PpsFields()), sei, SliceNalu(idr)}));
}

TEST(H264RewriterTest, SeiMessagesMergeAndPayloads) {
  SliceFields idr;
  idr.idr = true;
  const Bytes user_data = {0, 0, 0, 1, 6, 5, 2, 0xAB, 0xCD, 0x80};
  ParserDriver d;
  const Bytes key = {1, 2, 3};
  const Bytes meta = {9};
  ASSERT_EQ(d.parser.ParseFrame(Join({Headers(), user_data, SliceNalu(idr)}).data(),
                                Join({Headers(), user_data, SliceNalu(idr)}).size()),
            0);
  d.parser.SetSeiPayload(key.data(), key.size(), kSeiKeyFramePayload);
  d.parser.SetSeiPayload(meta.data(), meta.size(), kSeiFramePayload);
  d.parser.SetSeiPayload(nullptr, 0, kSeiFramePayload);
  const Bytes source = Join({Headers(), user_data, SliceNalu(idr)});
  Bytes out(source.size() + 100);
  const int64_t n = d.parser.CopyFrame(out.data(), out.size(), source.data(), source.size(), 0);
  ASSERT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  const Bytes sei = {0, 0, 0, 1,   6, 5, 2, 0xAB, 0xCD, 98, 4, 0,   0,
                     3, 0, 0, 100, 3, 1, 2, 3,    101,  1,  9, 0x80};
  EXPECT_EQ(out, Join({Headers(), sei, SliceNalu(idr)}));
  // The payloads were written once.
  SliceFields p;
  p.type = 0;
  p.frame_num = 1;
  const Bytes next = Join({SliceNalu(p)});
  Bytes out2;
  ASSERT_EQ(d.Feed(next, &out2), 0);
  EXPECT_EQ(out2, Join({Bytes({0, 0, 0, 1, 6, 98, 4, 0, 0, 3, 0, 0, 0x80}), SliceNalu(p)}));
  EXPECT_EQ(d.parser.FirstReferenceId(), 0);  // refers to frame id 0
}

TEST(H264RewriterTest, SliceAddressesReferenceIdsAndCapacity) {
  ParserDriver d;
  SliceFields a;
  a.idr = true;
  SliceFields b = a;
  b.first_mb = 1800;
  ASSERT_EQ(d.Feed(Join({Headers(), SliceNalu(a), SliceNalu(b)})), 0);
  SliceFields p;
  p.type = 0;
  p.frame_num = 1;
  SliceFields p2 = p;
  p2.first_mb = 1800;
  Bytes out;
  d.next_id = 41;  // the IDR had id 0; ids of the next frames from 41
  ASSERT_EQ(d.Feed(Join({SliceNalu(p), SliceNalu(p2)}), &out), 0);
  const Bytes sei = {0, 0, 0, 1, 6, 98, 8, 0, 0, 3, 0, 0, 0x08, 0x07, 0, 0, 0x80};
  EXPECT_EQ(out, Join({sei, SliceNalu(p), SliceNalu(p2)}));
  EXPECT_EQ(d.parser.FirstReferenceId(), 0);
  SliceFields p3 = p;
  p3.frame_num = 2;
  ASSERT_EQ(d.Feed(Join({SliceNalu(p3)})), 0);
  EXPECT_EQ(d.parser.FirstReferenceId(), 41);

  // A type-99 id that is not the first reference's: copied unchanged.
  SliceFields p4 = p;
  p4.frame_num = 3;
  const Bytes wrong_ref = {0, 0, 0, 1, 6, 99, 4, 7, 0, 0, 3, 0, 0x80};
  const Bytes frame = Join({wrong_ref, SliceNalu(p4)});
  ASSERT_EQ(d.Feed(frame, &out), 0);
  EXPECT_EQ(out, frame);

  // Too small a destination fails the frame and writes nothing past its end.
  SliceFields p5 = p;
  p5.frame_num = 3;
  const Bytes src = Join({SliceNalu(p5)});
  ASSERT_EQ(d.parser.ParseFrame(src.data(), src.size()), 0);
  Bytes small(src.size() + 8, 0xEE);
  EXPECT_EQ(d.parser.CopyFrame(small.data(), src.size(), src.data(), src.size(), 50), -1);
  for (size_t i = src.size(); i < small.size(); ++i) EXPECT_EQ(small[i], 0xEE);
}

TEST(H264RewriterTest, UntrackedAndRefusedFrames) {
  ParserDriver d;
  d.parser.ResetReferences();
  // Not IDR with frame_num 1 after a reset: its reference 0 never existed.
  SliceFields p;
  p.type = 0;
  p.frame_num = 1;
  const Bytes frame = Join({Headers(), SliceNalu(p)});
  Bytes out;
  ASSERT_EQ(d.Feed(frame, &out), 0);
  EXPECT_EQ(out, frame);
  EXPECT_EQ(d.parser.current()->mask_low, 0u);
  EXPECT_EQ(d.FrameNums(), std::vector<int32_t>({0}));
  // An SP slice: -2, nothing tracked.
  SliceFields sp;
  sp.type = 3;
  const Bytes sp_frame = Join({Headers(), SliceNalu(sp)});
  EXPECT_EQ(d.parser.ParseFrame(sp_frame.data(), sp_frame.size()), -2);
  EXPECT_EQ(d.parser.FirstSliceType(), 0u);
  // SEI bytes that run past their NAL unit.
  const Bytes bad_sei = {0, 0, 0, 1, 6, 5, 9, 1, 2, 0x80};
  EXPECT_EQ(d.parser.ParseFrame(bad_sei.data(), bad_sei.size()), -1);
  // A type-98 payload not made of whole words leaves the address list.
  const Bytes odd_98 = {0, 0, 0, 1, 6, 98, 3, 1, 2, 3, 0x80};
  EXPECT_EQ(d.parser.ParseFrame(odd_98.data(), odd_98.size()), 0);
  EXPECT_TRUE(d.parser.slice_addresses().empty());
  const Bytes recovery = {0, 0, 0, 1, 6, 6, 1, 0x60, 0x80};  // ue 2
  EXPECT_EQ(d.parser.ParseFrame(recovery.data(), recovery.size()), 0);
  EXPECT_EQ(d.parser.recovery_frame_cnt(), 2);
}

}  // namespace
}  // namespace h264_parser
}  // namespace webrtc
