#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_sender.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "testing/network_sim/bulk_flow.h"
#include "testing/network_sim/simulated_link.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::ScriptedRandom;

// A bulk BBRv1 flow.
class Flow : public testing::BulkFlow<BbrSender> {
 public:
  Flow(RandomGenerator* random, uint64_t id_base)
      : BulkFlow(
            [random](const RttStats* rtt, ConnectionStats* stats) {
              return std::make_unique<BbrSender>(0, rtt, nullptr, 20, 43666, random, stats);
            },
            id_base) {}
  BbrSender& bbr() { return sender(); }
};

constexpr uint64_t kFlowIdSpan = 1ull << 32;

// Runs `flows` over one link for `duration_ms` of virtual time in 100 us
// steps; `each_ms` runs once per ms.
void RunLink(testing::SimulatedLink* link, const testing::LinkConfig& config,
             const std::vector<Flow*>& flows, int64_t duration_ms,
             const std::function<void(int64_t)>& each_ms = nullptr) {
  for (int64_t now_us = 0; now_us < duration_ms * 1000; now_us += 100) {
    for (const testing::SimulatedPacket& p : link->deliver(now_us)) {
      flows[p.id / kFlowIdSpan]->arrived(p, config.delay_ms * 1000);
    }
    for (Flow* flow : flows) flow->step(now_us, link);
    if (now_us % 1000 == 0 && each_ms) each_ms(now_us / 1000);
  }
}

testing::LinkConfig TenMegabits(int64_t queue_bytes, double loss) {
  testing::LinkConfig config;
  config.rate_bps = 10000000;
  config.delay_ms = 20;  // each way: a base RTT of 40 ms
  config.queue_bytes = queue_bytes;
  config.loss = loss;
  config.seed = 7;
  return config;
}

TEST(BbrSenderTest, InitialWindowsAndPacing) {
  RttStats rtt;
  ConnectionStats stats;
  BbrSender bbr(5000, &rtt, nullptr, 20, 43666, nullptr, &stats);
  EXPECT_EQ(bbr.GetCongestionWindow(), 29200u);
  EXPECT_EQ(bbr.max_congestion_window(), 63752360u);
  // 2.885 × 29,200 bytes over the initial 100 ms.
  EXPECT_NEAR(static_cast<double>(bbr.PacingRate().ToBitsPerSecond()), 2.885 * 29200 * 8 * 10, 8.0);
  EXPECT_EQ(bbr.TargetSendingRate(), bbr.PacingRate());
  EXPECT_TRUE(bbr.InSlowStart());
  EXPECT_FALSE(bbr.InRecovery());
  EXPECT_EQ(bbr.GetCongestionControlType(), kBBRv1);
  EXPECT_EQ(bbr.pacing_gain(), 2.885f);
  EXPECT_EQ(stats.slowstart_count, 1u);
  EXPECT_EQ(stats.slowstart_start_time, 5000);
  EXPECT_EQ(bbr.GetDebugState(),
            "Mode: STARTUP\nMaximum bandwidth: 0\nRound trip counter: 0\nGain cycle index: 0\n"
            "Congestion window: 29200 bytes\n(startup) Bandwidth at last round: 0\n"
            "(startup) Rounds without gain: 0\nMinimum RTT: 0\nMinimum RTT timestamp: 0\n"
            "Last sample is app-limited: no");
  EXPECT_TRUE(bbr.TimeUntilSend(0, 29199, true).IsZero());
  EXPECT_TRUE(bbr.TimeUntilSend(0, 29200, true).IsInfinite());
  EXPECT_TRUE(bbr.TimeUntilSend(0, 29200, false).IsZero());
  bbr.SetInitialCongestionWindowInPackets(10);
  EXPECT_EQ(bbr.GetCongestionWindow(), 14600u);
  for (int32_t mode : {0, 1, 2, 3, 4, -1}) {
    EXPECT_STREQ(BbrSender::ModeText(mode), mode == 0   ? "STARTUP"
                                            : mode == 1 ? "DRAIN"
                                            : mode == 2 ? "PROBE_BW"
                                            : mode == 3 ? "PROBE_RTT"
                                                        : "???");
  }
}

