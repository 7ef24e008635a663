#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_network_controller.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kMs = 1000;

// The sender's own initial configuration.
NetworkControllerConfig SenderConfig(int64_t at) {
  NetworkControllerConfig config;
  config.constraints.at_time = at;
  config.constraints.min_rate = 10000;
  config.constraints.max_rate = 25000000;
  config.constraints.starting_rate = 300000;
  config.stream_based_config.at_time = at;
  config.stream_based_config.min_pacing_rate = 10000;
  config.stream_based_config.max_padding_rate = 300000;
  return config;
}

PacketResult Received(int64_t send_us, int64_t receive_us, int64_t seq) {
  PacketResult r;
  r.sent_info = SentPacket();
  r.sent_info->send_time = send_us;
  r.sent_info->size = 1200;
  r.sent_info->sequence_number = seq;
  r.receive_time = receive_us;
  return r;
}

PacketResult Lost() { return PacketResult(); }

TEST(GoogCcNetworkControllerTest, ConstraintsTable) {
  struct Case {
    const char* name;
    std::optional<int64_t> min;
    std::optional<int64_t> max;
    std::optional<int64_t> start;
    int64_t want_last_bandwidth_before;  // before the first processing
    int64_t want_min_target;
    int64_t want_max_target;
  };
  const std::vector<Case> cases = {
      {"start absent", 10000, 25000000, std::nullopt, 300000, 10000, 10000},
      {"start infinite", 10000, 25000000, kPlusInfinity, 300000, 10000, 25000000},
      {"minimum below 10000", 5000, 25000000, 5000, 5000, 10000, 10000},
      {"maximum below minimum", 50000, 20000, 300000, 300000, 50000, 50000},
      {"plain", 10000, 25000000, 300000, 300000, 300000, 300000},
  };
  for (const Case& c : cases) {
    NetworkControllerConfig config = SenderConfig(0);
    config.constraints.min_rate = c.min;
    config.constraints.max_rate = c.max;
    config.constraints.starting_rate = c.start;
    GoogCcNetworkController controller(config, true);
    EXPECT_EQ(controller.last_bandwidth(), c.want_last_bandwidth_before) << c.name;
    ProcessInterval process;
    process.at_time = 25 * kMs;
    const NetworkControlUpdate update = controller.OnProcessInterval(process);
    ASSERT_TRUE(update.target_rate.has_value()) << c.name;
    EXPECT_GE(update.target_rate->target_rate, c.want_min_target) << c.name;
    EXPECT_LE(update.target_rate->target_rate, c.want_max_target) << c.name;
    EXPECT_TRUE(update.pacer_config.has_value()) << c.name;
    EXPECT_FALSE(controller.has_initial_config()) << c.name;
  }
}

TEST(GoogCcNetworkControllerTest, InitialConfigurationAppliesOnTheFirstProcessingOnly) {
  GoogCcNetworkController controller(SenderConfig(0), true);
  TargetRateConstraints edit;
  edit.at_time = 5 * kMs;
  edit.min_rate = 10000;
  edit.max_rate = 2000000;  // no starting rate: the initial one is removed
  const NetworkControlUpdate empty = controller.OnTargetRateConstraints(edit);
  EXPECT_FALSE(empty.target_rate.has_value());
  EXPECT_FALSE(empty.pacer_config.has_value());
  ASSERT_TRUE(controller.has_initial_config());
  EXPECT_FALSE(controller.initial_config()->constraints.starting_rate.has_value());
  EXPECT_EQ(controller.initial_config()->constraints.at_time, 5 * kMs);

  ProcessInterval process;
  process.at_time = 25 * kMs;
  const NetworkControlUpdate first = controller.OnProcessInterval(process);
  // The delay-based estimator starts from 0.3 x the maximum.
  EXPECT_EQ(controller.delay_based_bwe().rate_control().LatestEstimate(), 600000u);
  ASSERT_TRUE(first.pacer_config.has_value());
  ASSERT_TRUE(first.target_rate.has_value());
  // Identical bitrate, loss and RTT: the second answer carries nothing.
  process.at_time = 50 * kMs;
  const NetworkControlUpdate second = controller.OnProcessInterval(process);
  EXPECT_FALSE(second.target_rate.has_value());
  EXPECT_FALSE(second.pacer_config.has_value());
  // Afterwards constraints act at once.
  edit.min_rate = 400000;
  edit.at_time = 60 * kMs;
  const NetworkControlUpdate raised = controller.OnTargetRateConstraints(edit);
  ASSERT_TRUE(raised.target_rate.has_value());
  EXPECT_EQ(raised.target_rate->target_rate, 400000);
}

TEST(GoogCcNetworkControllerTest, PacingRatesFromTheStreamConfiguration) {
  GoogCcNetworkController controller(SenderConfig(0), true);
  ProcessInterval process;
  process.at_time = 25 * kMs;
  const NetworkControlUpdate update = controller.OnProcessInterval(process);
  ASSERT_TRUE(update.pacer_config.has_value());
  EXPECT_EQ(update.pacer_config->time_window, 1000 * kMs);
  EXPECT_EQ(update.pacer_config->data_window, 93750);
  EXPECT_EQ(update.pacer_config->pad_window, 37500);
  StreamsConfig same;
  same.pacing_factor = 2.5;
  EXPECT_FALSE(controller.OnStreamsConfig(same).pacer_config.has_value());
  StreamsConfig faster;
  faster.at_time = 30 * kMs;
  faster.pacing_factor = 1.0;
  faster.max_padding_rate = 100000;
  const NetworkControlUpdate changed = controller.OnStreamsConfig(faster);
  ASSERT_TRUE(changed.pacer_config.has_value());
  EXPECT_EQ(changed.pacer_config->data_window, 37500);
  EXPECT_EQ(changed.pacer_config->pad_window, 12500);
}

