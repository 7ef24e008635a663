#include "media_engine2/webrtc/modules/congestion_controller/qovix_cc_network_controller.h"

#include <gtest/gtest.h>

#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "testing/network_sim/back_channel_writer.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

NetworkControllerConfig Config(int64_t start_bps) {
  NetworkControllerConfig config;
  config.starting_bandwidth = start_bps;
  return config;
}

TEST(QovixCcNetworkControllerTest, StartingRateUntilTheFirstReport) {
  QovixCcNetworkControllerFactory factory(nullptr);
  EXPECT_EQ(factory.GetProcessInterval(), 25000);
  std::unique_ptr<NetworkControllerInterface> controller = factory.Create(Config(300000));
  NetworkControlUpdate update = controller->OnProcessInterval({MsToUs(1000)});
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate, 300000);
  EXPECT_EQ(update.target_rate->network_estimate.round_trip_time, 0);
  EXPECT_EQ(update.target_rate->network_estimate.loss_rate_ratio, 0);
  EXPECT_EQ(update.target_rate->network_estimate.bwe_period, 3000000);
  ASSERT_TRUE(update.pacer_config);
  EXPECT_EQ(update.pacer_config->data_window, 93750);
  EXPECT_TRUE(update.probe_cluster_configs.empty());
  EXPECT_FALSE(update.congestion_window);
  // Every estimate step repeats it.
  update = controller->OnProcessInterval({MsToUs(1025)});
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate, 300000);
}

TEST(QovixCcNetworkControllerTest, LimitRule) {
  const struct {
    absl::optional<int64_t> min;
    absl::optional<int64_t> max;
    absl::optional<int64_t> start;
    int32_t core_min;
    int32_t core_max;
    int32_t core_start;
  } cases[] = {
      {5000, absl::nullopt, absl::nullopt, 10, 0, -1},
      {50000, 40000, 20000, 50, 50, 50},
      {50000, kNotSet, 600000, 50, 0, 600},
      {absl::nullopt, 2000000, 1000, 10, 2000, 10},
  };
  for (const auto& c : cases) {
    QovixCcNetworkController controller(nullptr, Config(kNotSet));
    TargetRateConstraints constraints;
    constraints.at_time = MsToUs(10);
    constraints.min_data_rate = c.min;
    constraints.max_data_rate = c.max;
    constraints.starting_rate = c.start;
    controller.OnTargetRateConstraints(constraints);
    EXPECT_EQ(controller.core().min_kbps(), c.core_min);
    EXPECT_EQ(controller.core().max_kbps(), c.core_max);
    EXPECT_EQ(controller.core().start_kbps(), c.core_start);
  }
}

TEST(QovixCcNetworkControllerTest, StreamsConfigOnlyAnswersChanges) {
  QovixCcNetworkController controller(nullptr, Config(300000));
  controller.OnProcessInterval({MsToUs(1000)});
  StreamsConfig streams;
  streams.at_time = MsToUs(1010);
  streams.pacing_factor = 2.5;
  streams.min_pacing_rate = 0;
  EXPECT_FALSE(controller.OnStreamsConfig(streams).pacer_config);
  streams.pacing_factor = 1.0;
  NetworkControlUpdate update = controller.OnStreamsConfig(streams);
  ASSERT_TRUE(update.pacer_config);
  EXPECT_EQ(update.pacer_config->data_window, 37500);
  EXPECT_FALSE(update.target_rate);
  // A minimum pacing rate above the estimate paces at the minimum.
  streams.min_pacing_rate = 400000;
  update = controller.OnStreamsConfig(streams);
  ASSERT_TRUE(update.pacer_config);
  EXPECT_EQ(update.pacer_config->data_window, 50000);
  EXPECT_EQ(update.pacer_config->pad_window, 0);
  EXPECT_FALSE(controller.OnStreamsConfig(streams).pacer_config);
}

TEST(QovixCcNetworkControllerTest, FeedbackWithoutMessageWarnsAndStillEstimates) {
  QovixCcNetworkController controller(nullptr, Config(300000));
  controller.OnProcessInterval({MsToUs(1000)});
  qovix::testing::RtcLogLines lines(rtc::LS_WARNING);
  TransportPacketsFeedback feedback;
  feedback.feedback_time = MsToUs(1100);
  NetworkControlUpdate update = controller.OnTransportPacketsFeedback(feedback);
  EXPECT_TRUE(lines.contains("SetBackChannelMsg fail"));
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate, 300000);

  // A bandwidth report makes the first update: 300 kbps start gives 333
  // internally and 299 published.
  feedback.back_channel_message = qovix::testing::backChannelBandwidthReport(250, {});
  update = controller.OnTransportPacketsFeedback(feedback);
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->target_rate, 299000);
  EXPECT_EQ(update.pacer_config->data_window, 93438);  // 747.5 kbps
}

TEST(QovixCcNetworkControllerTest, SentPacketsFeedTheRoundTripSamples) {
  QovixCcNetworkController controller(nullptr, Config(300000));
  controller.OnProcessInterval({MsToUs(1000)});
  SentPacket sent;
  sent.send_time = MsToUs(1000);
  sent.sequence_number = 0x100000005;  // the core keeps the low 32 bits
  sent.size = 1000;
  controller.OnSentPacket(sent);
  TransportPacketsFeedback feedback;
  feedback.feedback_time = MsToUs(1080);
  feedback.back_channel_message = qovix::testing::backChannelPacketMap(5, {true});
  controller.OnTransportPacketsFeedback(feedback);
  EXPECT_EQ(controller.core().state().rtt_latest, 80);
}

}  // namespace
}  // namespace webrtc
