// FfmpegLive: the H.264 and H.265 parsers against ffmpeg. Streams come from
// the committed fixtures and from libx264, libx265 and OpenH264 run here;
// every field the parsers keep, the picture size, the crop and each slice QP
// must equal what ffmpeg's trace_headers prints. Each ffmpeg run is bounded in
// time; a missing ffmpeg fails these tests.
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/sps_vui_rewriter.h"
#include "media_engine2/webrtc/common_video/h265/h265_sps_parser.h"
#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using ::qovix::testing::ReadBinaryFile;
using ::qovix::testing::RunCommand;
using ::qovix::testing::ScratchDir;
using ::qovix::testing::TracedUnit;
using ::qovix::testing::TraceHeadersOf;
using ::qovix::testing::VideoFixturePath;
using ::qovix::testing::WriteBinaryFile;

constexpr char kFfmpeg[] = "ffmpeg -hide_banner -loglevel error -y -nostdin ";

// Encodes a short test pattern; the encoder arguments follow the input.
std::string Encode(const ScratchDir& dir, const std::string& name, const std::string& input,
                   const std::string& encoder) {
  const std::string path = dir.Path(name);
  std::string output;
  const int status = RunCommand(
      std::string(kFfmpeg) + "-f lavfi -i " + input + " " + encoder + " '" + path + "'", &output);
  EXPECT_EQ(status, 0) << output;
  return path;
}

// The ffmpeg value of `name`, or `fallback` when the stream omits the
// element (ffmpeg prints only what is coded).
void ExpectField(const TracedUnit& unit, const std::string& name, int64_t ours, int64_t fallback,
                 const std::string& where) {
  EXPECT_EQ(ours, unit.GetOr(name, fallback)) << where << ": " << name;
}

void CompareSps(const TracedUnit& unit, const SpsParser::SpsState& sps, const std::string& where) {
  ExpectField(unit, "profile_idc", sps.profile_idc, -1, where);
  ExpectField(unit, "constraint_set0_flag", sps.constraint_set0_flag, -1, where);
  ExpectField(unit, "constraint_set1_flag", sps.constraint_set1_flag, -1, where);
  ExpectField(unit, "constraint_set2_flag", sps.constraint_set2_flag, -1, where);
  ExpectField(unit, "constraint_set3_flag", sps.constraint_set3_flag, -1, where);
  const int64_t four_bits = (unit.GetOr("constraint_set4_flag", 0) << 3) |
                            (unit.GetOr("constraint_set5_flag", 0) << 2) |
                            unit.GetOr("reserved_zero_2bits", 0);
  EXPECT_EQ(sps.constraint_set4_5_and_reserved, four_bits) << where;
  ExpectField(unit, "level_idc", sps.level_idc, -1, where);
  ExpectField(unit, "seq_parameter_set_id", sps.seq_parameter_set_id, -1, where);
  ExpectField(unit, "chroma_format_idc", sps.chroma_format_idc, 1, where);
  ExpectField(unit, "separate_colour_plane_flag", sps.separate_colour_plane_flag, 0, where);
  ExpectField(unit, "bit_depth_luma_minus8", sps.bit_depth_luma_minus8, 0, where);
  ExpectField(unit, "bit_depth_chroma_minus8", sps.bit_depth_chroma_minus8, 0, where);
  ExpectField(unit, "qpprime_y_zero_transform_bypass_flag",
              sps.qpprime_y_zero_transform_bypass_flag, 0, where);
  ExpectField(unit, "seq_scaling_matrix_present_flag", sps.seq_scaling_matrix_present_flag, 0,
              where);
  for (int i = 0; i < 12; ++i) {
    ExpectField(unit, "seq_scaling_list_present_flag[" + std::to_string(i) + "]",
                sps.seq_scaling_list_present_flag[i], 0, where);
  }
  ExpectField(unit, "log2_max_frame_num_minus4", sps.log2_max_frame_num_minus4, -1, where);
  ExpectField(unit, "pic_order_cnt_type", sps.pic_order_cnt_type, -1, where);
  ExpectField(unit, "log2_max_pic_order_cnt_lsb_minus4", sps.log2_max_pic_order_cnt_lsb_minus4, 0,
              where);
  ExpectField(unit, "delta_pic_order_always_zero_flag", sps.delta_pic_order_always_zero_flag, 0,
              where);
  ExpectField(unit, "offset_for_non_ref_pic", sps.offset_for_non_ref_pic, 0, where);
  ExpectField(unit, "offset_for_top_to_bottom_field", sps.offset_for_top_to_bottom_field, 0, where);
  ExpectField(unit, "num_ref_frames_in_pic_order_cnt_cycle",
              sps.num_ref_frames_in_pic_order_cnt_cycle, 0, where);
  ExpectField(unit, "max_num_ref_frames", sps.max_num_ref_frames, -1, where);
  ExpectField(unit, "gaps_in_frame_num_allowed_flag", sps.gaps_in_frame_num_value_allowed_flag, -1,
              where);
  ExpectField(unit, "pic_width_in_mbs_minus1", sps.pic_width_in_mbs_minus1, -1, where);
  ExpectField(unit, "pic_height_in_map_units_minus1", sps.pic_height_in_map_units_minus1, -1,
              where);
  ExpectField(unit, "frame_mbs_only_flag", sps.frame_mbs_only_flag, -1, where);
  ExpectField(unit, "mb_adaptive_frame_field_flag", sps.mb_adaptive_frame_field_flag, 0, where);
  ExpectField(unit, "direct_8x8_inference_flag", sps.direct_8x8_inference_flag, -1, where);
  ExpectField(unit, "frame_cropping_flag", sps.frame_cropping_flag, -1, where);
  ExpectField(unit, "frame_crop_left_offset", sps.frame_crop_left_offset, 0, where);
  ExpectField(unit, "frame_crop_right_offset", sps.frame_crop_right_offset, 0, where);
  ExpectField(unit, "frame_crop_top_offset", sps.frame_crop_top_offset, 0, where);
  ExpectField(unit, "frame_crop_bottom_offset", sps.frame_crop_bottom_offset, 0, where);
  ExpectField(unit, "vui_parameters_present_flag", sps.vui_parameters_present_flag, -1, where);
}

