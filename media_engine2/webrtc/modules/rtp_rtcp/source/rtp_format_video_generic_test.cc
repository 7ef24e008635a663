#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_video_generic.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_test_helper.h"
#include "testing/hex/hex_bytes.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::hexBytes;
using qovix::testing::RtcLogLines;
using test::PacketizedFrame;
using test::PacketizeFrame;
using test::Sizes;

std::vector<uint8_t> Frame(size_t size) {
  std::vector<uint8_t> frame(size);
  for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
  return frame;
}

PacketizedFrame Packetize(VideoCodecType codec, bool h264_as_generic, uint32_t max_payload_len,
                          FrameType frame_type, const std::vector<uint8_t>& frame,
                          const VideoPacketHeader& header = VideoPacketHeader()) {
  VideoPacketHeader video_header = header;
  video_header.codec = codec;
  if (codec == kVideoCodecH264) video_header.ResetCodecHeader<VideoHeaderH264>();
  RtpPacketizerConfig config;
  config.codec_type = codec;
  config.max_payload_len = max_payload_len;
  config.rtp_video_header = &video_header;
  config.frame_type = frame_type;
  config.h264_as_generic = h264_as_generic;
  std::unique_ptr<RtpPacketizer> packetizer = RtpPacketizer::Create(config);
  EXPECT_EQ(packetizer->ToString(), "RtpPacketizerQovixGeneric");
  return PacketizeFrame(packetizer.get(), frame.data(), frame.size());
}

TEST(RtpFormatQovixGenericTest, PacketSizesAndFill) {
  struct Case {
    const char* name;
    VideoCodecType codec;
    uint32_t max_payload_len;
    size_t frame_size;
    std::vector<size_t> payload_sizes;  // header byte included
    size_t last_data;                   // data bytes of the last packet
  };
  const Case cases[] = {
      {"one byte", kVideoCodecGeneric, 1200, 1, {3}, 1},
      // 2C bytes do not fit two packets once a fill byte is due.
      {"two capacities", kVideoCodecGeneric, 11, 20, {8, 8, 8}, 6},
      {"two capacities h264", kVideoCodecH264, 11, 20, {11, 11}, 10},
      {"uneven", kVideoCodecGeneric, 11, 15, {9, 9}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> frame = Frame(c.frame_size);
    const PacketizedFrame out =
        Packetize(c.codec, c.codec == kVideoCodecH264, c.max_payload_len, kVideoFrameDelta, frame);
    EXPECT_EQ(Sizes(out), c.payload_sizes);
    ASSERT_EQ(out.planned, c.payload_sizes.size());
    std::vector<uint8_t> data;
    for (size_t i = 0; i < out.payloads.size(); ++i) {
      EXPECT_EQ(out.payloads[i][0], i == 0 ? 0x02 : 0x00);
      EXPECT_EQ(out.markers[i], i + 1 == out.payloads.size());
      data.insert(data.end(), out.payloads[i].begin() + 1, out.payloads[i].end());
    }
    const std::vector<uint8_t>& last = out.payloads.back();
    const size_t fill = last.size() - 1 - c.last_data;
    for (size_t i = 1 + c.last_data; i < last.size(); ++i) {
      EXPECT_EQ(last[i], c.codec == kVideoCodecGeneric ? fill : 0u);
    }
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + frame.size()), frame);
  }
}

TEST(RtpFormatQovixGenericTest, OneByteKeyFrame) {
  const PacketizedFrame out =
      Packetize(kVideoCodecGeneric, false, 1200, kVideoFrameKey, hexBytes("aa"));
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_EQ(out.payloads[0], hexBytes("03 aa 01"));
  EXPECT_TRUE(out.markers[0]);
}

