// The standard feedback messages: NACK, PLI, FIR, RRR, REMB, TMMBR, TMMBN.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rapid_resync_request.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_support.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbn.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"

namespace webrtc {
namespace rtcp {
namespace {

using test::Bytes;
using test::hexBytes;
using test::HexText;
using test::ParseSingle;
using test::Serialize;
using test::Ssrcs;
using test::WarningLog;

std::string DescribeNack(const Nack& nack) {
  std::string text = Ssrcs(nack);
  for (uint16_t id : nack.packet_ids()) text += " " + std::to_string(id);
  return text;
}

std::string DescribeFir(const Fir& fir) {
  std::string text = Ssrcs(fir);
  for (const Fir::Request& request : fir.requests()) {
    text += " " + HexText(request.ssrc) + "#" + std::to_string(request.seq_nr);
  }
  return text;
}

std::string DescribeRemb(const Remb& remb) {
  std::string text = Ssrcs(remb) + " " + std::to_string(remb.bitrate_bps());
  for (uint32_t ssrc : remb.ssrcs()) text += " " + HexText(ssrc);
  return text;
}

std::string DescribeItems(const TmmbItemList& list) {
  std::string text = Ssrcs(list);
  for (const TmmbItem& item : list.requests()) {
    text += " " + HexText(item.ssrc()) + ":" + std::to_string(item.bitrate_bps()) + "+" +
            std::to_string(item.packet_overhead());
  }
  return text;
}

// DescribeNack's text of the read-in-place view, taken while its bytes are
// there; empty until it parsed.
struct NackViewText {
  bool Parse(const CommonHeader& header) {
    NackView view;
    if (!view.Parse(header)) return false;
    text = HexText(view.sender_ssrc()) + ">" + HexText(view.media_ssrc());
    view.ForEachPacketId([this](uint16_t id) { text += " " + std::to_string(id); });
    return true;
  }
  std::string text;
};

TEST(NackTest, ParseTable) {
  const std::vector<test::ParseCase> cases = {
      {"two items", "81cd0004 00000001 00000002 00648001 00750000", "1>2 100 101 116 117"},
      {"wraps", "81cd0003 00000001 00000002 ffff0003", "1>2 65535 0 1"},
      {"payload of 14 bytes", "a1cd0004 00000001 00000002 00050000 00000002", "1>2 5"},
      {"no item", "81cd0002 00000001 00000002", "!Payload length 8 is too small for a Nack."},
      {"payload of 11 bytes", "a1cd0003 00000001 00000002 00000001",
       "!Payload length 11 is too small for a Nack."},
  };
  test::ExpectParseTable<Nack>(cases, DescribeNack, "81cd0003 0000000a 0000000b 00070000");
  test::ExpectParseTable<NackViewText>(cases, [](const NackViewText& view) { return view.text; });
}

TEST(NackTest, PacksIntoPidAndBitmask) {
  Nack nack;
  nack.SetSenderSsrc(1);
  nack.SetMediaSsrc(2);
  nack.SetPacketIds({100, 101, 116, 117});
  EXPECT_EQ(Serialize(nack), hexBytes("81cd0004 00000001 00000002 00648001 00750000"));
  Nack wrapping;
  wrapping.SetPacketIds({65535, 0});
  EXPECT_EQ(Serialize(wrapping), hexBytes("81cd0003 00000000 00000000 ffff0001"));
  Nack repeated;
  repeated.SetPacketIds({7, 7});
  EXPECT_EQ(Serialize(repeated), hexBytes("81cd0004 00000000 00000000 00070000 00070000"));
}

TEST(PliRrrTest, ParseTables) {
  test::ExpectParseTable<Pli>(
      {
          {"pli", "81ce0002 00000001 00000002", "1>2"},
          {"extra bytes ignored", "81ce0003 00000001 00000002 00000003", "1>2"},
          {"payload of 4 bytes", "81ce0001 00000001",
           "!Packet is too small to be a valid PLI packet"},
      },
      Ssrcs, "81ce0002 0000000a 0000000b");
  test::ExpectParseTable<RapidResyncRequest>(
      {
          {"rrr", "85cd0002 00000001 00000002", "1>2"},
          {"payload of 12 bytes", "85cd0003 00000001 00000002 00000003",
           "!Packet payload size should be 8 instead of 12 to be a valid Rapid "
           "Resynchronisation Request"},
      },
      Ssrcs, "85cd0002 0000000a 0000000b");

  Pli pli;
  pli.SetSenderSsrc(1);
  pli.SetMediaSsrc(2);
  EXPECT_EQ(Serialize(pli), hexBytes("81ce0002 00000001 00000002"));
  RapidResyncRequest rrr;
  rrr.SetSenderSsrc(1);
  rrr.SetMediaSsrc(2);
  EXPECT_EQ(Serialize(rrr), hexBytes("85cd0002 00000001 00000002"));
}

TEST(FirTest, ParseTableAndCreate) {
  test::ExpectParseTable<Fir>(
      {
          {"two requests", "84ce0006 00000001 00000000 0000000a 07000000 0000000b ff123456",
           "1>0 a#7 b#255"},
          {"no request", "84ce0002 00000001 00000000",
           "!Packet is too small to be a valid FIR packet."},
          {"payload of 20 bytes", "84ce0005 00000001 00000000 0000000a 07000000 0000000b",
           "!Invalid size for a valid FIR packet."},
      },
      DescribeFir, "84ce0004 00000005 00000000 00000006 01000000");

  Fir fir;
  fir.SetSenderSsrc(1);
  fir.AddRequestTo(0xa, 7);
  fir.AddRequestTo(0xb, 255);
  EXPECT_EQ(Serialize(fir),
            hexBytes("84ce0006 00000001 00000000 0000000a 07000000 0000000b ff000000"));
}

TEST(RembTest, ParseTable) {
  test::ExpectParseTable<Remb>(
      {
          {"one ssrc", "8fce0005 00000001 00000000 52454d42 010bd090 0000000a", "1>0 1000000 a"},
          {"no ssrc", "8fce0004 00000001 00000000 52454d42 0003ffff", "1>0 262143"},
          {"exponent 46", "8fce0004 00000001 00000000 52454d42 00bbffff",
           "1>0 " + std::to_string(uint64_t{0x3ffff} << 46)},
          {"payload of 12 bytes", "8fce0003 00000001 00000000 52454d42",
           "!Payload length 12 is too small for Remb packet."},
          {"no identifier", "8fce0004 00000001 00000000 52454d43 00000000",
           "!REMB identifier not found, not a REMB packet."},
          {"two ssrcs in 20 bytes", "8fce0005 00000001 00000000 52454d42 02000000 0000000a",
           "!Payload size 20 does not match 2 ssrcs."},
      },
      DescribeRemb, "8fce0005 0000000a 00000000 52454d42 01000001 0000000b");
}

TEST(RembTest, BitrateEncoding) {
  Remb remb;
  remb.SetSenderSsrc(1);
  remb.SetBitrateBps(1000000);
  ASSERT_TRUE(remb.SetSsrcs({0xa}));
  // 1,000,000 = 250,000 x 2^2.
  EXPECT_EQ(Serialize(remb), hexBytes("8fce0005 00000001 00000000 52454d42 010bd090 0000000a"));
  remb.SetBitrateBps(0x3ffff);
  EXPECT_EQ(Serialize(remb)[17], 0x03);  // exponent 0, mantissa high bits 3
  remb.SetBitrateBps(UINT64_MAX);
  Remb read;
  ASSERT_TRUE(ParseSingle(Serialize(remb), &read));
  EXPECT_EQ(read.bitrate_bps(), uint64_t{0x3ffff} << 46);

  // Mantissa 0x3ffff with exponent 63 overflows 64 bits.
  WarningLog log;
  EXPECT_FALSE(ParseSingle(hexBytes("8fce0004 00000001 00000000 52454d42 00ffffff"), &read));
  EXPECT_TRUE(log.contains("Invalid remb bitrate value : 262143*2^63"));

  log.Clear();
  EXPECT_FALSE(remb.SetSsrcs(std::vector<uint32_t>(256)));
  EXPECT_TRUE(log.contains("Not enough space for all given SSRCs."));
  EXPECT_EQ(remb.ssrcs().size(), 1u);
  ASSERT_TRUE(remb.SetSsrcs(std::vector<uint32_t>(255, 3)));
  EXPECT_EQ(remb.BlockLength(), 20u + 4 * 255);
}

TEST(TmmbTest, ParseTables) {
  // 0x1c7d2828: exponent 7, mantissa 0x3e94 (16020), overhead 40.
  const std::string item = "0000000a 1c7d2828";
  test::ExpectParseTable<Tmmbr>(
      {
          {"one item", ("83cd0004 00000001 00000000" + item).c_str(), "1>0 a:2050560+40"},
          {"no item", "83cd0002 00000001 00000000", "!Payload length 8 is too small for a TMMBR."},
          {"partial item", ("83cd0005 00000001 00000000" + item + "00000000").c_str(),
           "!Payload length 20 is not valid for a TMMBR."},
      },
      DescribeItems, ("83cd0004 00000005 00000000" + item).c_str());
  test::ExpectParseTable<Tmmbn>(
      {
          {"empty notification", "84cd0002 00000001 00000000", "1>0"},
          {"two items", ("84cd0006 00000001 00000000" + item + "0000000b 00000200").c_str(),
           "1>0 a:2050560+40 b:1+0"},
          {"payload of 4 bytes", "84cd0001 00000001", "!Payload length 4 is too small for TMMBN."},
          {"partial item", "84cd0003 00000001 00000000 0000000a",
           "!Payload length 12 is not valid for TMMBN."},
      },
      DescribeItems, ("84cd0004 00000005 00000000" + item).c_str());
}

TEST(TmmbTest, ItemEncodingAndOverflow) {
  Tmmbr tmmbr;
  tmmbr.SetSenderSsrc(1);
  tmmbr.AddTmmbr(TmmbItem(0xa, 2050560, 40));
  // 2050560 = 128160 x 2^4: the smallest exponent.
  EXPECT_EQ(Serialize(tmmbr), hexBytes("83cd0004 00000001 00000000 0000000a 13e94028"));

  // A 17-bit mantissa at exponent 0; one more bit needs exponent 1.
  uint8_t buffer[TmmbItem::kLength];
  TmmbItem(1, 0x1ffff, 511).Create(buffer);
  EXPECT_EQ(Bytes(buffer, buffer + 8), hexBytes("00000001 03ffffff"));
  TmmbItem(1, 0x20000, 0).Create(buffer);
  EXPECT_EQ(Bytes(buffer, buffer + 8), hexBytes("00000001 06000000"));

  // Mantissa 0x1ffff with exponent 63 overflows: the item and the message
  // fail, the items before it stay.
  WarningLog log;
  Tmmbn tmmbn;
  EXPECT_FALSE(ParseSingle(
      hexBytes("84cd0006 00000001 00000000 0000000a 1c7d2828 0000000b fffffe00"), &tmmbn));
  EXPECT_TRUE(log.contains("Invalid tmmb bitrate value : 131071*2^63"));
  EXPECT_EQ(DescribeItems(tmmbn), "1>0 a:2050560+40");

  // An overhead above 511 would spill into the mantissa: refused.
  log.Clear();
  TmmbItem item(1, 1000, 512);
  EXPECT_TRUE(log.contains("Packet overhead 512 does not fit the 9 bits of a TMMB item."));
  EXPECT_EQ(item.packet_overhead(), 0);
  EXPECT_TRUE(item.set_packet_overhead(511));
  EXPECT_FALSE(item.set_packet_overhead(600));
  EXPECT_EQ(item.packet_overhead(), 511);
  item.Create(buffer);
  TmmbItem read;
  ASSERT_TRUE(read.Parse(buffer));
  EXPECT_EQ(read.bitrate_bps(), 1000u);
  EXPECT_EQ(read.packet_overhead(), 511);
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