TEST(BbrSenderTest, BitrateLimitShrinksTheInitialWindowAndCapsPacing) {
  RttStats rtt;
  BbrSender bbr(0, &rtt, nullptr, 20, 43666, nullptr, nullptr);
  bbr.SetBitrateConstraints(Bandwidth::Zero(), Bandwidth::FromBitsPerSecond(1000000));
  // 2 Mbit/s over the initial 100 ms.
  EXPECT_EQ(bbr.initial_congestion_window(), 25000u);
  EXPECT_EQ(bbr.GetCongestionWindow(), 25000u);
  EXPECT_LE(bbr.PacingRate().ToBitsPerSecond(), 2000000);
  // A tiny limit never takes the window below the minimum.
  bbr.SetBitrateConstraints(Bandwidth::Zero(), Bandwidth::FromBitsPerSecond(1000));
  EXPECT_EQ(bbr.GetCongestionWindow(), BbrSender::kMinWindow);
}

TEST(BbrSenderTest, SendingRateSmoothing) {
  BbrSender bbr(0, nullptr, nullptr, 20, 43666, nullptr, nullptr);
  bbr.OnSendingRateMeasured(Bandwidth::FromBitsPerSecond(1000000));
  EXPECT_EQ(bbr.smoothed_sending_rate().ToBitsPerSecond(), 1000000);
  bbr.OnSendingRateMeasured(Bandwidth::FromBitsPerSecond(2000000));  // up: 0.7/0.3
  EXPECT_NEAR(static_cast<double>(bbr.smoothed_sending_rate().ToBitsPerSecond()), 1300000, 1);
  bbr.OnSendingRateMeasured(Bandwidth::FromBitsPerSecond(300000));  // down: 0.85/0.15
  EXPECT_NEAR(static_cast<double>(bbr.smoothed_sending_rate().ToBitsPerSecond()),
              1300000 * 0.85 + 300000 * 0.15, 1);
}

TEST(BbrSenderTest, PendingDataTransferTime) {
  RttStats rtt;
  BbrSender bbr(0, &rtt, nullptr, 20, 43666, nullptr, nullptr);
  bbr.OnPendingData(10, 100000);
  EXPECT_EQ(bbr.transfer_time(), 0) << "no estimate yet: no division";
  EXPECT_FALSE(bbr.IsPendingDataDelayed());
}

// Rounds of 50 packets, one per ms, each acknowledged 100 ms after it was
// sent; the next round starts when the last packet of the previous one is
// acknowledged. Only the packet size changes between rounds, so every
// delivery-rate sample grows by exactly the size ratio.
class RoundDriver {
 public:
  explicit RoundDriver(BbrSender* bbr, RttStats* rtt) : bbr_(bbr), rtt_(rtt) {}

  void Round(uint32_t size) {
    const uint32_t first = next_;
    const int64_t start = now_;
    for (int i = 0; i < 50; ++i) {
      bbr_->OnPacketSent(start + i, in_flight_, PacketNumber(next_++), size, true);
      in_flight_ += size;
    }
    for (int i = 0; i < 50; ++i) {
      now_ = start + i + rtt_ms;
      rtt_->AddRttSample(rtt_ms, 0, now_);
      const uint32_t prior = in_flight_;
      in_flight_ -= size;
      bbr_->OnCongestionEvent(true, prior, now_,
                              {AckedPacket{PacketNumber(first + i), size, now_ - rtt_ms / 2, 0}},
                              {});
    }
  }

  int64_t rtt_ms = 100;

 private:
  BbrSender* bbr_;
  RttStats* rtt_;
  uint32_t next_ = 1;
  int64_t now_ = 1000;
  uint32_t in_flight_ = 0;
};

