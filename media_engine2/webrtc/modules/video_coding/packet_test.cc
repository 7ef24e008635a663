#include "media_engine2/webrtc/modules/video_coding/packet.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

VideoRtpHeader MakeHeader(VideoCodecType codec, bool first, bool marker) {
  VideoRtpHeader header;
  header.header.payload_type = 96;
  header.header.sequence_number = 4711;
  header.header.timestamp = 90000;
  header.header.marker_bit = marker;
  header.frame_type = kVideoFrameDelta;
  header.ntp_time_ms = 123456;
  header.video_header.codec = codec;
  header.video_header.is_first_packet_in_frame = first;
  header.video_header.width = 640;
  header.video_header.height = 360;
  header.video_header.playout_delay = {100, 200};
  return header;
}

TEST(VCMPacketTest, DefaultRecord) {
  const VCMPacket packet;
  EXPECT_EQ(packet.dataPtr, nullptr);
  EXPECT_EQ(packet.sizeBytes, 0u);
  EXPECT_EQ(packet.timesNacked, -1);
  EXPECT_EQ(packet.codec, kVideoCodecGeneric);
  EXPECT_EQ(packet.frameType, kEmptyFrame);
  EXPECT_EQ(packet.completeNALU, kNaluUnset);
  EXPECT_EQ(packet.video_header.playout_delay.min_ms, -1);
  EXPECT_EQ(packet.video_header.playout_delay.max_ms, -1);
  EXPECT_EQ(packet.receive_time_ms, 0);
  EXPECT_FALSE(packet.insertStartCode);
}

TEST(VCMPacketTest, PlaceInFrameStartCodeAndPlayoutDelay) {
  const struct {
    VideoCodecType codec;
    bool first;
    bool marker;
    VCMNaluCompleteness completeness;
    bool start_code;
    int playout_min;
  } cases[] = {
      {kVideoCodecVP8, true, true, kNaluComplete, false, 100},
      {kVideoCodecVP8, true, false, kNaluStart, false, 100},
      {kVideoCodecVP8, false, true, kNaluEnd, false, -1},
      {kVideoCodecVP8, false, false, kNaluIncomplete, false, -1},
      {kVideoCodecH264, true, false, kNaluStart, true, 100},
      {kVideoCodecH264, false, false, kNaluIncomplete, false, -1},
      {kVideoCodecH265, true, false, kNaluStart, false, 100},
  };
  const uint8_t payload[3] = {1, 2, 3};
  for (const auto& c : cases) {
    const VCMPacket packet(payload, sizeof(payload), MakeHeader(c.codec, c.first, c.marker));
    SCOPED_TRACE(testing::Message()
                 << "codec " << c.codec << " first " << c.first << " marker " << c.marker);
    EXPECT_EQ(packet.completeNALU, c.completeness);
    EXPECT_EQ(packet.insertStartCode, c.start_code);
    EXPECT_EQ(packet.video_header.playout_delay.min_ms, c.playout_min);
    EXPECT_EQ(packet.video_header.playout_delay.max_ms, c.playout_min == -1 ? -1 : 200);
    EXPECT_EQ(packet.codec, c.codec);
    EXPECT_EQ(packet.markerBit, c.marker);
    EXPECT_EQ(packet.is_first_packet_in_frame, c.first);
  }
}

TEST(VCMPacketTest, CopiesHeaderValuesAndPointsAtThePayload) {
  std::vector<uint8_t> payload(1000, 7);
  VideoRtpHeader header = MakeHeader(kVideoCodecVP9, true, true);
  header.video_header.InitGeneric();
  header.video_header.generic->frame_id = 99;
  const VCMPacket packet(payload.data(), payload.size(), header);
  EXPECT_EQ(packet.dataPtr, payload.data());  // not copied
  EXPECT_EQ(packet.sizeBytes, 1000u);
  EXPECT_EQ(packet.payloadType, 96);
  EXPECT_EQ(packet.seqNum, 4711);
  EXPECT_EQ(packet.timestamp, 90000u);
  EXPECT_EQ(packet.ntp_time_ms_, 123456);
  EXPECT_EQ(packet.frameType, kVideoFrameDelta);
  EXPECT_EQ(packet.width, 640);
  EXPECT_EQ(packet.height, 360);
  EXPECT_EQ(packet.timesNacked, -1);
  EXPECT_EQ(packet.receive_time_ms, 0);  // only the receiver sets it

  // A copy carries the generic part along.
  const VCMPacket copy = packet;
  ASSERT_TRUE(copy.video_header.generic);
  EXPECT_EQ(copy.video_header.generic->frame_id, 99);

  // A padding-only payload still builds a record.
  const VCMPacket padding(nullptr, 0, MakeHeader(kVideoCodecVP8, false, false));
  EXPECT_EQ(padding.sizeBytes, 0u);
  EXPECT_EQ(padding.completeNALU, kNaluIncomplete);
}

}  // namespace
}  // namespace webrtc
