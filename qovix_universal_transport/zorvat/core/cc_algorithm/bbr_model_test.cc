#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_model.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_sender.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"

namespace qovix {
namespace zorvat {
namespace {

Bandwidth Mbps(double m) { return Bandwidth::FromBitsPerSecond(static_cast<int64_t>(m * 1e6)); }

TEST(GrowthLimiterTest, StepsUpWithTimeSinceTheStart) {
  const struct {
    bool with_losses;
    int64_t elapsed;
    double cap_mbps;  // 0: no limit
  } cases[] = {{false, 0, 1.15},   {false, 999, 1.15}, {false, 1000, 1.5}, {false, 1499, 1.5},
               {false, 1500, 2.0}, {false, 2000, 2.0}, {false, 2001, 0},   {true, 999, 1.1},
               {true, 1999, 1.3},  {true, 2499, 1.6},  {true, 3000, 2.0},  {true, 3001, 0}};
  for (const auto& c : cases) {
    GrowthLimiter limiter;
    // Starts at the reference of 1 Mbit/s.
    limiter.Apply(1000, Mbps(1), Mbps(1), true, c.with_losses);
    const Bandwidth got = limiter.Apply(1000 + c.elapsed, Mbps(10), Mbps(1), true, c.with_losses);
    const double want = c.cap_mbps == 0 ? 10e6 : c.cap_mbps * 1e6;
    EXPECT_NEAR(static_cast<double>(got.ToBitsPerSecond()), want, 1) << c.elapsed;
  }
  // A smaller reference restarts the limit from there; not limiting passes.
  GrowthLimiter limiter;
  limiter.Apply(1000, Mbps(2), Mbps(1), true, false);
  EXPECT_EQ(limiter.Apply(5000, Mbps(10), Mbps(1), false, false), Mbps(10));
  const Bandwidth restarted = limiter.Apply(5000, Mbps(10), Mbps(0.5), true, false);
  EXPECT_NEAR(static_cast<double>(restarted.ToBitsPerSecond()), 0.575e6, 1);
}

// The first period sets the minimum delay and RTT (40 ms, indicator 0).
LossDifferentiator Seeded() {
  LossDifferentiator d;
  d.Step(LossPeriod{0, 0, 40, 0, 0, 100, 500});
  return d;
}

TEST(LossDifferentiatorTest, ClassifiesPeriods) {
  const struct {
    const char* name;
    LossPeriod period;
    bool congestion;
    bool random;
  } cases[] = {
      {"no loss", {0, 0, 40, 0, 0, 100, 500}, false, false},
      {"scattered loss at the base delay", {0.1f, 0.02f, 42, 2, 8, 100, 500}, false, true},
      {"loss jump", {0.8f, 0.1f, 42, 2, 8, 100, 500}, true, false},
      {"bursty loss with a grown queue", {0.3f, 0.2f, 140, 100, 2, 100, 500}, true, false},
      {"bursty loss with a grown queue, too few packets",
       {0.3f, 0.2f, 140, 100, 2, 20, 50},
       false,
       false},
  };
  for (const auto& c : cases) {
    LossDifferentiator d = Seeded();
    d.Step(c.period);
    EXPECT_EQ(d.last_congest, c.congestion) << c.name;
    EXPECT_EQ(d.last_random, c.random) << c.name;
  }
}

TEST(LossDifferentiatorTest, HistoriesMakeTheConditions) {
  LossDifferentiator d = Seeded();
  const LossPeriod random_period{0.1f, 0.02f, 42, 2, 8, 100, 500};
  d.Step(random_period);
  EXPECT_TRUE(d.RandomLoss());
  EXPECT_FALSE(d.RandomLossMajority()) << "one of three";
  d.Step(random_period);
  EXPECT_TRUE(d.RandomLossMajority());
  EXPECT_FALSE(d.LikelyCongestion());
  d.Step(LossPeriod{0.8f, 0.1f, 42, 2, 8, 100, 500});  // a jump: congestion
  EXPECT_TRUE(d.LikelyCongestion());
  EXPECT_FALSE(d.RandomLossMajority());
  EXPECT_EQ(d.congestion_history, 1u);
  EXPECT_EQ(d.random_history, 6u);
}

TEST(AckBurstDetectorTest, GapThenBurstThenQuiet) {
  AckBurstDetector detector;
  int64_t now = 1000;
  detector.OnEvent(0, 20000, now);  // nothing in flight: no gap
  for (int i = 0; i < 40; ++i) {
    now += 5;
    detector.OnEvent(10000, 20000, now);
  }
  EXPECT_EQ(detector.state(), AckBurstDetector::kQuiet);
  EXPECT_LE(detector.smoothed_interval(), 6);
  now += 300;  // silence
  detector.OnEvent(10000, 20000, now);
  EXPECT_EQ(detector.state(), AckBurstDetector::kGapSeen);
  for (int i = 0; i < 30 && detector.state() != AckBurstDetector::kBurst; ++i) {
    detector.OnEvent(10000, 20000, now);  // many acks at once
  }
  EXPECT_EQ(detector.state(), AckBurstDetector::kBurst);
  for (int i = 0; i < 120; ++i) {
    now += 5;
    detector.OnEvent(10000, 20000, now);
  }
  EXPECT_EQ(detector.state(), AckBurstDetector::kQuiet) << "500 ms without a gap";
}

TEST(ScaleRoundedTest, SaturatesAndRounds) {
  EXPECT_EQ(ScaleRounded(Bandwidth::FromBitsPerSecond(1000), 1.35f).ToBitsPerSecond(), 1350);
  EXPECT_TRUE(ScaleRounded(Bandwidth::Infinite(), 1.35f).IsInfinite());
  EXPECT_TRUE(ScaleRounded(Bandwidth::FromBitsPerSecond(1000), -1).IsZero());
  EXPECT_TRUE(ScaleRounded(Bandwidth::FromBitsPerSecond(1000), NAN).IsZero());
}

TEST(ScaledRateTest, KeptScalingFollowsEveryChangeOfRateOrGain) {
  // Repeats, a change of the rate alone, of the gain alone, and the pairs a
  // cache may confuse with its initial state.
  const struct {
    int64_t bps;
    float gain;
  } asks[] = {{0, 0},          {1000000, 1.1f},
              {1000000, 1.1f}, {1000001, 1.1f},
              {1000001, 0.4f}, {0, 0.4f},
              {0, 0},          {7, 0.5f},
              {7, -0.0f},      {7, 0.0f},
              {9, NAN},        {9, NAN},
              {9, 1.0f},       {int64_t{1} << 62, 4.0f},
              {12345, 1.1f}};
  ScaledRate kept;
  RateProduct kept_product;
  for (const auto& ask : asks) {
    const Bandwidth rate = Bandwidth::FromBitsPerSecond(ask.bps);
    EXPECT_EQ(kept.Of(rate, ask.gain), ScaleRounded(rate, ask.gain))
        << ask.bps << " x " << ask.gain;
    EXPECT_EQ(kept_product.Of(rate, ask.gain), rate * ask.gain) << ask.bps << " x " << ask.gain;
  }
}

TEST(RoundHalfAwayTest, AgreesWithTheLibraryRounding) {
  const double kCases[] = {0.0,
                           -0.0,
                           0.5,
                           -0.5,
                           0.49999999999999994,  // x + 0.5 would round up to 1
                           -0.49999999999999994,
                           1.5,
                           2.5,
                           -2.5,
                           2.4999999999999996,
                           4503599627370495.5,  // 2^52 - 0.5
                           4503599627370497.0,
                           9007199254740993.0,
                           -9007199254740993.0,
                           9.19e18,
                           -9.19e18};
  for (double value : kCases) EXPECT_EQ(RoundHalfAway(value), std::llround(value)) << value;
  // Random bit patterns over every exponent of the 64-bit range.
  uint64_t state = 88172645463325252u;
  int checked = 0;
  while (checked < 200000) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double value = 0;
    std::memcpy(&value, &state, sizeof value);
    if (!(std::fabs(value) < 9.2e18)) continue;
    ++checked;
    ASSERT_EQ(RoundHalfAway(value), std::llround(value)) << value;
    const double half = std::trunc(value) + (value < 0 ? -0.5 : 0.5);
    ASSERT_EQ(RoundHalfAway(half), std::llround(half)) << half;
  }
}

// The sender side of the model.
class BbrModelTest : public ::testing::Test {
 protected:
  BbrModelTest() : bbr_(0, &rtt_, nullptr, 20, 43666, nullptr, &stats_) {}

