#include "qovix_universal_transport/zorvat/core/connection_stats.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_frame.h"

namespace qovix {
namespace zorvat {
namespace {

TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

TEST(ConnectionStatsTest, FreshRecordHasDefaultSizesAndNoValues) {
  const ConnectionStats stats;
  EXPECT_EQ(stats.max_packet_size, 1000);
  EXPECT_EQ(stats.max_payload_size, 974);
  EXPECT_EQ(stats.sent_control_bytes.size(), 5u);
  EXPECT_EQ(stats.received_control_rates.size(), 5u);
  EXPECT_FALSE(stats.loss_rate.has_value());
  EXPECT_FALSE(stats.peer_bandwidth_estimate.has_value());
}

// Each counter feeds its own rate: a fault that mixes up two counters shows
// as a rate in the wrong slot.
TEST(ConnectionStatsTest, EveryCounterFeedsItsRate) {
  struct Case {
    uint32_t ConnectionStats::*counter;
    ConnectionStats::Rate rate;
  };
  const Case cases[] = {
      {&ConnectionStats::received_bytes, ConnectionStats::kReceivedTotal},
      {&ConnectionStats::received_other_bytes, ConnectionStats::kReceivedOther},
      {&ConnectionStats::received_ack_bytes, ConnectionStats::kReceivedAck},
      {&ConnectionStats::received_padding_bytes, ConnectionStats::kReceivedPadding},
      {&ConnectionStats::sent_bytes, ConnectionStats::kSentTotal},
      {&ConnectionStats::sent_algorithm_bytes, ConnectionStats::kSentForSendAlgorithm},
      {&ConnectionStats::sent_ack_bytes, ConnectionStats::kSentAck},
      {&ConnectionStats::sent_padding_bytes, ConnectionStats::kSentPadding},
      {&ConnectionStats::total_input_bytes, ConnectionStats::kTotalInput},
      {&ConnectionStats::accepted_input_bytes, ConnectionStats::kAcceptedInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ConnectionStats previous;
    ConnectionStats current;
    current.*c.counter = 125000;
    current.ComputeRates(previous, Ms(1000));
    for (size_t i = 0; i < ConnectionStats::kRateCount; ++i) {
      EXPECT_EQ(current.rates[i].ToBitsPerSecond(), i == c.rate ? 1000000 : 0) << "rate " << i;
    }
  }
}

TEST(ConnectionStatsTest, RatesFromDifferences) {
  struct Case {
    uint32_t before;
    uint32_t after;
    int64_t elapsed_ms;
    int64_t bits_per_second;
  };
  const Case cases[] = {
      {0, 125000, 1000, 1000000},
      // The division comes before the factor 8: 208,333 × 8.
      {0, 125000, 600, 1666664},
      {1000, 126000, 1000, 1000000},
      // The counter wrapped: 0x100 - 0xFFFFFF00 = 512 bytes.
      {0xFFFFFF00u, 0x100u, 1000, 4096},
  };
  for (const Case& c : cases) {
    ConnectionStats previous;
    previous.sent_bytes = c.before;
    ConnectionStats current;
    current.sent_bytes = c.after;
    current.ComputeRates(previous, Ms(c.elapsed_ms));
    EXPECT_EQ(current.rates[ConnectionStats::kSentTotal].ToBitsPerSecond(), c.bits_per_second)
        << c.before << " -> " << c.after << " over " << c.elapsed_ms;
  }
}

TEST(ConnectionStatsTest, PacketsPerSecondAndControlKinds) {
  ConnectionStats previous;
  previous.sent_packets = 100;
  previous.received_packets = 7;
  ConnectionStats current = previous;
  current.sent_packets += 50;
  current.received_packets += 5;
  ConnectionStats::AddControlBytes(current.sent_control_bytes, 1, 250);
  ConnectionStats::AddControlBytes(current.sent_control_bytes, 3, 125);
  ConnectionStats::AddControlBytes(current.received_control_bytes, 0, 500);
  current.ComputeRates(previous, Ms(500));
  EXPECT_EQ(current.sent_packets_per_second, 100);
  EXPECT_EQ(current.received_packets_per_second, 10);
  EXPECT_EQ(current.sent_control_bytes[1], 250u);
  EXPECT_EQ(current.sent_control_bytes[3], 125u);
  EXPECT_EQ(current.sent_control_bytes[4], 375u);
  EXPECT_EQ(current.sent_control_rates[1].ToBitsPerSecond(), 4000);
  EXPECT_EQ(current.sent_control_rates[4].ToBitsPerSecond(), 6000);
  EXPECT_EQ(current.received_control_rates[0].ToBitsPerSecond(), 8000);
  EXPECT_EQ(current.received_control_rates[4].ToBitsPerSecond(), 8000);
  EXPECT_EQ(current.sent_control_rates[0].ToBitsPerSecond(), 0);
}

TEST(ConnectionStatsTest, StreamMapsKeepOnlyActiveStreams) {
  ConnectionStats previous;
  ConnectionStats current;
  ConnectionStats::AddStreamBytes(current.sent_stream_bytes, 3, 600);
  ConnectionStats::AddStreamBytes(current.sent_stream_bytes, 3, 400);
  ConnectionStats::AddStreamBytes(current.sent_stream_bytes, 5, 0);
  ConnectionStats::AddStreamBytes(current.received_stream_bytes, 9, 250);
  current.ComputeRates(previous, Ms(500));
  ASSERT_EQ(current.sent_stream_bytes.size(), 1u);
  EXPECT_EQ(current.sent_stream_bytes.at(3).rate.ToBitsPerSecond(), 16000);
  EXPECT_EQ(current.sent_stream_bytes.at(3).bytes, 0);
  EXPECT_EQ(current.received_stream_bytes.at(9).rate.ToBitsPerSecond(), 4000);

  // Stream 3 sent nothing in the next interval: it leaves the map.
  previous = current;
  current.ComputeRates(previous, Ms(500));
  EXPECT_TRUE(current.sent_stream_bytes.empty());
  EXPECT_TRUE(current.received_stream_bytes.empty());
}

TEST(ConnectionStatsTest, ZeroElapsedChangesNothing) {
  ConnectionStats previous;
  ConnectionStats current;
  current.sent_bytes = 1000;
  current.sent_packets = 10;
  ConnectionStats::AddStreamBytes(current.sent_stream_bytes, 1, 10);
  current.ComputeRates(previous, Ms(0));
  EXPECT_TRUE(current.rates[ConnectionStats::kSentTotal].IsZero());
  EXPECT_EQ(current.sent_packets_per_second, 0);
  EXPECT_EQ(current.sent_stream_bytes.at(1).bytes, 10);
}

TEST(ConnectionStatsTest, ClearPeerValuesKeepsPacingAndOwnValues) {
  ConnectionStats stats;
  stats.peer_bandwidth_estimate = Bandwidth(1000);
  stats.peer_sending_rate = Bandwidth(2000);
  stats.peer_loss_rate = 0.5f;
  stats.peer_jitter95 = 12;
  stats.peer_padding_rate = Bandwidth(8);
  stats.peer_stream_rates = std::vector<std::pair<uint16_t, Bandwidth>>{{1, Bandwidth(8000)}};
  stats.peer_pacing_value = 77;
  stats.loss_rate = 0.25f;
  stats.ClearPeerValues();
  EXPECT_FALSE(stats.peer_bandwidth_estimate.has_value());
  EXPECT_FALSE(stats.peer_sending_rate.has_value());
  EXPECT_FALSE(stats.peer_loss_rate.has_value());
  EXPECT_FALSE(stats.peer_jitter95.has_value());
  EXPECT_FALSE(stats.peer_padding_rate.has_value());
  EXPECT_FALSE(stats.peer_stream_rates.has_value());
  EXPECT_EQ(stats.peer_pacing_value, 77u);
  EXPECT_EQ(stats.loss_rate, 0.25f);
}

// The statistics feed the CC frame: its fields come from the matching values.
TEST(ConnectionStatsTest, FeedsCcFrame) {
  ConnectionStats stats;
  stats.rates[ConnectionStats::kSentTotal] = Bandwidth(2000000);
  stats.rates[ConnectionStats::kSentAck] = Bandwidth(9000000);
  stats.bandwidth_estimate = Bandwidth(3000000);
  stats.loss_rate = 0.25f;
  stats.uplink_jitter.p95 = 40;
  stats.downlink_jitter.p95 = 90;
  stats.pacing_rate = Bandwidth(8000);
  stats.pacing_value = 500;
  stats.send_algorithm_value = 9;
  ConnectionStats::AddStreamBytes(stats.sent_stream_bytes, 2, 1000);
  ConnectionStats::AddStreamBytes(stats.sent_stream_bytes, 0xFFFF, 500);
  stats.ComputeRates(ConnectionStats(), Ms(1000));
  // ComputeRates refilled the counter rates; set the reported ones again.
  stats.rates[ConnectionStats::kSentTotal] = Bandwidth(2000000);

  CcFrame frame;
  frame.Build(stats.CcValues(), 1234, PacketNumberMap<int64_t>(-1));
  EXPECT_EQ(frame.lost_percent, 25);
  EXPECT_EQ(frame.bwe_kbps, 3000);
  EXPECT_EQ(frame.sent_kbps, 2000);
  EXPECT_EQ(frame.jitter95, 40);
  EXPECT_EQ(frame.pacing_time, 500u);  // 500 bytes at 8000 bit/s: 500 ms
  ASSERT_EQ(frame.stream_rates_.size(), 2u);
  EXPECT_EQ(frame.stream_rates_[0].first, 2);
  EXPECT_EQ(frame.stream_rates_[0].second.ToBitsPerSecond(), 8000);
  EXPECT_EQ(frame.stream_rates_[1].first, 0xFFFF);

  ConnectionStats unknown;
  frame.Build(unknown.CcValues(), 1, PacketNumberMap<int64_t>(-1));
  EXPECT_EQ(frame.lost_percent, CcFrame::kLostNone);
  EXPECT_EQ(frame.jitter95, CcFrame::kJitterNone);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
