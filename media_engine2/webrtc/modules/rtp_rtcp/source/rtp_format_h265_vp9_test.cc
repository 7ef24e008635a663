// The H.265 and VP9 payload formats, and seeded round trips of every format.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h265.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_test_helper.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_vp9.h"
#include "testing/hex/hex_bytes.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::hexBytes;
using qovix::testing::RtcLogLines;
using test::BackToBack;
using test::PacketizedFrame;
using test::PacketizeFrame;
using test::Sizes;

std::vector<uint8_t> Bytes(const ParsedPayload& parsed) {
  return std::vector<uint8_t>(parsed.payload, parsed.payload + parsed.payload_length);
}

TEST(RtpFormatH265Test, PacketizerSizesAndHeaders) {
  // A VPS (32), an SPS that does not parse, then a 30-byte IDR slice
  // (type 19, layer 0, temporal id plus one 1).
  std::vector<uint8_t> frame = hexBytes("4001 0c01 4201 0101");
  frame.push_back(0x26);
  frame.push_back(0x01);
  for (int i = 0; i < 28; ++i) frame.push_back(static_cast<uint8_t>(i + 1));
  const RtpFragmentationHeader fragmentation = BackToBack({4, 4, 30});
  RtpPacketizerH265 packetizer(16, 0, H265PacketizationMode::NonInterleaved);
  const PacketizedFrame out =
      PacketizeFrame(&packetizer, frame.data(), frame.size(), &fragmentation);
  // AP of two 4-byte units (2 + 2 x 6), then 28 bytes in three FUs of 9, 9
  // and 10 (capacity 13).
  EXPECT_EQ(Sizes(out), (std::vector<size_t>{14, 12, 12, 13}));
  ASSERT_EQ(out.payloads.size(), 4u);
  EXPECT_EQ(out.payloads[0], hexBytes("6001 0004 40010c01 0004 42010101"));
  EXPECT_EQ(std::vector<uint8_t>(out.payloads[1].begin(), out.payloads[1].begin() + 4),
            hexBytes("6201 93 01"));
  EXPECT_EQ(std::vector<uint8_t>(out.payloads[2].begin(), out.payloads[2].begin() + 4),
            hexBytes("6201 13 0a"));
  EXPECT_EQ(std::vector<uint8_t>(out.payloads[3].begin(), out.payloads[3].begin() + 4),
            hexBytes("6201 53 13"));
  EXPECT_EQ(out.markers, (std::vector<bool>{false, false, false, true}));
}

TEST(RtpFormatH265Test, DepacketizerTable) {
  struct Case {
    const char* payload;
    bool ok;
    const char* output;  // hex of the handed-on bytes
    const char* log;
  };
  const Case cases[] = {
      {"", false, "", "Empty payload."},
      {"6201", false, "", "FU-A NAL units truncated."},
      // FU start with nothing after the header: start code and the header.
      {"6201 93", true, "00000001 2601", "Failed to parse PPS from first fragment"},
      {"6201 13 aabb", true, "aabb", ""},
      {"0201 aabbcc", true, "00000001 0201aabbcc", ""},
      {"6001 000a 0201aabbccddeeff0011 0014 0201aabbccddeeff00112233445566778899aabb", true,
       "00000001 0201aabbccddeeff0011 00000001 0201aabbccddeeff00112233445566778899aabb", ""},
      {"6001 0001", false, "", "StapA header truncated."},
      {"6001 0001 02 0001 02", false, "", "STAP-A packet too short"},
      {"6001 0005 0201", false, "", "StapA packet with incorrect NALU packet lengths."},
      {"6001 0002 6201", false, "", "Unexpected AP or FU received."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    RtcLogLines log;
    std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kVideoCodecH265));
    const std::vector<uint8_t> payload = hexBytes(c.payload);
    ParsedPayload parsed;
    ASSERT_EQ(depacketizer->Parse(&parsed, payload.data(), payload.size()), c.ok);
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log));
    }
    if (c.ok) {
      EXPECT_EQ(Bytes(parsed), hexBytes(c.output));
    }
  }
}

