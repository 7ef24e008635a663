#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/probe_bitrate_estimator.h"

#include <gtest/gtest.h>

#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

class ProbeBitrateEstimatorTest : public ::testing::Test {
 protected:
  // One probe packet of `cluster` announced with 5 packets and 5000 bytes.
  int Add(int cluster, int size_bytes, int64_t send_ms, int64_t arrival_ms, int min_probes = 5,
          int min_bytes = 5000) {
    PacketFeedback packet;
    packet.send_time_ms = send_ms;
    packet.arrival_time_ms = arrival_ms;
    packet.payload_size = static_cast<uint32_t>(size_bytes);
    packet.pacing_info.probe_cluster_id = cluster;
    packet.pacing_info.probe_cluster_min_probes = min_probes;
    packet.pacing_info.probe_cluster_min_bytes = min_bytes;
    return estimator_.HandleProbeAndEstimateBitrate(packet);
  }

  qovix::testing::FakeRtcEventLog log_;
  ProbeBitrateEstimator estimator_{&log_};
};

TEST_F(ProbeBitrateEstimatorTest, EvaluatesOnceEightyPercentOfPacketsAndBytesArrived) {
  EXPECT_EQ(Add(0, 1000, 0, 10), -1);
  EXPECT_EQ(Add(0, 1000, 10, 20), -1);
  EXPECT_EQ(Add(0, 1000, 20, 30), -1);
  // 4 packets, 4000 bytes: send 3000 bytes over 30 ms = 800 kbps, receive
  // the same.
  EXPECT_EQ(Add(0, 1000, 30, 40), 800000);
  EXPECT_EQ(estimator_.FetchAndResetLastEstimatedBitrate(), 800000);
  EXPECT_FALSE(estimator_.FetchAndResetLastEstimatedBitrate());
  // A further packet re-evaluates the grown cluster.
  EXPECT_EQ(Add(0, 1000, 40, 50), 800000);
  EXPECT_EQ(log_.CountOf(LogEventKind::kProbeSuccess), 2);
}

TEST_F(ProbeBitrateEstimatorTest, TooFewBytesKeepsWaiting) {
  // 5 x 700 bytes stay under 80 % of the announced 5000 bytes.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Add(0, 700, i * 10, i * 10 + 5), -1);
  EXPECT_EQ(log_.EventCount(), 0u);
}

TEST_F(ProbeBitrateEstimatorTest, SameSendTimeFailsWithIntervalReason) {
  qovix::testing::RtcLogLines lines;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Add(1, 1000, 100, 100 + i * 10), -1);
  EXPECT_TRUE(lines.contains("Probing unsuccessful, invalid send/receive interval"));
  auto events = log_.EventsOfKind(LogEventKind::kProbeFailure);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(static_cast<const ProbeFailureEvent&>(*events.back()).reason,
            ProbeFailureEvent::kInvalidSendReceiveInterval);
}

struct RatioCase {
  const char* name;
  int packet_bytes;
  int64_t send_step_ms;
  int64_t receive_step_ms;
  int expected_bps;
};

TEST_F(ProbeBitrateEstimatorTest, RatioRows) {
  // Four packets each: the rates cover three of them.
  const RatioCase cases[] = {
      {"receive 1600 over send 800: ratio exactly 2", 1000, 10, 5, 800000},
      {"receive 2000 over send 800: ratio above 2", 1000, 10, 4, -1},
      {"receive 850 over send 1000: 0.95 x receive", 2125, 17, 20, 807500},
      {"receive 950 over send 1000: the smaller rate", 2375, 19, 20, 950000},
  };
  for (const RatioCase& c : cases) {
    qovix::testing::FakeRtcEventLog log;
    ProbeBitrateEstimator estimator(&log);
    int result = -1;
    for (int i = 0; i < 4; ++i) {
      PacketFeedback packet;
      packet.send_time_ms = 1000 + i * c.send_step_ms;
      packet.arrival_time_ms = 1100 + i * c.receive_step_ms;
      packet.payload_size = static_cast<uint32_t>(c.packet_bytes);
      packet.pacing_info.probe_cluster_id = 7;
      packet.pacing_info.probe_cluster_min_probes = 5;
      packet.pacing_info.probe_cluster_min_bytes = 5000;
      result = estimator.HandleProbeAndEstimateBitrate(packet);
    }
    EXPECT_EQ(result, c.expected_bps) << c.name;
    if (c.expected_bps == -1) {
      auto events = log.EventsOfKind(LogEventKind::kProbeFailure);
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(static_cast<const ProbeFailureEvent&>(*events[0]).reason,
                ProbeFailureEvent::kInvalidSendReceiveRatio);
    }
  }
}

TEST_F(ProbeBitrateEstimatorTest, ZeroSendRateIsRefusedWithoutDividing) {
  // Every packet but the last one sent is empty: no send rate, no ratio.
  EXPECT_EQ(Add(2, 0, 0, 10, 3, 0), -1);
  EXPECT_EQ(Add(2, 1000, 10, 20, 3, 0), -1);
  auto events = log_.EventsOfKind(LogEventKind::kProbeFailure);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(static_cast<const ProbeFailureEvent&>(*events[0]).reason,
            ProbeFailureEvent::kInvalidSendReceiveRatio);
}

TEST_F(ProbeBitrateEstimatorTest, OldClustersAreForgotten) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Add(3, 1000, i * 10, i * 10), -1);
  // More than a second later the cluster starts over, so one packet is not
  // enough.
  EXPECT_EQ(Add(3, 1000, 2000, 2000), -1);
  EXPECT_EQ(log_.EventCount(), 0u);
}

}  // namespace
}  // namespace webrtc
