#include "media_engine2/webrtc/modules/congestion_controller/send_side_congestion_controller.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/media_engine_fakes/fake_journal.h"
#include "testing/media_engine_fakes/fake_network_controller.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace {

using qovix::testing::FakeNetworkControllerFactory;

class RecordingPacer : public CongestionPacer, public qovix::testing::FakeJournal {
 public:
  void SetPacingRates(uint32_t pacing, uint32_t padding) override {
    Record("SetPacingRates", pacing, padding);
  }
  void CreateProbeCluster(int bps) override { Record("CreateProbeCluster", bps); }
  void Pause() override { Record("Pause"); }
  void Resume() override { Record("Resume"); }
  void SetCongestionWindow(int64_t bytes) override { Record("SetCongestionWindow", bytes); }
  void UpdateOutstandingData(int64_t bytes) override { Record("UpdateOutstandingData", bytes); }
  int64_t ExpectedQueueTimeMs() const override {
    notifier.update([this]() { ++queue_reads; });
    return queue_ms;
  }
  int64_t queue_ms = 0;
  mutable qovix::testing::Notifier notifier;
  mutable int queue_reads = 0;  // under the notifier's lock
};

class RecordingObserver : public NetworkChangedObserver, public qovix::testing::FakeJournal {
 public:
  void OnNetworkChanged(uint32_t target, uint8_t loss, int64_t rtt_ms,
                        int64_t interval_ms) override {
    Record("OnNetworkChanged", target, static_cast<int>(loss), rtt_ms, interval_ms);
  }
};

TargetTransferRate Target(int64_t bps) {
  TargetTransferRate target;
  target.target_rate = bps;
  target.network_estimate.bandwidth = bps;
  target.network_estimate.round_trip_time = 40000;
  target.network_estimate.bwe_period = 3000000;
  return target;
}

class SendSideCongestionControllerTest : public ::testing::Test {
 protected:
  void Create(bool periodic = false) {
    controller_ = std::make_unique<SendSideCongestionController>(
        &clock_, queue_.get(), nullptr, &pacer_, 300000, 30000, 2000000, &factory_);
    if (!periodic) controller_->DisablePeriodicTasks();
  }
  void Register() {
    controller_->RegisterNetworkObserver(&observer_);
    Flush();
    ASSERT_NE(factory_.last_created, nullptr);
  }
  // Waits until every task posted so far has run.
  void Flush() {
    rtc::Event done(false, false);
    queue_->Post([&done]() { done.Set(); });
    ASSERT_TRUE(done.Wait(qovix::testing::kWaitLimitMs));
  }
  void TearDown() override {
    // The queue goes first; the controller after it.
    queue_.reset();
    controller_.reset();
  }

  SimulatedClock clock_{1000000};
  RecordingPacer pacer_;
  RecordingObserver observer_;
  FakeNetworkControllerFactory factory_;
  std::unique_ptr<rtc::TaskQueue> queue_ = std::make_unique<rtc::TaskQueue>("rtp_send_controller");
  std::unique_ptr<SendSideCongestionController> controller_;
};

TEST_F(SendSideCongestionControllerTest, SettingsBeforeTheObserverShapeTheFirstController) {
  Create();
  controller_->SetBweBitrates(-5, 500000, 0);
  controller_->SignalNetworkState(0);
  Flush();
  EXPECT_TRUE(factory_.configs.empty());  // nothing runs without an observer
  Register();
  ASSERT_EQ(factory_.configs.size(), 1u);
  const NetworkControllerConfig& config = factory_.configs[0];
  EXPECT_EQ(config.constraints.min_data_rate, 0);
  EXPECT_EQ(config.constraints.max_data_rate, kNotSet);
  EXPECT_EQ(config.constraints.starting_rate, 500000);
  EXPECT_EQ(config.starting_bandwidth, 500000);
  // Created, then processed once at once.
  EXPECT_EQ(factory_.last_created->Count("OnProcessInterval"), 1);
  // Later limits go to the controller itself.
  controller_->SetBweBitrates(10000, 0, 900000);
  Flush();
  EXPECT_EQ(factory_.configs.size(), 1u);
  EXPECT_EQ(factory_.last_created->last_constraints.max_data_rate, 900000);
  EXPECT_FALSE(factory_.last_created->last_constraints.starting_rate.has_value());
}

