#include "sek_sdk_private/src/server_channel/kem_transport/frames/transport_rexfer_stats.h"

#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

TEST(RexferBufferTest, CountsAndObservers) {
  RexferBuffer buffer;
  std::vector<std::pair<uint64_t, bool>> written;
  std::vector<std::pair<uint64_t, bool>> received;
  buffer.setWrittenObserver([&](uint64_t bytes, bool flag) { written.emplace_back(bytes, flag); });
  buffer.setReceivedObserver(
      [&](uint64_t bytes, bool flag) { received.emplace_back(bytes, flag); });

  buffer.OnFrameWritten(100, true, false);
  buffer.OnFrameWritten(50, false, true);
  buffer.OnStreamEvent(7);
  buffer.OnDataReceived(30, true);
  buffer.OnDataReceived(20, false);

  EXPECT_EQ(buffer.bytesSent(), 150u);
  EXPECT_EQ(buffer.framesSent(), 2u);
  EXPECT_EQ(buffer.firstFlagBytes(), 100u);
  EXPECT_EQ(buffer.retransferredBytes(), 50u);
  EXPECT_EQ(buffer.streamEvents(), 1u);
  EXPECT_EQ(buffer.bytesReceived(), 50u);
  EXPECT_EQ(buffer.flaggedBytesReceived(), 30u);
  EXPECT_EQ(buffer.arrivals(), 2u);
  EXPECT_EQ(written, (std::vector<std::pair<uint64_t, bool>>{{100, true}, {50, false}}));
  EXPECT_EQ(received, (std::vector<std::pair<uint64_t, bool>>{{30, true}, {20, false}}));

  // A reset keeps the observers.
  buffer.resetCounters();
  EXPECT_EQ(buffer.bytesSent() + buffer.arrivals() + buffer.retransferredBytes(), 0u);
  buffer.OnDataReceived(5, false);
  EXPECT_EQ(received.size(), 3u);
}

TEST(TransportRexferStatsTest, ReportsRetransferRatesOfEachPeriod) {
  testing::FakeClock clock;
  testing::LogCapture log;
  TransportRexferStats stats(nullptr, 2, clock.source());

  stats.report();  // the first report only stores the time
  EXPECT_EQ(stats.lastVideoKbps(), 0);

  clock.advance(2000);
  stats.videoBuffer().OnFrameWritten(250000, false, true);
  stats.audioBuffer().OnFrameWritten(5000, false, true);
  stats.audioBuffer().OnFrameWritten(9999, false, false);  // not a retransfer
  stats.report();
  EXPECT_EQ(stats.lastVideoKbps(), 1000);
  EXPECT_EQ(stats.lastAudioKbps(), 20);

  // Less than a second later nothing is reported; the next period starts
  // from the snapshot.
  clock.advance(500);
  stats.report();
  EXPECT_EQ(stats.lastVideoKbps(), 1000);
  clock.advance(1500);
  stats.report();
  EXPECT_EQ(stats.lastVideoKbps(), 0);

  // Counters zeroed by a restart give 0, not a wrapped rate.
  stats.videoBuffer().OnFrameWritten(4000, false, true);
  stats.resetCounters();
  clock.advance(2000);
  stats.report();
  EXPECT_EQ(stats.lastVideoKbps(), 0);

  EXPECT_EQ(log.count("[ch2] RexferController video rexf_kbps = 1000, audio rexf_kbps = 20."), 1);
}

TEST(TransportRexferStatsTest, PongCountersBecomeFourQualityBlocks) {
  testing::FakeClock clock;
  TransportRexferStats stats(nullptr, 1, clock.source());
  for (int i = 0; i < 90; ++i) stats.audioBuffer().OnDataReceived(100, false);
  for (int i = 0; i < 50; ++i) stats.videoBuffer().OnDataReceived(100, false);

  TransportQualityBlocks blocks;
  // No key 30: audio up evaluates with 0 received.
  stats.updateChannelQos({{28, 100}, {32, 100}}, {{29, 200}, {31, 150}, {33, 100}}, &blocks);
  EXPECT_EQ(blocks.entries[0].txDelta, 100u);
  EXPECT_EQ(blocks.entries[0].rxDelta, 0u);
  EXPECT_EQ(blocks.entries[0].lossPercent, 100u);
  EXPECT_EQ(blocks.entries[1].lossPercent, 10u);  // audio down: 90 of 100
  EXPECT_EQ(blocks.entries[2].lossPercent, 25u);  // video up: 150 of 200
  EXPECT_EQ(blocks.entries[3].lossPercent, 50u);  // video down: 50 of 100
  EXPECT_EQ(blocks.entries[3].level, kQualityVeryBad);

  stats.updateChannelQos({}, {}, nullptr);  // nothing to fill: nothing happens
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