// Growth is measured against the estimate of the last round that grew by
// 25 %: three rounds in a row below that mark end STARTUP, while steady
// growth of 24 % a round passes the mark every second round.
TEST(BbrSenderTest, StartupEndsAfterThreeRoundsBelowTheGrowthMark) {
  const struct {
    std::vector<double> growth;  // per round after two rounds of reference
    int leaves_in_round;         // -1: stays in STARTUP
  } cases[] = {{{1.24, 1.0, 1.0, 1.0}, 5},
               {{1.0, 1.0, 1.0, 1.0}, 5},
               {{1.24, 1.0, 1.3, 1.0, 1.0, 1.0}, 8},
               {{1.25, 1.25, 1.25, 1.25}, -1},
               {{1.24, 1.24, 1.24, 1.24}, -1}};
  for (const auto& c : cases) {
    RttStats rtt;
    BbrSender bbr(0, &rtt, nullptr, 20, 43666, nullptr, nullptr);
    RoundDriver driver(&bbr, &rtt);
    std::vector<double> sizes = {1000, 1500};
    for (double g : c.growth) sizes.push_back(std::ceil(sizes.back() * g));
    sizes.push_back(sizes.back());  // one more round: its start judges the last
    int left = -1;
    for (size_t round = 0; round < sizes.size() && left < 0; ++round) {
      driver.Round(static_cast<uint32_t>(sizes[round]));
      if (bbr.mode() != BbrSender::kStartup) left = static_cast<int>(round);
    }
    EXPECT_EQ(left, c.leaves_in_round) << c.growth[0] << "," << c.growth[1];
    EXPECT_EQ(bbr.is_at_full_bandwidth(), c.leaves_in_round >= 0);
  }
}

TEST(BbrSenderTest, RttInflationEndsStartupOnlyWithABitrateLimit) {
  for (bool limited : {true, false}) {
    RttStats rtt;
    BbrSender bbr(0, &rtt, nullptr, 20, 43666, nullptr, nullptr);
    if (limited) {
      bbr.SetBitrateConstraints(Bandwidth::Zero(), Bandwidth::FromBitsPerSecond(100000000));
    }
    RoundDriver driver(&bbr, &rtt);
    double size = 500;
    for (int round = 0; round < 2; ++round, size *= 1.5) driver.Round(std::lround(size));
    EXPECT_FALSE(bbr.is_at_full_bandwidth());
    // Bandwidth still grows 50 % a round, but the RTT balloons by 500 ms.
    driver.rtt_ms = 600;
    for (int round = 0; round < 3; ++round, size *= 1.5) driver.Round(std::lround(size));
    EXPECT_EQ(bbr.is_at_full_bandwidth(), limited) << limited;
  }
}

// Runs a 10 Mbit/s flow until it first enters PROBE_BW (or 5 s pass).
struct ProbeBwEntry {
  bool reached = false;
  int32_t offset = -1;
  float pacing_gain = 0;
  float window_gain = 0;
};

ProbeBwEntry FirstProbeBw(uint64_t draw, const std::function<void(Flow*)>& setup,
                          const std::function<void(Flow*, int64_t)>& each_ms = nullptr) {
  ScriptedRandom random;
  random.script = {draw};
  Flow flow(&random, 0);
  if (setup) setup(&flow);
  ProbeBwEntry entry;
  flow.on_event = [&](int64_t) {
    if (!entry.reached && flow.bbr().mode() == BbrSender::kProbeBw) {
      entry.reached = true;
      entry.offset = flow.bbr().cycle_offset();
      entry.pacing_gain = flow.bbr().pacing_gain();
      entry.window_gain = flow.bbr().congestion_window_gain();
    }
  };
  const testing::LinkConfig config = TenMegabits(50000, 0);
  testing::SimulatedLink link(config);
  RunLink(&link, config, {&flow}, 5000, [&](int64_t now_ms) {
    if (each_ms) each_ms(&flow, now_ms);
  });
  return entry;
}

