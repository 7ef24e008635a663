#include "media_engine2/webrtc/modules/pacing/bitrate_prober.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakeRtcEventLog;
using qovix::testing::RtcLogLines;

TEST(BitrateProberTest, ClusterSizesAndTheStartThreshold) {
  const struct {
    int bitrate_bps;
    int min_bytes;
    size_t burst;
    size_t threshold;
  } cases[] = {
      {1000000, 1875, 250, 200},  // the threshold is capped at 200 bytes
      {100000, 187, 25, 25},
  };
  for (const auto& c : cases) {
    FakeRtcEventLog log;
    BitrateProber prober(&log);
    prober.CreateProbeCluster(c.bitrate_bps, 0);
    const PacedPacketInfo info = prober.CurrentCluster();
    EXPECT_EQ(info.send_bitrate_bps, c.bitrate_bps);
    EXPECT_EQ(info.probe_cluster_id, 0);
    EXPECT_EQ(info.probe_cluster_min_probes, 5);
    EXPECT_EQ(info.probe_cluster_min_bytes, c.min_bytes);
    EXPECT_EQ(prober.RecommendedMinProbeSize(), c.burst);
    auto events = log.EventsOfKind(LogEventKind::kProbeCluster);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<const LogEventProbeCluster&>(*events[0]).min_bytes, c.min_bytes);

    prober.OnIncomingPacket(c.threshold - 1);  // an audio-sized packet
    EXPECT_FALSE(prober.IsProbing());
    EXPECT_EQ(prober.TimeUntilNextProbe(0), -1);
    prober.OnIncomingPacket(c.threshold);
    EXPECT_TRUE(prober.IsProbing());
    EXPECT_EQ(prober.TimeUntilNextProbe(0), 0);
  }
}

TEST(BitrateProberTest, BurstsKeepTheClusterRateAndTheClusterEndsWhenComplete) {
  BitrateProber prober(nullptr);
  prober.CreateProbeCluster(1000000, 0);
  prober.OnIncomingPacket(1200);
  const int64_t start_ms = 100;
  int64_t now_ms = start_ms;
  for (int n = 1; n <= 5; ++n) {
    ASSERT_TRUE(prober.IsProbing()) << n;
    prober.ProbeSent(now_ms, 1200);
    if (n == 5) break;
    // The n-th burst is due 9.6 n ms after the first, rounded.
    const int64_t due_ms = start_ms + (96 * n + 5) / 10;
    EXPECT_EQ(prober.TimeUntilNextProbe(now_ms), static_cast<int>(due_ms - now_ms)) << n;
    now_ms = due_ms;
    EXPECT_EQ(prober.TimeUntilNextProbe(now_ms), 0);
  }
  EXPECT_FALSE(prober.IsProbing());  // 6000 >= 1875 bytes and 5 probes
  EXPECT_EQ(prober.TimeUntilNextProbe(now_ms), -1);

  // A new cluster waits for the next large packet again.
  prober.CreateProbeCluster(2000000, now_ms);
  EXPECT_FALSE(prober.IsProbing());
  prober.OnIncomingPacket(1200);
  EXPECT_TRUE(prober.IsProbing());
  EXPECT_EQ(prober.CurrentCluster().probe_cluster_id, 1);
}

TEST(BitrateProberTest, LateProbesAndOldClusters) {
  BitrateProber prober(nullptr);
  prober.CreateProbeCluster(1000000, 0);
  prober.OnIncomingPacket(1200);
  prober.ProbeSent(0, 1200);                    // next due at 10 ms
  EXPECT_EQ(prober.TimeUntilNextProbe(13), 0);  // 3 ms late is still on time
  RtcLogLines lines(rtc::LS_WARNING);
  EXPECT_EQ(prober.TimeUntilNextProbe(14), -1);
  EXPECT_TRUE(lines.contains("Probe delay too high (next_ms:10, now_ms: 14)"));

  const struct {
    int64_t second_at_ms;
    int expected_first_id;
  } cases[] = {{5000, 0}, {5001, 1}};
  for (const auto& c : cases) {
    BitrateProber p(nullptr);
    p.CreateProbeCluster(500000, 0);
    p.CreateProbeCluster(600000, c.second_at_ms);
    EXPECT_EQ(p.CurrentCluster().probe_cluster_id, c.expected_first_id) << c.second_at_ms;
  }
}

TEST(BitrateProberTest, NonPositiveBitratesAreRefused) {
  FakeRtcEventLog log;
  BitrateProber prober(&log);
  RtcLogLines lines(rtc::LS_WARNING);
  prober.CreateProbeCluster(0, 0);
  prober.CreateProbeCluster(-5, 0);
  EXPECT_EQ(lines.count("Probe cluster refused"), 2);
  EXPECT_EQ(log.EventCount(), 0u);
  prober.OnIncomingPacket(1200);
  EXPECT_FALSE(prober.IsProbing());
  EXPECT_EQ(prober.RecommendedMinProbeSize(), 0u);
  EXPECT_EQ(prober.CurrentCluster().probe_cluster_id, PacedPacketInfo::kNotAProbe);
}

}  // namespace
}  // namespace webrtc
