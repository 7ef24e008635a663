#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <memory>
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

VideoHeaderVp8 NoFields() {
  VideoHeaderVp8 vp8{};
  vp8.picture_id = -1;
  vp8.tl0_pic_idx = -1;
  vp8.temporal_idx = 0xFF;
  vp8.key_idx = -1;
  return vp8;
}

VideoHeaderVp8 AllFields() {
  VideoHeaderVp8 vp8 = NoFields();
  vp8.picture_id = 5;
  vp8.tl0_pic_idx = 3;
  vp8.temporal_idx = 1;
  vp8.layer_sync = true;
  vp8.key_idx = 2;
  return vp8;
}

TEST(RtpFormatVp8Test, PacketSizes) {
  struct Case {
    const char* name;
    VideoHeaderVp8 vp8;
    size_t max_payload_len;
    size_t reduction;
    size_t frame_size;
    std::vector<size_t> payload_sizes;
  };
  const Case cases[] = {
      // E = 5: one data byte per packet still fits 7 bytes, 6 fits nothing.
      {"all fields 7", AllFields(), 7, 0, 3, {7, 7, 7}},
      {"all fields 6", AllFields(), 6, 0, 3, {}},
      {"no fields", NoFields(), 11, 0, 14, {8, 8}},
      {"reduction", NoFields(), 11, 4, 14, {10, 6}},
      {"reduction does not fit", NoFields(), 5, 4, 14, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpPacketizerVp8 packetizer(c.vp8, c.max_payload_len, c.reduction);
    std::vector<uint8_t> frame(c.frame_size, 0x11);
    const PacketizedFrame out = PacketizeFrame(&packetizer, frame.data(), frame.size());
    EXPECT_EQ(out.planned, c.payload_sizes.size());
    EXPECT_EQ(Sizes(out), c.payload_sizes);
    for (size_t i = 0; i < out.markers.size(); ++i) {
      EXPECT_EQ(out.markers[i], i + 1 == out.markers.size());
    }
  }
}

TEST(RtpFormatVp8Test, DescriptorBytes) {
  VideoHeaderVp8 vp8 = AllFields();
  vp8.non_reference = true;
  RtpPacketizerVp8 packetizer(vp8, 8, 0);
  const std::vector<uint8_t> frame = hexBytes("aa bb cc dd");
  const PacketizedFrame out = PacketizeFrame(&packetizer, frame.data(), frame.size());
  ASSERT_EQ(out.payloads.size(), 2u);
  // X N S, then I L T K, the picture id in the two-byte form, TL0PICIDX and
  // the temporal index with layer sync and key index.
  EXPECT_EQ(out.payloads[0], hexBytes("b0 f0 8005 03 62 aa bb"));
  EXPECT_EQ(out.payloads[1], hexBytes("a0 f0 8005 03 62 cc dd"));
}

TEST(RtpFormatVp8Test, DepacketizerAcceptsAndRefuses) {
  struct Case {
    const char* payload;
    bool ok;
    const char* log;  // error line, "" for none
  };
  const Case cases[] = {
      {"", false, "Empty payload."},
      {"10", false, "Error parsing VP8 payload descriptor!"},
      {"19 00", false, ""},  // partition id 9
      {"90 80", false, ""},  // picture id announced, missing
      {"90 80 85", false, ""},
      {"90 40", false, ""},
      {"90 20", false, ""},
      {"90 80 05", false, "Error parsing VP8 payload descriptor!"},
      // A key frame's first packet needs the 10-byte frame header.
      {"10 00 01 02 03 04 05 06 07 08", false, ""},
      {"90 f0 8005 03 62 01 02 03 04 05 06 07 08 09", true, ""},  // delta: bit 0 set
      {"10 00 01 02 03 04 05 80 02 e0 01", true, ""},
      {"00 00 01", true, ""},  // not the first packet: no frame header needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    RtcLogLines log;
    RtpDepacketizerVp8 depacketizer;
    const std::vector<uint8_t> payload = hexBytes(c.payload);
    ParsedPayload parsed;
    EXPECT_EQ(depacketizer.Parse(&parsed, payload.data(), payload.size()), c.ok);
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log, rtc::LS_ERROR));
    }
  }
}

TEST(RtpFormatVp8Test, DepacketizerFields) {
  RtpDepacketizerVp8 depacketizer;
  ParsedPayload parsed;
  std::vector<uint8_t> payload = hexBytes("b0 f0 8005 03 62 01 02 03 04");
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  const VideoHeaderVp8& vp8 = parsed.video_header.CodecHeader<VideoHeaderVp8>();
  EXPECT_TRUE(vp8.non_reference);
  EXPECT_EQ(vp8.picture_id, 5);
  EXPECT_EQ(vp8.tl0_pic_idx, 3);
  EXPECT_EQ(vp8.temporal_idx, 1);
  EXPECT_TRUE(vp8.layer_sync);
  EXPECT_EQ(vp8.key_idx, 2);
  EXPECT_EQ(parsed.frame_type, kVideoFrameDelta);
  EXPECT_EQ(parsed.payload_length, 4u);

  // Key frame: 0x280 x 0x1e0 (the top two bits of each are scaling).
  payload = hexBytes("90 80 7f 00 01 02 9d 01 2a 80 c2 e0 41");
  ASSERT_TRUE(depacketizer.Parse(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(parsed.frame_type, kVideoFrameKey);
  EXPECT_EQ(parsed.video_header.CodecHeader<VideoHeaderVp8>().picture_id, 0x7F);
  EXPECT_EQ(parsed.video_header.width, 0x0280);
  EXPECT_EQ(parsed.video_header.height, 0x01e0);
  EXPECT_TRUE(parsed.video_header.is_first_packet_in_frame);
}

}  // namespace
}  // namespace webrtc