void ComparePps(const TracedUnit& unit, const PpsParser::PpsState& pps, const std::string& where) {
  ExpectField(unit, "pic_parameter_set_id", pps.id, -1, where);
  ExpectField(unit, "seq_parameter_set_id", pps.sps_id, -1, where);
  ExpectField(unit, "entropy_coding_mode_flag", pps.entropy_coding_mode_flag, -1, where);
  ExpectField(unit, "bottom_field_pic_order_in_frame_present_flag",
              pps.bottom_field_pic_order_in_frame_present_flag, -1, where);
  ExpectField(unit, "weighted_pred_flag", pps.weighted_pred_flag, -1, where);
  ExpectField(unit, "weighted_bipred_idc", pps.weighted_bipred_idc, -1, where);
  ExpectField(unit, "pic_init_qp_minus26", pps.pic_init_qp_minus26, -1, where);
  ExpectField(unit, "redundant_pic_cnt_present_flag", pps.redundant_pic_cnt_present_flag, -1,
              where);
}

// ffprobe's picture size of the first video stream.
std::pair<int, int> ProbeSize(const std::string& file) {
  std::string output;
  EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                       "-of csv=p=0:s=x '" +
                           file + "'",
                       &output),
            0)
      << output;
  int width = 0;
  int height = 0;
  EXPECT_EQ(sscanf(output.c_str(), "%dx%d", &width, &height), 2) << output;
  return {width, height};
}

// A stream file with its NAL units and ffmpeg's trace of them, one to one.
struct TracedStream {
  std::vector<TracedUnit> trace;
  std::vector<uint8_t> bytes;
  std::vector<H264::NaluIndex> indices;
  std::pair<int, int> size;  // ffprobe's width and height
};

void LoadTracedStream(const std::string& file, TracedStream* out) {
  std::string error;
  out->trace = TraceHeadersOf(file, &error);
  ASSERT_FALSE(out->trace.empty()) << error;
  out->bytes = ReadBinaryFile(file);
  out->indices = H264::FindNaluIndices(out->bytes.data(), out->bytes.size());
  ASSERT_EQ(out->indices.size(), out->trace.size());
  out->size = ProbeSize(file);
}

