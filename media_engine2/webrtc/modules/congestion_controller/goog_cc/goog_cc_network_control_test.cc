#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.h"

#include <gtest/gtest.h>

#include <memory>

#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

NetworkControllerConfig Config(int64_t start_bps, int64_t max_bps = kNotSet) {
  NetworkControllerConfig config;
  config.starting_bandwidth = start_bps;
  config.constraints.min_data_rate = 30000;
  if (max_bps != kNotSet) config.constraints.max_data_rate = max_bps;
  return config;
}

// A feedback for 10 packets of 1000 bytes sent 10 ms apart from `first_send_ms`,
// each arriving `one_way_ms` later, reported `rtt_ms` after the first send.
TransportPacketsFeedback Feedback(int64_t first_send_ms, int64_t one_way_ms, int64_t rtt_ms) {
  TransportPacketsFeedback feedback;
  for (int i = 0; i < 10; ++i) {
    PacketResult result;
    SentPacket sent;
    sent.send_time = MsToUs(first_send_ms + i * 10);
    sent.size = 1000;
    sent.sequence_number = i;
    result.sent_packet = sent;
    result.receive_time = MsToUs(first_send_ms + i * 10 + one_way_ms);
    feedback.packet_feedbacks.push_back(result);
  }
  feedback.feedback_time = MsToUs(first_send_ms + 90 + rtt_ms);
  return feedback;
}

TEST(GoogCcNetworkControllerTest, FirstProcessIntervalStartsProbingAndPacing) {
  GoogCcNetworkControllerFactory factory(nullptr);
  EXPECT_EQ(factory.GetProcessInterval(), 25000);
  std::unique_ptr<NetworkControllerInterface> controller = factory.Create(Config(300000));
  NetworkControlUpdate update = controller->OnProcessInterval({MsToUs(1000)});
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate, 300000);
  EXPECT_EQ(update.target_rate->at_time, MsToUs(1000));
  ASSERT_TRUE(update.pacer_config);
  EXPECT_EQ(update.pacer_config->data_window, 93750);  // 300 kbps x 2.5
  EXPECT_EQ(update.pacer_config->pad_window, 0);
  ASSERT_EQ(update.probe_cluster_configs.size(), 2u);
  EXPECT_EQ(update.probe_cluster_configs[0].target_data_rate, 900000);
  EXPECT_EQ(update.probe_cluster_configs[1].target_data_rate, 1800000);
  EXPECT_FALSE(update.congestion_window);
  // Nothing changed: the next tick reports nothing.
  update = controller->OnProcessInterval({MsToUs(1025)});
  EXPECT_FALSE(update.target_rate);
}

TEST(GoogCcNetworkControllerTest, StreamsConfigRepeatingValuesGivesNoPacerConfig) {
  GoogCcNetworkController controller(nullptr, Config(300000));
  controller.OnProcessInterval({MsToUs(1000)});
  StreamsConfig streams;
  streams.at_time = MsToUs(1100);
  streams.pacing_factor = 2.5;
  streams.min_pacing_rate = 0;
  streams.max_padding_rate = 0;
  EXPECT_FALSE(controller.OnStreamsConfig(streams).pacer_config);
  streams.max_padding_rate = 100000;
  NetworkControlUpdate update = controller.OnStreamsConfig(streams);
  ASSERT_TRUE(update.pacer_config);
  EXPECT_EQ(update.pacer_config->pad_window, 12500);
}

TEST(GoogCcNetworkControllerTest, HighLossLowersTheTarget) {
  GoogCcNetworkController controller(nullptr, Config(1000000, 1000000));
  controller.OnProcessInterval({MsToUs(1000)});
  TransportLossReport report;
  report.receive_time = MsToUs(1000);
  controller.OnTransportLossReport(report);  // starts the start phase
  report.receive_time = MsToUs(4000);
  report.packets_lost_delta = 80;
  report.packets_received_delta = 20;
  controller.OnTransportLossReport(report);
  NetworkControlUpdate update = controller.OnProcessInterval({MsToUs(4025)});
  ASSERT_TRUE(update.target_rate);
  EXPECT_LT(update.target_rate->target_rate, 700000);
  EXPECT_GT(update.target_rate->network_estimate.loss_rate_ratio, 0.7f);
}

