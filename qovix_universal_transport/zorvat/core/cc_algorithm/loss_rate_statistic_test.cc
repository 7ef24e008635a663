#include "qovix_universal_transport/zorvat/core/cc_algorithm/loss_rate_statistic.h"

#include <set>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

AckedPacket acked(uint32_t pn, int64_t receive_time) {
  AckedPacket packet;
  packet.packet_number = PacketNumber(pn);
  packet.bytes_acked = 1000;
  packet.receive_time = receive_time;
  return packet;
}

LostPacket lostPacket(uint32_t pn) {
  LostPacket packet;
  packet.packet_number = PacketNumber(pn);
  packet.bytes_lost = 1000;
  return packet;
}

// Sends 1..count (1000 bytes, one per ms from t = 1), opens a period with
// the acknowledgement of packet 1 at t = 200, then reports the rest at
// t = 1300: every number in `losses` lost, every other one acknowledged
// unless it is in `silent`.
LossStatOutput onePeriod(uint32_t count, const std::set<uint32_t>& losses,
                         const std::set<uint32_t>& silent = {}) {
  LossRateStatistic stats;
  for (uint32_t pn = 1; pn <= count; ++pn) stats.OnPacketSent(pn, 0, PacketNumber(pn), 1000, true);
  EXPECT_FALSE(stats.OnCongestionEvent(false, 0, 200, {acked(1, 150)}, {}));
  AckedPacketVector acks;
  LostPacketVector lost;
  for (uint32_t pn = 2; pn <= count; ++pn) {
    if (losses.count(pn) != 0) {
      lost.push_back(lostPacket(pn));
    } else if (silent.count(pn) == 0) {
      acks.push_back(acked(pn, 150 + pn));
    }
  }
  EXPECT_TRUE(stats.OnCongestionEvent(false, 0, 1300, acks, lost));
  LossStatOutput out;
  stats.OnStat(&out);
  return out;
}

TEST(LossRateStatisticTest, LossRateRateAndBurstsOfAPeriod) {
  // One run of 4 and three runs of 2 among 100 packets.
  const LossStatOutput out = onePeriod(100, {10, 11, 12, 13, 30, 31, 50, 51, 70, 71});
  EXPECT_FLOAT_EQ(out.loss_rate, 0.1f);
  EXPECT_EQ(out.total_pkts, 100);
  EXPECT_EQ(out.most_burst_loss, 2);
  EXPECT_EQ(out.most_burst_loss_count, 3);
  EXPECT_FLOAT_EQ(out.max_burst_loss, 0.04f);
  // 90 acknowledged (packet 1's event opened the period), over 1100 ms.
  EXPECT_EQ(out.bandwidth, 90 * 1000 * 8 / 1100);
}

TEST(LossRateStatisticTest, RunsAreCappedAndUnreportedPacketsCountAsLost) {
  std::set<uint32_t> long_run;
  for (uint32_t pn = 20; pn < 170; ++pn) long_run.insert(pn);
  const LossStatOutput capped = onePeriod(200, long_run);
  EXPECT_EQ(capped.most_burst_loss, 99);
  EXPECT_FLOAT_EQ(capped.max_burst_loss, 99.0f / 200);

  // 11..19 are never reported but lie below the largest reported (20).
  const LossStatOutput silent = onePeriod(20, {}, {11, 12, 13, 14, 15, 16, 17, 18, 19});
  EXPECT_FLOAT_EQ(silent.loss_rate, 0.0f);
  EXPECT_EQ(silent.most_burst_loss, 9);
  EXPECT_EQ(silent.total_pkts, 11);
}

TEST(LossRateStatisticTest, NoPeriodEndsWithoutADelaySample) {
  LossRateStatistic stats;
  for (uint32_t pn = 1; pn <= 50; ++pn) stats.OnPacketSent(pn, 0, PacketNumber(pn), 1000, true);
  const int64_t kUnknown = std::numeric_limits<int64_t>::max();
  EXPECT_FALSE(stats.OnCongestionEvent(false, 0, 100, {acked(1, -1)}, {}));
  EXPECT_FALSE(stats.OnCongestionEvent(false, 0, 3000, {acked(2, kUnknown)}, {}));
  EXPECT_FALSE(stats.OnCongestionEvent(false, 0, 6000, {}, {lostPacket(3)}));
  EXPECT_TRUE(stats.OnCongestionEvent(false, 0, 6001, {acked(4, 0)}, {}));
}

TEST(LossRateStatisticTest, DelayTrendFallsAsTheOneWayDelayGrows) {
  LossRateStatistic stats;
  LossStatOutput out;
  uint32_t pn = 1;
  auto sample = [&](int64_t one_way) {
    const int64_t sent = 1000 + 10 * pn;
    stats.OnPacketSent(sent, 0, PacketNumber(pn), 1000, true);
    stats.OnCongestionEvent(false, 0, sent + 2 * one_way, {acked(pn, sent + one_way)}, {});
    ++pn;
    stats.OnStat(&out);
  };
  for (int i = 0; i < 3; ++i) sample(50);
  EXPECT_EQ(out.accum_indicator, 0) << "over the three samples so far";
  for (int i = 0; i < 7; ++i) sample(50);
  EXPECT_EQ(out.accum_indicator, 0);
  for (int i = 0; i < 10; ++i) sample(80);
  EXPECT_EQ(out.accum_indicator, -30) << "30 ms more one-way delay than at the start";
}

TEST(LossRateStatisticTest, RecordsOlderThanTenSecondsAreDropped) {
  LossRateStatistic stats;
  stats.OnPacketSent(1000, 0, PacketNumber(1), 1000, true);
  stats.OnPacketSent(11001, 0, PacketNumber(2), 1000, true);
  // Packet 1 aged out: its acknowledgement counts but adds no bytes.
  EXPECT_FALSE(stats.OnCongestionEvent(false, 0, 11100, {acked(1, 11050)}, {}));
  EXPECT_TRUE(stats.OnCongestionEvent(false, 0, 12200, {acked(2, 11060)}, {}));
  LossStatOutput out;
  stats.OnStat(&out);
  EXPECT_EQ(out.bandwidth, 1000 * 8 / 1100);
  EXPECT_EQ(out.total_pkts, 2);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
