#include "media_engine2/webrtc/modules/congestion_controller/fixed_rate_network_controller.h"

#include <gtest/gtest.h>

#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

class FixedRateNetworkControllerTest : public ::testing::Test {
 protected:
  SimulatedClock clock_{5000000};
  FixedRateNetworkControllerFactory factory_{&clock_};
  std::unique_ptr<NetworkControllerInterface> controller_ =
      factory_.Create(NetworkControllerConfig());
};

TEST_F(FixedRateNetworkControllerTest, RouteChangeReportsTheDefaultRate) {
  EXPECT_EQ(factory_.GetProcessInterval(), kNotSet);
  NetworkControlUpdate update = controller_->OnNetworkRouteChange(NetworkRouteChange());
  ASSERT_TRUE(update.target_rate);
  EXPECT_EQ(update.target_rate->at_time, 5000000);
  EXPECT_EQ(update.target_rate->target_rate, 200000);
  EXPECT_EQ(update.target_rate->network_estimate.bandwidth, 200000);
  EXPECT_EQ(update.target_rate->network_estimate.round_trip_time, 100000);
  EXPECT_EQ(update.target_rate->network_estimate.bwe_period, 2000000);
  EXPECT_EQ(update.target_rate->network_estimate.loss_rate_ratio, 0);
  ASSERT_TRUE(update.pacer_config);
  EXPECT_EQ(update.pacer_config->data_window, 25000);
  EXPECT_EQ(update.pacer_config->pad_window, 25000);
  EXPECT_EQ(update.pacer_config->time_window, 1000000);
  EXPECT_FALSE(update.congestion_window);
  EXPECT_TRUE(update.probe_cluster_configs.empty());
}

TEST_F(FixedRateNetworkControllerTest, ExternalEstimatesAreClamped) {
  struct Case {
    int64_t rate;
    float loss;
    int32_t rtt;
    int64_t expected;
  } cases[] = {
      {10000, 0.1f, 50, 50000},
      {200000000, 0.0f, 10, 100000000},
      {700000, 0.2f, 30, 700000},
  };
  for (const Case& c : cases) {
    NetworkControlUpdate update = controller_->OnExternalEstimate(c.rate, c.loss, c.rtt);
    ASSERT_TRUE(update.target_rate);
    EXPECT_EQ(update.target_rate->target_rate, c.expected);
    EXPECT_FLOAT_EQ(update.target_rate->network_estimate.loss_rate_ratio, c.loss);
    EXPECT_EQ(update.target_rate->network_estimate.round_trip_time, c.rtt * 1000);
  }
}

TEST_F(FixedRateNetworkControllerTest, StartingRateWaitsForTheNextUpdate) {
  TargetRateConstraints constraints;
  constraints.starting_rate = 600000;
  NetworkControlUpdate update = controller_->OnTargetRateConstraints(constraints);
  EXPECT_FALSE(update.target_rate);
  EXPECT_FALSE(update.pacer_config);
  constraints.starting_rate = kNotSet;  // infinite: ignored
  controller_->OnTargetRateConstraints(constraints);
  EXPECT_EQ(controller_->OnProcessInterval(ProcessInterval()).target_rate->target_rate, 600000);
  // Every other input changes nothing.
  EXPECT_FALSE(controller_->OnTransportPacketsFeedback(TransportPacketsFeedback()).target_rate);
  EXPECT_FALSE(controller_->OnRemoteBitrateReport(RemoteBitrateReport()).target_rate);
  EXPECT_FALSE(controller_->OnStreamsConfig(StreamsConfig()).pacer_config);
}

}  // namespace
}  // namespace webrtc
