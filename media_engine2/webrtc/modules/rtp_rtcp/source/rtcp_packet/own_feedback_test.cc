// The system's own payload-specific feedback: the REMB list (FMT 16), the
// typed remote feedback message (FMT 17) and the opaque message (FMT 20).
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_support.h"

namespace webrtc {
namespace rtcp {
namespace {

using test::Bytes;
using test::hexBytes;
using test::HexText;
using test::ParseSingle;
using test::Serialize;
using test::Ssrcs;

std::string DescribeRembc(const Rembc& rembc) {
  std::string text = Ssrcs(rembc);
  for (const auto& entry : rembc.bitrates()) {
    text += " " + HexText(entry.first) + "=" + std::to_string(entry.second);
  }
  return text;
}

std::string DescribeRemote(const RemoteFeedbackMessage& message) {
  std::string text = Ssrcs(message) + " v" + HexText(message.value()) + " id " +
                     HexText(message.id()) + " t" + std::to_string(message.type()) + " [";
  for (uint8_t byte : message.data()) text += HexText(byte) + " ";
  return text + "]";
}

std::string DescribeQovix(const QovixFeedbackMessage& message) {
  std::string text = Ssrcs(message) + " [";
  for (char byte : message.data()) text += HexText(static_cast<uint8_t>(byte)) + " ";
  return text + "]";
}

TEST(RembcTest, ParseTable) {
  test::ExpectParseTable<Rembc>(
      {
          {"two entries", "90ce0007 00000001 00000000 00000002 0000000a 000f4240 0000000b 00000064",
           "1>0 a=1000000 b=100"},
          {"empty", "90ce0003 00000001 00000000 00000000", "1>0"},
          {"repeated ssrc keeps the last",
           "90ce0007 00000001 00000000 00000002 0000000a 00000001 "
           "0000000a 00000002",
           "1>0 a=2"},
          {"count 1 without entries", "90ce0003 00000001 00000000 00000001",
           "!Payload size 12 does not match 1 ssrcs."},
          {"count that wraps 12 + 8n", "90ce0005 00000001 00000000 20000001 0000000a 00000001",
           "!Payload size 20 does not match 536870913 ssrcs."},
          {"no count", "90ce0002 00000001 00000000",
           "!Payload length 8 is too small for Remb List packet."},
          {"payload of 4 bytes", "90ce0001 00000001",
           "!Payload length 4 is too small for Remb List packet."},
      },
      DescribeRembc, "90ce0005 00000005 00000006 00000001 00000007 00000008");
}

TEST(RembcTest, WritesLow32BitsOfEachBitrate) {
  Rembc rembc;
  rembc.SetSenderSsrc(1);
  rembc.SetBitrate(0xb, 100);
  rembc.SetBitrate(0xa, (uint64_t{1} << 32) + 1000000);
  rembc.SetBitrate(0xb, 200);
  EXPECT_EQ(rembc.BlockLength(), 32u);
  EXPECT_EQ(Serialize(rembc),
            hexBytes("90ce0007 00000001 00000000 00000002 0000000a 000f4240 0000000b 000000c8"));
}

TEST(RemoteFeedbackMessageTest, ParseTable) {
  test::ExpectParseTable<RemoteFeedbackMessage>(
      {
          {"three data bytes", "91ce0005 00000000 0000000a 00000007 aaaa0800 03010203",
           "0>a v7 id aaaa t8 [1 2 3 ]"},
          {"zero fill ignored", "91ce0006 00000000 0000000a 00000007 aaaa0800 01ff0000 00000000",
           "0>a v7 id aaaa t8 [ff ]"},
          {"no data", "b1ce0005 00000000 0000000a 00000007 00010200 00000003", "0>a v7 id 1 t2 []"},
          {"payload of 7 bytes", "b1ce0002 00000000 00000001",
           "!Payload length 7 is too small for RemoteFeedbackMessage packet."},
          {"payload of 16 bytes", "91ce0004 00000000 0000000a 00000007 aaaa0800",
           "!Payload length 16 is too small for RemoteFeedbackMessage packet."},
          {"data past the payload", "91ce0005 00000000 0000000a 00000007 aaaa0800 04010203",
           "!Payload length 20 is too small for RemoteFeedbackMessage data of 4 bytes."},
          {"data length past everything", "91ce0005 00000000 0000000a 00000007 aaaa08ff ff010203",
           "!Payload length 20 is too small for RemoteFeedbackMessage data of 65535 bytes."},
      },
      DescribeRemote, "91ce0005 00000005 00000006 00000001 00020300 01ee0000");
}

TEST(RemoteFeedbackMessageTest, SizesAndZeroFill) {
  RemoteFeedbackMessage message;
  message.SetMediaSsrc(0xa);
  message.SetValue(7);
  message.SetId(RemoteFeedbackMessage::kBackChannelId);
  message.SetType(8);
  const uint8_t three[] = {1, 2, 3};
  ASSERT_TRUE(message.SetData(three));
  EXPECT_EQ(message.BlockLength(), 24u);
  EXPECT_EQ(Serialize(message), hexBytes("91ce0005 00000000 0000000a 00000007 aaaa0800 03010203"));
  const uint8_t four[] = {1, 2, 3, 4};
  ASSERT_TRUE(message.SetData(four));
  EXPECT_EQ(message.BlockLength(), 28u);
  EXPECT_EQ(Serialize(message),
            hexBytes("91ce0006 00000000 0000000a 00000007 aaaa0800 04010203 04000000"));

  test::WarningLog log;
  const std::vector<uint8_t> too_long(65536);
  EXPECT_FALSE(message.SetData(too_long));
  EXPECT_TRUE(log.contains("RemoteFeedbackMessage data of 65536 bytes is too long."));
  EXPECT_EQ(message.data().size(), 4u);
}

TEST(QovixFeedbackMessageTest, ParseTableAndTrailingZeros) {
  test::ExpectParseTable<QovixFeedbackMessage>(
      {
          {"data", "94ce0004 00000001 00000002 68656c6c 6f000000", "1>2 [68 65 6c 6c 6f 0 0 0 ]"},
          {"no data", "94ce0002 00000001 00000002", "1>2 []"},
          {"payload of 7 bytes", "b4ce0002 00000001 00000001",
           "!Packet is too small to be a valid packet"},
      },
      DescribeQovix, "94ce0003 00000005 00000006 abcdef12");

  QovixFeedbackMessage message;
  message.SetSenderSsrc(1);
  message.SetMediaSsrc(2);
  message.SetData("hello");
  EXPECT_EQ(message.BlockLength(), 20u);
  const Bytes bytes = Serialize(message);
  EXPECT_EQ(bytes, hexBytes("94ce0004 00000001 00000002 68656c6c 6f000000"));
  QovixFeedbackMessage read;
  ASSERT_TRUE(ParseSingle(bytes, &read));
  EXPECT_EQ(read.data(), std::string("hello\0\0\0", 8));
  // Written again, the zero bytes are data and the size stays.
  EXPECT_EQ(Serialize(read), bytes);
  EXPECT_EQ(read.TakeData().size(), 8u);
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
