#include "qovix_universal_transport/zorvat/core/cc_algorithm/bandwidth_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/windowed_filter.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kUnknown = std::numeric_limits<int64_t>::max();
constexpr uint32_t kPacket = 1250;

// A sender pacing kPacket bytes every millisecond (10 Mbit/s) into a path
// whose acknowledgements come back `rtt` ms after each send; the peer
// receives each packet `one_way` ms after it was sent (0: no receive
// times).
struct PacedFlow {
  explicit PacedFlow(BandwidthSampler* s, int64_t rtt_ms, int64_t one_way_ms = 0)
      : sampler(s), rtt(rtt_ms), one_way(one_way_ms) {}

  // Runs until `end`: sends at every whole ms, acknowledges what is due.
  void runUntil(int64_t end) {
    for (; now < end; ++now) {
      while (!in_flight.empty() && in_flight.front().sent + rtt <= now) {
        const Sent packet = in_flight.front();
        in_flight.erase(in_flight.begin());
        bytes_in_flight -= kPacket;
        const int64_t receive = one_way > 0 ? packet.sent + one_way : kUnknown;
        samples.push_back(sampler->OnPacketAcknowledged(now, receive, packet.pn));
      }
      sampler->OnPacketSent(now, next, kPacket, bytes_in_flight, true);
      in_flight.push_back({next, now});
      bytes_in_flight += kPacket;
      ++next;
    }
  }

  struct Sent {
    PacketNumber pn;
    int64_t sent;
  };
  BandwidthSampler* sampler;
  int64_t rtt;
  int64_t one_way;
  int64_t now = 1000;
  PacketNumber next{1};
  uint32_t bytes_in_flight = 0;
  std::vector<Sent> in_flight;
  std::vector<BandwidthSample> samples;
};

TEST(BandwidthSamplerTest, SampleRatesDivideAlikeOnBothSidesOfTheNarrowRange) {
  // The 32-bit division ends where bytes × 1000 or the interval leave 32
  // bits; on both sides the rate is the 64-bit quotient.
  constexpr uint64_t kNarrow = 4294967;
  const struct {
    uint64_t bytes;
    int64_t ms;
  } cases[] = {{0, 1},
               {1, 1},
               {1200, 7},
               {kNarrow, 1},
               {kNarrow, 3},
               {kNarrow + 1, 1},
               {kNarrow + 1, 3},
               {uint64_t{1} << 31, 1000},
               {uint64_t{1} << 40, 1000},
               {1200, int64_t{0xFFFFFFFF}},
               {1200, int64_t{0x100000000}},
               {kNarrow, int64_t{1} << 40}};
  for (const auto& c : cases) {
    const uint64_t clamped = std::min<uint64_t>(c.bytes, std::numeric_limits<uint32_t>::max());
    const Bandwidth expected = Bandwidth::FromBytesAndTimeDelta(static_cast<uint32_t>(clamped),
                                                                TimeDelta::FromMilliseconds(c.ms));
    EXPECT_EQ(internal::SampleRateOf(c.bytes, c.ms), expected) << c.bytes << " / " << c.ms;
  }
  EXPECT_TRUE(internal::SampleRateOf(1200, 0).IsZero());
  EXPECT_TRUE(internal::SampleRateOf(1200, -5).IsZero());
}

TEST(BandwidthSamplerTest, TheSmallerOfTwoRatesIsTheSmallerQuotient) {
  // Ties, rates one bit per second apart after truncation, pairs whose
  // exact ratios differ but whose truncated rates agree, and pairs where
  // one side leaves the narrow range.
  constexpr uint64_t kNarrow = 4294967;
  const uint64_t bytes[] = {0, 1, 3, 1200, 1201, 2400, kNarrow, kNarrow + 1, uint64_t{1} << 33};
  const int64_t intervals[] = {1, 2, 3, 7, 14, 1000, int64_t{0xFFFFFFFF}, int64_t{0x100000000}};
  for (uint64_t a : bytes) {
    for (int64_t b : intervals) {
      for (uint64_t c : bytes) {
        for (int64_t d : intervals) {
          const Bandwidth expected =
              std::min(internal::SampleRateOf(a, b), internal::SampleRateOf(c, d));
          ASSERT_EQ(internal::SmallerSampleRate(a, b, c, d), expected)
              << a << "/" << b << " against " << c << "/" << d;
        }
      }
    }
  }
}

