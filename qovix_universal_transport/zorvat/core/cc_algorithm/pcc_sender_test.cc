#include "qovix_universal_transport/zorvat/core/cc_algorithm/pcc_sender.h"

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "testing/network_sim/simulated_link.h"

namespace qovix {
namespace zorvat {
namespace {

// Random bytes from a script: each draw takes the next first byte.
class ScriptedRandom : public RandomGenerator {
 public:
  void RandBytes(void* data, size_t length) override {
    std::memset(data, 0, length);
    if (length > 0) static_cast<uint8_t*>(data)[0] = next_ < script.size() ? script[next_++] : 0;
  }
  std::vector<uint8_t> script;

 private:
  size_t next_ = 0;
};

constexpr uint32_t kBytes = 1000;

// Drives one sender: sends a packet per ms, acknowledges or loses packets
// by number, with the RTT statistics fed by the test.
class PccSenderTest : public ::testing::Test {
 protected:
  PccSenderTest() : sender_(&rtt_, nullptr, 20, 43666, &random_) {}
  void SetUp() override {}

  void rttSample(int64_t rtt) { rtt_.AddRttSample(rtt, 0, now_); }
  // Sends `count` packets, one per ms.
  void send(int count) {
    for (int i = 0; i < count; ++i) {
      sender_.OnPacketSent(now_, in_flight_, PacketNumber(next_), kBytes, true);
      in_flight_ += kBytes;
      ++next_;
      ++now_;
    }
  }
  void ackRange(uint32_t from, uint32_t to, uint32_t lost_from = 0, uint32_t lost_to = 0) {
    AckedPacketVector acked;
    LostPacketVector lost;
    for (uint32_t pn = from; pn <= to; ++pn) {
      if (pn >= lost_from && pn <= lost_to && lost_to != 0) {
        lost.push_back(LostPacket{PacketNumber(pn), kBytes, 0, 0});
      } else {
        acked.push_back(AckedPacket{PacketNumber(pn), kBytes, 0, 0});
      }
    }
    sender_.OnCongestionEvent(true, in_flight_, now_, acked, lost);
  }

