#include "qovix_universal_transport/zorvat/core/cc_algorithm/delay_based_bwe.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

TEST(InterArrivalTest, GroupingTable) {
  // Each packet: send, arrival, whether deltas come out and which.
  struct Packet {
    int64_t send;
    int64_t arrival;
    bool deltas;
    int64_t send_delta;
    int64_t arrival_delta;
    int32_t size_delta;
  };
  const std::vector<Packet> packets = {
      {0, 100, false, 0, 0, 0},      {3, 103, false, 0, 0, 0},  // 3 ms after the first: same group
      {6, 106, false, 0, 0, 0},                                 // 6 ms after the first: new group
      {2, 120, false, 0, 0, 0},                                 // out of order: ignored
      {16, 110, false, 0, 0, 0},     // arrives 4 ms later, sent 10 ms later: burst
      {30, 140, true, 13, 7, -200},  // new group: deltas of the two before
      {40, 150, true, 14, 30, -100},
  };
  InterArrival inter(5, true);
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    int64_t send_delta = 0;
    int64_t arrival_delta = 0;
    int32_t size_delta = 0;
    const int32_t size = i == 1 ? 300 : 100;
    EXPECT_EQ(inter.ComputeDeltas(p.send, p.arrival, p.arrival, size, &send_delta, &arrival_delta,
                                  &size_delta),
              p.deltas)
        << i;
    if (p.deltas) {
      EXPECT_EQ(send_delta, p.send_delta) << i;
      EXPECT_EQ(arrival_delta, p.arrival_delta) << i;
      EXPECT_EQ(size_delta, p.size_delta) << i;
    }
  }
}

TEST(InterArrivalTest, ReorderingAndClockJumpsReset) {
  int64_t s = 0;
  int64_t a = 0;
  int32_t z = 0;
  InterArrival reordered(5, true);
  // A late packet merges into its group as a burst and pulls the group's
  // completion before the previous group's; the next three groups are
  // refused as reordered, the third resets.
  EXPECT_FALSE(reordered.ComputeDeltas(0, 1000, 1000, 100, &s, &a, &z));
  EXPECT_FALSE(reordered.ComputeDeltas(10, 1010, 1010, 100, &s, &a, &z));
  EXPECT_FALSE(reordered.ComputeDeltas(20, 900, 1020, 100, &s, &a, &z));
  EXPECT_FALSE(reordered.ComputeDeltas(30, 910, 1030, 100, &s, &a, &z));
  EXPECT_FALSE(reordered.ComputeDeltas(40, 920, 1040, 100, &s, &a, &z));
  EXPECT_FALSE(reordered.ComputeDeltas(50, 930, 1050, 100, &s, &a, &z));
  // After the reset it starts from scratch: two groups before deltas.
  EXPECT_FALSE(reordered.ComputeDeltas(60, 940, 1060, 100, &s, &a, &z));
  EXPECT_FALSE(reordered.ComputeDeltas(70, 950, 1070, 100, &s, &a, &z));
  EXPECT_TRUE(reordered.ComputeDeltas(80, 960, 1080, 100, &s, &a, &z));

  InterArrival jump(5, true);
  EXPECT_FALSE(jump.ComputeDeltas(0, 0, 0, 100, &s, &a, &z));
  EXPECT_FALSE(jump.ComputeDeltas(10, 10, 10, 100, &s, &a, &z));
  EXPECT_TRUE(jump.ComputeDeltas(20, 5000, 20, 100, &s, &a, &z));   // arrival clock jumped
  EXPECT_FALSE(jump.ComputeDeltas(30, 5010, 30, 100, &s, &a, &z));  // closes it: reset
  EXPECT_FALSE(jump.ComputeDeltas(40, 5020, 40, 100, &s, &a, &z));  // starts afresh
  EXPECT_FALSE(jump.ComputeDeltas(50, 5030, 50, 100, &s, &a, &z));
  EXPECT_TRUE(jump.ComputeDeltas(60, 5040, 60, 100, &s, &a, &z));
}

TEST(TrendlineEstimatorTest, StrongOveruseAtOnceAndThresholdBounds) {
  TrendlineEstimator trend(2, 0.9f, 4.0f);
  trend.Update(220, 20, 0);
  EXPECT_EQ(trend.State(), kBwNormal);  // one delta: no decision
  trend.Update(220, 20, 10);            // slope 3.8: modified trend about 30
  EXPECT_EQ(trend.State(), kBwStrongOverusing);
  // More than 15 above the threshold: the threshold does not adapt.
  EXPECT_FLOAT_EQ(trend.threshold(), 12.5f);

  TrendlineEstimator flat(2, 0.9f, 4.0f);
  int64_t t = 0;
  for (int i = 0; i < 50; ++i, t += 100) flat.Update(20, 20, t);
  EXPECT_EQ(flat.State(), kBwNormal);
  EXPECT_FLOAT_EQ(flat.threshold(), 6.0f);  // clamped from below
}

