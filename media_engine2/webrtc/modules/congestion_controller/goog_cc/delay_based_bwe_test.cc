#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/delay_based_bwe.h"

#include <gtest/gtest.h>

#include <vector>

#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

PacketFeedback Packet(int64_t send_ms, int64_t arrival_ms, uint32_t size = 1200,
                      int cluster = PacedPacketInfo::kNotAProbe) {
  PacketFeedback packet;
  packet.send_time_ms = send_ms;
  packet.arrival_time_ms = arrival_ms;
  packet.payload_size = size;
  packet.pacing_info.probe_cluster_id = cluster;
  packet.pacing_info.probe_cluster_min_probes = 5;
  packet.pacing_info.probe_cluster_min_bytes = 5000;
  return packet;
}

class DelayBasedBweTest : public ::testing::Test {
 protected:
  DelayBasedBweTest() { bwe_.SetStartBitrate(1000000); }

  // Feedback every 50 ms for `duration_ms` of packets sent every 5 ms whose
  // one-way delay grows by `queue_growth_ms` per packet.
  DelayBasedBwe::Result Run(int64_t duration_ms, double queue_growth_ms,
                            absl::optional<uint32_t> acked, bool* saw_overuse = nullptr) {
    DelayBasedBwe::Result last;
    std::vector<PacketFeedback> batch;
    for (int64_t t = 0; t < duration_ms; t += 5) {
      delay_ += queue_growth_ms;
      batch.push_back(Packet(send_ms_, send_ms_ + 20 + static_cast<int64_t>(delay_)));
      send_ms_ += 5;
      if (batch.size() == 10) {
        const int64_t now = batch.back().arrival_time_ms;
        DelayBasedBwe::Result r = bwe_.IncomingPacketFeedbackVector(batch, acked, now);
        if (r.updated) last = r;
        if (saw_overuse && bwe_.detector_state() == BandwidthUsage::kBwOverusing) {
          *saw_overuse = true;
        }
        batch.clear();
      }
    }
    return last;
  }

  qovix::testing::FakeRtcEventLog log_;
  DelayBasedBwe bwe_{&log_};
  int64_t send_ms_ = 1000;
  double delay_ = 0;
};

TEST_F(DelayBasedBweTest, FifthFeedbackWithoutSendTimesHalvesTheEstimate) {
  std::vector<PacketFeedback> unknown = {Packet(-1, 100), Packet(-1, 110)};
  for (int i = 0; i < 4; ++i) {
    DelayBasedBwe::Result r = bwe_.IncomingPacketFeedbackVector(unknown, absl::nullopt, 100);
    EXPECT_FALSE(r.updated);
  }
  DelayBasedBwe::Result r = bwe_.IncomingPacketFeedbackVector(unknown, absl::nullopt, 100);
  EXPECT_TRUE(r.updated);
  EXPECT_FALSE(r.probe);
  EXPECT_EQ(r.target_bitrate_bps, 500000u);
  // The counter started over.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(bwe_.IncomingPacketFeedbackVector(unknown, absl::nullopt, 100).updated);
  }
}

TEST_F(DelayBasedBweTest, KnownSendTimeResetsTheDelayedFeedbackCounter) {
  std::vector<PacketFeedback> unknown = {Packet(-1, 100)};
  for (int i = 0; i < 4; ++i) bwe_.IncomingPacketFeedbackVector(unknown, absl::nullopt, 100);
  bwe_.IncomingPacketFeedbackVector({Packet(-1, 100), Packet(90, 110)}, absl::nullopt, 110);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(bwe_.IncomingPacketFeedbackVector(unknown, absl::nullopt, 120).updated);
  }
}

TEST_F(DelayBasedBweTest, EmptyFeedbackIsVeryLate) {
  qovix::testing::RtcLogLines lines;
  EXPECT_FALSE(bwe_.IncomingPacketFeedbackVector({}, absl::nullopt, 100).updated);
  EXPECT_TRUE(lines.contains("Very late feedback received.", rtc::LS_WARNING));
}

