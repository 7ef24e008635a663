// Report blocks, sender reports and receiver reports.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_support.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"

namespace webrtc {
namespace rtcp {
namespace {

using test::Bytes;
using test::hexBytes;
using test::HexText;
using test::ParseCase;
using test::ParseSingle;
using test::Serialize;
using test::WarningLog;

std::string Describe(const ReportBlock& b) {
  return "{" + HexText(b.source_ssrc()) + " " + std::to_string(b.fraction_lost()) + " " +
         std::to_string(b.cumulative_lost()) + " " + std::to_string(b.extended_high_seq_num()) +
         " " + std::to_string(b.jitter()) + " " + HexText(b.last_sr()) + " " +
         HexText(b.delay_since_last_sr()) + "}";
}

std::string Describe(const std::vector<ReportBlock>& blocks) {
  std::string text;
  for (const ReportBlock& block : blocks) text += Describe(block);
  return text;
}

std::string DescribeSr(const SenderReport& sr) {
  return HexText(sr.sender_ssrc()) + " ntp " + HexText(sr.ntp().seconds) + "." +
         HexText(sr.ntp().fractions) + " rtp " + std::to_string(sr.rtp_timestamp()) + " " +
         std::to_string(sr.sender_packet_count()) + "/" + std::to_string(sr.sender_octet_count()) +
         " " + Describe(sr.report_blocks());
}

std::string DescribeRr(const ReceiverReport& rr) {
  return HexText(rr.sender_ssrc()) + " " + Describe(rr.report_blocks());
}

constexpr char kBlock[] = "0a0b0c0d 05fffffe 00010002 00000003 44444444 55555555";

TEST(ReportBlockTest, CumulativeLostIsSigned24Bits) {
  ReportBlock block;
  EXPECT_TRUE(block.SetCumulativeLost(-1));
  uint8_t buffer[ReportBlock::kLength];
  block.Create(buffer);
  EXPECT_EQ(Bytes(buffer + 5, buffer + 8), hexBytes("ffffff"));
  ReportBlock read;
  ASSERT_TRUE(read.Parse(buffer, sizeof(buffer)));
  EXPECT_EQ(read.cumulative_lost(), -1);

  EXPECT_TRUE(block.SetCumulativeLost(8388607));
  EXPECT_TRUE(block.SetCumulativeLost(-8388608));
  block.Create(buffer);
  EXPECT_EQ(Bytes(buffer + 5, buffer + 8), hexBytes("800000"));
  ASSERT_TRUE(read.Parse(buffer, sizeof(buffer)));
  EXPECT_EQ(read.cumulative_lost(), -8388608);

  WarningLog log;
  EXPECT_FALSE(block.SetCumulativeLost(8388608));
  EXPECT_TRUE(log.contains("Cumulative lost is too big to fit into Report Block"));
  EXPECT_FALSE(block.SetCumulativeLost(-8388609));
  EXPECT_EQ(block.cumulative_lost(), -8388608);

  log.Clear();
  EXPECT_FALSE(read.Parse(buffer, 23));
  EXPECT_TRUE(log.contains("Report Block should be 24 bytes long"));
}

TEST(ReportBlockTest, WritesTheFieldsInOrder) {
  ReportBlock block;
  block.SetSourceSsrc(0x0a0b0c0d);
  block.SetFractionLost(5);
  block.SetCumulativeLost(-2);
  block.SetExtHighestSeqNum(0x00010002);
  block.SetJitter(3);
  block.SetLastSr(0x44444444);
  block.SetDelayLastSr(0x55555555);
  uint8_t buffer[ReportBlock::kLength];
  block.Create(buffer);
  EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), hexBytes(kBlock));
}

TEST(SenderReportTest, ParseTable) {
  const std::string sender = "12345678 e0000001 80000000 00000bb8 00000064 00002710";
  const std::string block = kBlock;
  const std::string fields = "12345678 ntp e0000001.80000000 rtp 3000 100/10000 ";
  const std::string read_block = "{a0b0c0d 5 -2 65538 3 44444444 55555555}";
  test::ExpectParseTable<SenderReport>(
      {
          {"no blocks", ("80c80006" + sender).c_str(), fields},
          {"one block", ("81c8000c" + sender + block).c_str(), fields + read_block},
          {"profile extension ignored", ("80c80007" + sender + "deadbeef").c_str(), fields},
          {"count 1 without the block", ("81c80008" + sender + "00000000 00000000").c_str(),
           "!Packet is too small to contain all the data."},
          {"payload short of the sender info",
           "80c80005 12345678 00000000 00000000 00000000 "
           "00000000",
           "!Packet is too small to contain all the data."},
      },
      DescribeSr, ("81c8000c" + sender + block).c_str());
}

TEST(SenderReportTest, CreateAndBlockLimit) {
  SenderReport sr;
  sr.SetSenderSsrc(0x12345678);
  sr.SetNtp(NtpTime{0xe0000001, 0x80000000});
  sr.SetRtpTimestamp(3000);
  sr.SetPacketCount(100);
  sr.SetOctetCount(10000);
  ReportBlock block;
  ASSERT_TRUE(block.Parse(hexBytes(kBlock).data(), ReportBlock::kLength));
  ASSERT_TRUE(sr.SetReportBlocks({block}));
  EXPECT_EQ(sr.BlockLength(), 52u);
  EXPECT_EQ(Serialize(sr),
            hexBytes(std::string("81c8000c 12345678 e0000001 80000000 00000bb8 00000064 "
                                 "00002710") +
                     kBlock));

  WarningLog log;
  EXPECT_FALSE(sr.SetReportBlocks(std::vector<ReportBlock>(32)));
  EXPECT_TRUE(log.contains("Too many report blocks (32) for sender report."));
  EXPECT_EQ(sr.report_blocks().size(), 1u);
  EXPECT_TRUE(sr.SetReportBlocks(std::vector<ReportBlock>(31)));
  EXPECT_EQ(Serialize(sr)[0], 0x80 | 31);
}

TEST(ReceiverReportTest, ParseTable) {
  const std::string block = kBlock;
  const std::string read_block = "{a0b0c0d 5 -2 65538 3 44444444 55555555}";
  test::ExpectParseTable<ReceiverReport>(
      {
          {"empty", "80c90001 01020304", "1020304 "},
          {"one block", ("81c90007 01020304" + block).c_str(), "1020304 " + read_block},
          {"extra bytes ignored", ("81c90008 01020304" + block + "ffffffff").c_str(),
           "1020304 " + read_block},
          {"two counted, one there", ("82c90007 01020304" + block).c_str(),
           "!Packet is too small to contain all the data."},
          {"no sender", "80c90000", "!Packet is too small to contain all the data."},
      },
      DescribeRr, ("81c90007 0a0a0a0a" + block).c_str());
}

TEST(ReceiverReportTest, BlockLimits) {
  ReceiverReport rr;
  rr.SetSenderSsrc(7);
  WarningLog log;
  for (int i = 0; i < 31; ++i) {
    ReportBlock block;
    block.SetSourceSsrc(i);
    ASSERT_TRUE(rr.AddReportBlock(block));
  }
  EXPECT_FALSE(rr.AddReportBlock(ReportBlock()));
  EXPECT_TRUE(log.contains("Max report blocks reached."));
  EXPECT_EQ(rr.BlockLength(), 8u + 31 * 24);

  log.Clear();
  EXPECT_FALSE(rr.SetReportBlocks(std::vector<ReportBlock>(32)));
  EXPECT_TRUE(log.contains("Too many report blocks (32) for receiver report."));
  ASSERT_EQ(rr.report_blocks().size(), 31u);
  EXPECT_EQ(rr.report_blocks()[30].source_ssrc(), 30u);

  ReceiverReport read;
  ASSERT_TRUE(ParseSingle(Serialize(rr), &read));
  EXPECT_EQ(DescribeRr(read), DescribeRr(rr));
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
