// Source descriptions, goodbyes and application-defined packets.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_support.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"

namespace webrtc {
namespace rtcp {
namespace {

using test::Bytes;
using test::hexBytes;
using test::HexText;
using test::ParseSingle;
using test::Serialize;
using test::WarningLog;

std::string DescribeSdes(const Sdes& sdes) {
  std::string text;
  for (const Sdes::Chunk& chunk : sdes.chunks()) {
    text += "{" + HexText(chunk.ssrc) + ":" + chunk.cname + "}";
  }
  return text + " " + std::to_string(sdes.BlockLength());
}

std::string DescribeBye(const Bye& bye) {
  std::string text = HexText(bye.sender_ssrc()) + " [";
  for (uint32_t csrc : bye.csrcs()) text += HexText(csrc) + " ";
  return text + "] '" + bye.reason() + "'";
}

TEST(SdesTest, ParseTable) {
  test::ExpectParseTable<Sdes>(
      {
          {"three-byte cname", "81ca0003 01020304 01036162 63000000", "{1020304:abc} 16"},
          {"two chunks", "82ca0005 01020304 01026162 00000000 0a0b0c0d 01017800",
           "{1020304:ab}{a0b0c0d:x} 24"},
          {"other items skipped", "81ca0003 01020304 02017801 02616200", "{1020304:ab} 16"},
          {"chunk without cname dropped", "82ca0004 01020304 00000000 0a0b0c0d 01017800",
           "{a0b0c0d:x} 12", "CNAME not found for ssrc 16909060"},
          {"payload of 10 bytes", "a1ca0003 01020304 01026162 00000002", "{1020304:ab} 16",
           "Invalid payload size 10 bytes for a valid Sdes packet. Size should be multiple of 4 "
           "bytes"},
          {"count without chunks", "80ca0000", " 4"},
          {"chunk missing", "82ca0003 01020304 01026162 00000000",
           "!Not enough space left for chunk #2"},
          {"no length byte", "81ca0002 01020304 02017805",
           "!Unexpected end of packet while reading chunk #1. Expected to find size of the text."},
          {"text past the end", "81ca0002 01020304 01056162",
           "!Unexpected end of packet while reading chunk #1. Expected to find text of size 5"},
          {"two cnames", "81ca0003 01020304 01016101 01620000",
           "!Found extra CNAME for same ssrc in chunk #1"},
      },
      DescribeSdes, "81ca0003 11111111 01026162 00000000");
}

TEST(SdesTest, ChunksArePaddedWithOneToFourZeroBytes) {
  Sdes sdes;
  ASSERT_TRUE(sdes.AddCName(0x01020304, "abc"));
  EXPECT_EQ(Serialize(sdes), hexBytes("81ca0003 01020304 01036162 63000000"));
  Sdes two;
  ASSERT_TRUE(two.AddCName(0x01020304, "ab"));
  EXPECT_EQ(Serialize(two), hexBytes("81ca0003 01020304 01026162 00000000"));
  Sdes empty_cname;
  ASSERT_TRUE(empty_cname.AddCName(5, ""));
  EXPECT_EQ(Serialize(empty_cname), hexBytes("81ca0002 00000005 01000000"));

  WarningLog log;
  EXPECT_FALSE(two.AddCName(1, std::string(256, 'x')));
  EXPECT_TRUE(log.contains("CNAME of 256 bytes is too long."));
  ASSERT_TRUE(two.AddCName(1, std::string(255, 'x')));
  Sdes read;
  ASSERT_TRUE(ParseSingle(Serialize(two), &read));
  EXPECT_EQ(DescribeSdes(read), DescribeSdes(two));

  Sdes full;
  for (uint32_t i = 0; i < 31; ++i) ASSERT_TRUE(full.AddCName(i, "c"));
  log.Clear();
  EXPECT_FALSE(full.AddCName(31, "c"));
  EXPECT_TRUE(log.contains("Max SDES chunks reached."));
  EXPECT_EQ(full.BlockLength(), 4u + 31 * 8);
}

TEST(ByeTest, ParseTable) {
  test::ExpectParseTable<Bye>(
      {
          {"empty", "80cb0000", "0 [] ''"},
          {"sender only", "81cb0001 11111111", "11111111 [] ''"},
          {"csrc and reason", "82cb0003 11111111 22222222 03616263", "11111111 [22222222 ] 'abc'"},
          {"reason with zero fill", "81cb0003 11111111 04616263 64000000", "11111111 [] 'abcd'"},
          {"reason as long as what is left", "81cb0002 11111111 04616263",
           "!Invalid reason length: 4"},
          {"sources missing", "82cb0001 11111111",
           "!Packet is too small to contain CSRCs it promise to have."},
      },
      DescribeBye, "82cb0003 0a0a0a0a 0b0b0b0b 02787900");
}

TEST(ByeTest, CreateSizesAndLimits) {
  Bye bye;
  bye.SetSenderSsrc(0x11111111);
  EXPECT_EQ(Serialize(bye), hexBytes("81cb0001 11111111"));
  ASSERT_TRUE(bye.SetReason("abc"));
  EXPECT_EQ(Serialize(bye), hexBytes("81cb0002 11111111 03616263"));
  ASSERT_TRUE(bye.SetReason("abcd"));
  EXPECT_EQ(Serialize(bye), hexBytes("81cb0003 11111111 04616263 64000000"));
  ASSERT_TRUE(bye.SetCsrcs({0x22222222, 0x33333333}));
  EXPECT_EQ(Serialize(bye), hexBytes("83cb0005 11111111 22222222 33333333 04616263 64000000"));

  WarningLog log;
  EXPECT_FALSE(bye.SetCsrcs(std::vector<uint32_t>(31)));
  EXPECT_TRUE(log.contains("Too many CSRCs for Bye packet."));
  EXPECT_EQ(bye.csrcs().size(), 2u);
  EXPECT_TRUE(bye.SetCsrcs(std::vector<uint32_t>(30, 7)));
  EXPECT_EQ(Serialize(bye)[0], 0x80 | 31);
  EXPECT_FALSE(bye.SetReason(std::string(256, 'r')));
  EXPECT_EQ(bye.reason(), "abcd");
  ASSERT_TRUE(bye.SetReason(std::string(255, 'r')));
  Bye read;
  ASSERT_TRUE(ParseSingle(Serialize(bye), &read));
  EXPECT_EQ(DescribeBye(read), DescribeBye(bye));
}

TEST(AppTest, CreateAndReadBack) {
  App app;
  ASSERT_TRUE(app.SetSubType(30));
  app.SetSsrc(0x01020304);
  app.SetName('q' << 24 | 'o' << 16 | 'v' << 8 | 'x');
  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(app.SetData(data, sizeof(data)));
  const Bytes bytes = Serialize(app);
  EXPECT_EQ(bytes, hexBytes("9ecc0004 01020304 716f7678 01020304 05060708"));

  App read;
  ASSERT_TRUE(ParseSingle(bytes, &read));
  EXPECT_EQ(read.sub_type(), 30);
  EXPECT_EQ(read.ssrc(), 0x01020304u);
  EXPECT_EQ(read.name(), app.name());
  EXPECT_EQ(Bytes(read.data(), read.data() + read.data_size()), Bytes(data, data + 8));

  WarningLog log;
  EXPECT_FALSE(app.SetData(data, 3));
  EXPECT_TRUE(log.contains("App data of 3 bytes is not a multiple of 4 bytes."));
  EXPECT_FALSE(app.SetSubType(32));
  EXPECT_EQ(Serialize(app), bytes);
  EXPECT_FALSE(ParseSingle(hexBytes("80cc0001 01020304"), &read));
  EXPECT_TRUE(log.contains("Invalid payload length 4 for an App packet."));
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
