// Extended reports and their blocks.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_support.h"

namespace webrtc {
namespace rtcp {
namespace {

using test::Bytes;
using test::hexBytes;
using test::HexText;
using test::ParseSingle;
using test::Serialize;
using test::WarningLog;

std::string Describe(const ExtendedReports& xr) {
  std::string text = HexText(xr.sender_ssrc());
  if (xr.rrtr()) {
    text +=
        " rrtr " + HexText(xr.rrtr()->ntp_seconds()) + "." + HexText(xr.rrtr()->ntp_fractions());
  }
  for (const ReceiveTimeInfo& item : xr.dlrr().sub_blocks()) {
    text += " dlrr " + HexText(item.ssrc) + "/" + HexText(item.last_rr) + "/" +
            HexText(item.delay_since_last_rr);
  }
  if (xr.voip_metric()) {
    const RTCPVoIPMetric& m = xr.voip_metric()->voip_metric();
    text += " voip " + HexText(xr.voip_metric()->ssrc()) + " " + std::to_string(m.lossRate) + "," +
            std::to_string(m.discardRate) + "," + std::to_string(m.burstDensity) + "," +
            std::to_string(m.gapDensity) + "," + std::to_string(m.burstDuration) + "," +
            std::to_string(m.gapDuration) + "," + std::to_string(m.roundTripDelay) + "," +
            std::to_string(m.endSystemDelay) + "," + std::to_string(m.signalLevel) + "," +
            std::to_string(m.noiseLevel) + "," + std::to_string(m.RERL) + "," +
            std::to_string(m.Gmin) + "," + std::to_string(m.Rfactor) + "," +
            std::to_string(m.extRfactor) + "," + std::to_string(m.MOSLQ) + "," +
            std::to_string(m.MOSCQ) + "," + std::to_string(m.RXconfig) + "," +
            std::to_string(m.JBnominal) + "," + std::to_string(m.JBmax) + "," +
            std::to_string(m.JBabsMax);
  }
  if (xr.target_bitrate()) {
    text += " tb";
    for (const TargetBitrate::BitrateItem& item : xr.target_bitrate()->GetTargetBitrates()) {
      text += " " + std::to_string(item.spatial_layer) + ":" + std::to_string(item.temporal_layer) +
              "=" + std::to_string(item.target_bitrate_kbps);
    }
  }
  return text;
}

constexpr char kRrtr[] = "04000002 aaaaaaaa bbbbbbbb";
constexpr char kDlrr[] = "05000006 00000001 00000002 00000003 00000004 00000005 00000006";
constexpr char kVoip[] =
    "07000008 0000000a 01020304 00050006 00070008 090a0b0c 0d0e0f10 11000012 00130014";
constexpr char kVoipText[] = " voip a 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20";
constexpr char kTarget[] = "2a000002 01000064 120003e8";

std::string Xr(const std::vector<std::string>& blocks) {
  std::string payload = "11111111";
  for (const std::string& block : blocks) payload += block;
  const size_t words = hexBytes(payload).size() / 4;
  char header[32];
  snprintf(header, sizeof(header), "80cf%04zx", words);
  return header + payload;
}

TEST(ExtendedReportsTest, ParseTable) {
  const std::string empty = Xr({});
  const std::string rrtr = Xr({kRrtr});
  const std::string all = Xr({kRrtr, kDlrr, kVoip, kTarget});
  const std::string two_rrtr = Xr({kRrtr, "04000002 cccccccc dddddddd"});
  const std::string rrtr_len3 = Xr({"04000003 aaaaaaaa bbbbbbbb cccccccc"});
  const std::string dlrr_len4 = Xr({"05000004 00000001 00000002 00000003 00000004", kRrtr});
  const std::string two_dlrr = Xr({kDlrr, "05000003 00000009 00000009 00000009"});
  const std::string two_voip = Xr({kVoip, kVoip});
  const std::string voip_len7 =
      Xr({"07000007 00000000 00000000 00000000 00000000 00000000 "
          "00000000 00000000"});
  const std::string two_target = Xr({kTarget, "2a000001 00000001"});
  const std::string unknown = Xr({"09000001 00000000", kRrtr});
  const std::string too_big = Xr({kRrtr, "05000003 00000001"});
  // Padding leaves two bytes after the RRTR.
  const std::string trailing = "a0cf0005 11111111 04000002 aaaaaaaa bbbbbbbb 04000002";
  test::ExpectParseTable<ExtendedReports>(
      {
          {"no blocks", empty.c_str(), "11111111"},
          {"rrtr", rrtr.c_str(), "11111111 rrtr aaaaaaaa.bbbbbbbb"},
          {"every block", all.c_str(),
           std::string("11111111 rrtr aaaaaaaa.bbbbbbbb dlrr 1/2/3 dlrr 4/5/6") + kVoipText +
               " tb 0:1=100 1:2=1000"},
          {"second rrtr skipped", two_rrtr.c_str(), "11111111 rrtr aaaaaaaa.bbbbbbbb",
           "Two rrtr blocks found in same Extended Report packet"},
          {"rrtr of 3 words skipped", rrtr_len3.c_str(), "11111111",
           "Incorrect rrtr block size 3 Should be 2"},
          {"dlrr of 4 words ignored", dlrr_len4.c_str(), "11111111 rrtr aaaaaaaa.bbbbbbbb",
           "Invalid size for dlrr block."},
          {"second dlrr skipped", two_dlrr.c_str(), "11111111 dlrr 1/2/3 dlrr 4/5/6",
           "Two Dlrr blocks found in same Extended Report packet"},
          {"second voip skipped", two_voip.c_str(), std::string("11111111") + kVoipText,
           "Two Voip Metric blocks found in same Extended Report packet"},
          {"voip of 7 words skipped", voip_len7.c_str(), "11111111",
           "Incorrect voip metric block size 7 Should be 8"},
          {"second target replaces", two_target.c_str(), "11111111 tb 0:0=1"},
          {"unknown block skipped", unknown.c_str(), "11111111 rrtr aaaaaaaa.bbbbbbbb",
           "Unknown extended report block type 9"},
          {"bytes short of a block head ignored", trailing.c_str(),
           "11111111 rrtr aaaaaaaa.bbbbbbbb"},
          {"block past the payload", too_big.c_str(),
           "!Report block in extended report packet is too big."},
          {"no sender", "80cf0000", "!Packet is too small to be an ExtendedReports packet."},
      },
      Describe);
}

TEST(ExtendedReportsTest, RefusedPacketKeepsTheBlocksReadBeforeIt) {
  ExtendedReports xr;
  ASSERT_TRUE(ParseSingle(hexBytes(Xr({kVoip})), &xr));
  EXPECT_FALSE(ParseSingle(hexBytes(Xr({kRrtr, "05000003 00000001"})), &xr));
  EXPECT_TRUE(xr.rrtr());
  EXPECT_FALSE(xr.voip_metric());
}

TEST(ExtendedReportsTest, WritesPresentBlocksInOrder) {
  ExtendedReports xr;
  xr.SetSenderSsrc(0x11111111);
  EXPECT_EQ(Serialize(xr), hexBytes(Xr({})));

  TargetBitrate target;
  target.AddTargetBitrate(0, 1, 100);
  target.AddTargetBitrate(1, 2, 1000);
  xr.SetTargetBitrate(target);
  VoipMetric voip;
  voip.SetMediaSsrc(0xa);
  RTCPVoIPMetric metric;
  metric.lossRate = 1;
  metric.discardRate = 2;
  metric.burstDensity = 3;
  metric.gapDensity = 4;
  metric.burstDuration = 5;
  metric.gapDuration = 6;
  metric.roundTripDelay = 7;
  metric.endSystemDelay = 8;
  metric.signalLevel = 9;
  metric.noiseLevel = 10;
  metric.RERL = 11;
  metric.Gmin = 12;
  metric.Rfactor = 13;
  metric.extRfactor = 14;
  metric.MOSLQ = 15;
  metric.MOSCQ = 16;
  metric.RXconfig = 17;
  metric.JBnominal = 18;
  metric.JBmax = 19;
  metric.JBabsMax = 20;
  voip.SetVoipMetric(metric);
  xr.SetVoipMetric(voip);
  ASSERT_TRUE(xr.AddDlrrItem(ReceiveTimeInfo(1, 2, 3)));
  ASSERT_TRUE(xr.AddDlrrItem(ReceiveTimeInfo(4, 5, 6)));
  Rrtr rrtr;
  rrtr.SetNtp(0xaaaaaaaa, 0xbbbbbbbb);
  xr.SetRrtr(rrtr);
  EXPECT_EQ(xr.BlockLength(), 8u + 12 + 28 + 36 + 12);
  EXPECT_EQ(Serialize(xr), hexBytes(Xr({kRrtr, kDlrr, kVoip, kTarget})));

  WarningLog log;
  xr.SetRrtr(rrtr);
  EXPECT_TRUE(log.contains("Rrtr already set, overwriting."));
  xr.SetVoipMetric(voip);
  EXPECT_TRUE(log.contains("Voip metric already set, overwriting."));
  xr.SetTargetBitrate(TargetBitrate());
  EXPECT_TRUE(log.contains("TargetBitrate already set, overwriting."));
  // A target bitrate without items is a bare block head.
  EXPECT_EQ(Serialize(xr), hexBytes(Xr({kRrtr, kDlrr, kVoip, "2a000000"})));
}

TEST(ExtendedReportsTest, FiftyDlrrItemsAtMost) {
  ExtendedReports xr;
  for (uint32_t i = 0; i < 50; ++i) ASSERT_TRUE(xr.AddDlrrItem(ReceiveTimeInfo(i, i, i)));
  WarningLog log;
  EXPECT_FALSE(xr.AddDlrrItem(ReceiveTimeInfo(50, 0, 0)));
  EXPECT_TRUE(log.contains("Reached maximum number of DLRR items."));
  ExtendedReports read;
  ASSERT_TRUE(ParseSingle(Serialize(xr), &read));
  EXPECT_EQ(read.dlrr().sub_blocks().size(), 50u);
  EXPECT_EQ(read.dlrr().sub_blocks()[49].ssrc, 49u);
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