TEST(BbrSenderTest, RandomCycleOffsetFromTheConnectionsSource) {
  const struct {
    uint64_t draw;
    int32_t offset;
    float gain;
  } cases[] = {{0, 0, 1.25f},
               {1, 2, 1.0f},
               {6, 7, 1.0f},
               {7, 0, 1.25f},
               {8, 2, 1.0f},
               {13, 7, 1.0f},
               {0xFFFFFFFFFFFFFFFFull, 2, 1.0f}};  // 2^64-1 mod 7 = 1
  for (const auto& c : cases) {
    const ProbeBwEntry entry = FirstProbeBw(c.draw, nullptr);
    ASSERT_TRUE(entry.reached) << c.draw;
    EXPECT_EQ(entry.offset, c.offset) << c.draw;
    EXPECT_NE(entry.offset, 1) << c.draw;
    EXPECT_EQ(entry.pacing_gain, c.gain) << c.draw;
  }
}

TEST(BbrSenderTest, QueueBuildingBacklogStartsTheCycleAtTheGentlerGain) {
  // A large backlog, a bitrate limit the estimate stays below and a jittery
  // uplink: the pending-data state is 1 when PROBE_BW begins.
  const ProbeBwEntry entry = FirstProbeBw(
      0,
      [](Flow* flow) {
        flow->paced().SetBitrateConstraints(Bandwidth::Zero(),
                                            Bandwidth::FromBitsPerSecond(50000000));
        flow->stats.uplink_jitter.p95 = 60;
      },
      [](Flow* flow, int64_t now_ms) { flow->bbr().OnPendingData(now_ms, 1000000); });
  ASSERT_TRUE(entry.reached);
  EXPECT_EQ(entry.offset, 0);
  EXPECT_EQ(entry.pacing_gain, 1.1f);
}

TEST(BbrSenderTest, ProbeBwWindowGainDependsOnTheBitrateLimit) {
  const struct {
    bool limited;
    int32_t flags;
    float gain;
  } cases[] = {{false, 0, 2.0f}, {true, 0, 1.0f}, {true, BbrSender::kFlagDoubleProbeBwGain, 2.0f}};
  for (const auto& c : cases) {
    const ProbeBwEntry entry = FirstProbeBw(3, [&](Flow* flow) {
      if (c.limited) {
        flow->paced().SetBitrateConstraints(Bandwidth::Zero(),
                                            Bandwidth::FromBitsPerSecond(50000000));
      }
      flow->bbr().SetPrivateFlags(c.flags);
    });
    ASSERT_TRUE(entry.reached);
    EXPECT_EQ(entry.window_gain, c.gain) << c.limited << " " << c.flags;
  }
}

TEST(BbrSenderTest, MinimumWindowFollowsTheRate) {
  const struct {
    int64_t rate_bps;
    uint32_t min_window;
  } cases[] = {{10000000, BbrSender::kMinWindow}, {300000, BbrSender::kMinWindowLow}};
  for (const auto& c : cases) {
    ScriptedRandom random;
    Flow flow(&random, 0);
    testing::LinkConfig config = TenMegabits(100000, 0);
    config.rate_bps = c.rate_bps;
    testing::SimulatedLink link(config);
    RunLink(&link, config, {&flow}, 5000);
    EXPECT_EQ(flow.bbr().min_congestion_window(), c.min_window) << c.rate_bps;
    EXPECT_GE(flow.bbr().GetCongestionWindow(), c.min_window);
  }
}

TEST(BbrSenderTest, ProbeRttLastsAtLeast200MsAndARound) {
  ScriptedRandom random;
  Flow flow(&random, 0);
  std::vector<std::pair<int64_t, int64_t>> visits;  // enter, leave (ms)
  BbrSender::Mode last = BbrSender::kStartup;
  flow.on_event = [&](int64_t now_ms) {
    const BbrSender::Mode mode = flow.bbr().mode();
    if (mode == BbrSender::kProbeRtt && last != BbrSender::kProbeRtt)
      visits.push_back({now_ms, -1});
    if (mode != BbrSender::kProbeRtt && last == BbrSender::kProbeRtt) visits.back().second = now_ms;
    last = mode;
  };
  const testing::LinkConfig config = TenMegabits(50000, 0);
  testing::SimulatedLink link(config);
  RunLink(&link, config, {&flow}, 25000);
  ASSERT_FALSE(visits.empty()) << "the minimum RTT expires every 10 s";
  for (const auto& visit : visits) {
    ASSERT_GE(visit.second, 0);
    EXPECT_GE(visit.second - visit.first, 200);
    EXPECT_LE(visit.second - visit.first, 200 + 4 * 40 + 100) << "left soon after";
  }
  EXPECT_GE(visits.front().first, 10000);
  EXPECT_EQ(flow.bbr().mode(), BbrSender::kProbeBw) << "back with full bandwidth";
}