TEST_F(DelayBasedBweTest, GrowingQueueIsOverUseAndLowersTheEstimate) {
  // A steady path first: normal, no change of state.
  Run(1000, 0, 1000000u);
  EXPECT_EQ(bwe_.detector_state(), BandwidthUsage::kBwNormal);
  bool saw_overuse = false;
  DelayBasedBwe::Result r = Run(1000, 2.0, 800000u, &saw_overuse);
  EXPECT_TRUE(saw_overuse);
  ASSERT_TRUE(r.updated);
  // Back-off to a fraction (0.85) of the acknowledged throughput.
  EXPECT_LT(r.target_bitrate_bps, 800000u);
  auto events = log_.EventsOfKind(LogEventKind::kDelayBwe);
  ASSERT_FALSE(events.empty());
  bool logged_overuse = false;
  for (const auto& event : events) {
    if (static_cast<const DelayBasedEstimateEvent&>(*event).detector_state == 2) {
      logged_overuse = true;
    }
  }
  EXPECT_TRUE(logged_overuse);
}

TEST_F(DelayBasedBweTest, DelayEventOnlyWhenBitrateOrStateChanges) {
  uint32_t prev_bitrate = 0;
  BandwidthUsage prev_state = BandwidthUsage::kBwNormal;
  int expected_events = 0;
  for (int i = 0; i < 40; ++i) {
    // The same throughput every time: the estimate settles and stops moving.
    std::vector<PacketFeedback> batch = {Packet(send_ms_, send_ms_ + 20),
                                         Packet(send_ms_ + 5, send_ms_ + 25)};
    DelayBasedBwe::Result r = bwe_.IncomingPacketFeedbackVector(batch, 300000u, send_ms_ + 25);
    send_ms_ += 100;
    if ((r.updated && r.target_bitrate_bps != prev_bitrate) ||
        bwe_.detector_state() != prev_state) {
      ++expected_events;
      prev_bitrate = r.updated ? r.target_bitrate_bps : prev_bitrate;
      prev_state = bwe_.detector_state();
    }
    EXPECT_EQ(log_.CountOf(LogEventKind::kDelayBwe), expected_events) << i;
  }
  // The estimate is capped near the throughput and stopped changing.
  EXPECT_LT(expected_events, 40);
}

TEST_F(DelayBasedBweTest, ProbeResultBecomesTheEstimate) {
  std::vector<PacketFeedback> probe;
  for (int i = 0; i < 5; ++i) {
    probe.push_back(Packet(1000 + i * 10, 1050 + i * 10, 1000, 1));
  }
  DelayBasedBwe::Result r = bwe_.IncomingPacketFeedbackVector(probe, absl::nullopt, 1100);
  EXPECT_TRUE(r.updated);
  EXPECT_TRUE(r.probe);
  EXPECT_EQ(r.target_bitrate_bps, 800000u);
}

TEST(DelayBasedBweTrialTest, WindowSizeTrial) {
  struct Case {
    const char* trial;
    int window;
    int warnings;
  } cases[] = {
      {nullptr, 20, 0},
      {"WebRTC-BweWindowSizeInPackets/Enabled-1/", 20, 2},
      {"WebRTC-BweWindowSizeInPackets/Enabled-x/", 20, 1},
      {"WebRTC-BweWindowSizeInPackets/Enabled-50/", 50, 0},
  };
  for (const Case& c : cases) {
    qovix::testing::ScopedFieldTrials trials(c.trial);
    qovix::testing::RtcLogLines lines(rtc::LS_WARNING);
    DelayBasedBwe bwe(nullptr);
    EXPECT_EQ(bwe.trendline_window_size(), c.window);
    EXPECT_EQ(static_cast<int>(lines.size()), c.warnings) << (c.trial ? c.trial : "none");
  }
}

TEST(TrendlineEstimatorTest, FewerSamplesThanTheWindowKeepTheSlopeAtZero) {
  TrendlineEstimator trendline(20, 0.9, 4.0);
  for (int i = 0; i < 19; ++i) trendline.Update(10 + i, 5, 100 + i * 5);
  EXPECT_EQ(trendline.trendline_slope(), 0);
  EXPECT_EQ(trendline.State(), BandwidthUsage::kBwNormal);
  trendline.Update(30, 5, 200);
  EXPECT_GT(trendline.trendline_slope(), 0);
}

}  // namespace
}  // namespace webrtc
