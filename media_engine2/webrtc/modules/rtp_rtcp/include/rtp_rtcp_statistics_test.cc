#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(RtpRtcpStatisticsTest, CountersStartEmptyWithUnsetFirstPacketTimes) {
  const StreamDataCounters counters;
  EXPECT_EQ(counters.first_packet_time_ms, -1);
  EXPECT_EQ(counters.transmitted.TotalBytes(), 0u);
  EXPECT_EQ(counters.retransmitted.packets, 0u);
  EXPECT_EQ(counters.fec.packets, 0u);
  const RtcpPacketTypeCounter rtcp_counter;
  EXPECT_EQ(rtcp_counter.first_packet_time_ms, -1);
  EXPECT_EQ(rtcp_counter.unique_nack_requests, 0u);
  const RtcpReportBlock block;
  EXPECT_EQ(block.packets_lost, 0);
  const FrameCounts frames;
  EXPECT_EQ(frames.key_frames + frames.delta_frames, 0);
}

TEST(RtpRtcpStatisticsTest, PacketCounterSplitsHeaderPaddingAndPayload) {
  RtpPacketCounter counter;
  counter.AddPacket(/*packet_length=*/1200, /*header_length=*/12, /*padding_length=*/0);
  counter.AddPacket(/*packet_length=*/116, /*header_length=*/12, /*padding_length=*/4);
  EXPECT_EQ(counter.packets, 2u);
  EXPECT_EQ(counter.header_bytes, 24u);
  EXPECT_EQ(counter.padding_bytes, 4u);
  EXPECT_EQ(counter.payload_bytes, 1188u + 100u);
  EXPECT_EQ(counter.TotalBytes(), 1316u);

  RtpPacketCounter sum;
  sum.Add(counter);
  sum.Add(counter);
  EXPECT_EQ(sum.packets, 4u);
  EXPECT_EQ(sum.TotalBytes(), 2632u);
}

}  // namespace
}  // namespace webrtc