TEST(RtpFormatQovixGenericTest, FillCountModulo256AndMarkerOnLastPacketOnly) {
  // 300 packets of 300 bytes for 89700 data bytes: the data ends with the
  // 299th packet, the last one is 300 fill bytes of value 300 mod 256.
  const PacketizedFrame out =
      Packetize(kVideoCodecGeneric, false, 301, kVideoFrameDelta, Frame(89700));
  ASSERT_EQ(out.payloads.size(), 300u);
  EXPECT_EQ(out.payloads.back(), [] {
    std::vector<uint8_t> last(301, 44);
    last[0] = 0x00;
    return last;
  }());
  for (size_t i = 0; i < out.markers.size(); ++i) EXPECT_EQ(out.markers[i], i == 299u);
}

TEST(RtpFormatQovixGenericTest, NeverSendsFrameId) {
  VideoPacketHeader header;
  header.InitGeneric();
  header.generic->frame_id = 0x1234;
  const PacketizedFrame out =
      Packetize(kVideoCodecGeneric, false, 1200, kVideoFrameKey, Frame(10), header);
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_EQ(out.payloads[0][0], 0x03);
  EXPECT_EQ(out.payloads[0].size(), 12u);
}

TEST(RtpFormatQovixGenericTest, NoRoomAfterHeaderSendsNothing) {
  RtcLogLines log;
  const PacketizedFrame out = Packetize(kVideoCodecGeneric, false, 1, kVideoFrameKey, Frame(10));
  EXPECT_EQ(out.planned, 0u);
  EXPECT_TRUE(out.payloads.empty());
}

TEST(RtpFormatGenericTest, BalancedSplitWithAndWithoutFrameId) {
  struct Case {
    const char* name;
    bool frame_id;
    uint32_t max_payload_len;
    uint32_t reduction;
    size_t frame_size;
    std::vector<size_t> data_sizes;
  };
  const Case cases[] = {
      {"no id", false, 11, 0, 14, {7, 7}},
      {"with id", true, 11, 0, 14, {7, 7}},
      {"larger last", false, 5, 0, 14, {3, 3, 4, 4}},
      {"reduction", false, 11, 4, 14, {9, 5}},
      {"with id smaller capacity", true, 9, 0, 14, {4, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoPacketHeader header;
    header.codec = kVideoCodecI420;
    if (c.frame_id) {
      header.InitGeneric();
      header.generic->frame_id = 0x9234;  // 15 bits are sent: 0x1234
    }
    RtpPacketizerConfig config;
    config.codec_type = kVideoCodecI420;
    config.max_payload_len = c.max_payload_len;
    config.last_packet_reduction_len = c.reduction;
    config.rtp_video_header = &header;
    config.frame_type = kVideoFrameKey;
    std::unique_ptr<RtpPacketizer> packetizer = RtpPacketizer::Create(config);
    ASSERT_EQ(packetizer->ToString(), "RtpPacketizerGeneric");
    const std::vector<uint8_t> frame = Frame(c.frame_size);
    const PacketizedFrame out = PacketizeFrame(packetizer.get(), frame.data(), frame.size());
    const size_t header_len = c.frame_id ? 3 : 1;
    std::vector<size_t> data_sizes;
    std::vector<uint8_t> data;
    RtpDepacketizerGeneric depacketizer;
    for (size_t i = 0; i < out.payloads.size(); ++i) {
      const std::vector<uint8_t>& payload = out.payloads[i];
      data_sizes.push_back(payload.size() - header_len);
      const uint8_t first = i == 0 ? 0x03 : 0x01;
      EXPECT_EQ(payload[0], c.frame_id ? (first | 0x04) : first);
      if (c.frame_id) {
        EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 1, payload.begin() + 3),
                  hexBytes("12 34"));
      }
      EXPECT_EQ(out.markers[i], i + 1 == out.payloads.size());
      ParsedPayload parsed;
      ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
      EXPECT_EQ(parsed.video_header.is_first_packet_in_frame, i == 0);
      EXPECT_EQ(parsed.frame_type, kVideoFrameKey);
      data.insert(data.end(), parsed.payload, parsed.payload + parsed.payload_length);
    }
    EXPECT_EQ(data_sizes, c.data_sizes);
    EXPECT_EQ(data, frame);
  }
}

