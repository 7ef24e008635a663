#include "qovix_universal_transport/zorvat/core/stream/tolerance_queue.h"

#include <gtest/gtest.h>

#include <limits>

namespace qovix {
namespace zorvat {
namespace {

TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }
Bandwidth Kbps(int64_t k) { return Bandwidth::FromKBitsPerSecond(k); }
int64_t K(Bandwidth b) { return b.ToBitsPerSecond() / 1000; }

TEST(ToleranceQueueTest, StartRate) {
  ToleranceQueue queue;
  EXPECT_EQ(K(queue.TargetBitrate(Ms(1000), Bandwidth::Zero(), Kbps(100), 0)), 300);
  EXPECT_EQ(K(queue.TargetBitrate(Ms(1000), Kbps(100), Bandwidth::Zero(), 0)), 300);
  struct Case {
    int64_t min_k, max_k, start_k;
  } cases[] = {{100, 400, 200}, {100, 2000, 300}, {500, 400, 500}};
  for (const Case& c : cases) {
    queue.SetRates(Bandwidth::Zero(), Kbps(c.min_k), Kbps(c.max_k));
    EXPECT_EQ(K(queue.TargetBitrate(Ms(1000), Bandwidth::Zero(), Kbps(1), 0)), c.start_k);
  }
  // The first 100 ms raise a lower estimate to the start rate.
  ToleranceQueue fresh;
  EXPECT_EQ(K(fresh.TargetBitrate(Ms(1000), Kbps(100), Kbps(1000), 0)), 300);
  EXPECT_EQ(K(fresh.TargetBitrate(Ms(1100), Kbps(100), Kbps(1000), 0)), 100);
}

TEST(ToleranceQueueTest, DelaySmoothingAndCut) {
  ToleranceQueue queue;
  queue.TargetBitrate(Ms(0), Kbps(1000), Kbps(960), 0);
  // 12000 bytes at 960 kbit/s: 100 ms; rising from 0 jumps halfway at once.
  queue.TargetBitrate(Ms(200), Kbps(1000), Kbps(960), 12000);
  EXPECT_EQ(queue.queue_delay().ToMilliseconds(), 50);
  // Falling moves by 2 % a call.
  queue.TargetBitrate(Ms(210), Kbps(1000), Kbps(960), 0);
  EXPECT_EQ(queue.queue_delay().ToMilliseconds(), 49);
  // A steady 200 ms delay cuts the target to 0.8 of the estimate.
  for (int t = 220; t < 600; t += 10) queue.TargetBitrate(Ms(t), Kbps(1000), Kbps(960), 24000);
  EXPECT_EQ(queue.queue_delay().ToMilliseconds(), 200);
  EXPECT_EQ(K(queue.TargetBitrate(Ms(600), Kbps(1001), Kbps(960), 24000)), 800);
  // At 1000 ms or more of delay nothing is left.
  for (int t = 610; t < 1000; t += 10) queue.TargetBitrate(Ms(t), Kbps(1000), Kbps(960), 200000);
  EXPECT_EQ(K(queue.TargetBitrate(Ms(1000), Kbps(1002), Kbps(960), 200000)), 0);
  // A pause over a second resets the smoothing.
  queue.TargetBitrate(Ms(2001), Kbps(1000), Kbps(960), 0);
  EXPECT_EQ(queue.queue_delay().ToMilliseconds(), 0);
  // A huge queue at a tiny drain rate neither overflows nor divides by 0.
  queue.TargetBitrate(Ms(2010), Kbps(1000), Bandwidth::FromBitsPerSecond(1),
                      std::numeric_limits<uint32_t>::max());
  EXPECT_GT(queue.queue_delay().ToMilliseconds(), 0);
}

TEST(ToleranceQueueTest, ToleranceAndIdleReset) {
  ToleranceQueue queue;
  queue.SetToleranceTime(300);
  for (int t = 0; t < 400; t += 10) queue.TargetBitrate(Ms(t), Kbps(1000), Kbps(960), 24000);
  EXPECT_EQ(K(queue.TargetBitrate(Ms(400), Kbps(999), Kbps(960), 24000)), 999);  // 200 < 300
  // More than 500 ms of delays under 11 ms resets the smoothed delay.
  for (int t = 410; t <= 920; t += 10) queue.TargetBitrate(Ms(t), Kbps(1000), Kbps(960), 0);
  EXPECT_EQ(queue.queue_delay().ToMilliseconds(), 0);
}

TEST(ToleranceQueueTest, SubtractedRateSamplesAfter901Ms) {
  ToleranceQueue queue;
  queue.UpdateSubtractedRate(Ms(1000), 0);
  queue.UpdateSubtractedRate(Ms(1900), 100000);  // 900 ms: accumulating
  EXPECT_EQ(queue.subtracted_rate().ToBitsPerSecond(), 0);
  queue.UpdateSubtractedRate(Ms(2000), 125000);                  // 125000 bytes over 1 s
  EXPECT_EQ(queue.subtracted_rate().ToBitsPerSecond(), 100000);  // 0.1 of 1 Mbit/s
  queue.UpdateSubtractedRate(Ms(3000), 125000);                  // nothing: falls by 0.4 of the gap
  EXPECT_EQ(queue.subtracted_rate().ToBitsPerSecond(), 60000);
  // A wrapping counter gives the bytes between the readings.
  ToleranceQueue wrapping;
  wrapping.UpdateSubtractedRate(Ms(1000), 0xFFFFFF00u);
  wrapping.UpdateSubtractedRate(Ms(2000), 0x100u);  // 512 bytes in a second
  EXPECT_EQ(wrapping.subtracted_rate().ToBitsPerSecond(), 410);
  // The target is reduced by the subtracted rate.
  EXPECT_EQ(queue.TargetBitrate(Ms(5000), Kbps(1000), Kbps(1000), 0).ToBitsPerSecond(),
            1000000 - 60000);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
