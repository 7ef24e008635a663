#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/probe_controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

using State = ProbeController::State;

std::vector<int64_t> Rates(const std::vector<ProbeClusterConfig>& probes) {
  std::vector<int64_t> rates;
  for (const ProbeClusterConfig& probe : probes) rates.push_back(probe.target_data_rate);
  return rates;
}

TEST(ProbeControllerTest, StartUpProbesThreeAndSixTimesTheStartRate) {
  ProbeController controller;
  std::vector<ProbeClusterConfig> probes = controller.SetBitrates(100000, 300000, 2000000, 10);
  EXPECT_EQ(Rates(probes), (std::vector<int64_t>{900000, 1800000}));
  EXPECT_EQ(probes[0].at_time, 10000);
  EXPECT_EQ(probes[0].target_duration, 15000);
  EXPECT_EQ(probes[0].target_probe_count, 5);
  EXPECT_EQ(controller.state(), State::kWaitingForProbingResult);
  EXPECT_EQ(controller.min_bitrate_to_probe_further_bps(), 1260000);

  // A result at the threshold does not continue; above it probes twice the
  // result and keeps waiting.
  EXPECT_TRUE(controller.SetEstimatedBitrate(1260000, 20).empty());
  EXPECT_EQ(Rates(controller.SetEstimatedBitrate(2000000, 30)), (std::vector<int64_t>{2000000}));
  // 4 Mbps is capped at the 2 Mbps maximum, which ends further probing.
  EXPECT_EQ(controller.state(), State::kProbingComplete);
}

struct CapCase {
  int64_t start_bps;
  int64_t max_bps;
  std::vector<int64_t> probes;
  State state;
};

TEST(ProbeControllerTest, ProbesAreCappedAtTheMaximumOrFiveMbps) {
  const CapCase cases[] = {
      {1000000, 4000000, {3000000, 4000000}, State::kProbingComplete},
      {1000000, 0, {3000000, 5000000}, State::kProbingComplete},
      {500000, 0, {1500000, 3000000}, State::kWaitingForProbingResult},
  };
  for (const CapCase& c : cases) {
    ProbeController controller;
    EXPECT_EQ(Rates(controller.SetBitrates(30000, c.start_bps, c.max_bps, 0)), c.probes);
    EXPECT_EQ(controller.state(), c.state);
  }
}

TEST(ProbeControllerTest, WaitingForResultTimesOut) {
  ProbeController controller;
  controller.SetBitrates(30000, 300000, 5000000, 0);
  EXPECT_TRUE(controller.Process(1000).empty());
  EXPECT_EQ(controller.state(), State::kWaitingForProbingResult);
  EXPECT_TRUE(controller.Process(1001).empty());
  EXPECT_EQ(controller.state(), State::kProbingComplete);
  // Too late: the result no longer continues probing.
  EXPECT_TRUE(controller.SetEstimatedBitrate(3000000, 1100).empty());
}

TEST(ProbeControllerTest, RaisedMaximumProbesOnceMidCall) {
  ProbeController controller;
  controller.SetBitrates(30000, 800000, 1000000, 0);  // capped: complete at once
  ASSERT_EQ(controller.state(), State::kProbingComplete);
  controller.SetEstimatedBitrate(800000, 100);
  EXPECT_EQ(Rates(controller.SetBitrates(30000, 0, 2000000, 200)), (std::vector<int64_t>{2000000}));
  EXPECT_EQ(controller.mid_call_probing_success_threshold(), 960000);
  EXPECT_TRUE(controller.SetBitrates(30000, 0, 2000000, 300).empty());
}

TEST(ProbeControllerTest, AllocationAboveTheEstimateProbesOnce) {
  ProbeController controller;
  controller.SetBitrates(30000, 1000000, 1000000, 0);
  controller.SetEstimatedBitrate(500000, 10);
  EXPECT_EQ(Rates(controller.OnMaxTotalAllocatedBitrate(900000, 20)),
            (std::vector<int64_t>{900000}));
  EXPECT_TRUE(controller.OnMaxTotalAllocatedBitrate(900000, 30).empty());
}

TEST(ProbeControllerTest, NetworkAvailability) {
  ProbeController controller;
  controller.OnNetworkAvailability({0, false});
  EXPECT_TRUE(controller.SetBitrates(30000, 300000, 0, 0).empty());
  EXPECT_EQ(controller.state(), State::kInit);
  // at_time 1,499,600 us becomes 1500 ms.
  std::vector<ProbeClusterConfig> probes = controller.OnNetworkAvailability({1499600, true});
  EXPECT_EQ(Rates(probes), (std::vector<int64_t>{900000, 1800000}));
  EXPECT_EQ(probes[0].at_time, 1500000);
  controller.OnNetworkAvailability({1600000, false});
  EXPECT_EQ(controller.state(), State::kProbingComplete);
  EXPECT_EQ(controller.min_bitrate_to_probe_further_bps(), 0);
}

TEST(ProbeControllerTest, DropProbeNeedsAlrOrRapidRecovery) {
  const char* trials[] = {nullptr, "WebRTC-BweRapidRecoveryExperiment/Enabled-1/",
                          "WebRTC-BweRapidRecoveryExperiment/Enabled/"};
  for (const char* trial : trials) {
    qovix::testing::ScopedFieldTrials field_trials(trial);
    ProbeController controller;
    controller.SetBitrates(30000, 1000000, 1000000, 0);  // complete at once
    controller.SetEstimatedBitrate(500000, 6000);        // drop from 1 Mbps
    std::vector<int64_t> rates = Rates(controller.RequestProbe(6100));
    if (trial != nullptr && std::string(trial).find("Enabled/") != std::string::npos) {
      EXPECT_EQ(rates, (std::vector<int64_t>{850000}));
      EXPECT_TRUE(controller.RequestProbe(6200).empty());
    } else {
      EXPECT_TRUE(rates.empty()) << (trial ? trial : "no trial");
    }
  }
}

TEST(ProbeControllerTest, DropProbeInAlr) {
  ProbeController controller;
  controller.SetBitrates(30000, 1000000, 1000000, 0);
  controller.SetEstimatedBitrate(500000, 6000);
  controller.SetAlrStartTimeMs(5000);
  EXPECT_EQ(Rates(controller.RequestProbe(6100)), (std::vector<int64_t>{850000}));
}

TEST(ProbeControllerTest, PeriodicAlrProbing) {
  ProbeController controller;
  controller.EnablePeriodicAlrProbing(true);
  controller.SetBitrates(30000, 1000000, 10000000, 0);
  controller.Process(2000);  // time out the start-up probes
  controller.SetEstimatedBitrate(1000000, 2000);
  controller.SetAlrStartTimeMs(3000);
  EXPECT_TRUE(controller.Process(7999).empty());
  EXPECT_EQ(Rates(controller.Process(8000)), (std::vector<int64_t>{2000000}));
  EXPECT_EQ(controller.state(), State::kWaitingForProbingResult);
}

}  // namespace
}  // namespace webrtc