TEST(RtpFormatH265Test, DepacketizerIds) {
  RtpDepacketizerH265 depacketizer;
  ParsedPayload parsed;
  // A PPS (id 2, SPS id 1) and an IDR slice (first slice, no output of
  // prior pictures, PPS id 2).
  const std::vector<uint8_t> payload = hexBytes("6001 0003 4401 68 0003 2601 98");
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  const VideoHeaderH265& h265 = parsed.video_header.CodecHeader<VideoHeaderH265>();
  EXPECT_EQ(parsed.frame_type, kVideoFrameKey);
  EXPECT_EQ(h265.packetization_type, 1);
  EXPECT_EQ(h265.nalu_type, 34);
  ASSERT_EQ(h265.nalus_length, 2u);
  EXPECT_EQ(h265.nalus[0].pps_id, 2);
  EXPECT_EQ(h265.nalus[0].sps_id, 1);
  EXPECT_EQ(h265.nalus[1].type, 19);
  EXPECT_EQ(h265.nalus[1].pps_id, 2);
}

VideoHeaderVp9 Vp9Header() {
  VideoHeaderVp9 vp9{};
  vp9.picture_id = -1;
  vp9.max_picture_id = 0x7FFF;
  vp9.tl0_pic_idx = -1;
  vp9.temporal_idx = 0xFF;
  vp9.spatial_idx = 0xFF;
  vp9.gof_idx = 0xFF;
  vp9.num_spatial_layers = 1;
  vp9.end_of_picture = true;
  return vp9;
}

TEST(RtpFormatVp9Test, HeaderRoundTripAndSizes) {
  VideoHeaderVp9 vp9 = Vp9Header();
  vp9.inter_pic_predicted = false;
  vp9.picture_id = 300;
  vp9.temporal_idx = 1;
  vp9.spatial_idx = 1;
  vp9.temporal_up_switch = true;
  vp9.tl0_pic_idx = 7;
  vp9.ss_data_available = true;
  vp9.num_spatial_layers = 2;
  vp9.spatial_layer_resolution_present = true;
  vp9.width[0] = 320;
  vp9.height[0] = 180;
  vp9.width[1] = 640;
  vp9.height[1] = 360;
  vp9.gof.num_frames_in_gof = 2;
  vp9.gof.temporal_idx[0] = 0;
  vp9.gof.num_ref_pics[0] = 1;
  vp9.gof.pid_diff[0][0] = 2;
  vp9.gof.temporal_idx[1] = 1;
  vp9.gof.temporal_up_switch[1] = true;
  vp9.gof.num_ref_pics[1] = 2;
  vp9.gof.pid_diff[1][0] = 1;
  vp9.gof.pid_diff[1][1] = 3;
  vp9.end_of_picture = false;
  // D = 1 + 2 + 2 = 5; S = 1 + 8 + 1 + 2 + 3 = 15.
  RtpPacketizerVp9 packetizer(vp9, 30, 0);
  const std::vector<uint8_t> frame(40, 0x5a);
  const PacketizedFrame out = PacketizeFrame(&packetizer, frame.data(), frame.size());
  // total 55 over K = 25: three packets of about 18 bytes.
  EXPECT_EQ(Sizes(out), (std::vector<size_t>{23, 23, 24}));
  // The last packet of a layer that does not end the picture: no marker.
  EXPECT_EQ(out.markers, (std::vector<bool>{false, false, false}));

  RtpDepacketizerVp9 depacketizer;
  std::vector<uint8_t> data;
  for (size_t i = 0; i < out.payloads.size(); ++i) {
    ParsedPayload parsed;
    ASSERT_TRUE(depacketizer.Parse(&parsed, out.payloads[i].data(), out.payloads[i].size()));
    const VideoHeaderVp9& got = parsed.video_header.CodecHeader<VideoHeaderVp9>();
    EXPECT_EQ(got.picture_id, 300);
    EXPECT_EQ(got.tl0_pic_idx, 7);
    EXPECT_EQ(got.spatial_idx, 1);
    EXPECT_EQ(got.beginning_of_frame, i == 0);
    EXPECT_EQ(got.end_of_frame, i == 2);
    EXPECT_EQ(got.ss_data_available, i == 0);
    if (i == 0) {
      EXPECT_EQ(parsed.frame_type, kVideoFrameKey);
      EXPECT_EQ(got.num_spatial_layers, 2);
      EXPECT_EQ(got.height[1], 360);
      EXPECT_EQ(parsed.video_header.width, 320);
      EXPECT_EQ(got.gof.num_frames_in_gof, 2);
      EXPECT_EQ(got.gof.num_ref_pics[1], 2);
      EXPECT_EQ(got.gof.pid_diff[1][1], 3);
      EXPECT_TRUE(got.gof.temporal_up_switch[1]);
    }
    data.insert(data.end(), parsed.payload, parsed.payload + parsed.payload_length);
  }
  EXPECT_EQ(data, frame);
}