TEST_F(SendSideCongestionControllerTest, UpdatesDriveThePacer) {
  struct Case {
    const char* name;
    NetworkControlUpdate update;
    std::vector<std::string> pacer_calls;
  };
  NetworkControlUpdate rates;
  rates.pacer_config = PacerConfig();
  rates.pacer_config->time_window = 100000;  // 0.1 s
  rates.pacer_config->data_window = 10000;
  rates.pacer_config->pad_window = 500;
  NetworkControlUpdate probes;
  probes.probe_cluster_configs.resize(2);
  probes.probe_cluster_configs[0].target_data_rate = 900000;
  probes.probe_cluster_configs[1].target_data_rate = 1800000;
  NetworkControlUpdate no_window;
  no_window.congestion_window = kNotSet;
  NetworkControlUpdate window;
  window.congestion_window = 64000;
  NetworkControlUpdate empty_window;
  empty_window.pacer_config = PacerConfig();  // time window 0: no rate at all
  const Case cases[] = {
      {"rates", rates, {"SetPacingRates(800000,40000)"}},
      {"probes", probes, {"CreateProbeCluster(900000)", "CreateProbeCluster(1800000)"}},
      {"infinite window", no_window, {"SetCongestionWindow(-1)"}},
      {"window", window, {"SetCongestionWindow(64000)"}},
      {"zero time window", empty_window, {}},
  };
  for (const Case& c : cases) {
    factory_.update = c.update;
    queue_ = std::make_unique<rtc::TaskQueue>("rtp_send_controller");
    Create();
    pacer_.ClearCalls();
    Register();
    // The creation's process step applied the update once.
    EXPECT_EQ(pacer_.Calls(), c.pacer_calls) << c.name;
    queue_.reset();
    controller_.reset();
  }
}

TEST_F(SendSideCongestionControllerTest, AvailabilityPausesThePacerAndGatesTheRate) {
  factory_.update.target_rate = Target(600000);
  Create();
  Register();
  EXPECT_EQ(observer_.Last(), "OnNetworkChanged(600000,0,40,3000)");
  struct Step {
    int state;
    const char* pacer_last;
    const char* observer_last;
  };
  const Step steps[] = {
      {1, "Pause()", "OnNetworkChanged(0,0,40,3000)"},
      {7, "UpdateOutstandingData(0)", "OnNetworkChanged(0,0,40,3000)"},  // still down
      {0, "Resume()", "OnNetworkChanged(600000,0,40,3000)"},
  };
  for (const Step& step : steps) {
    controller_->SignalNetworkState(step.state);
    Flush();
    EXPECT_EQ(pacer_.Last(), step.pacer_last) << step.state;
    EXPECT_EQ(observer_.Last(), step.observer_last) << step.state;
  }
  EXPECT_EQ(pacer_.Count("Pause"), 1);
  EXPECT_EQ(pacer_.Count("Resume"), 1);
  uint32_t bandwidth = 0;
  bool known = false;
  rtc::Event done(false, false);
  queue_->Post([&]() {
    known = controller_->AvailableBandwidth(&bandwidth);
    done.Set();
  });
  ASSERT_TRUE(done.Wait(qovix::testing::kWaitLimitMs));
  EXPECT_TRUE(known);
  EXPECT_EQ(bandwidth, 600000u);
}

TEST_F(SendSideCongestionControllerTest, LossReportsCountOnlyStreamsSeenBefore) {
  Create();
  Register();
  auto block = [](uint32_t ssrc, int32_t lost, uint32_t highest) {
    RtcpReportBlock b;
    b.source_ssrc = ssrc;
    b.packets_lost = lost;
    b.extended_highest_sequence_number = highest;
    return b;
  };
  controller_->OnReceivedRtcpReceiverReport({block(1, 0, 100), block(2, 5, 200)}, 30, 1000);
  Flush();
  EXPECT_EQ(factory_.last_created->Count("OnTransportLossReport"), 0);  // all new
  EXPECT_EQ(factory_.last_created->Last(), "OnRoundTripTimeUpdate(1000000,30000,0)");
  controller_->OnReceivedRtcpReceiverReport({block(1, 10, 200), block(2, 5, 300), block(3, 9, 9)},
                                            30, 2000);
  Flush();
  ASSERT_EQ(factory_.last_created->Count("OnTransportLossReport"), 1);
  const TransportLossReport report = factory_.last_created->last_loss_report;
  EXPECT_EQ(report.packets_lost_delta, 10u);
  EXPECT_EQ(report.packets_received_delta, 190u);
  EXPECT_EQ(report.start_time, clock_.TimeInMicroseconds());  // construction time
  EXPECT_EQ(report.end_time, 2000000);
  // Sequence numbers going back add nothing.
  controller_->OnReceivedRtcpReceiverReport({block(1, 10, 150)}, 30, 3000);
  Flush();
  EXPECT_EQ(factory_.last_created->Count("OnTransportLossReport"), 1);
}

TEST_F(SendSideCongestionControllerTest, SentPacketsAndMessagesReachTheController) {
  Create();
  Register();
  PacedPacketInfo info;
  controller_->AddPacket(1234, 7, 1000, info);
  controller_->OnSentPacket(-1, clock_.TimeInMilliseconds());  // no transport number
  controller_->OnSentPacket(7, clock_.TimeInMilliseconds());
  Flush();
  EXPECT_EQ(factory_.last_created->Count("OnSentPacket"), 1);
  EXPECT_EQ(factory_.last_created->last_sent_packet.size, 1000);
  EXPECT_EQ(factory_.last_created->last_sent_packet.data_in_flight, 1000);
  EXPECT_EQ(factory_.last_created->last_sent_packet.pacing_info.probe_cluster_id, -1);
  EXPECT_EQ(pacer_.Last(), "UpdateOutstandingData(1000)");
  // The same sequence number twice counts once.
  controller_->OnSequenceNumberSent(40);
  controller_->OnSequenceNumberSent(40);
  controller_->OnSequenceNumberSent(41);
  Flush();
  EXPECT_EQ(factory_.last_created->Count("OnSentPacket"), 3);
  // An empty back-channel message posts nothing.
  controller_->OnBackChannelMessage("");
  controller_->OnQovixFeedbackMessage(std::string("\xAA\xAA\x01\x00\x00", 5));
  Flush();
  ASSERT_EQ(factory_.last_created->Count("OnTransportPacketsFeedback"), 1);
  EXPECT_EQ(factory_.last_created->last_feedback.back_channel_message.size(), 5u);
  EXPECT_TRUE(factory_.last_created->last_feedback.packet_feedbacks.empty());
}