TEST(BandwidthSamplerTest, PacedFlowSamplesItsSendRate) {
  BandwidthSampler sampler(nullptr, 10);
  PacedFlow flow(&sampler, 50);
  flow.runUntil(1300);
  ASSERT_GT(flow.samples.size(), 200u);
  // The first send, with nothing in flight, is the reference: the first
  // acknowledgement measures its 1250 bytes over the 50 ms round trip.
  EXPECT_TRUE(flow.samples.front().state_at_send.is_valid);
  EXPECT_EQ(flow.samples.front().bandwidth.ToBitsPerSecond(), 200000);
  // A full round trip later every sample is the paced rate exactly.
  for (size_t i = 60; i < flow.samples.size(); ++i) {
    EXPECT_EQ(flow.samples[i].bandwidth.ToBitsPerSecond(), 10000000) << i;
    EXPECT_EQ(flow.samples[i].rtt, 50);
    EXPECT_TRUE(flow.samples[i].received_bandwidth.IsZero()) << "no receive times";
    EXPECT_TRUE(flow.samples[i].window_bandwidth.IsZero());
  }
  EXPECT_EQ(sampler.total_bytes_acked(), flow.samples.size() * kPacket);
  EXPECT_EQ(sampler.total_bytes_sent(), 300u * kPacket);
  EXPECT_EQ(sampler.tracked_packets(), 50u) << "one round trip in flight";
}

TEST(BandwidthSamplerTest, ReceiveTimesGiveTheReceiveRateAndAWindowedRate) {
  BandwidthSampler sampler(nullptr, 10);
  PacedFlow flow(&sampler, 50, 20);
  flow.runUntil(2000);
  int windowed = 0;
  for (size_t i = 60; i < flow.samples.size(); ++i) {
    EXPECT_EQ(flow.samples[i].bandwidth.ToBitsPerSecond(), 10000000) << i;
    EXPECT_EQ(flow.samples[i].received_bandwidth.ToBitsPerSecond(), 10000000) << i;
    if (!flow.samples[i].window_bandwidth.IsZero()) {
      ++windowed;
      EXPECT_EQ(flow.samples[i].window_bandwidth.ToBitsPerSecond(), 10000000) << i;
    }
  }
  // Windows of more than 400 ms within 950 ms of receive times.
  EXPECT_EQ(windowed, 2);
}

TEST(BandwidthSamplerTest, UnknownPacketsAndRepeatsGiveEmptySamples) {
  BandwidthSampler sampler(nullptr, 10);
  sampler.OnPacketSent(1000, PacketNumber(1), 1000, 0, true);
  sampler.OnPacketSent(1010, PacketNumber(2), 1000, 1000, true);
  sampler.OnPacketSent(1020, PacketNumber(3), 40, 2000, false);  // not tracked
  // Sent with bytes in flight before any reference: no sample to give.
  BandwidthSampler no_reference(nullptr, 10);
  no_reference.OnPacketSent(1000, PacketNumber(1), 1000, 5000, true);
  const BandwidthSample none = no_reference.OnPacketAcknowledged(1100, kUnknown, PacketNumber(1));
  EXPECT_FALSE(none.state_at_send.is_valid);
  EXPECT_EQ(no_reference.total_bytes_acked(), 1000u);
  EXPECT_FALSE(
      sampler.OnPacketAcknowledged(1050, kUnknown, PacketNumber(3)).state_at_send.is_valid);
  EXPECT_EQ(sampler.total_bytes_sent(), 2000u);

  const BandwidthSample first = sampler.OnPacketAcknowledged(1100, kUnknown, PacketNumber(1));
  EXPECT_TRUE(first.state_at_send.is_valid);
  EXPECT_EQ(first.bandwidth.ToBitsPerSecond(), 80000) << "1000 bytes over 100 ms";
  EXPECT_EQ(sampler.total_bytes_acked(), 1000u);
  // Again: nothing, and the totals stay.
  EXPECT_FALSE(
      sampler.OnPacketAcknowledged(1110, kUnknown, PacketNumber(1)).state_at_send.is_valid);
  EXPECT_FALSE(sampler.OnPacketAcknowledged(1110, kUnknown, PacketNumber()).state_at_send.is_valid);
  EXPECT_FALSE(
      sampler.OnPacketAcknowledged(1110, kUnknown, PacketNumber(9)).state_at_send.is_valid);
  EXPECT_EQ(sampler.total_bytes_acked(), 1000u);

  // A loss returns the state at send once.
  const SendTimeState lost = sampler.OnPacketLost(PacketNumber(2));
  EXPECT_TRUE(lost.is_valid);
  EXPECT_EQ(lost.total_bytes_sent, 2000u);
  EXPECT_EQ(sampler.total_bytes_lost(), 1000u);
  EXPECT_FALSE(sampler.OnPacketLost(PacketNumber(2)).is_valid);
  EXPECT_EQ(sampler.tracked_packets(), 0u);
}

