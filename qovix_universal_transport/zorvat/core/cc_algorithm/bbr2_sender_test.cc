#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr2_sender.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "testing/network_sim/bulk_flow.h"
#include "testing/network_sim/simulated_link.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::ScriptedRandom;

TEST(Bbr2SenderTest, InitialState) {
  RttStats rtt;
  Bbr2Sender sender(0, &rtt, nullptr, 20, 43666, nullptr);
  EXPECT_EQ(sender.mode(), Bbr2Sender::kStartup);
  EXPECT_EQ(sender.GetCongestionWindow(), 29200u);
  EXPECT_EQ(sender.cwnd_limits().min, 5840u);
  EXPECT_EQ(sender.cwnd_limits().max, 63752360u);
  EXPECT_EQ(sender.GetCongestionControlType(), kBBRv2);
  // 2.885 × 29,200 bytes over the initial 100 ms, rounded.
  EXPECT_NEAR(static_cast<double>(sender.PacingRate().ToBitsPerSecond()), 2.885 * 2336000, 2);
  EXPECT_EQ(sender.TargetSendingRate(), sender.PacingRate());
  EXPECT_TRUE(sender.TimeUntilSend(0, 29200, true).IsInfinite());
  EXPECT_TRUE(sender.TimeUntilSend(0, 29200, false).IsZero());
  EXPECT_TRUE(sender.ShouldSendProbingPacket());
  EXPECT_EQ(sender.GetDebugState().substr(0, 14), "mode: STARTUP\n");
  sender.SetInitialCongestionWindowInPackets(10);
  EXPECT_EQ(sender.GetCongestionWindow(), 14600u);

  Bbr2Sender small(0, &rtt, nullptr, 2, 43666, nullptr);
  EXPECT_EQ(small.GetCongestionWindow(), 5840u) << "clamped to the minimum";
  for (int32_t mode : {0, 1, 2, 3, 9}) EXPECT_NE(std::string(Bbr2Sender::ModeText(mode)), "");
  EXPECT_STREQ(Bbr2Sender::ModeText(9), "<Invalid Mode>");
  EXPECT_STREQ(Bbr2Sender::PhaseText(9), "<Invalid CyclePhase>");
}

// The model alone: sends of chosen sizes, then one event.
class Bbr2ModelTest : public ::testing::Test {
 protected:
  Bbr2ModelTest() : model_(&params_, 100, 0, 1.0f, 2.885f) {}
  void Send(uint32_t bytes) {
    model_.OnPacketSent(now_, model_.BytesInFlight(), PacketNumber(next_++), bytes, true);
  }
  Bbr2CongestionEvent Event(const AckedPacketVector& acked, const LostPacketVector& lost,
                            bool probing = false) {
    Bbr2CongestionEvent event;
    event.prior_cwnd = 10000;
    event.is_probing_for_bandwidth = probing;
    model_.OnCongestionEventStart(now_, acked, lost, &event);
    return event;
  }

  Bbr2Params params_;
  Bbr2NetworkModel model_;
  int64_t now_ = 1000;
  uint32_t next_ = 1;
};

TEST_F(Bbr2ModelTest, InflightTooHighAboveTwoPercentOfWhatWasInFlight) {
  for (uint32_t lost_bytes : {20u, 21u}) {
    Bbr2Params params;
    Bbr2NetworkModel model(&params, 100, 0, 1.0f, 2.885f);
    model.OnPacketSent(1000, 0, PacketNumber(1), 1000 - lost_bytes, true);
    model.OnPacketSent(1001, 1000 - lost_bytes, PacketNumber(2), lost_bytes, true);
    Bbr2CongestionEvent event;
    model.OnCongestionEventStart(1100, {}, {LostPacket{PacketNumber(2), lost_bytes, 0, 0}}, &event);
    EXPECT_EQ(model.IsInflightTooHigh(event), lost_bytes == 21) << lost_bytes;
  }
}

TEST_F(Bbr2ModelTest, RoundEndsOnlyAfterTheMark) {
  Send(1000);
  Send(1000);
  now_ += 100;
  Bbr2CongestionEvent first = Event({AckedPacket{PacketNumber(1), 1000, 0, 0}}, {});
  EXPECT_TRUE(first.end_of_round_trip) << "the first acknowledgement opens a round";
  // The mark is now packet 2, the last sent: acknowledging it ends nothing.
  Bbr2CongestionEvent mark = Event({AckedPacket{PacketNumber(2), 1000, 0, 0}}, {});
  EXPECT_FALSE(mark.end_of_round_trip);
  Send(1000);
  now_ += 100;
  EXPECT_TRUE(Event({AckedPacket{PacketNumber(3), 1000, 0, 0}}, {}).end_of_round_trip);
  EXPECT_EQ(model_.round_trip_count(), 2u);
}

