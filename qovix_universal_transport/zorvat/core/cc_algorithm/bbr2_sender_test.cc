#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr2_sender.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "testing/network_sim/bulk_flow.h"
#include "testing/network_sim/simulated_link.h"
#include "testing/runtime/log_capture.h"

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

// The per-packet, per-event and window lines, each headed by the sender's
// address.
TEST(Bbr2SenderTest, TracesSendsEventsAndWindowUpdates) {
  testing::LogCapture log;
  RttStats rtt;
  Bbr2Sender sender(0, &rtt, nullptr, 20, 43666, nullptr);
  sender.OnPacketSent(10, 0, PacketNumber(1), 1200, true);
  sender.OnPacketSent(11, 1200, PacketNumber(2), 1200, true);
  sender.OnCongestionEvent(true, 2400, 60, {AckedPacket{PacketNumber(1), 1200, 40, 0}}, {});
  char address[32];
  std::snprintf(address, sizeof(address), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(&sender));
  const std::string me = address;
  const std::string lines[] = {
      me + " OnPacketSent: pkn:1, bytes:1200, cwnd:29200, inflight:1200, total_sent:1200, "
           "total_acked:0, total_lost:0  @ 10",
      me + " OnPacketSent: pkn:2, bytes:1200, cwnd:29200, inflight:2400, total_sent:2400, "
           "total_acked:0, total_lost:0  @ 11",
      me + " OnCongestionEvent. prior_in_flight:2400 prior_cwnd:29200  @ 60",
      // Below twice the initial window STARTUP grows by every byte acked.
      me + " Updating CWND. target_cwnd:",
      std::string(", bytes_acked:1200, inflight_lo:4294967295, inflight_hi:4294967295. ") +
          "(prior_cwnd) 29200 => (desired_cwnd) 30400 => (model_limited_cwnd) 30400 => " +
          "(final_cwnd) 30400",
      me + " END CongestionEvent(acked size:1, lost:0) , Mode:STARTUP, RttCount:1, "
           "BytesInFlight:1200, PacingRate:",
  };
  const std::string& text = log.text();
  for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(log.count(" OnPacketSent: pkn:"), 2);
  EXPECT_EQ(log.count(" END CongestionEvent("), 1);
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

// A bulk BBR2 flow over the simulated link that hands every congestion
// event to a watcher (its time, and the window the sender had before it);
// the watcher returns false to stop the run there.
class Bbr2Loop {
 public:
  using Watch = std::function<bool(int64_t now_ms, uint32_t cwnd_before)>;

  Bbr2Loop(int64_t rate_bps, int64_t one_way_ms, int64_t queue_bytes)
      : link_(Config(rate_bps, one_way_ms, queue_bytes)),
        return_us_(one_way_ms * 1000),
        flow_([this](const RttStats* rtt, ConnectionStats*) {
          return std::make_unique<Bbr2Sender>(0, rtt, nullptr, 20, 43666, &random_);
        }) {
    random_.script = {3, 111};
  }

  void Run(int64_t until_us, const Watch& watch) {
    bool go = true;
    uint32_t cwnd_before = sender().GetCongestionWindow();
    flow_.on_event = [&](int64_t now_ms) {
      go = watch(now_ms, cwnd_before);
      cwnd_before = sender().GetCongestionWindow();
    };
    for (; go && now_us_ < until_us; now_us_ += 100) {
      for (const testing::SimulatedPacket& p : link_.deliver(now_us_)) flow_.arrived(p, return_us_);
      flow_.step(now_us_, &link_);
    }
  }

  Bbr2Sender& sender() { return flow_.sender(); }
  uint32_t next_packet_number() const { return flow_.nextPacketNumber(); }

 private:
  static testing::LinkConfig Config(int64_t rate_bps, int64_t one_way_ms, int64_t queue_bytes) {
    testing::LinkConfig config;
    config.rate_bps = rate_bps;
    config.delay_ms = one_way_ms;
    config.queue_bytes = queue_bytes;
    config.seed = 5;
    return config;
  }

  testing::SimulatedLink link_;
  int64_t return_us_;
  ScriptedRandom random_;
  testing::BulkFlow<Bbr2Sender> flow_;
  int64_t now_us_ = 0;
};

// PROBE_UP's steps of inflight_hi: the whole window first, then half of it,
// a quarter and so on down to one packet, with the exponent stopping at 30.
// The flow is taken to PROBE_UP on the link, then driven by hand with the
// clock held at the phase's first event, so the queue exit (which waits for
// a round in the phase) never fires and only the slope moves.
TEST(Bbr2ProbeBwTest, ProbeUpStepsHalveEachRoundToOnePacketAndStopAtThirty) {
  Bbr2Loop loop(10000000, 20, 400000);
  Bbr2Sender& s = loop.sender();
  int64_t t = -1;
  loop.Run(10000000, [&](int64_t now_ms, uint32_t cwnd_before) {
    if (s.mode() != Bbr2Sender::kProbeBw || s.phase() != Bbr2Sender::kProbeUp) return true;
    t = now_ms;
    EXPECT_EQ(s.probe_up_rounds(), 1u);
    EXPECT_EQ(s.probe_up_bytes(), std::max(cwnd_before, 1460u)) << "growth 1: the whole window";
    return false;
  });
  ASSERT_GE(t, 0) << "never reached PROBE_UP";

  uint32_t pn = loop.next_packet_number();
  auto send = [&](uint32_t bytes) {
    s.OnPacketSent(t, s.model().BytesInFlight(), PacketNumber(pn), bytes, true);
    return PacketNumber(pn++);
  };
  auto ack = [&](const AckedPacketVector& acked) {
    s.OnCongestionEvent(true, s.model().BytesInFlight(), t, acked, {});
    ASSERT_EQ(s.mode(), Bbr2Sender::kProbeBw);
    ASSERT_EQ(s.phase(), Bbr2Sender::kProbeUp);
  };
  // Everything the link still held is acknowledged: nothing is in flight.
  AckedPacketVector all;
  for (uint32_t n = pn > 5000 ? pn - 5000 : 1; n < pn; ++n) {
    all.push_back(AckedPacket{PacketNumber(n), 1200, t, 0});
  }
  ack(all);
  ASSERT_EQ(s.model().BytesInFlight(), 0u);

  // A round that does not fill the window raises neither inflight_hi nor
  // the slope.
  const uint64_t rounds = s.probe_up_rounds();
  const uint32_t step = s.probe_up_bytes();
  const uint32_t inflight_hi = s.model().inflight_hi();
  const uint64_t round_count = s.model().round_trip_count();
  ack({AckedPacket{send(1200), 1200, t, 0}});
  ASSERT_EQ(s.model().round_trip_count(), round_count + 1) << "the event ends a round";
  EXPECT_EQ(s.probe_up_rounds(), rounds);
  EXPECT_EQ(s.probe_up_bytes(), step);
  EXPECT_EQ(s.model().inflight_hi(), inflight_hi);

  // Window-limited rounds: a packet as large as the window stays in flight
  // while the one after it is acknowledged.
  for (int i = 0; i < 34; ++i) {
    const uint64_t r = s.probe_up_rounds();
    const uint32_t cwnd = s.GetCongestionWindow();
    send(cwnd);
    ack({AckedPacket{send(1200), 1200, t, 0}});
    EXPECT_EQ(s.probe_up_rounds(), std::min<uint64_t>(r + 1, 30)) << i;
    EXPECT_EQ(s.probe_up_bytes(), std::max<uint32_t>(static_cast<uint32_t>(cwnd >> r), 1460u)) << i;
  }
  EXPECT_EQ(s.probe_up_rounds(), 30u);
  EXPECT_EQ(s.probe_up_bytes(), 1460u);
}

// On a path of about ten packets (2.8 Mbit/s, 40 ms, a queue of about one
// BDP) the Reno term, one round per packet of the smaller of BDP and window,
// comes to 10 rounds and beats the 2-3 s probe wait: PROBE_DOWN never
// outlasts 2 rounds since the cycle began and PROBE_REFILL begins on the
// round that makes it 10.
TEST(Bbr2ProbeBwTest, RenoRoundsPaceTheCycleOnSmallPaths) {
  Bbr2Loop loop(2800000, 20, 15000);
  Bbr2Sender& s = loop.sender();
  int reno_refills = 0;
  int reno_ten = 0;
  Bbr2Sender::CyclePhase last_phase = Bbr2Sender::kProbeNotStarted;
  uint64_t last_rounds = 0;
  loop.Run(20000000, [&](int64_t now_ms, uint32_t cwnd_before) {
    if (s.mode() != Bbr2Sender::kProbeBw) {
      last_phase = Bbr2Sender::kProbeNotStarted;
      return true;
    }
    const uint64_t reno =
        std::min(s.model().Bdp(s.model().BandwidthEstimate()), cwnd_before) / 1460;
    const bool waited = now_ms - s.cycle_start_time() > s.probe_wait_time();
    if (s.phase() == Bbr2Sender::kProbeDown && last_phase == Bbr2Sender::kProbeDown) {
      EXPECT_LT(static_cast<double>(s.rounds_since_probe()), 0.2 * static_cast<double>(reno))
          << now_ms;
    }
    if (s.phase() == Bbr2Sender::kProbeRefill && last_phase == Bbr2Sender::kProbeCruise &&
        !waited) {
      ++reno_refills;
      if (reno == 10) ++reno_ten;
      EXPECT_EQ(s.rounds_since_probe(), reno) << now_ms;
      EXPECT_LT(last_rounds, reno) << now_ms;
    }
    last_phase = s.phase();
    last_rounds = s.rounds_since_probe();
    return true;
  });
  EXPECT_GE(reno_refills, 10);
  EXPECT_GE(reno_ten * 2, reno_refills) << "the path should give 10 rounds most of the time";
}

// BDP about 100,000 bytes (10 Mbit/s, 80 ms) and a minimum window of 5840:
// once the minimum RTT expires, PROBE_RTT holds the window at 5840, starts
// its 200 ms timer on the first event with less than 5840 + 1452 = 7292
// bytes in flight, and leaves on the first event after the timer.
TEST(Bbr2ProbeRttTest, TimerStartsBelow7292BytesInFlightAndRunsTwoHundredMs) {
  Bbr2Loop loop(10000000, 40, 200000);
  Bbr2Sender& s = loop.sender();
  int events = 0;
  int64_t exit_time = 0;
  bool left = false;
  loop.Run(20000000, [&](int64_t now_ms, uint32_t) {
    if (s.mode() != Bbr2Sender::kProbeRtt) {
      if (exit_time == 0) return true;
      EXPECT_GT(now_ms, exit_time) << "left before the timer";
      left = true;
      return false;
    }
    ++events;
    EXPECT_EQ(s.GetCongestionWindow(), 5840u) << now_ms;
    EXPECT_NE(s.GetDebugState().find("[PROBE_RTT] inflight_target: 5840\n"), std::string::npos);
    const uint32_t in_flight = s.model().BytesInFlight();
    if (exit_time != 0) {
      EXPECT_LE(now_ms, exit_time) << "stayed after the timer";
    } else if (s.probe_rtt_exit_time() != 0) {
      exit_time = s.probe_rtt_exit_time();
      EXPECT_EQ(exit_time, now_ms + 200);
      EXPECT_LT(in_flight, 7292u);
      EXPECT_GT(in_flight, 5840u) << "started by the slack above the target, not the floor";
    } else {
      EXPECT_GE(in_flight, 7292u) << now_ms;
    }
    return true;
  });
  EXPECT_TRUE(left);
  EXPECT_GT(events, 10);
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
      [](Bbr2Sender* s, RttStats* rtt) {  // an acknowledgement timed before its send
        rtt->AddRttSample(40, 0, 140);
        s->OnPacketSent(100, 0, PacketNumber(1), 1200, true);
        s->OnPacketSent(200, 1200, PacketNumber(2), 1200, true);
        s->OnCongestionEvent(true, 2400, 150, {AckedPacket{PacketNumber(2), 1200, 145, 0}}, {});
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
    EXPECT_GE(sender.model().MinRtt(), 0) << index;
    EXPECT_FALSE(sender.GetDebugState().empty()) << index;
    ++index;
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