TEST(BandwidthSamplerTest, AnAckTimeThatDoesNotAdvanceCountsBytesButGivesNoSample) {
  BandwidthSampler sampler(nullptr, 10);
  sampler.OnPacketSent(1000, PacketNumber(1), 1000, 0, true);
  sampler.OnPacketSent(1010, PacketNumber(2), 1000, 1000, true);
  ASSERT_TRUE(sampler.OnPacketAcknowledged(1100, kUnknown, PacketNumber(1)).state_at_send.is_valid);
  // Packet 2 was sent with packet 1's send as reference (ack time 1000).
  const BandwidthSample stale = sampler.OnPacketAcknowledged(900, kUnknown, PacketNumber(2));
  EXPECT_FALSE(stale.state_at_send.is_valid);
  EXPECT_TRUE(stale.bandwidth.IsZero());
  EXPECT_EQ(sampler.total_bytes_acked(), 2000u);
}

TEST(BandwidthSamplerTest, AppLimitedPhaseEndsAfterItsLastPacketIsAcknowledged) {
  BandwidthSampler fresh(nullptr, 10);
  fresh.OnAppLimited();  // nothing sent: the phase ends at the next ack
  EXPECT_FALSE(fresh.end_of_app_limited_phase().IsInitialized());
  fresh.OnPacketSent(1000, PacketNumber(1), 100, 0, true);
  EXPECT_TRUE(fresh.is_app_limited());
  fresh.OnPacketAcknowledged(1010, kUnknown, PacketNumber(1));
  EXPECT_FALSE(fresh.is_app_limited());

  BandwidthSampler sampler(nullptr, 10);
  for (uint32_t i = 1; i <= 3; ++i) {
    sampler.OnPacketSent(1000 + i, PacketNumber(i), 100, (i - 1) * 100, true);
  }
  sampler.OnAppLimited();
  EXPECT_EQ(sampler.end_of_app_limited_phase(), PacketNumber(3));
  sampler.OnPacketSent(1010, PacketNumber(4), 100, 300, true);
  EXPECT_TRUE(
      sampler.OnPacketAcknowledged(1050, kUnknown, PacketNumber(4)).state_at_send.is_app_limited);
  EXPECT_FALSE(sampler.is_app_limited()) << "4 is after the phase's last packet";
  EXPECT_FALSE(
      sampler.OnPacketAcknowledged(1051, kUnknown, PacketNumber(1)).state_at_send.is_app_limited);
}

TEST(BandwidthSamplerTest, ObsoletePacketsCountAsDelivered) {
  BandwidthSampler sampler(nullptr, 10);
  for (uint32_t i = 5; i <= 9; ++i) sampler.OnPacketSent(1000 + i, PacketNumber(i), 100, 0, true);
  sampler.RemoveObsoletePackets(PacketNumber(5));
  EXPECT_EQ(sampler.total_bytes_acked(), 0u);
  sampler.OnPacketAcknowledged(1100, kUnknown, PacketNumber(6));
  sampler.RemoveObsoletePackets(PacketNumber(8));
  EXPECT_EQ(sampler.total_bytes_acked(), 300u) << "5 and 7 dropped, 6 acknowledged";
  EXPECT_EQ(sampler.tracked_packets(), 2u);
  sampler.RemoveObsoletePackets(PacketNumber(100));
  EXPECT_EQ(sampler.tracked_packets(), 0u);
  EXPECT_EQ(sampler.total_bytes_acked(), 500u);
}

TEST(BandwidthSamplerTest, NumberingJumpsAreTrackedWithinTheWindowOnly) {
  BandwidthSampler sampler(nullptr, 10);
  sampler.OnPacketSent(1000, PacketNumber(1), 100, 0, true);
  // Past the diagnostic limit but inside the window: tracked.
  sampler.OnPacketSent(1001, PacketNumber(20002), 100, 100, true);
  EXPECT_EQ(sampler.tracked_packets(), 2u);
  // Past the window: not tracked, nothing filled.
  sampler.OnPacketSent(1002, PacketNumber(200000), 100, 200, true);
  EXPECT_EQ(sampler.tracked_packets(), 2u);
  EXPECT_FALSE(
      sampler.OnPacketAcknowledged(1100, kUnknown, PacketNumber(200000)).state_at_send.is_valid);
  EXPECT_EQ(sampler.total_bytes_sent(), 300u);
}

