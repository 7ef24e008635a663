#include "media_engine2/webrtc/rtc_base/received_packet_header.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(ReceivedPacketHeaderTest, CountersZeroIdentifiersUnset) {
  ReceivedPacketHeader header;
  EXPECT_EQ(header.sequence_number, 0);
  EXPECT_EQ(header.num_csrcs, 0);
  EXPECT_EQ(header.payload_type_frequency, -1);
  EXPECT_EQ(header.extension.playout_delay.min_ms, -1);
  EXPECT_EQ(header.extension.playout_delay.max_ms, -1);
  EXPECT_FALSE(header.extension.has_transport_sequence_number);
  header.ssrc = 42;
  header.extension.mid.size = 3;
  const ReceivedPacketHeader copy = header;
  EXPECT_EQ(copy.ssrc, 42u);
  EXPECT_EQ(copy.extension.mid.size, 3);

  uint8_t bytes[4] = {1, 2, 3, 4};
  EncodedFrameImage image(bytes, 3, 4, 9);
  EXPECT_EQ(image.data, bytes);
  EXPECT_EQ(image.length, 3u);
  EXPECT_EQ(image.capacity, 4u);
  EXPECT_EQ(image.frame_info, 9u);
  EXPECT_EQ(image.flags, 0);
}

}  // namespace
}  // namespace webrtc
