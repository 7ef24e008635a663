#include "media_engine2/webrtc/modules/congestion_controller/bandwidth_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/hex/hex_bytes.h"
#include "testing/network_sim/back_channel_writer.h"

namespace webrtc {
namespace {

using qovix::testing::backChannelBandwidthReport;
using qovix::testing::backChannelMessage;
using qovix::testing::backChannelPacketMap;
using qovix::testing::hexString;
using qovix::testing::lossItem;

TEST(BackChannelReaderTest, BandwidthReportFromItsBytes) {
  BandwidthCore core;
  ASSERT_TRUE(core.SetBackChannelMsg(hexString("AAAA0405 00012C0A 4000"), 10));
  EXPECT_EQ(core.state().receive_rate, 300);
  EXPECT_DOUBLE_EQ(core.state().loss, 0.5);
  EXPECT_DOUBLE_EQ(core.state().loss_avg, 0.1875);
  EXPECT_TRUE(core.state().update_due);
}

TEST(BackChannelReaderTest, RefusedMessages) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"exactly five bytes", hexString("AAAA040000")},
      {"bad magic", hexString("AAAB0402 000100")},
      {"unknown type", hexString("AAAA0502 000100")},
      {"type 4 under two payload bytes", hexString("AAAA0401 0001")},
      {"type 4 length field of one", hexString("AAAA0401 00012C")},
      {"empty", std::string()},
  };
  for (const auto& c : cases) {
    BandwidthCore core;
    EXPECT_FALSE(core.SetBackChannelMsg(c.bytes, 10)) << c.name;
    EXPECT_EQ(core.state().receive_rate, 0) << c.name;
  }
}

TEST(BackChannelReaderTest, ItemsStopAtUnknownSubtypesAndAtTheBytesPresent) {
  BandwidthCore core;
  // Subtype 9, then a loss item that must not be read.
  std::string item9(1, static_cast<char>(9 << 1));
  ASSERT_TRUE(
      core.SetBackChannelMsg(backChannelBandwidthReport(500, {item9, lossItem(0x4000)}), 10));
  EXPECT_EQ(core.state().receive_rate, 500);
  EXPECT_EQ(core.state().loss, 0);
  EXPECT_TRUE(core.state().update_due);

  // A length field larger than the bytes present: the items stop at the
  // bytes present (the loss item is cut after its first value byte).
  BandwidthCore cut;
  std::string message = hexString("AAAA04FF 00 01F4 0A 40");
  ASSERT_TRUE(cut.SetBackChannelMsg(message, 10));
  EXPECT_EQ(cut.state().receive_rate, 500);
  EXPECT_EQ(cut.state().loss, 0);
  // A length field shorter than the bytes present bounds the items.
  BandwidthCore bounded;
  ASSERT_TRUE(bounded.SetBackChannelMsg(hexString("AAAA0402 00 01F4 0A4000"), 10));
  EXPECT_EQ(bounded.state().loss, 0);
}

TEST(BackChannelReaderTest, DelayItemKeepsTheMinimum) {
  BandwidthCore core;
  core.SetBackChannelMsg(backChannelBandwidthReport(100, {qovix::testing::delayItem(1, -40)}), 10);
  EXPECT_EQ(core.state().delay, -40);
  EXPECT_EQ(core.state().delay_min, -40);
  core.SetBackChannelMsg(backChannelBandwidthReport(100, {qovix::testing::delayItem(1, 30)}), 20);
  EXPECT_EQ(core.state().delay, 30);
  EXPECT_EQ(core.state().delay_min, -40);
}