// Walks the stream's NAL units beside ffmpeg's trace, unit by unit.
void CheckH264StreamAgainstFfmpeg(const std::string& file) {
  SCOPED_TRACE(file);
  TracedStream traced;
  ASSERT_NO_FATAL_FAILURE(LoadTracedStream(file, &traced));
  const auto& [trace, stream, indices, size_of_stream] = traced;
  H264BitstreamParser parser;
  int slices = 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint8_t* nalu = stream.data() + indices[i].payload_start_offset;
    const size_t size = indices[i].payload_size;
    const TracedUnit& unit = trace[i];
    const uint8_t type = H264::ParseNaluType(nalu[0]);
    ASSERT_EQ(type, unit.GetOr("nal_unit_type", -1)) << "unit " << i;
    const std::string where = file + " unit " + std::to_string(i);
    if (type == H264::kSps) {
      ASSERT_TRUE(parser.ParseNalUnit(nalu, size)) << where;
      CompareSps(unit, *parser.sps(), where);
      EXPECT_EQ(static_cast<int>(parser.sps()->width), size_of_stream.first) << where;
      EXPECT_EQ(static_cast<int>(parser.sps()->height), size_of_stream.second) << where;
    } else if (type == H264::kPps) {
      ASSERT_TRUE(parser.ParseNalUnit(nalu, size)) << where;
      ComparePps(unit, *parser.pps(), where);
    } else if (type == H264::kSlice || type == H264::kIdr) {
      ASSERT_EQ(parser.ParseNonParameterSetNalu(nalu, size, type), H264BitstreamParser::kOk)
          << where;
      int qp = -1;
      ASSERT_TRUE(parser.GetLastSliceQp(&qp)) << where;
      EXPECT_EQ(qp, 26 + parser.pps()->pic_init_qp_minus26 + unit.GetOr("slice_qp_delta", 99))
          << where;
      ++slices;
    }
  }
  EXPECT_GT(slices, 0);
}

// One stream for an encoder run here.
struct FreshStream {
  const char* name;
  const char* input;
  const char* encoder;
};

// Names the stream in test output.
void PrintTo(const FreshStream& stream, std::ostream* os) { *os << stream.name; }

constexpr char kPattern[] = "testsrc2=s=352x288:r=25 -frames:v 5 -pix_fmt yuv420p";

// OpenH264 (not in Debian's ffmpeg): our encoder tool over libopenh264.
TEST(FfmpegLiveH264Test, OpenH264EncodeMatchesTraceHeaders) {
  ScratchDir dir;
  const std::string openh264 = dir.Path("openh264.h264");
  std::string output;
  ASSERT_EQ(
      RunCommand(std::string(QOVIX_OPENH264_ENCODE) + " 640 360 5 '" + openh264 + "'", &output), 0)
      << output;
  CheckH264StreamAgainstFfmpeg(openh264);
}

// Replaces every SPS of an Annex B stream with its rewritten form.
std::vector<uint8_t> RewriteStream(const std::vector<uint8_t>& stream, int* rewritten) {
  std::vector<uint8_t> out;
  *rewritten = 0;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    out.insert(out.end(), {0, 0, 0, 1});
    if (H264::ParseNaluType(nalu[0]) == H264::kSps) {
      absl::optional<SpsParser::SpsState> sps;
      rtc::Buffer body;
      body.AppendData(nalu, 1);
      if (SpsVuiRewriter::ParseAndRewriteSps(nalu + 1, index.payload_size - 1, &sps, &body) ==
          SpsVuiRewriter::ParseResult::kVuiRewritten) {
        out.insert(out.end(), body.data(), body.data() + body.size());
        ++*rewritten;
        continue;
      }
    }
    out.insert(out.end(), nalu, nalu + index.payload_size);
  }
  return out;
}

// The stream with every SPS written again without its VUI.
std::vector<uint8_t> StripVui(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(stream.data(), stream.size())) {
    const uint8_t* nalu = stream.data() + index.payload_start_offset;
    out.insert(out.end(), {0, 0, 0, 1});
    absl::optional<SpsParser::SpsState> sps;
    if (H264::ParseNaluType(nalu[0]) == H264::kSps &&
        (sps = SpsParser::ParseSps(nalu + 1, index.payload_size - 1))) {
      sps->vui_parameters_present_flag = 0;
      std::vector<uint8_t> raw(index.payload_size + 8, 0);
      rtc::BitBufferWriter writer(raw.data(), raw.size());
      EXPECT_TRUE(SpsParser::WriteSpsUpToVui(*sps, &writer));
      const std::vector<uint8_t> body = ::qovix::testing::finishNalBody(&writer, raw);
      out.push_back(nalu[0]);
      out.insert(out.end(), body.begin(), body.end());
      continue;
    }
    out.insert(out.end(), nalu, nalu + index.payload_size);
  }
  return out;
}

