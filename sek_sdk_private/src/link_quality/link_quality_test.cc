#include "sek_sdk_private/src/link_quality/link_quality.h"

#include <string>

#include "gtest/gtest.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

TEST(ChannelQosTest, LossPercentageAndLevelOfAPeriod) {
  struct Case {
    uint32_t tx, rx;
    bool judged;
    uint32_t loss, level;
    const char* logLine;
  };
  const Case cases[] = {
      {30, 0, false, 0, kQualityUnknown, "[ch3] AudioDown qos: unknown 30/0, lost 0"},
      {31, 31, true, 0, kQualityExcellent, "[ch3] AudioDown qos: excellent 31/31, lost 0"},
      {100, 91, true, 9, kQualityGood, "qos: good 100/91, lost 9"},
      {100, 90, true, 10, kQualityPoor, "qos: poor 100/90, lost 10"},
      {100, 70, true, 30, kQualityBad, "qos: bad 100/70, lost 30"},
      {100, 50, true, 50, kQualityVeryBad, "qos: very bad 100/50, lost 50"},
      {40, 45, true, 0, kQualityExcellent, "[ch3] AudioDown tx (40) < rx (45)"},
      {3000000000u, 0, true, 100, kQualityVeryBad, "lost 100"},  // 64-bit arithmetic
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    testing::FakeClock clock;
    ChannelQos qos(3, "AudioDown", clock.source());
    QosSample sample;
    EXPECT_EQ(qos.evaluate(c.tx, c.rx, sample), c.judged) << c.tx << "/" << c.rx;
    EXPECT_EQ(sample.level, c.level) << c.tx << "/" << c.rx;
    EXPECT_EQ(sample.lossPercent, c.loss) << c.tx << "/" << c.rx;
    EXPECT_EQ(sample.txDelta, c.tx);
    EXPECT_EQ(sample.rxDelta, c.rx);
    EXPECT_EQ(sample.timeMs, clock.now);
    EXPECT_EQ(log.count(c.logLine), 1) << log.text();
  }
}

TEST(ChannelQosTest, AnUnjudgedPeriodExtendsIntoTheNextOne) {
  ChannelQos qos(1, "VideoDown");
  QosSample sample;
  EXPECT_FALSE(qos.evaluateTx(20, sample));
  EXPECT_TRUE(qos.evaluate(61, 31, sample));  // 61 / 31 since the start
  EXPECT_EQ(sample.txDelta, 61u);
  EXPECT_EQ(sample.lossPercent, 50u);
  EXPECT_FALSE(qos.evaluate(70, 40, sample));  // 9 / 9 since the last judged one
  EXPECT_EQ(sample.txDelta, 9u);
}

TEST(ChannelQosTest, SequenceRangesCountSentPackets) {
  ChannelQos qos(1, "AudioDown");
  qos.countPacket(7, 1, 65535);
  qos.countPacket(7, 1, 0);  // across the wrap: one more sent
  EXPECT_EQ(qos.txCounter(), 2u);
  qos.countPacket(7, 1, 3);      // 1 and 2 lost
  qos.countPacket(7, 1, 65533);  // older than the oldest: the range grows back
  qos.countPacket(7, 1, 1);      // inside: received, nothing sent
  qos.countPacket(8, 1, 500);    // another stream
  EXPECT_EQ(qos.txCounter(), 2u + 3 + 2 + 1);
  EXPECT_EQ(qos.rxCounter(), 6u);
  QosSample sample;
  EXPECT_FALSE(qos.evaluateCurrent(sample));

  qos.reset();
  EXPECT_EQ(qos.txCounter(), 0u);
  EXPECT_EQ(qos.streamCount(), 0u);
}

TEST(ChannelQosTest, KeepsTheStreamsSeenMostRecently) {
  ChannelQos qos(1, "AudioDown");
  for (uint32_t source = 0; source < ChannelQos::kMaxStreams; ++source) {
    qos.countPacket(source, 0, 100);
  }
  qos.countPacket(0, 0, 100);  // source 0 seen again: source 1 is now the oldest
  qos.countPacket(ChannelQos::kMaxStreams, 0, 100);
  EXPECT_EQ(qos.streamCount(), ChannelQos::kMaxStreams);
  const uint32_t before = qos.txCounter();
  qos.countPacket(0, 0, 105);  // kept: its range grows by 5
  EXPECT_EQ(qos.txCounter(), before + 5);
  qos.countPacket(1, 0, 105);  // dropped: counted as a new stream
  EXPECT_EQ(qos.txCounter(), before + 6);
}

TEST(LossLevelTest, LevelsStreaksAndWhichOneIsReported) {
  LossLevel up;
  up.update(90, 0);
  EXPECT_EQ(up.level(), kQualityUnknown);
  up.update(91, 0);
  EXPECT_EQ(up.level(), kQualityVeryBad);
  EXPECT_EQ(up.streak(), 1u);
  up.update(100, 65);  // bad: 4 and 5 count as the same
  EXPECT_EQ(up.level(), kQualityBad);
  EXPECT_EQ(up.streak(), 2u);
  up.update(100, 120);  // more received than sent
  EXPECT_EQ(up.level(), kQualityExcellent);
  EXPECT_EQ(up.streak(), 1u);

  LossLevel unknown;
  LossLevel good;
  good.update(100, 95);
  LossLevel poor_old;
  poor_old.update(100, 85);
  poor_old.update(100, 85);
  LossLevel poor_new;
  poor_new.update(100, 80);
  EXPECT_TRUE(unknown.yieldsTo(good));
  EXPECT_TRUE(good.yieldsTo(poor_old));
  EXPECT_FALSE(poor_old.yieldsTo(good));
  EXPECT_TRUE(poor_old.yieldsTo(poor_new));  // a tie goes to the more recent level
  EXPECT_FALSE(poor_new.yieldsTo(poor_old));
}

TEST(ChannelRttTest, MeanOfTheBestSamples) {
  testing::LogCapture log;
  testing::FakeClock clock;
  ChannelRtt rtt(4, 8, 4, clock.source());
  EXPECT_FALSE(rtt.onPong(clock.now));  // no time passed
  EXPECT_EQ(rtt.current(), 0u);
  for (uint32_t sample : {100u, 20u, 30u, 400u, 50u}) EXPECT_TRUE(rtt.onPong(clock.now - sample));
  EXPECT_EQ(rtt.mean(), 50u);  // (20 + 30 + 50 + 100) / 4
  EXPECT_EQ(rtt.current(), 50u);
  EXPECT_EQ(log.count("[ch4] rtt: 100"), 1);

  for (int i = 0; i < 5; ++i) rtt.onPong(clock.now - 1000);  // 100 and 20 leave
  EXPECT_EQ(rtt.sampleCount(), 8u);
  EXPECT_EQ(rtt.mean(), (30u + 50 + 400 + 1000) / 4);

  ChannelRtt few(4, 8, 4, clock.source());
  few.onPong(clock.now - 10);
  few.onPong(clock.now - 21);
  EXPECT_EQ(few.mean(), 15u);  // fewer samples than the best count
  few.reset();
  EXPECT_EQ(few.mean(), 0u);
  EXPECT_EQ(few.current(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
