#include "media_engine2/webrtc/video/send_delay_stats.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 17;
constexpr uint32_t kOtherSsrc = 42;

VideoSendStream::Config ConfigWith(std::vector<uint32_t> ssrcs) {
  VideoSendStream::Config config(nullptr);
  config.rtp.ssrcs = std::move(ssrcs);
  return config;
}

class SendDelayStatsTest : public ::testing::Test {
 protected:
  SendDelayStatsTest() : clock_(1000000000), stats_(new SendDelayStats(&clock_)) {
    stats_->RegisterSsrcs(ConfigWith({kSsrc}));
  }
  ~SendDelayStatsTest() override { delete stats_; }

  // A packet handed to the transport now and sent `delay_ms` later.
  void Send(uint16_t id, int64_t delay_ms, uint32_t ssrc = kSsrc) {
    stats_->OnPacketToTransport(id, clock_.TimeInMilliseconds(), ssrc);
    clock_.AdvanceTimeMilliseconds(delay_ms);
    stats_->OnPacketLeftSocket(id, clock_.TimeInMilliseconds());
  }

  SimulatedClock clock_;
  SendDelayStats* stats_;
};

TEST_F(SendDelayStatsTest, DelayOfEachPacketPerSsrc) {
  Send(1, 3);
  Send(2, 5);
  EXPECT_FALSE(stats_->OnPacketLeftSocket(2, clock_.TimeInMilliseconds()));  // done already
  EXPECT_FALSE(stats_->OnPacketLeftSocket(-1, clock_.TimeInMilliseconds()));
  EXPECT_FALSE(stats_->OnPacketLeftSocket(99, clock_.TimeInMilliseconds()));
  stats_->OnPacketToTransport(3, clock_.TimeInMilliseconds(), kOtherSsrc);  // not registered
  EXPECT_EQ(stats_->pending_packets(), 0u);

  clock_.AdvanceTimeMilliseconds(2000);
  Send(4, 1);  // closes the first interval: average of 3 and 5
  const AggregatedIntervalStats delays = stats_->DelayStatsFor(kSsrc);
  EXPECT_EQ(delays.num_samples, 1);
  EXPECT_EQ(delays.average, 4);
}

TEST_F(SendDelayStatsTest, OldestPacketIsFoundAcrossTheWrap) {
  stats_->OnPacketToTransport(65534, clock_.TimeInMilliseconds(), kSsrc);
  clock_.AdvanceTimeMilliseconds(100);
  stats_->OnPacketToTransport(65535, clock_.TimeInMilliseconds(), kSsrc);
  stats_->OnPacketToTransport(0, clock_.TimeInMilliseconds(), kSsrc);
  stats_->OnPacketToTransport(1, clock_.TimeInMilliseconds(), kSsrc);
  // 11 s after the first capture only 65534 is old enough to drop.
  clock_.AdvanceTimeMilliseconds(10900);
  stats_->OnPacketToTransport(2, clock_.TimeInMilliseconds(), kSsrc);
  EXPECT_EQ(stats_->old_packets(), 1u);
  EXPECT_EQ(stats_->pending_packets(), 4u);
  EXPECT_TRUE(stats_->OnPacketLeftSocket(65535, clock_.TimeInMilliseconds()));
}

TEST_F(SendDelayStatsTest, WaitsForAtMost2001Packets) {
  for (int id = 0; id < 3000; ++id) {
    stats_->OnPacketToTransport(static_cast<uint16_t>(id), clock_.TimeInMilliseconds(), kSsrc);
  }
  EXPECT_EQ(stats_->pending_packets(), SendDelayStats::kMaxPackets + 1);
  EXPECT_EQ(stats_->skipped_packets(), 3000 - SendDelayStats::kMaxPackets - 1);
}

TEST_F(SendDelayStatsTest, SsrcRegistrationIsBounded) {
  std::vector<uint32_t> many;
  for (uint32_t ssrc = 1000; ssrc < 1060; ++ssrc) many.push_back(ssrc);
  stats_->RegisterSsrcs(ConfigWith(many));    // 1 registered so far: all go in
  stats_->RegisterSsrcs(ConfigWith({5000}));  // now past 50: refused
  stats_->OnPacketToTransport(1, clock_.TimeInMilliseconds(), 1059);
  stats_->OnPacketToTransport(2, clock_.TimeInMilliseconds(), 5000);
  EXPECT_EQ(stats_->pending_packets(), 1u);
}

TEST_F(SendDelayStatsTest, HistogramAtDestructionNeedsFiveIntervals) {
  metrics::Enable();
  qovix::testing::RtcLogLines log(rtc::LS_INFO);
  const int before = metrics::Samples("WebRTC.Video.SendDelayInMs")[10];
  stats_->RegisterSsrcs(ConfigWith({kOtherSsrc}));
  for (int interval = 0; interval < 6; ++interval) {
    Send(static_cast<uint16_t>(interval * 2), 10);
    Send(static_cast<uint16_t>(interval * 2 + 1), 10, kOtherSsrc);
    if (interval == 4) Send(500, 10, kOtherSsrc);  // and a gap for the other
    clock_.AdvanceTimeMilliseconds(interval == 4 ? 4000 : 2000);
  }
  // Both SSRCs closed five intervals of 10 ms; the long gap added no
  // empty ones.
  delete stats_;
  stats_ = nullptr;
  EXPECT_GE(metrics::Samples("WebRTC.Video.SendDelayInMs")[10], before + 1);
  EXPECT_TRUE(
      log.contains("WebRTC.Video.SendDelayInMs, periodic_samples:5, {min:10, avg:10, max:10}"));
  EXPECT_FALSE(log.contains("Delay stats: number of old packets"));
}

TEST_F(SendDelayStatsTest, WarningOnlyWhenPacketsWereLost) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  stats_->OnPacketToTransport(1, clock_.TimeInMilliseconds(), kSsrc);
  clock_.AdvanceTimeMilliseconds(11000);
  stats_->OnPacketToTransport(2, clock_.TimeInMilliseconds(), kSsrc);
  delete stats_;
  stats_ = nullptr;
  EXPECT_TRUE(
      log.contains("Delay stats: number of old packets 1, skipped packets 0. Number of streams 0"));
}

TEST_F(SendDelayStatsTest, SendersAndTheNetworkPathOnSeveralThreads) {
  const int64_t capture_ms = clock_.TimeInMilliseconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, capture_ms] {
      for (int i = 0; i < 2000; ++i) {
        const uint16_t id = static_cast<uint16_t>(t * 10000 + i);
        if (t % 2 == 0) {
          stats_->OnPacketToTransport(id, capture_ms, kSsrc);
        } else {
          stats_->OnPacketLeftSocket(id - 10000, capture_ms + 5);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(stats_->pending_packets(), SendDelayStats::kMaxPackets + 1);
}

}  // namespace
}  // namespace webrtc