TEST(GoogCcNetworkControllerTest, RttWindowAndCongestionWindow) {
  GoogCcNetworkController controller(SenderConfig(0), true);
  TransportPacketsFeedback report;
  report.feedback_time = 1050 * kMs;
  report.results = {Received(1000 * kMs, 1020 * kMs, 1)};
  NetworkControlUpdate update = controller.OnTransportPacketsFeedback(report);
  // 300 kbit/s x (50 + 150) ms.
  ASSERT_TRUE(update.congestion_window.has_value());
  EXPECT_EQ(*update.congestion_window, 7500);
  report.feedback_time = 1110 * kMs;
  report.results = {Received(1100 * kMs, 1105 * kMs, 2)};
  update = controller.OnTransportPacketsFeedback(report);
  // Minimum 10 ms: 6000 bytes, averaged with 7500.
  EXPECT_EQ(*update.congestion_window, 6750);

  // The pending time of later arrivals is taken off: the last to arrive
  // gives the propagation RTT.
  GoogCcNetworkController pending(SenderConfig(0), true);
  report.feedback_time = 1100 * kMs;
  report.results = {Received(1000 * kMs, 1010 * kMs, 1), Received(1010 * kMs, 1090 * kMs, 2)};
  pending.OnTransportPacketsFeedback(report);
  ASSERT_EQ(pending.feedback_rtts().size(), 1u);
  EXPECT_EQ(pending.feedback_rtts().front(), 90);

  // The 33rd sample drops the first.
  GoogCcNetworkController many(SenderConfig(0), true);
  for (int i = 0; i < 33; ++i) {
    report.feedback_time = (1000 + i * 100 + 40 + i) * kMs;
    report.results = {Received((1000 + i * 100) * kMs, (1000 + i * 100 + 10) * kMs, i)};
    many.OnTransportPacketsFeedback(report);
  }
  ASSERT_EQ(many.feedback_rtts().size(), 32u);
  EXPECT_EQ(many.feedback_rtts().front(), 41);
  EXPECT_EQ(many.feedback_rtts().back(), 72);
}

TEST(GoogCcNetworkControllerTest, LossCountersAndReportsWithoutSendInfo) {
  GoogCcNetworkController controller(SenderConfig(0), true);
  TransportPacketsFeedback report;
  report.feedback_time = 1000 * kMs;
  PacketResult unsent;
  unsent.receive_time = 990 * kMs;
  report.results = {unsent, unsent};
  NetworkControlUpdate update = controller.OnTransportPacketsFeedback(report);
  // No send information: no RTT sample and no window, counters reset by the
  // first loss update.
  EXPECT_TRUE(controller.feedback_rtts().empty());
  EXPECT_FALSE(update.congestion_window.has_value());
  EXPECT_EQ(controller.expected_packets_since_last_loss_update(), 0);

  report.feedback_time = 1100 * kMs;  // within the second: counters grow
  report.results = {unsent, Lost(), Lost(), Lost()};
  report.unknown_receive_count = 5;
  controller.OnTransportPacketsFeedback(report);
  EXPECT_EQ(controller.expected_packets_since_last_loss_update(), 4);
  EXPECT_EQ(controller.lost_packets_since_last_loss_update(), 0);  // 3 - 5, not below 0
  report.unknown_receive_count = 0;
  report.results = std::vector<PacketResult>(16, Lost());
  report.results[0] = unsent;
  controller.OnTransportPacketsFeedback(report);
  EXPECT_EQ(controller.expected_packets_since_last_loss_update(), 20);
  EXPECT_EQ(controller.lost_packets_since_last_loss_update(), 15);
  // 20 expected at the loss update: the delay-based loss ratio stays.
  report.feedback_time = 2100 * kMs;
  report.results.clear();
  controller.OnTransportPacketsFeedback(report);
  EXPECT_EQ(controller.delay_based_bwe().rate_control().smoothed_loss_ratio(), 0.0f);
  // 21 expected: it is updated.
  GoogCcNetworkController other(SenderConfig(0), true);
  report.feedback_time = 1000 * kMs;
  other.OnTransportPacketsFeedback(report);
  report.feedback_time = 1100 * kMs;
  report.results = std::vector<PacketResult>(21, Lost());
  other.OnTransportPacketsFeedback(report);
  report.feedback_time = 2100 * kMs;
  report.results.clear();
  other.OnTransportPacketsFeedback(report);
  EXPECT_GT(other.delay_based_bwe().rate_control().smoothed_loss_ratio(), 0.0f);
}

TEST(GoogCcNetworkControllerTest, RemoteReportsAreRefusedAndRouteChangesRebuild) {
  GoogCcNetworkController controller(SenderConfig(0), true);
  ProcessInterval process;
  process.at_time = 25 * kMs;
  controller.OnProcessInterval(process);
  RemoteBitrateReport remb;
  remb.receive_time = 30 * kMs;
  remb.bandwidth = 20000;
  controller.OnRemoteBitrateReport(remb);
  EXPECT_EQ(controller.bandwidth_estimation().current_bitrate(), 300000);
  NetworkRouteChange route;
  route.at_time = 40 * kMs;
  route.constraints.min_rate = 10000;
  route.constraints.max_rate = 1000000;  // no start: the fresh estimators keep theirs
  const NetworkControlUpdate update = controller.OnNetworkRouteChange(route);
  ASSERT_TRUE(update.target_rate.has_value());
  EXPECT_EQ(update.target_rate->target_rate, 10000);
  EXPECT_LE(controller.delay_based_bwe().rate_control().LatestEstimate(), 1000000u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