  RttStats rtt_;
  ScriptedRandom random_;
  PccSender sender_;
  int64_t now_ = 1000;
  uint32_t next_ = 1;
  uint32_t in_flight_ = 0;
};

TEST(PccSenderStartTest, InitialRateAndTheFirstInterval) {
  RttStats rtt;
  rtt.set_initial_rtt_us(100000);
  PccSender sender(&rtt, nullptr, 20, 43666, nullptr);
  // 29,200 bytes per 100 ms.
  EXPECT_EQ(sender.PacingRate().ToBitsPerSecond(), 2336000);
  EXPECT_EQ(sender.GetCongestionWindow(), 29200u);
  EXPECT_EQ(sender.GetDebugState(), "pcc??");
  // No RTT yet: one interval, not useful, and no second one.
  for (uint32_t pn = 1; pn <= 50; ++pn)
    sender.OnPacketSent(pn * 10, 0, PacketNumber(pn), 1000, true);
  ASSERT_EQ(sender.intervals().size(), 1u);
  EXPECT_FALSE(sender.intervals()[0].is_useful);
  EXPECT_EQ(sender.intervals()[0].sending_rate.ToBitsPerSecond(), 2336000 / 2);
  EXPECT_EQ(sender.intervals()[0].bytes_sent, 50000u);
  EXPECT_EQ(sender.GetCongestionControlType(), kPCC);
  EXPECT_FALSE(sender.InSlowStart());
}

TEST_F(PccSenderTest, StartingDoublesWhileUtilityGrowsThenProbesBelowTheEstimate) {
  rttSample(50);
  // The first event also scales the rate by initial RTT / latest RTT (2).
  const Bandwidth start = sender_.central_sending_rate() * 2.0f;
  // A useful interval (75 ms of sends) fully acknowledged: utility > 0.
  send(1);   // opens the first interval
  send(80);  // past the monitor duration: a second interval opens
  ASSERT_GE(sender_.intervals().size(), 2u);
  ASSERT_TRUE(sender_.intervals()[0].is_useful);
  const PacketNumber last = sender_.intervals()[0].last_packet_number;
  ackRange(1, last.value());
  EXPECT_EQ(sender_.mode(), PccSender::kStarting);
  EXPECT_EQ(sender_.central_sending_rate().ToBitsPerSecond(), start.ToBitsPerSecond() * 2);
  EXPECT_EQ(sender_.rounds(), 2);

  // The next useful interval loses half its packets: its utility falls, so
  // STARTING ends with half the rate, capped at 95 % of the estimate.
  send(80);
  const MonitorInterval* useful = nullptr;
  for (const MonitorInterval& interval : sender_.intervals()) {
    if (interval.is_useful) useful = &interval;
  }
  ASSERT_NE(useful, nullptr);
  const uint32_t from = useful->first_packet_number.value();
  const uint32_t to = useful->last_packet_number.value();
  const Bandwidth before = sender_.central_sending_rate();
  ackRange(last.value() + 1, to, from, from + (to - from) / 2);
  EXPECT_EQ(sender_.mode(), PccSender::kProbing);
  EXPECT_EQ(sender_.rounds(), 1);
  const int64_t halved = before.ToBitsPerSecond() / 2;
  const int64_t capped = std::llround(sender_.BandwidthEstimate().ToBitsPerSecond() * 0.95);
  ASSERT_FALSE(sender_.BandwidthEstimate().IsZero());
  EXPECT_EQ(sender_.central_sending_rate().ToBitsPerSecond(), std::min(halved, capped));
}

TEST_F(PccSenderTest, ProbingRunsTwoPairsAroundTheCentralRateThenDecides) {
  rttSample(50);
  send(1);
  send(80);
  // End STARTING at once with a lossy first interval.
  ackRange(1, sender_.intervals()[0].last_packet_number.value(), 1, 40);
  ASSERT_EQ(sender_.mode(), PccSender::kProbing);
  const double central = static_cast<double>(sender_.central_sending_rate().ToBitsPerSecond());
  // Pair one: the draw picks decrease first (lowest bit 0), pair two
  // increase first (lowest bit 1).
  random_.script = {0, 1};
  // Intervals of the probing round: those after STARTING's leftovers.
  auto probing = [this] {
    size_t count = 0;
    for (const MonitorInterval& interval : sender_.intervals()) {
      if (interval.first_packet_number.value() > 81) ++count;
    }
    return count;
  };
  while (probing() < 5) send(80);
  std::vector<double> factors;
  std::vector<bool> usefulness;
  for (const MonitorInterval& interval : sender_.intervals()) {
    if (interval.first_packet_number.value() <= 81) continue;  // STARTING's leftovers
    factors.push_back(static_cast<double>(interval.sending_rate.ToBitsPerSecond()) / central);
    usefulness.push_back(interval.is_useful);
  }
  ASSERT_GE(factors.size(), 5u);
  const std::vector<double> expected = {0.95, 1.05, 1.05, 0.95, 0.95};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(factors[i], expected[i], 1e-6) << i;
    EXPECT_EQ(usefulness[i], i < 4) << i;
  }

