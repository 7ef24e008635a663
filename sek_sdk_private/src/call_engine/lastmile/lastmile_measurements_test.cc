#include "sek_sdk_private/src/call_engine/lastmile/lastmile_measurements.h"

#include <gtest/gtest.h>

namespace qovix {
namespace rtc {
namespace {

TEST(LastmileMeasurementsTest, RoundTripTimeAndJitter) {
  LastmileMeasurements m;
  m.calculateRtt();
  m.calculateJitter();
  EXPECT_EQ(m.rtt(), 0);
  // Receive times 30, 50 and 70 ms after the echo times.
  EXPECT_TRUE(m.addPong(1000, 5000, 1030));
  EXPECT_TRUE(m.addPong(1020, 5020, 1070));
  EXPECT_TRUE(m.addPong(1040, 5060, 1110));
  m.calculateRtt();
  EXPECT_EQ(m.rtt(), 50);
  m.calculateJitter();
  // Uplink transit: 5000, 5000, 5020 → spread at k95 = 2: 20; downlink:
  // 1030, 1050, 1050 → 20.
  EXPECT_EQ(m.uplinkJitter(), 20);
  EXPECT_EQ(m.downlinkJitter(), 20);

  LastmileMeasurements one;
  one.addPong(1, 2, 40);
  one.calculateJitter();
  EXPECT_EQ(one.uplinkJitter(), 0);
  EXPECT_EQ(one.downlinkJitter(), 0);

  // n = 20: k95 is 19, the largest spread.
  LastmileMeasurements twenty;
  for (uint64_t i = 0; i < 20; ++i) twenty.addPong(100 + 20 * i, 1000 + 20 * i + i, 200 + 20 * i);
  twenty.calculateJitter();
  EXPECT_EQ(twenty.uplinkJitter(), 19);
}

TEST(LastmileMeasurementsTest, LossRates) {
  struct Case {
    uint32_t pings;
    uint32_t pongs;
    uint16_t rtt_ms;
    uint32_t interval;
    uint16_t loss;
  };
  // 100 pings, rtt 200 at 20 ms: 10 in flight; 72 pongs → (90-72)*100/90.
  const Case cases[] = {
      {100, 72, 200, 20, 20},
      {0, 0, 0, 20, 100},
      {5, 0, 200, 20, 100},
      {10, 10, 0, 10, 0},
  };
  for (const Case& c : cases) {
    LastmileMeasurements m;
    for (uint32_t i = 0; i < c.pongs; ++i) m.addPong(0, 0, c.rtt_ms);
    m.calculateRtt();
    m.calculateDuallinkLoss(c.pings, c.interval);
    EXPECT_EQ(m.duallinkLossrate(), c.loss) << c.pings << " " << c.pongs;
  }

  LastmileMeasurements all;
  for (uint32_t s = 0; s < 10; ++s) all.addDownlinkSeq(s);
  all.calcAndUpdateDownlinkLossrate();
  EXPECT_EQ(all.downlinkLossrate(), 0);
  LastmileMeasurements gap;
  for (uint32_t s : {0u, 1u, 2u, 4u}) gap.addDownlinkSeq(s);
  gap.calcAndUpdateDownlinkLossrate();
  EXPECT_EQ(gap.downlinkLossrate(), 25);
  // Repeated seqs count no negative loss; a largest seq of 0 leaves the
  // value as it was.
  LastmileMeasurements repeated;
  for (int i = 0; i < 3; ++i) repeated.addDownlinkSeq(1);
  repeated.calcAndUpdateDownlinkLossrate();
  EXPECT_EQ(repeated.downlinkLossrate(), 0);
  gap.addDownlinkSeq(0);
  LastmileMeasurements zero;
  zero.setLossForTest(0, 7, 0);
  zero.addDownlinkSeq(0);
  zero.calcAndUpdateDownlinkLossrate();
  EXPECT_EQ(zero.downlinkLossrate(), 7);

  struct Split {
    uint16_t dual;
    uint16_t down;
    uint16_t up;
    uint16_t down_after;
  };
  const Split splits[] = {{40, 10, 33, 10}, {10, 30, 0, 10}, {100, 0, 100, 0}, {20, 20, 0, 20}};
  for (const Split& s : splits) {
    LastmileMeasurements m;
    m.setLossForTest(s.dual, s.down, 0);
    m.calcAndUpdateUplinkLossrate();
    EXPECT_EQ(m.uplinkLossrate(), s.up) << s.dual << "/" << s.down;
    EXPECT_EQ(m.downlinkLossrate(), s.down_after) << s.dual << "/" << s.down;
  }
}

TEST(LastmileMeasurementsTest, DownlinkRateAndQuality) {
  LastmileMeasurements m;
  m.addDownlinkData(6000, 10000);
  m.addDownlinkData(6500, 10050);
  m.calculateDownlinkBps(10100);
  ASSERT_EQ(m.clientRecvBps().size(), 1u);
  EXPECT_EQ(m.clientRecvBps()[0], 1000000u);
  // No data in the next window: a wrong-time tick appends nothing.
  m.calculateDownlinkBps(10000);
  EXPECT_EQ(m.clientRecvBps().size(), 1u);

  struct Case {
    uint16_t loss;
    uint16_t jitter;
    int32_t network;
    bool waiting;
    int grade;
  };
  const Case cases[] = {
      {5, 700, 1, false, 3}, {60, 0, 1, false, 5},   {0, 0, 0, false, 6},    {0, 0, -1, true, 6},
      {0, 0, 1, true, 0},    {10, 0, 1, false, 1},   {11, 0, 1, false, 2},   {21, 0, 1, false, 3},
      {31, 0, 1, false, 4},  {0, 1500, 1, false, 4}, {0, 2001, 1, false, 5}, {0, 600, 1, false, 1},
  };
  for (const Case& c : cases) {
    LastmileMeasurements q;
    q.setLossForTest(c.loss, 0, c.jitter);
    EXPECT_EQ(q.qualityGrade(c.network, c.waiting), c.grade) << c.loss << " " << c.jitter;
  }
}

TEST(LastmileMeasurementsTest, SampleListsAreCapped) {
  LastmileMeasurements m;
  for (size_t i = 0; i < LastmileMeasurements::kMaxPongs; ++i) ASSERT_TRUE(m.addPong(i, i, i));
  EXPECT_FALSE(m.addPong(0, 0, 0));
  for (size_t i = 0; i < LastmileMeasurements::kMaxDownlinkSeqs; ++i)
    ASSERT_TRUE(m.addDownlinkSeq(static_cast<uint32_t>(i)));
  EXPECT_FALSE(m.addDownlinkSeq(0));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
