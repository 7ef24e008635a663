#include "media_engine2/webrtc/call/rtp_transport_controller_send.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_network_controller.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace {

using qovix::testing::FakeNetworkControllerFactory;

class RecordingRateObserver : public CallTransportController::TargetRateObserver {
 public:
  void HandleTargetRateUpdate(const TargetTransferRate& rate) override {
    rates.push_back(rate);  // only on the controller's queue
  }
  std::vector<TargetTransferRate> rates;
};

NetworkRoute Route(bool connected, uint16_t local, uint16_t remote, int32_t overhead = 0) {
  NetworkRoute route;
  route.connected = connected;
  route.local_network_id = local;
  route.remote_network_id = remote;
  route.packet_overhead = overhead;
  return route;
}

class RtpTransportControllerSendTest : public ::testing::Test {
 protected:
  RtpTransportControllerSendTest() {
    BitrateConstraints constraints;
    constraints.min_bitrate_bps = 30000;
    constraints.start_bitrate_bps = 300000;
    constraints.max_bitrate_bps = 2000000;
    controller_ =
        std::make_unique<RtpTransportControllerSend>(&clock_, nullptr, &factory_, constraints);
    controller_->congestion_controller()->DisablePeriodicTasks();
    controller_->SetTargetRateObserver(&observer_);
    Flush();
  }
  ~RtpTransportControllerSendTest() override { controller_.reset(); }

  // Waits for every task posted to "rtp_send_controller" so far.
  void Flush() {
    rtc::Event done(false, false);
    controller_->WorkerQueue()->Post([&done]() { done.Set(); });
    ASSERT_TRUE(done.Wait(qovix::testing::kWaitLimitMs));
  }
  qovix::testing::FakeNetworkController* network_controller() { return factory_.last_created; }

  SimulatedClock clock_{5000000};
  FakeNetworkControllerFactory factory_;
  RecordingRateObserver observer_;
  std::unique_ptr<RtpTransportControllerSend> controller_;
};

TEST_F(RtpTransportControllerSendTest, RouteChangesResetOnlyOnNewNetworkIds) {
  ASSERT_NE(network_controller(), nullptr);
  qovix::testing::RtcLogLines log;
  struct Step {
    const char* transport;
    NetworkRoute route;
    int resets_after;
  };
  const Step steps[] = {
      {"audio", Route(true, 1, 2), 0},      // first seen: recorded only
      {"audio", Route(true, 1, 2, 28), 0},  // only the further values differ
      {"audio", Route(false, 5, 6), 0},     // disconnected: not stored
      {"audio", Route(true, 1, 2), 0},      // so the same ids change nothing
      {"audio", Route(true, 3, 2, 40), 1},  // new local id: reset
      {"video", Route(true, 9, 9), 1},      // another transport, first seen
      {"audio", Route(true, 3, 4), 2},      // new remote id
  };
  for (const Step& step : steps) {
    controller_->HandleRouteChange(step.transport, step.route);
    Flush();
    EXPECT_EQ(network_controller()->Count("OnNetworkRouteChange"), step.resets_after)
        << step.transport << " " << step.route.local_network_id << "/"
        << step.route.remote_network_id;
  }
  EXPECT_EQ(log.count("Transport audio is disconnected", rtc::LS_INFO), 1);
  EXPECT_EQ(log.count("Network route changed on transport audio: new local network id 3 new "
                      "remote network id 2 Reset bitrates to min: 30000 bps, start: 300000 bps,  "
                      "max: 2000000 bps."),
            1);
  // The reset carries the configured limits.
  EXPECT_EQ(network_controller()->last_constraints.min_data_rate, 30000);
  EXPECT_EQ(network_controller()->last_constraints.starting_rate, 300000);
  EXPECT_EQ(network_controller()->last_constraints.max_data_rate, 2000000);
}

TEST_F(RtpTransportControllerSendTest, BitrateUpdatesThatChangeNothingOnlyLog) {
  qovix::testing::RtcLogLines log;
  BitrateConstraints same;
  same.min_bitrate_bps = 30000;
  same.start_bitrate_bps = -1;
  same.max_bitrate_bps = 2000000;
  controller_->SetSdpBitrateParameters(same);
  Flush();
  EXPECT_EQ(network_controller()->Count("OnTargetRateConstraints"), 0);
  EXPECT_EQ(log.count("SetSdpBitrateParameters: nothing to update", rtc::LS_VERBOSE), 1);

  BitrateSettings narrower;
  narrower.max_bitrate_bps = 800000;
  controller_->SetClientBitratePreferences(narrower);
  Flush();
  ASSERT_EQ(network_controller()->Count("OnTargetRateConstraints"), 1);
  EXPECT_EQ(network_controller()->last_constraints.max_data_rate, 800000);
  controller_->SetClientBitratePreferences(narrower);
  Flush();
  EXPECT_EQ(network_controller()->Count("OnTargetRateConstraints"), 1);
  EXPECT_EQ(log.count("SetClientBitratePreferences: nothing to update", rtc::LS_VERBOSE), 1);
}

