#include "sek_sdk_private/src/call_engine/receive_stats/receive_rate_calculator.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using Sample = ReceiveRateCalculator::PacketSample;

// `count` packets of `size` bytes from `firstSeq` on, one every `stepMs`
// from `startMs`, with send stamps on the same grid.
void feed(ReceiveRateCalculator& calculator, uint16_t first_seq, int count, uint64_t start_ms,
          uint64_t step_ms = 100, uint32_t size = 100) {
  for (int i = 0; i < count; ++i) {
    calculator.onPacket(static_cast<uint16_t>(first_seq + i), static_cast<uint16_t>(step_ms * i),
                        start_ms + step_ms * i, size);
  }
}

TEST(ReceiveRateCalculatorTest, ComputesAClosedWindowAndConsumesIt) {
  ReceiveRateCalculator calculator(5000);
  feed(calculator, 1, 21, 1000);  // 1000 ms .. 3000 ms
  ReceiveRateStats stats;
  ASSERT_TRUE(calculator.calculate(6999, 1000, -1, stats));
  EXPECT_EQ(stats.beginSeq, 1u);
  EXPECT_EQ(stats.expectedPackets, 11);  // 1 .. 11, up to the packet at 2000 ms
  EXPECT_EQ(stats.windowStartMs, 1000u);
  EXPECT_EQ(stats.durationMs, 1000);
  EXPECT_EQ(stats.bitrateKbps, 16);  // every byte since the last window: 2100 x 8 / 1000
  EXPECT_EQ(stats.packetRate, 12);   // 1000 x (11 + 1) / 1000
  EXPECT_EQ(stats.jitter100, 0);
  EXPECT_EQ(stats.lossPercent, 0);
  EXPECT_EQ(stats.baseOffsetMs, 0);
  EXPECT_EQ(calculator.lastRts(), 2000u);
  EXPECT_EQ(calculator.lastSeq(), 11);
  EXPECT_EQ(calculator.seqPacketCount(), 10u);
  EXPECT_EQ(calculator.rtsPacketCount(), 10u);
  EXPECT_EQ(calculator.totalBytes(), 0u);

  // A custom scale changes only the packet rate.
  ReceiveRateCalculator scaled(5000);
  feed(scaled, 1, 21, 1000);
  ASSERT_TRUE(scaled.calculate(6999, 1000, 2048, stats));
  EXPECT_EQ(stats.packetRate, 24);  // 2048000 x 12 / 1000 / 1024
}

TEST(ReceiveRateCalculatorTest, DropsOldSequenceNumbersLateArrivalsAndBigPayloads) {
  ReceiveRateCalculator calculator(5000);
  calculator.onPacket(3, 0, 1000, 10);  // a low first number is fine: lastSeq = 2
  EXPECT_EQ(calculator.lastSeq(), 2);
  calculator.onPacket(2, 0, 1000, 10);  // equal to lastSeq: taken
  calculator.onPacket(1, 0, 1000, 10);  // older: dropped
  calculator.onPacket(4, 0, 998, 10);   // before lastRts (999): dropped
  calculator.onPacket(5, 0, 1001, 1400);
  calculator.onPacket(6, 0, 1001, 1401);  // too big, but its bytes count
  EXPECT_EQ(calculator.seqPacketCount(), 3u);
  EXPECT_EQ(calculator.totalBytes(), 10u * 4 + 1400 + 1401);

  // A copy adds nothing: the first one's receive time stands.
  calculator.onPacket(5, 0, 1500, 100);
  EXPECT_EQ(calculator.seqPacketCount(), 3u);
  EXPECT_EQ(calculator.rtsPacketCount(), 3u);
}

TEST(ReceiveRateCalculatorTest, RefusedCalculationsResetOnlyForUntrustworthyData) {
  struct Case {
    const char* name;
    uint64_t nowMs;
    uint32_t durationMs;
    int count;  // packets fed (one per 100 ms from 1000 ms)
    const char* reason;
    bool reset;
  };
  const Case cases[] = {
      {"duration 999", 60000, 999, 21, "invalid durationMs 999", false},
      {"duration 50001", 60000, 50001, 21, "invalid durationMs 50001", false},
      {"duration 50000 passes that test", 55998, 50000, 21, "(nowMs - lastRts) 54999 ms", false},
      {"clock behind", 500, 1000, 21, "nowMs 500 < lastRts 999", false},
      {"one ms early", 6998, 1000, 21, "(nowMs - lastRts) 5999 ms < (durationMs + deferMs) 6000",
       false},
      {"window under 1000 ms", 6999, 1000, 10, "(rtsBegin - rtsEnd) = (1900 - 1000) = 900 < 1000",
       false},
      {"nothing received", 6999, 1000, 0, "rtsPackets.empty()", true},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    ReceiveRateCalculator calculator(5000);
    feed(calculator, 1, c.count, 1000);
    ReceiveRateStats stats;
    EXPECT_FALSE(calculator.calculate(c.nowMs, c.durationMs, -1, stats)) << c.name;
    EXPECT_EQ(calculator.started(), !c.reset) << c.name;
    EXPECT_EQ(log.count(c.reason), 1) << c.name << "\n" << log.text();
  }
}