TEST(BackChannelReaderTest, PacketMaps) {
  BandwidthCore core;
  for (uint32_t seq = 100; seq < 200; ++seq) core.OnPacketSent(seq, 1000 + seq);
  // n = 0: nothing added, but the map was seen.
  ASSERT_TRUE(core.SetBackChannelMsg(backChannelPacketMap(100, {}), 1100));
  EXPECT_TRUE(core.state().map_seen);
  EXPECT_EQ(core.state().last_frn, 99u);

  // 100..107 arrived: the newest (107, sent at 1107) gives a 50 ms sample.
  ASSERT_TRUE(core.SetBackChannelMsg(backChannelPacketMap(100, std::vector<bool>(8, true)), 1157));
  EXPECT_EQ(core.state().last_frn, 107u);
  EXPECT_EQ(core.state().rtt_latest, 50);
  EXPECT_TRUE(core.state().new_rtt);

  // 112..119 arrived, 108 and 109 were restored from redundancy.
  ASSERT_TRUE(core.SetBackChannelMsg(
      backChannelPacketMap(112, std::vector<bool>(8, true), 0b0011, 4), 1170));
  EXPECT_EQ(core.state().base_frn, 108u);
  EXPECT_EQ(core.state().last_frn, 119u);
  const int32_t* map = core.state().map;
  EXPECT_EQ(std::vector<int32_t>(map, map + 12),
            (std::vector<int32_t>{1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(core.state().map_count, 0);
}

TEST(BackChannelReaderTest, LateMapsAreIgnoredAndOldMapsReset) {
  BandwidthCore core;
  for (uint32_t seq = 1; seq < 400; ++seq) core.OnPacketSent(seq, seq);
  core.SetBackChannelMsg(backChannelPacketMap(300, std::vector<bool>(8, true)), 400);
  core.SetBackChannelMsg(backChannelBandwidthReport(300, {lossItem(0x1000)}), 400);
  ASSERT_EQ(core.state().last_frn, 307u);
  const int32_t rtt_latest = core.state().rtt_latest;

  // 10 behind while the sender is already past it: a late map.
  core.SetBackChannelMsg(backChannelPacketMap(297, std::vector<bool>(8, true)), 410);
  EXPECT_EQ(core.state().last_frn, 307u);
  EXPECT_EQ(core.state().rtt_latest, rtt_latest);
  EXPECT_EQ(core.state().receive_rate, 300);

  // 100 behind: the measurement state starts over.
  core.SetBackChannelMsg(backChannelPacketMap(207, std::vector<bool>(8, true)), 420);
  EXPECT_EQ(core.state().last_frn, 0u);
  EXPECT_EQ(core.state().receive_rate, 0);
  EXPECT_EQ(core.state().rtt_latest, 0);
}

TEST(BackChannelReaderTest, TruncatedMapBitsReadOnlyWhatIsPresent) {
  BandwidthCore core;
  core.OnPacketSent(50, 10);
  // n = 200 announced, but only two bytes of bits follow.
  std::string payload = hexString("C8 00000032 FFFF");
  ASSERT_TRUE(core.SetBackChannelMsg(backChannelMessage(8, payload), 60));
  EXPECT_EQ(core.state().last_frn, 50u + 16 - 1);
  EXPECT_EQ(core.state().rtt_latest, 0);  // 65 was never sent
}

TEST(BandwidthCoreTest, FirstUpdateRates) {
  const struct {
    int64_t max_bps;
    int64_t start_bps;
    uint32_t rate;
    int32_t out;
  } cases[] = {
      {-1, -1, 388, 349},     {300000, 500000, 333, 299}, {-1, 500000, 555, 499},
      {500000, -1, 222, 199}, {2000000, -1, 444, 399},
  };
  for (const auto& c : cases) {
    BandwidthCore core;
    core.SetConstraints(10000, c.max_bps, c.start_bps);
    core.SetBackChannelMsg(backChannelBandwidthReport(0, {}), 100);
    core.Process(100);
    EXPECT_EQ(core.state().rate, c.rate) << c.max_bps << " " << c.start_bps;
    EXPECT_EQ(core.estimate_kbps(), c.out);
    BandwidthCore::Estimate estimate = core.GetEstimate();
    EXPECT_TRUE(estimate.changed);
    EXPECT_EQ(estimate.rate_bps, c.out * 1000);
  }
}

TEST(BandwidthCoreTest, EstimateBeforeAnyReport) {
  BandwidthCore with_start;
  with_start.SetConstraints(10000, -1, 300000);
  for (int i = 0; i < 3; ++i) {
    BandwidthCore::Estimate estimate = with_start.GetEstimate();
    EXPECT_TRUE(estimate.changed);
    EXPECT_EQ(estimate.rate_bps, 300000);
    EXPECT_EQ(estimate.rtt_ms, 0);
  }
  BandwidthCore without;
  without.SetConstraints(10000, -1, -1);
  EXPECT_FALSE(without.GetEstimate().changed);
}

// Reports on a quiet path keep raising the rate, but never past 888 kbps
// (published 799) without a maximum; a high loss cuts to twice the receive
// rate, never under 49 kbps.
TEST(BandwidthCoreTest, RateStaysWithinItsBounds) {
  BandwidthCore core;
  core.SetConstraints(10000, -1, -1);
  int64_t now = 1000;
  uint32_t seq = 1;
  for (int i = 0; i < 400; ++i) {
    core.OnPacketSent(seq, now);
    now += 100;
    core.SetBackChannelMsg(backChannelPacketMap(seq, {true}), now);
    core.SetBackChannelMsg(backChannelBandwidthReport(2000, {lossItem(0)}), now);
    core.Process(now);
    ++seq;
    EXPECT_LE(core.state().rate, 888u);
    EXPECT_LE(core.estimate_kbps(), 799);
  }
  EXPECT_EQ(core.state().rate, 888u);
  EXPECT_EQ(core.estimate_kbps(), 799);

  for (int i = 0; i < 200; ++i) {
    core.OnPacketSent(seq, now);
    now += 100;
    core.SetBackChannelMsg(backChannelPacketMap(seq, {true}), now);
    core.SetBackChannelMsg(backChannelBandwidthReport(200, {lossItem(0x7000)}), now);
    core.Process(now);
    ++seq;
    EXPECT_GE(core.state().rate, 49u);
  }
  EXPECT_LT(core.state().rate, 500u);
  EXPECT_GT(core.GetEstimate().loss, 0);
}

TEST(BandwidthCoreTest, SampleForAnUnsentSequenceNumberIsIgnored) {
  BandwidthCore core;
  core.SetBackChannelMsg(backChannelPacketMap(7, {true}), 100);
  EXPECT_FALSE(core.state().new_rtt);
  EXPECT_EQ(core.state().rtt_count, 0);
}

// A map may name a packet before the core hears it was sent (the receiver
// is a short trip away), or one whose slot a packet 256 on has taken: the
// slot then holds another packet's send time, and no sample is taken.
TEST(BandwidthCoreTest, SampleOnlyAgainstTheNamedPacketsOwnSendTime) {
  struct Case {
    const char* what;
    uint32_t last_sent;  // 1000.. sent, one every 50 ms from 50 ms
    uint32_t named;
    bool sampled;
    int32_t rtt_ms;
  };
  const Case cases[] = {
      {"its own slot", 1300, 1290, true, 10 * 50 + 40},
      {"not sent yet, the slot of the packet 256 before", 1300, 1301, false, 0},
      {"the slot taken by the packet 256 on", 1300, 1040, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BandwidthCore core;
    for (uint32_t seq = 1000; seq <= c.last_sent; ++seq) {
      core.OnPacketSent(seq, 50 + 50 * int64_t{seq - 1000});
    }
    const int64_t now = 50 + 50 * int64_t{c.last_sent - 1000} + 40;
    ASSERT_TRUE(core.SetBackChannelMsg(backChannelPacketMap(c.named, {true}), now));
    EXPECT_EQ(core.state().new_rtt, c.sampled);
    EXPECT_EQ(core.state().rtt_count, c.sampled ? 1 : 0);
    EXPECT_EQ(core.state().rtt_latest, c.rtt_ms);
  }
}

TEST(BandwidthCoreTest, LossAboveOneStaysInItsByte) {
  BandwidthCore core;
  core.SetConstraints(10000, -1, -1);
  core.SetBackChannelMsg(backChannelBandwidthReport(100, {lossItem(0xFFFF), lossItem(0xFFFF)}),
                         100);
  core.Process(100);
  EXPECT_EQ(core.GetEstimate().loss, 255);
}

}  // namespace
}  // namespace webrtc
