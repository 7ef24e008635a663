#include "sek_sdk_private/src/call_engine/relay_receive/stream_receive_calculator.h"

#include <memory>

#include "gtest/gtest.h"
#include "sek_sdk_private/src/call_engine/relay_receive/data_stream_receiver.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int64_t kStart = 10000;

// Packets first..last (inclusive, 32-bit) sent 60 ms apart and received
// with a transit of 0 plus `extra(seq)` ms.
template <typename Extra>
void feed(StreamReceiveCalculator& calc, uint32_t first, uint32_t count, Extra extra,
          uint32_t size = 100) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t seq = first + i;
    calc.onPacket(seq, i * 60, kStart + i * 60 + extra(seq), size);
  }
}

auto none = [](uint32_t) { return 0; };

TEST(StreamReceiveCalculatorTest, FirstPacketAndWhatIsDropped) {
  testing::LogCapture log;
  StreamReceiveCalculator calc(5000);
  calc.onPacket(1, 0, 10000, 100);
  EXPECT_TRUE(calc.started());
  EXPECT_EQ(calc.lastRts(), 9999);
  EXPECT_EQ(calc.lastSeq(), 0u);
  EXPECT_EQ(calc.maxSeq(), 1u);

  calc.onPacket(2, 0, 10010, 1401);
  calc.onPacket(3, 0, 10020, 1400);
  calc.onPacket(3, 0, 10030, 1400);  // a copy: no second entry
  calc.onPacket(4, 0, 9998, 100);    // received before lastRts
  EXPECT_EQ(calc.seqPacketCount(), 2u);
  EXPECT_EQ(calc.rtsPacketCount(), 2u);
  EXPECT_EQ(calc.maxSeq(), 3u);
  EXPECT_EQ(log.count("[warn] drop seq 2. reason: payloadSize 1401 > 1400."), 1);
  EXPECT_EQ(log.count("[warn] drop seq 4. reason: receiveTs 9998 < lastRts 9999."), 1);
}

TEST(StreamReceiveCalculatorTest, WaitsForTheDeferredStretch) {
  StreamReceiveCalculator calc(5000);
  feed(calc, 1, 20, none);
  StreamReceiveStats stats;
  EXPECT_FALSE(calc.calculate(9999 + 5999, 1000, stats));
  EXPECT_FALSE(calc.calculate(9999 + 6000, 999, stats));
  EXPECT_FALSE(calc.calculate(9000, 1000, stats));
  EXPECT_EQ(calc.seqPacketCount(), 20u);
  ASSERT_TRUE(calc.calculate(9999 + 6000, 1000, stats));
  // The stretch ends at the first packet received at or after now - 5000.
  EXPECT_EQ(stats.firstSeq, 1u);
  EXPECT_EQ(stats.expected, 18);
  EXPECT_EQ(calc.lastSeq(), 18u);
  EXPECT_EQ(calc.seqPacketCount(), 2u);
  EXPECT_EQ(calc.rtsPacketCount(), 2u);
}

TEST(StreamReceiveCalculatorTest, LossLatenessDelaysAndRates) {
  StreamReceiveCalculator calc(5000);
  // Twenty expected, eighteen arrive; transits differ by 10 ms per packet
  // and the last one is 900 ms late.
  for (uint32_t seq = 1; seq <= 20; ++seq) {
    if (seq == 5 || seq == 9) continue;
    const int64_t extra = seq == 20 ? 900 : seq * 10;
    calc.onPacket(seq, (seq - 1) * 60, kStart + (seq - 1) * 60 + extra, 100);
  }
  StreamReceiveStats stats;
  const int64_t last_rts = kStart + 19 * 60 + 900;
  ASSERT_TRUE(calc.calculate(last_rts + 5000, 1000, stats));
  EXPECT_EQ(stats.firstSeq, 1u);
  EXPECT_EQ(stats.expected, 20);
  EXPECT_EQ(stats.beginTime, kStart + 10);
  EXPECT_EQ(stats.duration, last_rts - (kStart + 10));
  EXPECT_EQ(stats.loss, 10);     // trunc((2 x 100 + 19) / 20)
  EXPECT_EQ(stats.late400, 15);  // 17 within 400 ms: trunc((3 x 100 + 19) / 20)
  EXPECT_EQ(stats.late800, 15);
  EXPECT_EQ(stats.fastestOffset, 0);
  EXPECT_EQ(stats.delay100, 890);
  EXPECT_EQ(stats.delay95, 890);  // position 17 of 18
  EXPECT_EQ(stats.delay90, 180);  // position 16
  EXPECT_EQ(stats.delay80, 160);  // position 14
  EXPECT_EQ(stats.bitrate, 18 * 100 * 8 / stats.duration);
  EXPECT_EQ(stats.packetRate, (18 * 1000 + 1000) / stats.duration);
  EXPECT_EQ(calc.seqPacketCount(), 0u);
}

