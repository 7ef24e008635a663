#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

class RecordingObserver : public RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override {
    last_ssrcs = ssrcs;
    bitrates.push_back(bitrate_bps);
  }
  std::vector<uint32_t> last_ssrcs;
  std::vector<uint32_t> bitrates;
};

class SingleStreamTest : public ::testing::Test {
 protected:
  // Every listed SSRC sends 1000 bytes every 10 ms (90 kHz RTP time);
  // `delay_growth_ms` per packet delays the arrivals of `slow_ssrc`.
  void Run(const std::vector<uint32_t>& ssrcs, int64_t duration_ms, uint32_t slow_ssrc = 0,
           int64_t delay_growth_ms = 0) {
    for (int64_t t = 0; t < duration_ms; t += 10) {
      const int64_t send_ms = clock_.TimeInMilliseconds();
      clock_.AdvanceTimeMilliseconds(10);
      for (uint32_t ssrc : ssrcs) {
        ReceivedPacketHeader header;
        header.ssrc = ssrc;
        header.timestamp = static_cast<uint32_t>(send_ms * 90);
        int64_t arrival_ms = clock_.TimeInMilliseconds();
        if (ssrc == slow_ssrc) {
          slow_delay_ms_ += delay_growth_ms;
          arrival_ms += slow_delay_ms_;
        }
        estimator_.IncomingPacket(arrival_ms, 1000, header);
      }
      if (estimator_.TimeUntilNextProcess() <= 0) estimator_.Process();
    }
  }

  SimulatedClock clock_{1000000};
  RecordingObserver observer_;
  RemoteBitrateEstimatorSingleStream estimator_{&observer_, &clock_};
  int64_t slow_delay_ms_ = 0;
};

TEST_F(SingleStreamTest, OneOverUsingStreamDrivesTheCombinedEstimateDown) {
  // The estimate becomes valid after five seconds of measured throughput.
  Run({1, 2}, 8000);
  ASSERT_FALSE(observer_.bitrates.empty());
  const uint32_t before = *std::max_element(observer_.bitrates.begin(), observer_.bitrates.end());
  EXPECT_EQ(observer_.last_ssrcs, (std::vector<uint32_t>{1, 2}));
  observer_.bitrates.clear();
  Run({1, 2}, 2000, 2, 2);
  ASSERT_FALSE(observer_.bitrates.empty());
  EXPECT_LT(*std::min_element(observer_.bitrates.begin(), observer_.bitrates.end()), before);
}

TEST_F(SingleStreamTest, SilentStreamsAreForgottenAndAnEmptyEstimatorReportsNothing) {
  Run({1, 2}, 8000);
  Run({1}, 2500);
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  ASSERT_TRUE(estimator_.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(ssrcs, (std::vector<uint32_t>{1}));
  EXPECT_EQ(observer_.last_ssrcs, (std::vector<uint32_t>{1}));

  clock_.AdvanceTimeMilliseconds(3000);
  const size_t calls = observer_.bitrates.size();
  estimator_.Process();
  EXPECT_EQ(observer_.bitrates.size(), calls);
  ASSERT_TRUE(estimator_.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_TRUE(ssrcs.empty());
  EXPECT_EQ(bitrate, 0u);
  // The interval stays what the last estimate set (200 to 1000 ms).
  const int64_t until = estimator_.TimeUntilNextProcess();
  EXPECT_GE(until, 200);
  EXPECT_LE(until, 1000);
}

TEST_F(SingleStreamTest, NoEstimateBeforeProcess) {
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_FALSE(estimator_.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(estimator_.TimeUntilNextProcess(), 0);
  for (uint32_t ssrc = 0; ssrc < RemoteBitrateEstimatorSingleStream::kMaxStreams + 1; ++ssrc) {
    ReceivedPacketHeader header;
    header.ssrc = ssrc;
    estimator_.IncomingPacket(clock_.TimeInMilliseconds(), 100, header);
    clock_.AdvanceTimeMilliseconds(1);
  }
  EXPECT_EQ(estimator_.dropped_streams(), 1u);
}

TEST_F(SingleStreamTest, AHundredInterleavedStreamsKeepTheirDetectors) {
  for (int round = 0; round < 20; ++round) {
    for (uint32_t ssrc = 1; ssrc <= 100; ++ssrc) {
      ReceivedPacketHeader header;
      header.ssrc = ssrc;
      header.timestamp = static_cast<uint32_t>(round) * 900;
      estimator_.IncomingPacket(clock_.TimeInMilliseconds(), 100, header);
    }
    clock_.AdvanceTimeMilliseconds(10);
  }
  EXPECT_EQ(estimator_.dropped_streams(), 0u);
}

}  // namespace
}  // namespace webrtc