  void Send(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      bbr_.OnPacketSent(now_, in_flight_, PacketNumber(next_++), 1200, true);
      in_flight_ += 1200;
      ++now_;
    }
  }
  void Event(const AckedPacketVector& acked, const LostPacketVector& lost) {
    const uint32_t prior = in_flight_;
    in_flight_ -= 1200 * static_cast<uint32_t>(acked.size() + lost.size());
    rtt_.AddRttSample(40, 0, now_);
    bbr_.OnCongestionEvent(true, prior, now_, acked, lost);
  }

  RttStats rtt_;
  ConnectionStats stats_;
  BbrSender bbr_;
  int64_t now_ = 1000;
  uint32_t next_ = 1;
  uint32_t in_flight_ = 0;
};

TEST_F(BbrModelTest, RandomLossesPassAsDeliveries) {
  for (bool random : {false, true}) {
    RttStats rtt;
    BbrSender bbr(0, &rtt, nullptr, 20, 43666, nullptr, nullptr);
    if (random) {
      // Three periods of random loss, none of congestion.
      bbr.loss_differentiator_for_testing().random_history = 7;
    }
    for (uint32_t pn = 1; pn <= 10; ++pn)
      bbr.OnPacketSent(pn, (pn - 1) * 1200, PacketNumber(pn), 1200, true);
    rtt.AddRttSample(40, 0, 50);
    bbr.OnCongestionEvent(
        true, 12000, 50,
        {AckedPacket{PacketNumber(1), 1200, 30, 0}, AckedPacket{PacketNumber(3), 1200, 32, 0}},
        {LostPacket{PacketNumber(2), 1200, 0, 0}});
    EXPECT_EQ(bbr.InRecovery(), !random) << random;
  }
}

TEST_F(BbrModelTest, ApplicationLimitedSampleRestartsTheCountdowns) {
  Send(5);
  now_ += 40;
  AckedPacketVector acked;
  for (uint32_t pn = 1; pn <= 5; ++pn)
    acked.push_back(AckedPacket{PacketNumber(pn), 1200, now_ - 20, 0});
  Event(acked, {});
  EXPECT_EQ(bbr_.sample_countdown(), -1);
  // Nothing in flight: the sampler goes app-limited.
  bbr_.OnApplicationLimited(0);
  Send(1);
  now_ += 40;
  Event({AckedPacket{PacketNumber(6), 1200, now_ - 20, 0}}, {});
  EXPECT_EQ(bbr_.window_countdown(), 2);
  EXPECT_EQ(bbr_.received_countdown(), 1);
  EXPECT_EQ(bbr_.sample_countdown(), 1);
}

TEST_F(BbrModelTest, RandomSmoothedLossCompensatesTheReceiveRate) {
  // Loss of 0.2 smoothed from 0 takes repeated updates; a steady 0.2 from
  // the connection converges on it, and 1 / (1 - 0.2) = 1.25.
  stats_.loss_rate = 0.2f;
  Send(2);
  for (int i = 0; i < 80; ++i) {
    now_ += 501;
    Event({}, {});
  }
  EXPECT_NEAR(bbr_.loss_compensation_gain(), 1.25f, 0.01f);
  // Under likely congestion the compensation stops.
  bbr_.loss_differentiator_for_testing().congestion_history = 1;
  now_ += 501;
  Event({}, {});
  EXPECT_EQ(bbr_.loss_compensation_gain(), 1.0f);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