// Every receiver of a stream maps the same packets: the controller follows
// the first to report and turns to another only after the first has been
// silent for the timeout.
TEST_F(SendSideCongestionControllerTest, BackChannelFollowsOneReceiverAtATime) {
  Create();
  Register();
  const std::string message("\xAA\xAA\x04\x02\x00\x01\x2C", 7);
  auto heard = [&] {
    Flush();
    return factory_.last_created->Count("OnTransportPacketsFeedback");
  };
  controller_->OnQovixFeedbackMessageFrom(11, message);
  EXPECT_EQ(heard(), 1);
  controller_->OnQovixFeedbackMessageFrom(22, message);
  EXPECT_EQ(heard(), 1) << "another receiver while the first reports";
  clock_.AdvanceTimeMilliseconds(SendSideCongestionController::kBackChannelSourceTimeoutMs - 1);
  controller_->OnQovixFeedbackMessageFrom(11, message);
  EXPECT_EQ(heard(), 2);
  clock_.AdvanceTimeMilliseconds(SendSideCongestionController::kBackChannelSourceTimeoutMs);
  controller_->OnQovixFeedbackMessageFrom(22, message);
  EXPECT_EQ(heard(), 3) << "the first went silent";
  controller_->OnQovixFeedbackMessageFrom(11, message);
  EXPECT_EQ(heard(), 3);
}

TEST_F(SendSideCongestionControllerTest, ProcessTaskRunsOnlyWithAFiniteInterval) {
  struct Case {
    int64_t interval_us;
    bool expect_periodic;
  };
  for (const Case c : {Case{kNotSet, false}, Case{1000, true}}) {
    factory_.process_interval_us = c.interval_us;
    queue_ = std::make_unique<rtc::TaskQueue>("rtp_send_controller");
    Create(/*periodic=*/true);
    Register();
    // Three rounds of the pacer-queue task: time passed for the process task.
    ASSERT_TRUE(pacer_.notifier.waitUntil([this]() { return pacer_.queue_reads >= 3; }));
    controller_->StopPeriodicTasks();
    Flush();
    const int processed = factory_.last_created->Count("OnProcessInterval");
    if (c.expect_periodic) {
      EXPECT_GT(processed, 1);
    } else {
      EXPECT_EQ(processed, 1);  // the one at creation
    }
    queue_.reset();
    controller_.reset();
    pacer_.notifier.update([this]() { pacer_.queue_reads = 0; });
  }
}

TEST_F(SendSideCongestionControllerTest, PacerQueuePushesBackTheRate) {
  qovix::testing::ScopedFieldTrials trials("WebRTC-PacerPushbackExperiment/Enabled/");
  factory_.update.target_rate = Target(1000000);
  Create();
  Register();
  controller_->SignalNetworkState(0);
  struct Case {
    int64_t queue_ms;
    const char* last;
  };
  const Case cases[] = {
      {60, "OnNetworkChanged(940000,0,40,3000)"},
      {1000, "OnNetworkChanged(0,0,40,3000)"},
      {0, "OnNetworkChanged(1000000,0,40,3000)"},
      // 5 % of the rate is still sent; 4 % falls under 50,000 bps and stops.
      {950, "OnNetworkChanged(50000,0,40,3000)"},
      {960, "OnNetworkChanged(0,0,40,3000)"},
  };
  for (const Case& c : cases) {
    pacer_.queue_ms = c.queue_ms;
    controller_->RunPeriodicTasksOnce();
    Flush();
    EXPECT_EQ(observer_.Last(), c.last) << c.queue_ms;
  }
}

TEST_F(SendSideCongestionControllerTest, DestroyedOnItsQueueLeavesLaterTasksInert) {
  Create();
  Register();
  rtc::Event go(false, false);
  rtc::Event destroyed(false, false);
  SendSideCongestionController* raw = controller_.release();
  queue_->Post([raw, &go, &destroyed]() {
    go.Wait(rtc::Event::kForever);
    delete raw;
    destroyed.Set();
  });
  // Posted while the object lives, run after it is gone: must do nothing.
  raw->OnReceivedEstimatedBitrate(100000);
  raw->SignalNetworkState(0);
  go.Set();
  ASSERT_TRUE(destroyed.Wait(qovix::testing::kWaitLimitMs));
  Flush();
}

}  // namespace
}  // namespace webrtc
