#include "media_engine2/webrtc/modules/congestion_controller/send_side_control.h"

#include <vector>

#include "gtest/gtest.h"
#include "testing/field_trials/scoped_field_trials.h"

namespace webrtc {
namespace {

struct Report {
  uint32_t target;
  uint8_t loss;
  int64_t rtt_ms;
  int64_t interval_ms;
};

class Recorder : public NetworkChangedObserver {
 public:
  void OnNetworkChanged(uint32_t target_bps, uint8_t fraction_loss, int64_t rtt_ms,
                        int64_t probing_interval_ms) override {
    reports.push_back({target_bps, fraction_loss, rtt_ms, probing_interval_ms});
  }
  std::vector<Report> reports;
};

TargetTransferRate Target(int64_t bps, float loss = 0.0f, int64_t rtt_us = 50000) {
  TargetTransferRate t;
  t.target_rate = bps;
  t.network_estimate.loss_rate_ratio = loss;
  t.network_estimate.round_trip_time = rtt_us;
  t.network_estimate.bwe_period = 3000000;
  return t;
}

TEST(SendSideControlHandlerTest, PacerPushbackCases) {
  qovix::testing::ScopedFieldTrials trials("WebRTC-PacerPushbackExperiment/Enabled/");
  struct Case {
    int64_t queue_ms;
    uint32_t target;
    uint32_t expected;
  };
  const Case cases[] = {
      {1000, 1000000, 0},      // ratio 0
      {60, 1000000, 940000},   // ratio 0.94
      {60, 50000, 0},          // 47000 is below 50 kbps
      {40, 1000000, 1000000},  // under 50 ms: no pushback
  };
  for (const Case& c : cases) {
    Recorder recorder;
    SendSideControlHandler handler(&recorder);
    ASSERT_TRUE(handler.pacer_pushback_experiment());
    handler.SetPacerQueue(c.queue_ms);
    handler.SetTargetRate(Target(c.target));
    const uint32_t reported = recorder.reports.empty() ? 0 : recorder.reports.back().target;
    EXPECT_EQ(reported, c.expected) << "queue " << c.queue_ms << " target " << c.target;
  }
  // The ratio only recovers once the queue is empty.
  Recorder recorder;
  SendSideControlHandler handler(&recorder);
  handler.SetTargetRate(Target(1000000));
  handler.SetPacerQueue(200);
  EXPECT_EQ(recorder.reports.back().target, 800000u);
  handler.SetPacerQueue(60);
  EXPECT_EQ(recorder.reports.back().target, 800000u);
  handler.SetPacerQueue(0);
  EXPECT_EQ(recorder.reports.back().target, 1000000u);
}

TEST(SendSideControlHandlerTest, WithoutPushbackALongQueueStopsAndAvailabilityGates) {
  qovix::testing::ScopedFieldTrials trials("WebRTC-PacerPushbackExperiment/Disabled/");
  Recorder recorder;
  SendSideControlHandler handler(&recorder);
  ASSERT_FALSE(handler.pacer_pushback_experiment());
  handler.SetPacerQueue(1000);  // nothing stored yet: nothing reported
  EXPECT_TRUE(recorder.reports.empty());
  handler.SetTargetRate(Target(500000, 0.1f, 80000));
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports[0].target, 500000u);
  EXPECT_EQ(recorder.reports[0].loss, 25);
  EXPECT_EQ(recorder.reports[0].rtt_ms, 80);
  EXPECT_EQ(recorder.reports[0].interval_ms, 3000);
  handler.SetPacerQueue(2001);
  EXPECT_EQ(recorder.reports.back().target, 0u);
  handler.SetPacerQueue(2000);
  EXPECT_EQ(recorder.reports.back().target, 500000u);
  handler.SetNetworkAvailability(false);
  EXPECT_EQ(recorder.reports.back().target, 0u);
  const size_t count = recorder.reports.size();
  // While the rate stays 0, changed figures are not reported.
  handler.SetTargetRate(Target(500000, 0.5f, 90000));
  EXPECT_EQ(recorder.reports.size(), count);
  handler.SetNetworkAvailability(true);
  EXPECT_EQ(recorder.reports.back().loss, 127);
  // Same figures again: no report.
  handler.OnNetworkInvalidation();
  EXPECT_EQ(recorder.reports.size(), count + 1);
}

TEST(ReceiverReportLossCounterTest, CountsOnlyKnownStreamsAndIgnoresBackwardSteps) {
  ReceiverReportLossCounter counter;
  auto block = [](uint32_t ssrc, int32_t lost, uint32_t seq) {
    RtcpReportBlock b;
    b.source_ssrc = ssrc;
    b.packets_lost = lost;
    b.extended_highest_sequence_number = seq;
    return b;
  };
  // New SSRCs only set the reference.
  EXPECT_FALSE(counter.OnReport({block(1, 0, 100), block(2, 5, 1000)}));
  auto delta = counter.OnReport({block(1, 2, 200), block(2, 5, 1100), block(3, 0, 9)});
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->packets_lost, 2);
  EXPECT_EQ(delta->packets_received, 198);
  // A stream whose numbers go back adds nothing (no negative counts).
  delta = counter.OnReport({block(1, 0, 50), block(2, 6, 1110)});
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->packets_lost, 1);
  EXPECT_EQ(delta->packets_received, 9);
  // From the new reference on it counts again.
  delta = counter.OnReport({block(1, 1, 60)});
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->packets_lost, 1);
  EXPECT_EQ(delta->packets_received, 9);
  // Nothing received, or all lost: no report.
  EXPECT_FALSE(counter.OnReport({block(1, 1, 60)}));
  EXPECT_FALSE(counter.OnReport({block(1, 11, 70)}));
}

}  // namespace
}  // namespace webrtc
