#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

class RecordingObserver : public RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override {
    calls.push_back({ssrcs, bitrate_bps});
  }
  struct Call {
    std::vector<uint32_t> ssrcs;
    uint32_t bitrate_bps;
  };
  std::vector<Call> calls;
};

ReceivedPacketHeader AbsHeader(uint32_t ssrc, int64_t send_ms) {
  ReceivedPacketHeader header;
  header.ssrc = ssrc;
  header.extension.has_absolute_send_time = true;
  header.extension.absolute_send_time =
      static_cast<uint32_t>(((send_ms << 18) + 500) / 1000) & 0xFFFFFF;
  return header;
}

class AbsSendTimeTest : public ::testing::Test {
 protected:
  // Each SSRC sends 1000 bytes every 10 ms for `duration_ms`, arriving at
  // once.
  void Run(const std::vector<uint32_t>& ssrcs, int64_t duration_ms) {
    for (int64_t t = 0; t < duration_ms; t += 10) {
      for (uint32_t ssrc : ssrcs) {
        set_.IncomingPacket(clock_.TimeInMilliseconds(), 1000,
                            AbsHeader(ssrc, clock_.TimeInMilliseconds()));
      }
      clock_.AdvanceTimeMilliseconds(10);
    }
  }

  SimulatedClock clock_{1000000};
  RecordingObserver observer_;
  AbsSendTimeEstimatorSet set_{&observer_, &clock_};
};

TEST_F(AbsSendTimeTest, EachStreamIsEstimatedAndReportedOnItsOwn) {
  // The estimate becomes valid after five seconds of measured throughput.
  Run({1, 2}, 6000);
  std::map<uint32_t, int> calls_per_ssrc;
  for (const RecordingObserver::Call& call : observer_.calls) {
    ASSERT_EQ(call.ssrcs.size(), 1u);
    ++calls_per_ssrc[call.ssrcs[0]];
    EXPECT_GT(call.bitrate_bps, 0u);
  }
  EXPECT_GT(calls_per_ssrc[1], 0);
  EXPECT_GT(calls_per_ssrc[2], 0);
  uint32_t bitrate = 0;
  EXPECT_TRUE(set_.StreamEstimate(1, &bitrate));
  EXPECT_GT(bitrate, 0u);
  set_.RemoveStream(1);
  EXPECT_FALSE(set_.StreamEstimate(1, &bitrate));
  EXPECT_EQ(set_.stream_count(), 1u);
}

TEST_F(AbsSendTimeTest, MinimumBitrateOfNewStreamsOnlyGoesDown) {
  EXPECT_EQ(set_.min_bitrate_bps(), 100000);
  set_.SetMinBitrate(30000);
  EXPECT_EQ(set_.min_bitrate_bps(), 30000);
  set_.SetMinBitrate(200000);
  EXPECT_EQ(set_.min_bitrate_bps(), 30000);
}

TEST_F(AbsSendTimeTest, PacketsWithoutOrWithABadSendTimeAreDropped) {
  // (The warnings are rate-limited process-wide, so only the outcome is
  // checked here.)
  ReceivedPacketHeader header;
  header.ssrc = 5;
  set_.IncomingPacket(0, 100, header);
  EXPECT_EQ(set_.stream_count(), 0u);

  RemoteBitrateEstimatorAbsSendTime estimator(&observer_, &clock_);
  header.extension.has_absolute_send_time = true;
  header.extension.absolute_send_time = 1u << 24;
  estimator.IncomingPacket(0, 100, header);
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_FALSE(estimator.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_TRUE(observer_.calls.empty());
}

TEST_F(AbsSendTimeTest, StreamsAreCapped) {
  std::vector<uint32_t> ssrcs;
  for (uint32_t ssrc = 0; ssrc < AbsSendTimeEstimatorSet::kMaxStreams + 3; ++ssrc) {
    ssrcs.push_back(ssrc);
  }
  Run(ssrcs, 10);
  EXPECT_EQ(set_.stream_count(), AbsSendTimeEstimatorSet::kMaxStreams);
  EXPECT_EQ(set_.dropped_streams(), 3u);
}

TEST_F(AbsSendTimeTest, AHundredInterleavedStreamsAreEachReported) {
  // More streams than a small cap would hold, each packet after the others:
  // evicting any of them would restart it for good and it would never report.
  std::vector<uint32_t> ssrcs;
  for (uint32_t ssrc = 1; ssrc <= 100; ++ssrc) ssrcs.push_back(ssrc);
  Run(ssrcs, 6000);
  std::set<uint32_t> reported;
  for (const RecordingObserver::Call& call : observer_.calls) {
    reported.insert(call.ssrcs.begin(), call.ssrcs.end());
  }
  EXPECT_EQ(reported, std::set<uint32_t>(ssrcs.begin(), ssrcs.end()));
  EXPECT_EQ(set_.dropped_streams(), 0u);
}

TEST_F(AbsSendTimeTest, GrowingQueueLowersTheEstimate) {
  RemoteBitrateEstimatorAbsSendTime estimator(&observer_, &clock_);
  int64_t delay_ms = 0;
  for (int64_t t = 0; t < 9000; t += 10) {
    if (t >= 6000) delay_ms += 2;  // the queue grows from 6 s on
    const int64_t send_ms = clock_.TimeInMilliseconds();
    clock_.AdvanceTimeMilliseconds(10);
    estimator.IncomingPacket(send_ms + delay_ms, 1000, AbsHeader(1, send_ms));
    if (t == 5990) {
      ASSERT_FALSE(observer_.calls.empty());
    }
  }
  uint32_t peak = 0;
  for (const auto& call : observer_.calls) peak = std::max(peak, call.bitrate_bps);
  EXPECT_LT(observer_.calls.back().bitrate_bps, peak);
}

}  // namespace
}  // namespace webrtc