TEST_F(Bbr2ModelTest, LossyRoundCutsTheLowerBoundsUnlessProbing) {
  for (bool probing : {false, true}) {
    Bbr2Params params;
    Bbr2NetworkModel model(&params, 100, 0, 1.0f, 2.885f);
    for (uint32_t pn = 1; pn <= 10; ++pn) {
      model.OnPacketSent(1000 + pn, model.BytesInFlight(), PacketNumber(pn), 1000, true);
    }
    Bbr2CongestionEvent event;
    event.prior_cwnd = 10000;
    event.is_probing_for_bandwidth = probing;
    AckedPacketVector acked;
    for (uint32_t pn = 1; pn <= 8; ++pn) acked.push_back(AckedPacket{PacketNumber(pn), 1000, 0, 0});
    model.OnCongestionEventStart(1200, acked, {LostPacket{PacketNumber(9), 1000, 0, 0}}, &event);
    ASSERT_TRUE(event.end_of_round_trip);
    if (probing) {
      EXPECT_TRUE(model.bandwidth_lo().IsInfinite());
      EXPECT_EQ(model.inflight_lo(), kBbr2NotSet);
    } else {
      EXPECT_FALSE(model.bandwidth_lo().IsInfinite());
      EXPECT_LE(model.bandwidth_lo(), model.MaxBandwidth());
      // max(latest in flight, 70 % of the prior window).
      EXPECT_GE(model.inflight_lo(), 7000u);
      EXPECT_LT(model.inflight_lo(), 10000u);
    }
  }
}

TEST_F(Bbr2ModelTest, HeadroomAndExpiry) {
  EXPECT_EQ(model_.inflight_hi_with_headroom(),
            kBbr2NotSet - static_cast<uint32_t>(static_cast<float>(kBbr2NotSet) * 0.15f));
  Send(1000);
  now_ += 80;
  Bbr2CongestionEvent event = Event({AckedPacket{PacketNumber(1), 1000, 0, 0}}, {});
  EXPECT_EQ(model_.MinRtt(), 80);
  // Ten seconds on, a larger sample replaces the expired minimum.
  Send(1000);
  now_ += 10000;
  event = Event({AckedPacket{PacketNumber(2), 1000, 0, 0}}, {});
  EXPECT_TRUE(model_.MaybeExpireMinRtt(event));
  EXPECT_EQ(model_.MinRtt(), 10000);
}

// A bulk BBR2 flow behind the pacing wrapper over the simulated link, as
// in the BBRv1 closed loop.
struct LoopResult {
  double utilisation = 0;
  int64_t p95_queue_us = 0;
  bool reached_probe_bw = false;
  int64_t first_wait = -1;
  uint64_t first_rounds_since_probe = 99;
};

LoopResult RunBbr2(int64_t queue_bytes, double loss, uint64_t draw) {
  testing::LinkConfig config;
  config.rate_bps = 10000000;
  config.delay_ms = 20;
  config.queue_bytes = queue_bytes;
  config.loss = loss;
  config.seed = 5;
  testing::SimulatedLink link(config);
  ScriptedRandom random;
  random.script = {draw, draw * 37};
  testing::BulkFlow<Bbr2Sender> flow([&random](const RttStats* rtt, ConnectionStats*) {
    return std::make_unique<Bbr2Sender>(0, rtt, nullptr, 20, 43666, &random);
  });
  Bbr2Sender* bbr2 = &flow.sender();
  uint64_t delivered_at_5s = 0;
  std::vector<int64_t> delays;
  LoopResult result;
  flow.on_event = [&](int64_t) {
    if (!result.reached_probe_bw && bbr2->mode() == Bbr2Sender::kProbeBw) {
      result.reached_probe_bw = true;
      result.first_wait = bbr2->probe_wait_time();
      result.first_rounds_since_probe = bbr2->rounds_since_probe();
    }
  };
  for (int64_t now_us = 0; now_us < 20000000; now_us += 100) {
    if (now_us == 5000000) delivered_at_5s = flow.delivered;
    if (now_us % 1000 == 0 && now_us >= 5000000 && bbr2->mode() == Bbr2Sender::kProbeBw) {
      delays.push_back(link.queueDelayUs(now_us));
    }
    for (const testing::SimulatedPacket& p : link.deliver(now_us)) flow.arrived(p, 20000);
    flow.step(now_us, &link);
  }
  result.utilisation =
      static_cast<double>(flow.delivered - delivered_at_5s) / (10000000.0 / 8 * 15);
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    result.p95_queue_us = delays[delays.size() * 95 / 100];
  }
  return result;
}