// The closed loop of the issue: 20 s of virtual time, measured over the last
// 15 s; the queueing delay is sampled once per ms after PROBE_BW began.
TEST(BbrSenderClosedLoopTest, HoldsTheLinkWithoutStandingQueue) {
  const struct {
    const char* name;
    int64_t queue_bytes;
    double loss;
  } cases[] = {{"one BDP queue, 1 % loss", 50000, 0.01},
               {"deep queue, 1 % loss", 400000, 0.01},
               {"deep queue, no loss", 400000, 0}};
  for (const auto& c : cases) {
    ScriptedRandom random;
    random.script = {3, 5, 1, 4, 2, 6};
    Flow flow(&random, 0);
    const testing::LinkConfig config = TenMegabits(c.queue_bytes, c.loss);
    testing::SimulatedLink link(config);
    uint64_t delivered_at_5s = 0;
    std::vector<int64_t> delays;
    RunLink(&link, config, {&flow}, 20000, [&](int64_t now_ms) {
      if (now_ms == 5000) delivered_at_5s = flow.delivered;
      if (now_ms >= 5000 && flow.bbr().mode() == BbrSender::kProbeBw) {
        delays.push_back(link.queueDelayUs(now_ms * 1000));
      }
    });
    const double utilisation =
        static_cast<double>(flow.delivered - delivered_at_5s) / (10000000.0 / 8 * 15);
    EXPECT_GE(utilisation, 0.85) << c.name;
    ASSERT_FALSE(delays.empty()) << c.name;
    std::sort(delays.begin(), delays.end());
    const int64_t p95 = delays[delays.size() * 95 / 100];
    EXPECT_LE(p95, 40000) << c.name << ": queueing delay within the base RTT";
    RecordProperty(std::string(c.name) + " utilisation", std::to_string(utilisation));
    RecordProperty(std::string(c.name) + " p95 queue us", std::to_string(p95));
    EXPECT_FALSE(std::isnan(static_cast<double>(flow.bbr().pacing_gain())));
  }
}

TEST(BbrSenderClosedLoopTest, TwoFlowsShareTheBottleneckFairly) {
  ScriptedRandom random_a;
  random_a.script = {2, 4, 6, 1, 3};
  ScriptedRandom random_b;
  random_b.script = {5, 0, 3, 2, 6};
  Flow a(&random_a, 0);
  Flow b(&random_b, kFlowIdSpan);
  const testing::LinkConfig config = TenMegabits(100000, 0.01);
  testing::SimulatedLink link(config);
  uint64_t a_at_5s = 0;
  uint64_t b_at_5s = 0;
  RunLink(&link, config, {&a, &b}, 20000, [&](int64_t now_ms) {
    if (now_ms == 5000) {
      a_at_5s = a.delivered;
      b_at_5s = b.delivered;
    }
  });
  const double x = static_cast<double>(a.delivered - a_at_5s);
  const double y = static_cast<double>(b.delivered - b_at_5s);
  const double jain = (x + y) * (x + y) / (2 * (x * x + y * y));
  EXPECT_GE(jain, 0.8) << x << " vs " << y;
  EXPECT_GE((x + y) / (10000000.0 / 8 * 15), 0.8) << "together they hold the link";
  RecordProperty("jain", std::to_string(jain));
}

