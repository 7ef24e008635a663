#include "media_engine2/webrtc/modules/video_coding/frame_buffer.h"

#include <memory>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(VCMFrameBufferTest, QueriesAndReset) {
  VCMFrameBuffer frame;
  EXPECT_EQ(frame.GetState(), kStateEmpty);
  EXPECT_EQ(frame.FrameType(), kVideoFrameDelta);
  EXPECT_EQ(frame.LowSequenceNumber(), -1);
  EXPECT_FALSE(frame.HaveFirstPacket());

  VCMFramePacketList& packets = frame.packet_list();
  packets.empty_seq_num_low = 40;
  EXPECT_EQ(frame.LowSequenceNumber(), 40);
  auto packet = std::make_unique<VCMPacket>();
  packet->seqNum = 42;
  packets.packets.push_back(std::move(packet));
  EXPECT_EQ(frame.LowSequenceNumber(), 42);
  // Packets without the frame's first one.
  EXPECT_FALSE(frame.HaveFirstPacket());
  packets.first_packet_seq_num = 42;
  packets.frame_type = kVideoFrameKey;
  EXPECT_TRUE(frame.HaveFirstPacket());
  EXPECT_EQ(frame.FrameType(), kVideoFrameKey);

  frame.SetState(kStateComplete);
  frame.IncrementNackCount();
  frame.set_latest_packet_time_ms(1234);
  frame.payload_type = 96;
  frame.rtp_timestamp = 9000;
  frame._length = 10;
  frame.Reset();
  EXPECT_EQ(frame.GetState(), kStateEmpty);
  EXPECT_EQ(frame.FrameType(), kVideoFrameDelta);
  EXPECT_TRUE(packets.packets.empty());
  EXPECT_EQ(packets.first_packet_seq_num, -1);
  EXPECT_EQ(packets.empty_seq_num_low, -1);
  EXPECT_EQ(frame.LowSequenceNumber(), -1);
  EXPECT_EQ(frame.nack_count(), 0);
  EXPECT_EQ(frame.latest_packet_time_ms(), -1);
  EXPECT_EQ(frame.payload_type, 0);
  EXPECT_EQ(frame.rtp_timestamp, 0u);
  EXPECT_EQ(frame._length, 0u);
}

}  // namespace
}  // namespace webrtc