TEST(FfmpegLiveH264Test, VuiRewriteKeepsPicturesAndDropsReordering) {
  // Encoders already write an optimal restriction: start from an OpenH264
  // stream (POC type 0, no reordering) whose SPS lost its VUI, so that the
  // rewrite has to add one.
  ScratchDir dir;
  const std::string encoded = dir.Path("openh264.h264");
  std::string encoder_output;
  ASSERT_EQ(RunCommand(std::string(QOVIX_OPENH264_ENCODE) + " 320 240 8 '" + encoded + "'",
                       &encoder_output),
            0)
      << encoder_output;
  const std::string original = dir.Path("no_vui.h264");
  ASSERT_TRUE(WriteBinaryFile(original, StripVui(ReadBinaryFile(encoded))));
  int rewritten_count = 0;
  const std::vector<uint8_t> rewritten = RewriteStream(ReadBinaryFile(original), &rewritten_count);
  ASSERT_GT(rewritten_count, 0);
  const std::string rewritten_file = dir.Path("rewritten.h264");
  ASSERT_TRUE(WriteBinaryFile(rewritten_file, rewritten));

  std::string error;
  const std::vector<TracedUnit> trace = TraceHeadersOf(rewritten_file, &error);
  ASSERT_FALSE(trace.empty()) << error;
  int sps_seen = 0;
  for (const TracedUnit& unit : trace) {
    if (unit.GetOr("nal_unit_type", -1) != H264::kSps) continue;
    ++sps_seen;
    EXPECT_EQ(unit.GetOr("max_num_reorder_frames", -1), 0);
    EXPECT_EQ(unit.GetOr("max_dec_frame_buffering", -1), unit.GetOr("max_num_ref_frames", -2));
  }
  EXPECT_GT(sps_seen, 0);

  // The decoded pictures are the same.
  std::string md5_original;
  std::string md5_rewritten;
  ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + original + "' -f framemd5 -", &md5_original),
            0);
  ASSERT_EQ(RunCommand(std::string(kFfmpeg) + "-i '" + rewritten_file + "' -f framemd5 -",
                       &md5_rewritten),
            0);
  EXPECT_NE(md5_original.find(", "), std::string::npos);
  EXPECT_EQ(md5_original, md5_rewritten);
}