// Inputs a sender must survive: each leaves finite rates and a window no
// smaller than the low minimum.
TEST(BbrSenderTest, DegenerateInputs) {
  struct Case {
    const char* name;
    std::function<void(BbrSender*, RttStats*)> run;
  };
  const AckedPacketVector none;
  const Case cases[] = {
      {"zero RTT sample",
       [](BbrSender* bbr, RttStats* rtt) {
         rtt->AddRttSample(0, 0, 10);
         bbr->OnPacketSent(10, 0, PacketNumber(1), 1200, true);
         bbr->OnCongestionEvent(true, 1200, 10, {AckedPacket{PacketNumber(1), 1200, 10, 0}}, {});
       }},
      {"zero-byte ack",
       [](BbrSender* bbr, RttStats*) {
         bbr->OnPacketSent(10, 0, PacketNumber(1), 0, true);
         bbr->OnCongestionEvent(true, 0, 50, {AckedPacket{PacketNumber(1), 0, 40, 0}}, {});
       }},
      {"ack of an unknown packet",
       [](BbrSender* bbr, RttStats*) {
         bbr->OnCongestionEvent(true, 0, 50, {AckedPacket{PacketNumber(777), 1200, 40, 0}},
                                {LostPacket{PacketNumber(778), 1200, 0, 0}});
       }},
      {"time going backwards",
       [](BbrSender* bbr, RttStats* rtt) {
         for (uint32_t i = 1; i <= 40; ++i) {
           bbr->OnPacketSent(1000 - i * 10, (i - 1) * 1200, PacketNumber(i), 1200, true);
         }
         rtt->AddRttSample(30, 0, 900);
         for (uint32_t i = 1; i <= 40; ++i) {
           bbr->OnCongestionEvent(true, (41 - i) * 1200, 900 - i * 10,
                                  {AckedPacket{PacketNumber(i), 1200, 800 - i, 0}}, {});
         }
       }},
      {"an acknowledgement timed before its send",
       [](BbrSender* bbr, RttStats* rtt) {
         rtt->AddRttSample(40, 0, 140);
         bbr->OnPacketSent(100, 0, PacketNumber(1), 1200, true);
         bbr->OnPacketSent(200, 1200, PacketNumber(2), 1200, true);
         bbr->OnCongestionEvent(true, 2400, 150, {AckedPacket{PacketNumber(2), 1200, 145, 0}}, {});
       }},
      {"a send far beyond the window",
       [](BbrSender* bbr, RttStats*) {
         bbr->OnPacketSent(10, 0, PacketNumber(1), 1200, true);
         bbr->OnPacketSent(11, 1200, PacketNumber(5000000), 1200, true);
         bbr->OnCongestionEvent(true, 2400, 60,
                                {AckedPacket{PacketNumber(1), 1200, 30, 0},
                                 AckedPacket{PacketNumber(5000000), 1200, kInfiniteReceiveTime, 0}},
                                {});
       }},
      {"huge bitrate limits",
       [](BbrSender* bbr, RttStats*) {
         bbr->SetBitrateConstraints(Bandwidth::Infinite(),
                                    Bandwidth::FromBitsPerSecond(kInfiniteBandwidth - 1));
         bbr->OnSendingRateMeasured(Bandwidth::Infinite());
         bbr->OnPendingData(10, 0xFFFFFFFFu);
       }},
  };
  for (const Case& c : cases) {
    RttStats rtt;
    ConnectionStats stats;
    BbrSender bbr(0, &rtt, nullptr, 20, 43666, nullptr, &stats);
    c.run(&bbr, &rtt);
    EXPECT_GE(bbr.PacingRate().ToBitsPerSecond(), 0) << c.name;
    EXPECT_GE(bbr.BandwidthEstimate().ToBitsPerSecond(), 0) << c.name;
    EXPECT_GE(bbr.TargetSendingRate().ToBitsPerSecond(), 0) << c.name;
    EXPECT_GE(bbr.GetCongestionWindow(), BbrSender::kMinWindowLow) << c.name;
    EXPECT_GE(bbr.min_rtt(), 0) << c.name;
    EXPECT_FALSE(bbr.GetDebugState().empty()) << c.name;
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