TEST(TrendlineEstimatorTest, OveruseNeedsTimeAndUnderuseIsImmediate) {
  TrendlineEstimator trend(20, 0.9f, 4.0f);
  int64_t t = 0;
  for (int i = 0; i < 25; ++i, t += 20) trend.Update(20, 20, t);
  EXPECT_EQ(trend.State(), kBwNormal);
  BandwidthUsage seen = kBwNormal;
  for (int i = 0; i < 40 && seen == kBwNormal; ++i, t += 20) {
    trend.Update(23, 20, t);  // queue grows 3 ms per 20 ms
    seen = trend.State();
  }
  EXPECT_TRUE(seen == kBwOverusing || seen == kBwStrongOverusing);
  for (int i = 0; i < 40 && trend.State() != kBwUnderusing; ++i, t += 20) trend.Update(10, 20, t);
  EXPECT_EQ(trend.State(), kBwUnderusing);
}

TEST(TrendlineEstimatorTest, BelowDelayFloorAfterTwentyFiveUpdates) {
  TrendlineEstimator trend(20, 0.9f, 4.0f);
  int64_t t = 0;
  int consecutive = 0;
  bool became_true = false;
  // Drain a queue (underuse opens floor windows), let it settle, then drain
  // further below the floor.
  auto step = [&](float recv, float send) {
    trend.Update(recv, send, t);
    t += 20;
    consecutive = trend.smoothed_delay() < trend.delay_floor() - 5 ? consecutive + 1 : 0;
    EXPECT_EQ(trend.IsBelowDelayFloor(), consecutive > 25) << t;
    if (trend.IsBelowDelayFloor()) became_true = true;
  };
  for (int i = 0; i < 40; ++i) step(30, 20);
  for (int i = 0; i < 40; ++i) step(10, 20);
  for (int i = 0; i < 200; ++i) step(20, 20);
  for (int i = 0; i < 200; ++i) step(19, 20);
  EXPECT_TRUE(became_true);
}

std::vector<PacketFeedback> Packets(int64_t first_send, int count, int64_t spacing,
                                    int64_t extra_delay_per_packet, int64_t base_arrival) {
  std::vector<PacketFeedback> packets;
  for (int i = 0; i < count; ++i) {
    PacketFeedback p(base_arrival + i * (spacing + extra_delay_per_packet), 0);
    p.send_time = first_send + i * spacing;
    p.payload_size = 1200;
    packets.push_back(p);
  }
  return packets;
}

TEST(DelayBasedBweTest, LateFeedbackHalvesOnlyOnTheFifthReport) {
  DelayBasedBwe bwe;
  bwe.SetStartBitrate(1000000);
  EXPECT_FALSE(bwe.IncomingPacketFeedbackVector({}, std::nullopt, 100).updated);
  std::vector<PacketFeedback> unusable = {PacketFeedback(150, 0)};  // send time -1
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(bwe.IncomingPacketFeedbackVector(unusable, std::nullopt, 200 + i).updated);
  }
  const DelayBasedBwe::Result r = bwe.IncomingPacketFeedbackVector(unusable, std::nullopt, 300);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(r.target_bitrate_bps, 500000u);
}

TEST(DelayBasedBweTest, GrowingDelayBacksOffAndSteadyDelayIncreases) {
  DelayBasedBwe steady;
  steady.SetStartBitrate(500000);
  int64_t now = 1000;
  uint32_t last = 0;
  for (int r = 0; r < 20; ++r, now += 100) {
    const auto result =
        steady.IncomingPacketFeedbackVector(Packets(now - 100, 10, 10, 0, now - 50), 500000u, now);
    if (result.updated) last = result.target_bitrate_bps;
  }
  EXPECT_GT(last, 500000u);
  EXPECT_EQ(steady.detector_state(), kBwNormal);

  DelayBasedBwe congested;
  congested.SetStartBitrate(2000000);
  now = 1000;
  int64_t arrival = 950;
  uint32_t lowest = 2000000;
  for (int r = 0; r < 30; ++r, now += 100) {
    auto packets = Packets(now - 100, 10, 10, 4, arrival);  // 4 ms more queue per packet
    arrival = packets.back().arrival_time + 14;
    const auto result = congested.IncomingPacketFeedbackVector(packets, 1000000u, now);
    if (result.updated) lowest = std::min(lowest, result.target_bitrate_bps);
  }
  EXPECT_LE(lowest, 900000u);  // backed off below the acknowledged rate
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