TEST_F(RtpTransportControllerSendTest, AnnouncementsCarryTheEstimateOrAnInfiniteBandwidth) {
  // Without a target in the congestion controller there is no bandwidth.
  controller_->OnNetworkChanged(250000, 51, 80, 3000);
  Flush();
  ASSERT_EQ(observer_.rates.size(), 1u);
  EXPECT_EQ(observer_.rates[0].target_rate, 250000);
  EXPECT_EQ(observer_.rates[0].network_estimate.bandwidth, kNotSet);
  EXPECT_FLOAT_EQ(observer_.rates[0].network_estimate.loss_rate_ratio, 0.2f);
  EXPECT_EQ(observer_.rates[0].network_estimate.round_trip_time, 80000);
  EXPECT_EQ(observer_.rates[0].network_estimate.bwe_period, 3000000);
  EXPECT_EQ(observer_.rates[0].at_time, 5000000);
  EXPECT_EQ(controller_->retransmission_limit_bps(), 0u);  // left as it was

  // A target from the network controller: its bandwidth goes along and
  // limits retransmissions.
  TargetTransferRate target;
  target.target_rate = 700000;
  target.network_estimate.bandwidth = 900000;
  factory_.last_created->update.target_rate = target;
  controller_->SetNetworkAvailable(true);
  Flush();
  ASSERT_GE(observer_.rates.size(), 2u);
  EXPECT_EQ(observer_.rates.back().target_rate, 700000);
  EXPECT_EQ(observer_.rates.back().network_estimate.bandwidth, 900000);
  EXPECT_EQ(controller_->retransmission_limit_bps(), 900000u);

  // Network down: the call hears 0.
  controller_->SetNetworkAvailable(false);
  Flush();
  EXPECT_EQ(observer_.rates.back().target_rate, 0);
  EXPECT_EQ(network_controller()->Count("OnNetworkAvailability"), 2);
}

TEST_F(RtpTransportControllerSendTest, ForwardsToTheCongestionControllerAndThePacer) {
  controller_->SetSendBitrateLimits(50000, 20000, 900000);
  controller_->SetPacingMultiplier(1.5f);
  controller_->SetPeriodicAlrProbing(true);
  Flush();
  const StreamsConfig config = network_controller()->last_streams_config;
  EXPECT_EQ(config.min_pacing_rate, 50000);
  EXPECT_EQ(config.max_padding_rate, 20000);
  EXPECT_EQ(config.max_total_allocated_bitrate, 900000);
  EXPECT_EQ(config.pacing_factor, 1.5);
  EXPECT_TRUE(config.requests_alr_probing);
  EXPECT_EQ(controller_->FeedbackSink(), controller_->transport_feedback_observer());
  EXPECT_NE(controller_->FeedbackSink(), nullptr);
  EXPECT_EQ(controller_->RttObserver(),
            static_cast<CallStatsObserver*>(controller_->congestion_controller()));
  EXPECT_EQ(controller_->PacedPacketSender(), controller_->pacer());
  EXPECT_EQ(controller_->FirstPacketTimeMs(), -1);
  EXPECT_EQ(controller_->PacerQueueDelayMs(), 0);
  EXPECT_EQ(controller_->KeepAliveSettings().timeout_interval_ms, -1);
  EXPECT_EQ(controller_->KeepAliveSettings().payload_type, 20);
  const CallTransportController::CongestionBlock stats = controller_->CongestionStats();
  EXPECT_EQ(stats.first, 0);
  EXPECT_EQ(stats.sixth, 0);
  // A sender the controller did not make is ignored.
  controller_->DestroyVideoSender(nullptr);
}

TEST_F(RtpTransportControllerSendTest, VideoSendersKeepTheSuspendedNumbering) {
  qovix::testing::FakeTransport transport;
  VideoSendStream::Config::Rtp rtp;
  rtp.ssrcs = {111, 222};
  rtp.payload_name = "VP8";
  rtp.payload_type = 96;
  rtp.c_name = "cname";
  std::map<uint32_t, RtpState> suspended;
  suspended[111].sequence_number = 500;
  suspended[333].sequence_number = 9;  // not a sender SSRC: not used
  RtpVideoSender* first =
      controller_->CreateVideoSender(rtp.ssrcs, suspended, {}, rtp, VideoSendStream::Config::Rtcp(),
                                     &transport, RtpSenderObservers(), nullptr);
  ASSERT_NE(first, nullptr);
  const std::map<uint32_t, RtpState> states = first->GetRtpStates();
  ASSERT_EQ(states.count(111), 1u);
  EXPECT_EQ(states.at(111).sequence_number, 500);
  EXPECT_EQ(states.count(333), 0u);
  // The availability reaches every sender (no crash, no lost sender).
  controller_->SetNetworkAvailable(true);
  controller_->DestroyVideoSender(first);
  controller_->DestroyVideoSender(first);  // already gone: ignored
  Flush();
}

TEST_F(RtpTransportControllerSendTest, DestroyedOnItsOwnQueueNeverWaitsOnItself) {
  rtc::Event go(false, false);
  rtc::Event destroyed(false, false);
  RtpTransportControllerSend* raw = controller_.release();
  raw->WorkerQueue()->Post([raw, &go, &destroyed]() {
    go.Wait(rtc::Event::kForever);
    delete raw;
    destroyed.Set();
  });
  // Queued behind the deletion; they must find nothing to touch.
  raw->OnNetworkChanged(100000, 0, 10, 3000);
  raw->SetNetworkAvailable(true);
  go.Set();
  ASSERT_TRUE(destroyed.Wait(qovix::testing::kWaitLimitMs));
  EXPECT_TRUE(observer_.rates.empty());
}

}  // namespace
}  // namespace webrtc