TEST(RtpFormatVp9Test, FlexibleReferences) {
  VideoHeaderVp9 vp9 = Vp9Header();
  vp9.inter_pic_predicted = true;
  vp9.flexible_mode = true;
  vp9.picture_id = 2;
  vp9.max_picture_id = 0x7F;
  vp9.num_ref_pics = 2;
  vp9.pid_diff[0] = 1;
  vp9.pid_diff[1] = 4;
  RtpPacketizerVp9 packetizer(vp9, 100, 0);
  const std::vector<uint8_t> frame = hexBytes("aabb");
  const PacketizedFrame out = PacketizeFrame(&packetizer, frame.data(), frame.size());
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_EQ(out.payloads[0], hexBytes("dc 02 03 08 aabb"));
  RtpDepacketizerVp9 depacketizer;
  ParsedPayload parsed;
  ASSERT_TRUE(depacketizer.Parse(&parsed, out.payloads[0].data(), out.payloads[0].size()));
  const VideoHeaderVp9& got = parsed.video_header.CodecHeader<VideoHeaderVp9>();
  ASSERT_EQ(got.num_ref_pics, 2);
  EXPECT_EQ(got.ref_picture_id[0], 1);
  EXPECT_EQ(got.ref_picture_id[1], 0x7F - 1);  // 2 - 4 wraps at 0x7F
  EXPECT_EQ(parsed.frame_type, kVideoFrameDelta);
}