TEST(StreamReceiveCalculatorTest, ShortStretchKeepsTheDataUntilItGrows) {
  StreamReceiveCalculator calc(5000);
  for (uint32_t seq = 1; seq <= 12; ++seq) calc.onPacket(seq, 0, kStart + (seq - 1) * 90, 100);
  StreamReceiveStats stats;
  EXPECT_FALSE(calc.calculate(kStart + 20000, 1000, stats));  // spans 990 ms
  EXPECT_TRUE(calc.started());
  EXPECT_EQ(calc.seqPacketCount(), 12u);
  for (uint32_t seq = 13; seq <= 20; ++seq) calc.onPacket(seq, 0, kStart + (seq - 1) * 90, 100);
  EXPECT_TRUE(calc.calculate(kStart + 19 * 90 + 5000, 1000, stats));
  EXPECT_EQ(stats.expected, 20);
}

TEST(StreamReceiveCalculatorTest, SequenceWrapIsCollectedInTwoParts) {
  StreamReceiveCalculator calc(5000);
  feed(calc, 0xFFFFFFF6u, 20, none);
  StreamReceiveStats stats;
  ASSERT_TRUE(calc.calculate(kStart + 19 * 60 + 5000, 1000, stats));
  EXPECT_EQ(stats.firstSeq, 0xFFFFFFF6u);
  EXPECT_EQ(stats.expected, 20);
  EXPECT_EQ(stats.loss, 0);
  EXPECT_EQ(calc.lastSeq(), 9u);
  EXPECT_EQ(calc.seqPacketCount(), 0u);
}

TEST(StreamReceiveCalculatorTest, InconsistentDataResets) {
  StreamReceiveStats stats;
  {
    // Fewer than ten numbers apart.
    StreamReceiveCalculator calc(5000);
    for (uint32_t seq = 1; seq <= 5; ++seq) calc.onPacket(seq, 0, kStart + (seq - 1) * 400, 100);
    EXPECT_FALSE(calc.calculate(kStart + 1600 + 5000, 1000, stats));
    EXPECT_FALSE(calc.started());
    EXPECT_EQ(calc.seqPacketCount(), 0u);
  }
  {
    // The table's bound starts the statistics over.
    StreamReceiveCalculator calc(5000);
    for (uint32_t seq = 1; seq <= StreamReceiveCalculator::kMaxPackets + 1; ++seq) {
      calc.onPacket(seq, 0, kStart + seq, 10);
    }
    EXPECT_FALSE(calc.started());
    EXPECT_EQ(calc.seqPacketCount(), 0u);
    calc.onPacket(5000, 0, kStart + 5000, 10);
    EXPECT_TRUE(calc.started());
    EXPECT_EQ(calc.seqPacketCount(), 1u);
  }
  {
    // Nothing recorded at all.
    StreamReceiveCalculator calc(5000);
    calc.onPacket(1, 0, kStart, 2000);  // starts, but is dropped
    EXPECT_FALSE(calc.calculate(kStart + 7000, 1000, stats));
    EXPECT_FALSE(calc.started());
  }
}

TEST(PeerStreamMapsTest, AddsThePeerDelayOfTheSender) {
  auto peers = std::make_shared<testing::FakePeerManager>();
  peers->peers = {42};
  peers->delayMs = 77;
  PeerStreamMaps maps;
  maps.init(peers);
  for (uint32_t seq = 1; seq <= 20; ++seq) {
    DataStreamPacket packet;
    packet.seq = seq;
    packet.sendTs = (seq - 1) * 60;
    packet.receiveMs = kStart + (seq - 1) * 60;
    packet.payloadLength = 100;
    EXPECT_EQ(maps.onPacket(packet), 0);
  }
  StreamReceiveStats stats;
  ASSERT_TRUE(maps.calculate(kStart + 19 * 60 + 5000, 42, stats));
  EXPECT_EQ(stats.peerDelay, 77);
  maps.clear();
  EXPECT_FALSE(maps.calculator()->started());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