TEST(RtpFormatGenericTest, DepacketizerAcceptsAndRefuses) {
  struct Case {
    const char* payload;
    bool ok;
    const char* log;
    FrameType frame_type;
    bool first;
    int frame_id;  // -1: no generic part
    size_t payload_length;
  };
  const Case cases[] = {
      {"", false, "Empty payload.", kEmptyFrame, false, -1, 0},
      {"04 01", false, "Too short payload for generic header.", kEmptyFrame, false, -1, 0},
      {"07 81 02", true, "", kVideoFrameKey, true, 0x0102, 0},
      {"03 aa", true, "", kVideoFrameKey, true, -1, 1},
      {"00 bb cc", true, "", kVideoFrameDelta, false, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    for (VideoCodecType codec : {kVideoCodecGeneric, kVideoCodecI420}) {
      RtcLogLines log;
      std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(codec));
      const std::vector<uint8_t> payload = hexBytes(c.payload);
      ParsedPayload parsed;
      ASSERT_EQ(depacketizer->Parse(&parsed, payload.data(), payload.size()), c.ok);
      if (!c.ok) {
        EXPECT_TRUE(log.contains(c.log, rtc::LS_WARNING));
        continue;
      }
      EXPECT_EQ(parsed.frame_type, c.frame_type);
      EXPECT_EQ(parsed.video_header.is_first_packet_in_frame, c.first);
      EXPECT_EQ(parsed.video_header.codec, kVideoCodecGeneric);
      EXPECT_EQ(parsed.video_header.generic.has_value(), c.frame_id >= 0);
      if (c.frame_id >= 0) {
        EXPECT_EQ(parsed.video_header.generic->frame_id, c.frame_id);
      }
      EXPECT_EQ(parsed.payload_length, c.payload_length);
      EXPECT_EQ(parsed.payload + parsed.payload_length, payload.data() + payload.size());
    }
  }
}

TEST(RtpFormatTest, CreateRefusesMissingOrForeignHeader) {
  RtcLogLines log;
  RtpPacketizerConfig config;
  config.max_payload_len = 1200;
  config.codec_type = kVideoCodecH264;
  EXPECT_EQ(RtpPacketizer::Create(config), nullptr);
  VideoPacketHeader header;
  header.ResetCodecHeader<VideoHeaderVp8>();
  config.rtp_video_header = &header;
  EXPECT_EQ(RtpPacketizer::Create(config), nullptr);
  config.codec_type = kVideoCodecVP9;
  EXPECT_EQ(RtpPacketizer::Create(config), nullptr);
  EXPECT_EQ(log.count("another codec's part", rtc::LS_ERROR), 2);
  // VP8 takes a header of another codec as an empty VP8 part.
  header.ResetCodecHeader<VideoHeaderH264>();
  config.codec_type = kVideoCodecVP8;
  std::unique_ptr<RtpPacketizer> vp8 = RtpPacketizer::Create(config);
  ASSERT_NE(vp8, nullptr);
  EXPECT_EQ(vp8->ToString(), "RtpPacketizerVp8");
  // An unknown H.264 packetization mode or sizes with no room.
  header.MutableCodecHeader<VideoHeaderH264>().packetization_mode = 7;
  config.codec_type = kVideoCodecH264;
  EXPECT_EQ(RtpPacketizer::Create(config), nullptr);
  header.MutableCodecHeader<VideoHeaderH264>().packetization_mode = 0;
  config.last_packet_reduction_len = 1200;
  EXPECT_EQ(RtpPacketizer::Create(config), nullptr);
  config.codec_type = kVideoCodecH265;
  EXPECT_EQ(RtpPacketizer::Create(config), nullptr);
  config.last_packet_reduction_len = 0;
  EXPECT_EQ(RtpPacketizer::Create(config)->ToString(), "RtpPacketizerH265");
  config.codec_type = kVideoCodecMultiplex;
  EXPECT_EQ(RtpPacketizer::Create(config)->ToString(), "RtpPacketizerGeneric");
}

}  // namespace
}  // namespace webrtc