TEST(ReceiveRateCalculatorTest, SequenceDistanceMustBeTenOrMore) {
  // The window must reach 1000 ms: ten packets 112 ms apart span numbers
  // 1 to 10 (a distance of 9), eleven 100 ms apart 1 to 11.
  ReceiveRateCalculator nine(5000);
  for (int i = 0; i <= 9; ++i) nine.onPacket(static_cast<uint16_t>(1 + i), 0, 1000 + 112u * i, 10);
  ReceiveRateStats stats;
  testing::LogCapture log;
  EXPECT_FALSE(nine.calculate(7000, 1000, -1, stats));
  EXPECT_FALSE(nine.started());  // reset
  EXPECT_EQ(log.count("invalid seq distance (10 - 1) = 9"), 1) << log.text();

  ReceiveRateCalculator ten(5000);
  for (int i = 0; i <= 10; ++i) ten.onPacket(static_cast<uint16_t>(1 + i), 0, 1000 + 100u * i, 10);
  EXPECT_TRUE(ten.calculate(7000, 1000, -1, stats));
  EXPECT_EQ(stats.expectedPackets, 11);
}

TEST(ReceiveRateCalculatorTest, AWindowAcrossTheWrapIsCollectedInOrder) {
  ReceiveRateCalculator calculator(5000);
  // 65530 .. 65535, 0 .. 14, every 100 ms; 3 is lost.
  for (int i = 0; i < 21; ++i) {
    const uint16_t seq = static_cast<uint16_t>(65530 + i);
    if (seq == 3) continue;
    calculator.onPacket(seq, static_cast<uint16_t>(100 * i), 1000 + 100u * i, 10);
  }
  ReceiveRateStats stats;
  ASSERT_TRUE(calculator.calculate(6999, 1000, -1, stats));
  EXPECT_EQ(stats.beginSeq, 65530u);
  EXPECT_EQ(stats.expectedPackets, 11);  // 65530 .. 4
  EXPECT_EQ(stats.lossPercent, 10);      // 1 of 11, rounded up
  EXPECT_EQ(calculator.lastSeq(), 4);
  EXPECT_EQ(calculator.seqPacketCount(), 10u);  // 5 .. 14 remain
}

TEST(ReceiveRateCalculatorTest, PercentilesAndLatenessOfAWindow) {
  // Five packets sent 20 ms apart, late by 0, 10, 20, 30 and 500 ms.
  const uint16_t late[] = {0, 10, 20, 30, 500};
  std::vector<Sample> samples;
  for (uint16_t i = 0; i < 5; ++i) {
    Sample sample;
    sample.seq = i;
    sample.sendTs = static_cast<uint16_t>(65500 + 20 * i);  // wraps: differences are 16-bit
    sample.receiveMs = 5000 + 20u * i + late[i];
    sample.payloadSize = 100;
    samples.push_back(sample);
  }
  ReceiveRateStats stats;
  ReceiveRateCalculator::computeStats(samples, 0, 5, 4990, 1000, 500, -1, stats);
  EXPECT_EQ(stats.jitter100, 500);
  EXPECT_EQ(stats.jitter95, 500);  // index 4
  EXPECT_EQ(stats.jitter90, 500);  // index 4
  EXPECT_EQ(stats.jitter80, 500);  // index 4 (0.8f x 5 truncates to 4)
  EXPECT_EQ(stats.lossPercent, 0);
  EXPECT_EQ(stats.lateOver400Percent, 20);
  EXPECT_EQ(stats.lateOver800Percent, 0);
  EXPECT_EQ(stats.baseOffsetMs, 10);  // smallest transit 5000 less the start 4990
  EXPECT_EQ(stats.bitrateKbps, 4);    // 500 x 8 / 1000
  EXPECT_EQ(stats.packetRate, 6);     // 1000 x 6 / 1000

  // Two of seven expected lost; every packet on time.
  samples.resize(2);
  ReceiveRateCalculator::computeStats(samples, 0, 7, 4990, 0, 500, -1, stats);
  EXPECT_EQ(stats.lossPercent, 72);  // 500 / 7 rounded up
  EXPECT_EQ(stats.lateOver400Percent, 72);
  EXPECT_EQ(stats.bitrateKbps, 0);  // no duration
  EXPECT_EQ(stats.packetRate, 0);
}

TEST(ReceiveRateCalculatorTest, AFullTableResetsAndCopiesCannotGrowIt) {
  ReceiveRateCalculator calculator(5000);
  for (int i = 0; i < 10000; ++i) calculator.onPacket(7, 0, 1000 + i, 10);
  EXPECT_EQ(calculator.rtsPacketCount(), 1u);

  for (int i = 0; i < 2498; ++i) calculator.onPacket(static_cast<uint16_t>(8 + i), 0, 2000, 10);
  EXPECT_EQ(calculator.seqPacketCount(), 2499u);
  calculator.onPacket(9000, 0, 2000, 10);  // full: resets
  EXPECT_FALSE(calculator.started());
  EXPECT_EQ(calculator.seqPacketCount(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