// H.265: the SPS of every stream against its trace.
void CheckH265StreamAgainstFfmpeg(const std::string& file) {
  SCOPED_TRACE(file);
  TracedStream traced;
  ASSERT_NO_FATAL_FAILURE(LoadTracedStream(file, &traced));
  const auto& [trace, stream, indices, probe] = traced;
  int checked = 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint8_t* nalu = stream.data() + indices[i].payload_start_offset;
    const TracedUnit& unit = trace[i];
    ASSERT_EQ(h265NaluType(nalu[0]), unit.GetOr("nal_unit_type", -1));
    if (h265NaluType(nalu[0]) != kH265Sps) continue;
    absl::optional<H265SpsState> parsed;
    ASSERT_EQ(
        H265SpsParser::ParseAndRewriteSps(nalu + 2, indices[i].payload_size - 2, &parsed, nullptr),
        SpsVuiRewriter::ParseResult::kPocTypeNoRewrite);
    const H265SpsState& sps = *parsed;
    const std::string w = file;
    ExpectField(unit, "sps_video_parameter_set_id", sps.sps_video_parameter_set_id, -1, w);
    ExpectField(unit, "sps_max_sub_layers_minus1", sps.sps_max_sub_layers_minus1, -1, w);
    ExpectField(unit, "sps_temporal_id_nesting_flag", sps.sps_temporal_id_nesting_flag, -1, w);
    ExpectField(unit, "general_profile_space", sps.ptl.general.profile_space, -1, w);
    ExpectField(unit, "general_tier_flag", sps.ptl.general.tier_flag, -1, w);
    ExpectField(unit, "general_profile_idc", sps.ptl.general.profile_idc, -1, w);
    ExpectField(unit, "general_level_idc", sps.ptl.general.level_idc, -1, w);
    ExpectField(unit, "general_progressive_source_flag", sps.ptl.general.progressive_source_flag,
                -1, w);
    ExpectField(unit, "general_frame_only_constraint_flag",
                sps.ptl.general.frame_only_constraint_flag, -1, w);
    ExpectField(unit, "sps_seq_parameter_set_id", sps.sps_seq_parameter_set_id, -1, w);
    ExpectField(unit, "chroma_format_idc", sps.chroma_format_idc, -1, w);
    ExpectField(unit, "pic_width_in_luma_samples", sps.pic_width_in_luma_samples, -1, w);
    ExpectField(unit, "pic_height_in_luma_samples", sps.pic_height_in_luma_samples, -1, w);
    ExpectField(unit, "conformance_window_flag", sps.conformance_window_flag, -1, w);
    ExpectField(unit, "conf_win_left_offset", sps.conf_win_left_offset, 0, w);
    ExpectField(unit, "conf_win_right_offset", sps.conf_win_right_offset, 0, w);
    ExpectField(unit, "conf_win_top_offset", sps.conf_win_top_offset, 0, w);
    ExpectField(unit, "conf_win_bottom_offset", sps.conf_win_bottom_offset, 0, w);
    ExpectField(unit, "bit_depth_luma_minus8", sps.bit_depth_luma_minus8, -1, w);
    ExpectField(unit, "bit_depth_chroma_minus8", sps.bit_depth_chroma_minus8, -1, w);
    ExpectField(unit, "log2_max_pic_order_cnt_lsb_minus4", sps.log2_max_pic_order_cnt_lsb_minus4,
                -1, w);
    ExpectField(unit, "sps_sub_layer_ordering_info_present_flag",
                sps.sps_sub_layer_ordering_info_present_flag, -1, w);
    const uint32_t top = sps.sps_max_sub_layers_minus1;
    const std::string t = "[" + std::to_string(top) + "]";
    ExpectField(unit, "sps_max_dec_pic_buffering_minus1" + t,
                sps.sub_layer_ordering[top].sps_max_dec_pic_buffering_minus1, -1, w);
    ExpectField(unit, "sps_max_num_reorder_pics" + t,
                sps.sub_layer_ordering[top].sps_max_num_reorder_pics, -1, w);
    ExpectField(unit, "sps_max_latency_increase_plus1" + t,
                sps.sub_layer_ordering[top].sps_max_latency_increase_plus1, -1, w);
    ExpectField(unit, "log2_min_luma_coding_block_size_minus3",
                sps.log2_min_luma_coding_block_size_minus3, -1, w);
    ExpectField(unit, "log2_diff_max_min_luma_coding_block_size",
                sps.log2_diff_max_min_luma_coding_block_size, -1, w);
    ExpectField(unit, "log2_min_luma_transform_block_size_minus2",
                sps.log2_min_luma_transform_block_size_minus2, -1, w);
    ExpectField(unit, "log2_diff_max_min_luma_transform_block_size",
                sps.log2_diff_max_min_luma_transform_block_size, -1, w);
    ExpectField(unit, "max_transform_hierarchy_depth_inter",
                sps.max_transform_hierarchy_depth_inter, -1, w);
    ExpectField(unit, "max_transform_hierarchy_depth_intra",
                sps.max_transform_hierarchy_depth_intra, -1, w);
    ExpectField(unit, "scaling_list_enabled_flag", sps.scaling_list_enabled_flag, -1, w);
    ExpectField(unit, "sps_scaling_list_data_present_flag", sps.sps_scaling_list_data_present_flag,
                0, w);
    ExpectField(unit, "amp_enabled_flag", sps.amp_enabled_flag, -1, w);
    ExpectField(unit, "sample_adaptive_offset_enabled_flag",
                sps.sample_adaptive_offset_enabled_flag, -1, w);
    ExpectField(unit, "pcm_enabled_flag", sps.pcm_enabled_flag, -1, w);
    ExpectField(unit, "num_short_term_ref_pic_sets", sps.num_short_term_ref_pic_sets, -1, w);
    for (uint32_t s = 0; s < sps.num_short_term_ref_pic_sets; ++s) {
      // ffmpeg prints the coded syntax; compare the explicit sets.
      const std::string idx = "[" + std::to_string(s) + "]";
      const absl::optional<int64_t> negative = unit.Get("num_negative_pics" + idx);
      if (negative) {
        EXPECT_EQ(sps.st_rps[s].num_negative_pics, *negative) << w << " set " << s;
        EXPECT_EQ(sps.st_rps[s].num_positive_pics, unit.GetOr("num_positive_pics" + idx, -1))
            << w << " set " << s;
      }
    }
    ExpectField(unit, "long_term_ref_pics_present_flag", sps.long_term_ref_pics_present_flag, -1,
                w);
    ExpectField(unit, "sps_temporal_mvp_enabled_flag", sps.sps_temporal_mvp_enabled_flag, -1, w);
    ExpectField(unit, "strong_intra_smoothing_enabled_flag",
                sps.strong_intra_smoothing_enabled_flag, -1, w);
    ExpectField(unit, "vui_parameters_present_flag", sps.vui_parameters_present_flag, -1, w);
    if (sps.vui_parameters_present_flag) {
      ExpectField(unit, "video_signal_type_present_flag", sps.vui.video_signal_type_present_flag,
                  -1, w);
      ExpectField(unit, "vui_timing_info_present_flag", sps.vui.vui_timing_info_present_flag, -1,
                  w);
      ExpectField(unit, "vui_num_units_in_tick", sps.vui.num_units_in_tick, 0, w);
      ExpectField(unit, "vui_time_scale", sps.vui.time_scale, 0, w);
      ExpectField(unit, "bitstream_restriction_flag", sps.vui.bitstream_restriction_flag, -1, w);
    }
    ExpectField(unit, "sps_extension_present_flag", sps.sps_extension_present_flag, -1, w);
    EXPECT_EQ(static_cast<int>(sps.width), probe.first) << w;
    EXPECT_EQ(static_cast<int>(sps.height), probe.second) << w;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// One stream for an encoder run here; the codec follows from the encoder.
class FfmpegLiveEncodes : public ::testing::TestWithParam<FreshStream> {};

void CheckStreamAgainstFfmpeg(const std::string& file) {
  if (file.size() > 5 && file.compare(file.size() - 5, 5, ".h265") == 0) {
    CheckH265StreamAgainstFfmpeg(file);
  } else {
    CheckH264StreamAgainstFfmpeg(file);
  }
}

TEST_P(FfmpegLiveEncodes, MatchTraceHeaders) {
  ScratchDir dir;
  const FreshStream& s = GetParam();
  const bool h265 = std::string(s.encoder).find("libx265") != std::string::npos;
  CheckStreamAgainstFfmpeg(
      Encode(dir, std::string(s.name) + (h265 ? ".h265" : ".h264"), s.input, s.encoder));
}

class FfmpegLiveFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(FfmpegLiveFixtures, MatchTraceHeaders) {
  CheckStreamAgainstFfmpeg(VideoFixturePath(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Committed, FfmpegLiveFixtures,
                         ::testing::Values("h264_baseline_1080p.h264", "h264_main_bframes.h264",
                                           "h264_high_cqm.h264", "h264_interlaced.h264",
                                           "h264_openh264.h264", "h265_main_1080p.h265",
                                           "h265_main10_scaling.h265"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string name(info.param);
                           return name.substr(0, name.find('.'));
                         });

INSTANTIATE_TEST_SUITE_P(
    Libx264, FfmpegLiveEncodes,
    ::testing::Values(
        FreshStream{"main_b", kPattern,
                    "-c:v libx264 -profile:v main -bf 3 -x264-params weightp=0"},
        FreshStream{"interlaced", kPattern,
                    "-c:v libx264 -profile:v high -x264-params interlaced=1:bff=1:weightp=0"},
        FreshStream{"odd_crop", "testsrc2=s=642x362:r=25 -frames:v 2 -pix_fmt yuv420p",
                    "-c:v libx264 -profile:v high -x264-params weightp=0"},
        FreshStream{"multi_slice", kPattern, "-c:v libx264 -x264-params slices=4:weightp=0"}),
    [](const ::testing::TestParamInfo<FreshStream>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Libx265, FfmpegLiveEncodes,
    ::testing::Values(
        FreshStream{"bframes", kPattern,
                    "-c:v libx265 -x265-params log-level=error:bframes=3:ref=4"},
        FreshStream{"main444", "testsrc2=s=320x240:r=25 -frames:v 2 -pix_fmt yuv444p",
                    "-c:v libx265 -x265-params log-level=error"},
        FreshStream{
            "hrd", kPattern,
            "-c:v libx265 -x265-params log-level=error:hrd=1:vbv-bufsize=500:vbv-maxrate=500"}),
    [](const ::testing::TestParamInfo<FreshStream>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace webrtc