  // Every interval fully acknowledged, the faster ones winning: increase.
  // Utilities grow with the rate here because every byte arrives.
  AckedPacketVector acked;
  for (uint32_t pn = 82; pn < next_; ++pn)
    acked.push_back(AckedPacket{PacketNumber(pn), kBytes, 0, 0});
  sender_.OnCongestionEvent(true, in_flight_, now_, acked, {});
  EXPECT_EQ(sender_.mode(), PccSender::kDecided);
  EXPECT_NEAR(static_cast<double>(sender_.central_sending_rate().ToBitsPerSecond()) / central,
              1.05 * 1.02, 1e-5);
}

TEST(PccUtilityTest, LossAndRttInflationLowerTheUtility) {
  MonitorInterval clean;
  clean.sending_rate = Bandwidth::FromBitsPerSecond(8000000);
  clean.first_sent_time = 0;
  clean.last_sent_time = 100;
  clean.bytes_sent = 100000;
  clean.bytes_acked = 100000;
  clean.rtt_at_start = 40;
  clean.rtt_at_end = 40;
  clean.rtt_tolerance_ratio = 0.05f;
  const float base = IntervalUtility(clean);
  EXPECT_GT(base, 0);

  MonitorInterval lossy = clean;
  lossy.bytes_acked = 80000;
  lossy.bytes_lost = 20000;
  EXPECT_LT(IntervalUtility(lossy), 0) << "20 % loss is far above the 5 % tolerance";

  MonitorInterval inflated = clean;
  inflated.rtt_at_end = 60;
  EXPECT_LT(IntervalUtility(inflated), base * 0.01f);

  MonitorInterval empty;
  EXPECT_EQ(IntervalUtility(empty), 0) << "nothing sent, no division";
}

TEST_F(PccSenderTest, ARoundWithASingleSendTimeIsDiscarded) {
  rttSample(100);  // as the initial RTT: the first event keeps the rate
  sender_.OnPacketSent(now_, 0, PacketNumber(1), kBytes, true);  // alone in its interval
  now_ += 200;
  send(1);  // a new interval opens after the monitor duration
  ASSERT_EQ(sender_.intervals().size(), 2u);
  const Bandwidth before = sender_.central_sending_rate();
  ackRange(1, 1);
  EXPECT_EQ(sender_.central_sending_rate(), before) << "no decision";
  EXPECT_EQ(sender_.mode(), PccSender::kStarting);
  ASSERT_EQ(sender_.intervals().size(), 1u) << "the round's useful interval went";
}

TEST_F(PccSenderTest, BlocksOnlyAtTwoAndAHalfWindows) {
  rttSample(40);
  const uint32_t window = sender_.GetCongestionWindow();
  EXPECT_TRUE(sender_.TimeUntilSend(now_, window * 2, true).IsZero());
  EXPECT_TRUE(sender_.TimeUntilSend(now_, window * 3, true).IsInfinite());
  EXPECT_TRUE(sender_.TimeUntilSend(now_, window * 3, false).IsZero());
}

// PCC over a simulated 10 Mbit/s, 40 ms bottleneck with a one-BDP queue and
// 1 % random loss, sending at its pacing rate (PCC's intervals are rate
// based); 20 s of virtual time, measured over the last 15.
TEST(PccClosedLoopTest, HoldsMostOfALossyLink) {
  testing::LinkConfig config;
  config.rate_bps = 10000000;
  config.delay_ms = 20;
  config.queue_bytes = 50000;
  config.loss = 0.01;
  config.seed = 11;
  testing::SimulatedLink link(config);
  RttStats rtt;
  ScriptedRandom random;
  for (int i = 0; i < 256; ++i) random.script.push_back(static_cast<uint8_t>(i * 37 + 11));
  PccSender sender(&rtt, nullptr, 20, 43666, &random);
  constexpr uint32_t kPacket = 1200;
  std::map<uint32_t, int64_t> in_flight;  // number -> send time (us)
  std::deque<std::pair<int64_t, uint32_t>> acks;
  uint32_t next = 1;
  uint32_t bytes_in_flight = 0;
  uint64_t delivered = 0;
  uint64_t delivered_at_5s = 0;
  int64_t next_send_us = 0;
  for (int64_t now_us = 0; now_us < 20000000; now_us += 100) {
    const int64_t now_ms = now_us / 1000;
    if (now_us == 5000000) delivered_at_5s = delivered;
    for (const testing::SimulatedPacket& p : link.deliver(now_us)) {
      acks.emplace_back(p.arrival_us + config.delay_ms * 1000, static_cast<uint32_t>(p.id));
    }
    AckedPacketVector acked;
    while (!acks.empty() && acks.front().first <= now_us) {
      const uint32_t n = acks.front().second;
      acks.pop_front();
      auto it = in_flight.find(n);
      if (it == in_flight.end()) continue;
      rtt.AddRttSample((now_us - it->second) / 1000, 0, now_ms);
      in_flight.erase(it);
      delivered += kPacket;
      acked.push_back(AckedPacket{PacketNumber(n), kPacket, 0, 0});
    }
    LostPacketVector lost;
    if (!acked.empty()) {
      const uint32_t largest = acked.back().packet_number.value();
      for (auto it = in_flight.begin(); it != in_flight.end() && it->first + 3 < largest;) {
        lost.push_back(LostPacket{PacketNumber(it->first), kPacket, 0, 0});
        it = in_flight.erase(it);
      }
    }
    if (!acked.empty() || !lost.empty()) {
      const uint32_t prior = bytes_in_flight;
      bytes_in_flight -= kPacket * static_cast<uint32_t>(acked.size() + lost.size());
      sender.OnCongestionEvent(true, prior, now_ms, acked, lost);
    }
    const int64_t rate = sender.PacingRate().ToBitsPerSecond();
    if (now_us >= next_send_us && rate > 0 &&
        sender.TimeUntilSend(now_ms, bytes_in_flight, true).IsZero()) {
      sender.OnPacketSent(now_ms, bytes_in_flight, PacketNumber(next), kPacket, true);
      in_flight[next] = now_us;
      bytes_in_flight += kPacket;
      link.send(next, kPacket, now_us);
      ++next;
      next_send_us = now_us + static_cast<int64_t>(kPacket) * 8 * 1000000 / rate;
    }
  }
  const double utilisation =
      static_cast<double>(delivered - delivered_at_5s) / (10000000.0 / 8 * 15);
  EXPECT_GE(utilisation, 0.7) << "mode " << sender.mode();
  RecordProperty("utilisation", std::to_string(utilisation));
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