TEST(GoogCcNetworkControllerTest, RouteChangeForgetsHistory) {
  GoogCcNetworkController controller(nullptr, Config(1000000));
  controller.OnProcessInterval({MsToUs(1000)});
  RemoteBitrateReport remb;
  remb.receive_time = MsToUs(1100);
  remb.bandwidth = 200000;
  controller.OnRemoteBitrateReport(remb);
  NetworkControlUpdate update = controller.OnProcessInterval({MsToUs(1125)});
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate, 200000);

  NetworkRouteChange route;
  route.at_time = MsToUs(2000);
  route.constraints.starting_rate = 500000;
  route.constraints.min_data_rate = 30000;
  update = controller.OnNetworkRouteChange(route);
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate, 500000);
  ASSERT_EQ(update.probe_cluster_configs.size(), 2u);
  EXPECT_EQ(update.probe_cluster_configs[0].target_data_rate, 1500000);
}

TEST(GoogCcNetworkControllerTest, CongestionWindowFromFeedbackRtt) {
  struct Case {
    int64_t bitrate_bps;
    int64_t first_window;
  } cases[] = {{1000000, 43750}, {10000, 3000}};
  for (const Case& c : cases) {
    qovix::testing::ScopedFieldTrials trials("WebRTC-CwndExperiment/Enabled-250/");
    NetworkControllerConfig config = Config(c.bitrate_bps, c.bitrate_bps);
    config.constraints.min_data_rate = c.bitrate_bps;
    GoogCcNetworkController controller(nullptr, config);
    ASSERT_TRUE(controller.in_cwnd_experiment());
    controller.OnProcessInterval({MsToUs(1000)});
    // Sent from 1000 ms on, the last packet acknowledged 100 ms after its
    // send time... the largest feedback delay is that of the first packet.
    NetworkControlUpdate update = controller.OnTransportPacketsFeedback(Feedback(1000, 20, 10));
    ASSERT_TRUE(update.congestion_window);
    EXPECT_EQ(*update.congestion_window, c.first_window);
    update = controller.OnTransportPacketsFeedback(Feedback(1200, 20, 10));
    ASSERT_TRUE(update.congestion_window);
    EXPECT_EQ(*update.congestion_window, c.first_window);
  }
}

TEST(GoogCcNetworkControllerTest, CwndTrialValues) {
  struct Case {
    const char* trial;
    bool enabled;
    int64_t queue_ms;
    const char* warning;
  } cases[] = {
      {nullptr, false, 250, nullptr},
      {"WebRTC-CwndExperiment/Enabled/", false, 250,
       "Failed to parse parameters for CwndExperiment from field trial string. Experiment "
       "disabled."},
      {"WebRTC-CwndExperiment/Enabled-100/", true, 100, nullptr},
      {"WebRTC-CwndExperiment/Enabled--5/", false, 250,
       "Accepted must be greater than or equal to 0."},
  };
  for (const Case& c : cases) {
    qovix::testing::ScopedFieldTrials trials(c.trial);
    qovix::testing::RtcLogLines lines(rtc::LS_WARNING);
    GoogCcNetworkController controller(nullptr, Config(300000));
    EXPECT_EQ(controller.in_cwnd_experiment(), c.enabled);
    EXPECT_EQ(controller.accepted_queue_ms(), c.queue_ms);
    if (c.warning != nullptr) {
      EXPECT_TRUE(lines.contains(c.warning)) << c.trial;
    }
    // Without the experiment feedback carries no window.
    controller.OnProcessInterval({MsToUs(1000)});
    EXPECT_EQ(
        controller.OnTransportPacketsFeedback(Feedback(1000, 20, 10)).congestion_window.has_value(),
        c.enabled);
  }
}

}  // namespace
}  // namespace webrtc