TEST(BandwidthSamplerTest, TotalsPassFourGigabytes) {
  BandwidthSampler sampler(nullptr, 10);
  constexpr uint32_t kBig = 1u << 30;
  uint32_t in_flight = 0;
  for (uint32_t i = 1; i <= 6; ++i) {
    sampler.OnPacketSent(1000 + 10 * i, PacketNumber(i), kBig, in_flight, true);
    in_flight = kBig;
    if (i > 1) sampler.OnPacketAcknowledged(1005 + 10 * i, kUnknown, PacketNumber(i - 1));
  }
  EXPECT_EQ(sampler.total_bytes_sent(), 6ull << 30);
  EXPECT_EQ(sampler.total_bytes_acked(), 5ull << 30);
}

TEST(BandwidthSamplerTest, AckAggregationAboveTheEstimateIsTheAckHeight) {
  BandwidthSampler sampler(nullptr, 10);
  // 1 Mbit/s estimate: 125 bytes per ms.
  const Bandwidth estimate = Bandwidth::FromBitsPerSecond(1000000);
  for (uint32_t i = 1; i <= 10; ++i) sampler.OnPacketSent(1000, PacketNumber(i), 1000, 0, true);
  sampler.OnPacketAcknowledged(1100, kUnknown, PacketNumber(1));
  EXPECT_EQ(sampler.UpdateAckHeight(estimate, 1), 0u) << "the first update starts an epoch";
  EXPECT_EQ(sampler.UpdateAckHeight(estimate, 1), 0u) << "nothing new acknowledged";
  // 3000 bytes 4 ms later: 500 expected, 1000 + 3000 acknowledged.
  for (uint32_t i = 2; i <= 4; ++i) sampler.OnPacketAcknowledged(1104, kUnknown, PacketNumber(i));
  EXPECT_EQ(sampler.UpdateAckHeight(estimate, 2), 3500u);
  EXPECT_EQ(sampler.max_ack_height(), 3500u);
  // Much later the estimate explains everything: a new epoch.
  sampler.OnPacketAcknowledged(1200, kUnknown, PacketNumber(5));
  EXPECT_EQ(sampler.UpdateAckHeight(estimate, 3), 0u);
  EXPECT_EQ(sampler.max_ack_height(), 3500u) << "the filter keeps it for its window";
}

TEST(WindowedMaxFilterTest, KeepsTheBestWithinTheWindowAndAgesItOut) {
  WindowedMaxFilter<uint32_t> filter(10, 0);
  const struct {
    uint32_t sample;
    int64_t time;
    uint32_t best, second, third;
  } kSteps[] = {
      {100, 0, 100, 100, 100},  // empty filter: taken
      {50, 1, 100, 100, 100},
      {80, 3, 100, 80, 80},     // a quarter window: the second is refreshed
      {120, 4, 120, 120, 120},  // a new best resets
      // 90 is not kept: the second estimate is refreshed only after a
      // quarter of the window, with the sample of that moment (70).
      {90, 6, 120, 120, 120},
      {70, 9, 120, 70, 70},
      {60, 14, 120, 70, 70},  // 120 is 10 rounds old at 14
      {60, 15, 70, 70, 60},   // aged out: the second estimate moves up
      {40, 30, 40, 40, 40},   // nothing for a whole window: reset
      {35, 33, 40, 35, 35},
      {38, 34, 40, 38, 38},  // at least the second: second and third
      {36, 40, 40, 38, 36},  // half a window: the third is refreshed
      {37, 40, 40, 38, 37},  // at least the third only
      {30, 45, 37, 30, 30},  // best and second both aged out
  };
  for (const auto& step : kSteps) {
    filter.Update(step.sample, step.time);
    EXPECT_EQ(filter.GetBest(), step.best) << "at " << step.time;
    EXPECT_EQ(filter.GetSecondBest(), step.second) << "at " << step.time;
    EXPECT_EQ(filter.GetThirdBest(), step.third) << "at " << step.time;
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