TEST(Bbr2ClosedLoopTest, FirstCycleStartsInProbeDownWithARandomWait) {
  const struct {
    uint64_t draw;
    int64_t wait;
    uint64_t rounds;
  } cases[] = {{0, 2000, 0}, {1, 2037, 1}, {999, 2963, 1}};  // wait from the second draw
  for (const auto& c : cases) {
    const LoopResult result = RunBbr2(50000, 0, c.draw);
    ASSERT_TRUE(result.reached_probe_bw) << c.draw;
    EXPECT_EQ(result.first_rounds_since_probe, c.rounds) << c.draw;
    EXPECT_EQ(result.first_wait, 2000 + static_cast<int64_t>((c.draw * 37) % 1000)) << c.draw;
    EXPECT_GE(result.first_wait, 2000);
    EXPECT_LE(result.first_wait, 2999);
  }
}

TEST(Bbr2ClosedLoopTest, HoldsALossyLinkWithoutStandingQueue) {
  const struct {
    const char* name;
    int64_t queue_bytes;
  } cases[] = {{"one BDP queue", 50000}, {"deep queue", 400000}};
  for (const auto& c : cases) {
    const LoopResult result = RunBbr2(c.queue_bytes, 0.01, 3);
    EXPECT_GE(result.utilisation, 0.85) << c.name;
    EXPECT_LE(result.p95_queue_us, 40000) << c.name;
    RecordProperty(std::string(c.name) + " utilisation", std::to_string(result.utilisation));
    RecordProperty(std::string(c.name) + " p95 queue us", std::to_string(result.p95_queue_us));
  }
}

TEST(Bbr2SenderTest, DegenerateInputs) {
  const std::function<void(Bbr2Sender*, RttStats*)> cases[] = {
      [](Bbr2Sender* s, RttStats* rtt) {  // zero RTT sample
        rtt->AddRttSample(0, 0, 10);
        s->OnPacketSent(10, 0, PacketNumber(1), 1200, true);
        s->OnCongestionEvent(true, 1200, 10, {AckedPacket{PacketNumber(1), 1200, 10, 0}}, {});
      },
      [](Bbr2Sender* s, RttStats*) {  // zero-byte ack
        s->OnPacketSent(10, 0, PacketNumber(1), 0, true);
        s->OnCongestionEvent(true, 0, 50, {AckedPacket{PacketNumber(1), 0, 40, 0}}, {});
      },
      [](Bbr2Sender* s, RttStats*) {  // unknown packets
        s->OnCongestionEvent(true, 0, 50, {AckedPacket{PacketNumber(777), 1200, 40, 0}},
                             {LostPacket{PacketNumber(778), 1200, 0, 0}});
      },
      [](Bbr2Sender* s, RttStats*) {  // time going backwards
        for (uint32_t i = 1; i <= 40; ++i) {
          s->OnPacketSent(1000 - i * 10, (i - 1) * 1200, PacketNumber(i), 1200, true);
        }
        for (uint32_t i = 1; i <= 40; ++i) {
          s->OnCongestionEvent(true, (41 - i) * 1200, 900 - i * 10,
                               {AckedPacket{PacketNumber(i), 1200, 800 - i, 0}}, {});
        }
      },
      [](Bbr2Sender* s, RttStats*) {  // a send far beyond the window
        s->OnPacketSent(10, 0, PacketNumber(1), 1200, true);
        s->OnPacketSent(11, 1200, PacketNumber(5000000), 1200, true);
        s->OnCongestionEvent(true, 2400, 60,
                             {AckedPacket{PacketNumber(1), 1200, 30, 0},
                              AckedPacket{PacketNumber(5000000), 1200, kInfiniteReceiveTime, 0}},
                             {});
      },
  };
  int index = 0;
  for (const auto& run : cases) {
    RttStats rtt;
    Bbr2Sender sender(0, &rtt, nullptr, 20, 43666, nullptr);
    run(&sender, &rtt);
    EXPECT_GE(sender.PacingRate().ToBitsPerSecond(), 0) << index;
    EXPECT_GE(sender.GetCongestionWindow(), 2920u) << index;
    EXPECT_FALSE(sender.GetDebugState().empty()) << index;
    ++index;
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