TEST(RtpFormatVp9Test, DepacketizerRefuses) {
  struct Case {
    const char* payload;
    const char* log;
  };
  const Case cases[] = {
      {"", "Payload length is zero."},
      {"80", "Failed parsing VP9 picture id."},
      {"80 80", "Failed parsing VP9 picture id."},
      {"20", "Failed parsing VP9 layer info."},
      {"20 00", "Failed parsing VP9 layer info."},
      {"50 aa", "Failed parsing VP9 ref indices."},  // no picture id
      // A fourth reference announced.
      {"d0 05 03 05 07 09 aa", "Failed parsing VP9 ref indices."},
      {"02", "Failed parsing VP9 SS data."},
      {"02 18 0140", "Failed parsing VP9 SS data."},
      // Two frames announced in the group of frames, one present.
      {"02 08 02 04 01", "Failed parsing VP9 SS data."},
      {"00", "Failed parsing VP9 payload data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    RtcLogLines log;
    RtpDepacketizerVp9 depacketizer;
    const std::vector<uint8_t> payload = hexBytes(c.payload);
    ParsedPayload parsed;
    EXPECT_FALSE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
    EXPECT_TRUE(log.contains(c.log, rtc::LS_ERROR));
  }
}

TEST(RtpFormatVp9Test, WriterRefusesOutOfRangeInfo) {
  struct Case {
    const char* name;
    void (*change)(VideoHeaderVp9*);
    const char* log;
  };
  const Case cases[] = {
      {"four references",
       [](VideoHeaderVp9* vp9) {
         vp9->inter_pic_predicted = vp9->flexible_mode = true;
         vp9->num_ref_pics = 4;
       },
       "Failed writing VP9 ref indices."},
      {"references without picture id",
       [](VideoHeaderVp9* vp9) {
         vp9->inter_pic_predicted = vp9->flexible_mode = true;
         vp9->picture_id = -1;
         vp9->num_ref_pics = 1;
       },
       "Failed writing VP9 ref indices."},
      {"nine spatial layers",
       [](VideoHeaderVp9* vp9) {
         vp9->ss_data_available = true;
         vp9->num_spatial_layers = 9;
       },
       "Failed writing VP9 SS data."},
      {"temporal index 8", [](VideoHeaderVp9* vp9) { vp9->temporal_idx = 8; },
       "Failed writing VP9 layer info."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoHeaderVp9 vp9 = Vp9Header();
    vp9.picture_id = 1;
    c.change(&vp9);
    RtcLogLines log;
    RtpPacketizerVp9 packetizer(vp9, 200, 0);
    const std::vector<uint8_t> frame(10, 1);
    const PacketizedFrame out = PacketizeFrame(&packetizer, frame.data(), frame.size());
    EXPECT_EQ(out.planned, 1u);
    EXPECT_TRUE(out.payloads.empty());
    EXPECT_TRUE(log.contains(c.log, rtc::LS_ERROR));
  }
}

TEST(RtpFormatVp9Test, NoRoomForHeader) {
  struct Case {
    size_t max_payload_len;
    size_t reduction;
    size_t frame_size;
    const char* log;
  };
  // D = 3 (picture id 2 bytes), S = 5 (one layer with resolution).
  const Case cases[] = {
      {8, 0, 10, "Payload header and one payload byte won't fit in the first packet."},
      {10, 7, 10, "Payload header and one payload byte won't fit in the last packet."},
      {10, 2, 1, "Can't fit header and payload into single packet, but payload size is one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    VideoHeaderVp9 vp9 = Vp9Header();
    vp9.picture_id = 1;
    vp9.ss_data_available = true;
    vp9.spatial_layer_resolution_present = true;
    RtcLogLines log;
    RtpPacketizerVp9 packetizer(vp9, c.max_payload_len, c.reduction);
    const std::vector<uint8_t> frame(c.frame_size, 1);
    EXPECT_EQ(packetizer.SetPayloadData(frame.data(), frame.size(), nullptr), 0u);
    EXPECT_TRUE(log.contains(c.log, rtc::LS_ERROR));
  }
}

// Seeded round trips: random frames over random packet sizes come back
// byte for byte (the system's generic format adds its fill at the end).
class RtpFormatRoundTripTest : public ::testing::TestWithParam<VideoCodecType> {};

std::vector<uint8_t> RandomBytes(std::mt19937* rng, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((*rng)());
  return bytes;
}

TEST_P(RtpFormatRoundTripTest, FramesComeBackWhole) {
  const VideoCodecType codec = GetParam();
  std::mt19937 rng(1234 + codec);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const size_t max_payload_len = 20 + rng() % 1200;
    const size_t reduction = rng() % 10;
    VideoPacketHeader header;
    header.codec = codec;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> expected;
    std::vector<size_t> nalus;
    if (codec == kVideoCodecH264 || codec == kVideoCodecH265) {
      const size_t header_len = codec == kVideoCodecH264 ? 1 : 2;
      const int count = 1 + rng() % 6;
      for (int i = 0; i < count; ++i) {
        // Small NAL units aggregate, large ones fragment. Non-IDR slices or
        // trailing pictures (never parameter sets, which are rewritten).
        const size_t length = header_len + (rng() % 3 == 0 ? rng() % 5000 : rng() % 60);
        std::vector<uint8_t> nalu = RandomBytes(&rng, length);
        nalu[0] = codec == kVideoCodecH264 ? 0x41 : 0x02;
        if (codec == kVideoCodecH265) nalu[1] = 0x01;
        frame.insert(frame.end(), nalu.begin(), nalu.end());
        if (codec == kVideoCodecH265) expected.insert(expected.end(), {0, 0, 0, 1});
        expected.insert(expected.end(), nalu.begin(), nalu.end());
        nalus.push_back(length);
      }
      if (codec == kVideoCodecH264) {
        header.ResetCodecHeader<VideoHeaderH264>().packetization_mode = rng() % 2;
      }
    } else {
      frame = RandomBytes(&rng, 1 + rng() % 8000);
      expected = frame;
    }
    if (codec == kVideoCodecVP9) {
      VideoHeaderVp9& vp9 = header.ResetCodecHeader<VideoHeaderVp9>();
      vp9 = Vp9Header();
      vp9.picture_id = static_cast<int16_t>(rng() % 0x7FFF);
      vp9.spatial_idx = 0;
      vp9.ss_data_available = rng() % 2;
    }
    RtpPacketizerConfig config;
    config.codec_type = codec;
    config.max_payload_len = static_cast<uint32_t>(max_payload_len);
    config.last_packet_reduction_len = static_cast<uint32_t>(reduction);
    config.rtp_video_header = &header;
    std::unique_ptr<RtpPacketizer> packetizer = RtpPacketizer::Create(config);
    ASSERT_NE(packetizer, nullptr);
    const RtpFragmentationHeader fragmentation = BackToBack(nalus);
    const PacketizedFrame out =
        PacketizeFrame(packetizer.get(), frame.data(), frame.size(), &fragmentation);
    if (out.planned == 0) {
      // Only single NAL unit mode may refuse a frame (a NAL unit too large).
      ASSERT_EQ(codec, kVideoCodecH264);
      continue;
    }
    ASSERT_EQ(out.payloads.size(), out.planned);
    std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(codec));
    std::vector<uint8_t> rebuilt;
    for (size_t i = 0; i < out.payloads.size(); ++i) {
      const std::vector<uint8_t>& payload = out.payloads[i];
      EXPECT_LE(payload.size(), max_payload_len);
      if (i + 1 == out.payloads.size() && codec != kVideoCodecGeneric) {
        EXPECT_LE(payload.size(), max_payload_len - reduction);
      }
      ParsedPayload parsed;
      ASSERT_TRUE(depacketizer->Parse(&parsed, payload.data(), payload.size()));
      // H.264 and H.265 single NAL unit and aggregation packets always say
      // "first" (the receiver finds frame starts by timestamp); only the
      // later pieces of a fragmented unit do not.
      const bool h26x = codec == kVideoCodecH264 || codec == kVideoCodecH265;
      if (!h26x || i == 0) {
        EXPECT_EQ(parsed.video_header.is_first_packet_in_frame, i == 0);
      }
      if (codec != kVideoCodecH264) {
        rebuilt.insert(rebuilt.end(), parsed.payload, parsed.payload + parsed.payload_length);
        continue;
      }
      // H.264 hands on STAP-A payloads whole: split them at the length fields.
      const VideoHeaderH264& h264 = parsed.video_header.CodecHeader<VideoHeaderH264>();
      if (h264.packetization_type == 1) {
        for (size_t pos = 1; pos < parsed.payload_length;) {
          const size_t length = parsed.payload[pos] << 8 | parsed.payload[pos + 1];
          rebuilt.insert(rebuilt.end(), parsed.payload + pos + 2,
                         parsed.payload + pos + 2 + length);
          pos += 2 + length;
        }
      } else {
        rebuilt.insert(rebuilt.end(), parsed.payload, parsed.payload + parsed.payload_length);
      }
    }
    if (codec == kVideoCodecGeneric) rebuilt.resize(std::min(rebuilt.size(), expected.size()));
    EXPECT_EQ(rebuilt, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtpFormatRoundTripTest,
                         ::testing::Values(kVideoCodecGeneric, kVideoCodecVP8, kVideoCodecVP9,
                                           kVideoCodecH264, kVideoCodecI420, kVideoCodecH265));

}  // namespace
}  // namespace webrtc
