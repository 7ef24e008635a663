#include "qovix_universal_transport/zorvat/core/cc_algorithm/tcp_cubic_sender_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/numeric/int128.h"

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "spdlog/spdlog.h"
#include "testing/network_sim/simulated_link.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

struct Harness {
  explicit Harness(bool reno, uint32_t initial_packets = 20)
      : sender(&clock, &rtt, reno, initial_packets, kMaxCongestionWindowPackets, &stats) {}
  void Send(uint32_t n, bool retransmittable = true) {
    sender.OnPacketSent(clock.now_ms, 0, PacketNumber(n), 1460, retransmittable);
  }
  void Ack(uint32_t n, uint32_t prior_in_flight) {
    sender.OnCongestionEvent(false, prior_in_flight, clock.now_ms,
                             {AckedPacket{PacketNumber(n), 1460, 0, 0}}, {});
  }
  void Lose(uint32_t n) {
    sender.OnCongestionEvent(false, 0, clock.now_ms, {}, {LostPacket{PacketNumber(n), 1460, 0, 0}});
  }
  testing::ManualTransportServices clock;
  RttStats rtt;
  ConnectionStats stats;
  TcpCubicSenderBytes sender;
};

TEST(TcpCubicSenderBytesTest, InitialStateAndTypes) {
  for (bool reno : {false, true}) {
    Harness h(reno);
    EXPECT_EQ(h.sender.GetCongestionControlType(), reno ? kRenoBytes : kCubicBytes);
    EXPECT_EQ(h.sender.GetCongestionWindow(), 29200u);
    EXPECT_EQ(h.sender.GetSlowStartThreshold(), 63752360u);
    EXPECT_TRUE(h.sender.InSlowStart());
    EXPECT_FALSE(h.sender.InRecovery()) << "no cut yet";
    h.Ack(0, 29200);
    EXPECT_EQ(h.sender.GetCongestionWindow(), 29200u + 1460) << "packet 0 grows it like any";
    h.Ack(1, 29200);
    EXPECT_FALSE(h.sender.InRecovery());
    EXPECT_EQ(h.sender.GetCongestionWindow(), 29200u + 2 * 1460);
    EXPECT_TRUE(h.sender.TimeUntilSend(0, 32120, true).IsInfinite());
    EXPECT_TRUE(h.sender.TimeUntilSend(0, 32120, false).IsZero());
    EXPECT_TRUE(h.sender.TimeUntilSend(0, 32119, true).IsZero());
  }
}

// Packet numbers start anywhere in the 24-bit space (the handshake picks
// them): a window-limited sender grows its window in slow start wherever
// they start, is in recovery only after a cut, and leaves it once a packet
// sent after the cut is acknowledged.
TEST(TcpCubicSenderBytesTest, RecoveryOnlyAfterACutWhereverNumbersStart) {
  const uint32_t starts[] = {0, 1, 0x7FFFF0, 0x800000, 0x800001, 0xC00000, 0xFFFFF0};
  for (bool reno : {false, true}) {
    for (uint32_t start : starts) {
      Harness h(reno, 20);
      const auto number = [start](uint32_t i) { return (start + i) & PacketNumber::kMask; };
      for (uint32_t i = 0; i < 40; ++i) h.Send(number(i));
      EXPECT_FALSE(h.sender.InRecovery()) << std::hex << start << " reno " << reno;
      for (uint32_t i = 0; i < 20; ++i) h.Ack(number(i), h.sender.GetCongestionWindow());
      EXPECT_EQ(h.sender.GetCongestionWindow(), 29200u + 20 * 1460)
          << "one segment per acknowledgement: " << std::hex << start << " reno " << reno;
      h.Lose(number(20));
      const uint32_t cut = h.sender.GetCongestionWindow();
      EXPECT_TRUE(h.sender.InRecovery()) << std::hex << start;
      h.Ack(number(39), 100000);
      EXPECT_EQ(h.sender.GetCongestionWindow(), cut) << "sent before the cut: still recovering";
      h.Send(number(40));
      h.Ack(number(40), 100000);
      EXPECT_FALSE(h.sender.InRecovery()) << std::hex << start;
    }
  }
}

// A long flow without loss after one cut: its numbers travel past half the
// space from the cut, where a kept cut would read as ahead of them again.
TEST(TcpCubicSenderBytesTest, ACutLongBehindNeitherRecoversAgainNorHidesLosses) {
  for (bool reno : {false, true}) {
    for (uint32_t start : {0u, 0xFFFFF0u}) {
      Harness h(reno, 20);
      const auto number = [start](uint32_t i) { return (start + i) & PacketNumber::kMask; };
      for (uint32_t i = 0; i < 40; ++i) h.Send(number(i));
      h.Lose(number(20));
      h.Send(number(40));
      h.Ack(number(40), 100000);
      ASSERT_FALSE(h.sender.InRecovery());
      // Numbers far apart stand for the millions of packets between them.
      uint32_t last = 40;
      for (uint32_t k = 1; k <= 12; ++k) {
        last = 40 + k * (1u << 20);
        h.Send(number(last));
        h.Ack(number(last), h.sender.GetCongestionWindow());
        EXPECT_FALSE(h.sender.InRecovery())
            << std::hex << start << " step " << k << " reno " << reno;
      }
      h.Send(number(last + 1));
      h.Lose(number(last + 1));
      EXPECT_EQ(h.stats.tcp_loss_events, 2u) << "a loss after the long run cuts: " << reno;
      EXPECT_TRUE(h.sender.InRecovery());
    }
  }
}

TEST(TcpCubicSenderBytesTest, LossCutsOncePerRoundWithAFloor) {
  struct Case {
    uint32_t packets;
    uint32_t after_cut;
  };
  // 0.85 of the window, never below 2,920 bytes.
  const Case cases[] = {{1, 2920}, {2, 2920}, {3, 3723}, {20, 24820}, {70, 86870}};
  for (bool reno : {false, true}) {
    for (const Case& c : cases) {
      Harness h(reno, c.packets);
      h.Send(1);
      h.Send(2);
      h.Lose(1);
      EXPECT_EQ(h.sender.GetCongestionWindow(), c.after_cut) << c.packets << " reno " << reno;
      EXPECT_EQ(h.sender.GetSlowStartThreshold(), c.after_cut);
      EXPECT_FALSE(h.sender.InSlowStart());
      EXPECT_TRUE(h.sender.InRecovery());
      EXPECT_EQ(h.stats.tcp_loss_events, 1u);
      EXPECT_EQ(h.stats.slowstart_packets_lost, 1u);
      h.Lose(2);  // sent before the cut
      h.Ack(2, 100000);
      EXPECT_EQ(h.sender.GetCongestionWindow(), c.after_cut) << "no growth in recovery";
      EXPECT_EQ(h.stats.tcp_loss_events, 1u);
      h.Send(3);
      h.Lose(3);  // sent after it: a new cut
      EXPECT_EQ(h.stats.tcp_loss_events, 2u);
    }
  }
}

TEST(TcpCubicSenderBytesTest, CubicCutRemembersTheLastMaximum) {
  struct Case {
    uint32_t window;
    uint32_t last_max_before;
    uint32_t after_cut;
    uint32_t last_max_after;
  };
  const Case cases[] = {
      {100000, 0, 85000, 100000},
      {10000, 20000, 8500, 8500},
      {20000, 10000, 17000, 20000},
  };
  for (const Case& c : cases) {
    testing::ManualTransportServices clock;
    CubicBytes cubic(&clock);
    cubic.set_last_max_congestion_window(c.last_max_before);
    EXPECT_EQ(cubic.CongestionWindowAfterPacketLoss(c.window), c.after_cut) << c.window;
    EXPECT_EQ(cubic.last_max_congestion_window(), c.last_max_after) << c.window;
  }
}

TEST(TcpCubicSenderBytesTest, WindowLimitedOnlyNearTheWindow) {
  for (bool reno : {false, true}) {
    Harness h(reno, 40);
    h.Send(1);
    h.Lose(1);  // leave slow start: 58,400 × 0.85 = 49,640
    h.Send(2);
    h.Ack(2, 0);  // leave recovery
    const uint32_t window = h.sender.GetCongestionWindow();
    ASSERT_FALSE(h.sender.InSlowStart());
    ASSERT_FALSE(h.sender.InRecovery());
    h.clock.now_ms += 100;
    h.Send(3);
    h.Ack(3, window - 5000);
    EXPECT_EQ(h.sender.GetCongestionWindow(), window) << "5000 bytes of room: not limited";
    uint32_t grown = window;
    for (uint32_t n = 4; n < 200 && grown == window; ++n) {
      h.clock.now_ms += 40;
      h.Send(n);
      h.Ack(n, window - 4380);
      grown = h.sender.GetCongestionWindow();
    }
    EXPECT_GT(grown, window) << "4380 bytes of room: limited, so it grows";
  }
}

TEST(TcpCubicSenderBytesTest, HybridSlowStartThresholds) {
  struct Case {
    int64_t min_rtt;
    int64_t round_min;
    uint32_t window_packets;
    bool exits;
  };
  const Case cases[] = {
      {40, 45, 20, false},   {40, 46, 20, true},   {20, 24, 20, false}, {20, 25, 20, true},
      {200, 216, 20, false}, {200, 217, 20, true}, {40, 46, 15, false},
  };
  for (const Case& c : cases) {
    HybridSlowStart hystart;
    hystart.OnPacketSent(PacketNumber(100));
    bool exit = false;
    for (int sample = 1; sample <= 8; ++sample) {
      exit = hystart.ShouldExitSlowStart(c.round_min, c.min_rtt, c.window_packets);
      if (sample < 8) {
        EXPECT_FALSE(exit) << "not before the 8th sample";
      }
    }
    EXPECT_EQ(exit, c.exits) << c.min_rtt << " " << c.round_min;
    EXPECT_EQ(hystart.found(), c.round_min > c.min_rtt + std::clamp<int64_t>(c.min_rtt / 8, 4, 16));
  }
}

// A round of hybrid slow start ends when its last packet, or one sent after
// it, is acknowledged, in the numbers' circular order: rounds whose numbers
// cross the 24-bit wrap end neither at their first acknowledgement nor never.
TEST(TcpCubicSenderBytesTest, HybridSlowStartRoundsEndInTheNumbersOrder) {
  struct Case {
    uint32_t last_sent;
    uint32_t acked;
    bool ends;
  };
  const Case cases[] = {
      {100, 99, false},
      {100, 100, true},
      {100, 101, true},
      {0xFFFFFE, 0xFFFFFD, false},
      {0xFFFFFE, 0xFFFFFF, true},
      {0xFFFFFE, 0, true},
      {0xFFFFFE, 5, true},
      {3, 0xFFFFF0, false},
      {3, 0xFFFFFF, false},
      {3, 2, false},
      {3, 3, true},
      {0, 0xFFFFFF, false},
  };
  for (const Case& c : cases) {
    HybridSlowStart hystart;
    hystart.OnPacketSent(PacketNumber(c.last_sent));
    hystart.ShouldExitSlowStart(40, 40, 20);  // starts the round
    ASSERT_TRUE(hystart.started());
    hystart.OnPacketAcked(PacketNumber(c.acked));
    EXPECT_EQ(!hystart.started(), c.ends) << std::hex << c.last_sent << " " << c.acked;
  }
  HybridSlowStart unsent;
  unsent.ShouldExitSlowStart(40, 40, 20);
  unsent.OnPacketAcked(PacketNumber(0xFFFFFF));
  EXPECT_FALSE(unsent.started()) << "a round begun before any send ends at once";
}

// A slow-start flow whose RTT rises leaves slow start at the same
// acknowledgement, with the same windows, wherever its numbers start: the
// numbers just below the wrap gave rounds that ended early, then never.
TEST(TcpCubicSenderBytesTest, HybridSlowStartLeavesAtTheSameAckWhereverNumbersStart) {
  const auto flow = [](uint32_t start) {
    Harness h(false, 10);
    const auto number = [start](uint32_t i) {
      return PacketNumber((start + i) & PacketNumber::kMask);
    };
    uint32_t sent = 0;
    std::vector<uint32_t> windows;
    for (uint32_t acked = 0; acked < 300; ++acked) {
      while ((sent - acked) * 1460 < h.sender.GetCongestionWindow()) {
        h.sender.OnPacketSent(h.clock.now_ms, 0, number(sent++), 1460, true);
      }
      h.clock.now_ms += 1;
      h.rtt.AddRttSample(40 + acked / 6, 0, h.clock.now_ms);
      h.sender.OnCongestionEvent(true, h.sender.GetCongestionWindow(), h.clock.now_ms,
                                 {AckedPacket{number(acked), 1460, 0, 0}}, {});
      windows.push_back(h.sender.GetCongestionWindow());
      windows.push_back(h.sender.GetSlowStartThreshold());
    }
    EXPECT_TRUE(h.sender.hybrid_slow_start().found()) << std::hex << start;
    return windows;
  };
  const std::vector<uint32_t> from_zero = flow(0);
  for (uint32_t start : {0x7FFFF8u, 0xFFFFF0u, 0xFFFFFFu, 0xFFFF00u}) {
    const std::vector<uint32_t> windows = flow(start);
    const auto differ = std::mismatch(windows.begin(), windows.end(), from_zero.begin());
    EXPECT_TRUE(differ.first == windows.end())
        << std::hex << start << std::dec << ": first differs at event "
        << (differ.first - windows.begin()) / 2;
  }
}

TEST(TcpCubicSenderBytesTest, RetransmissionTimeoutResetsTheWindow) {
  Harness h(false, 20);
  h.Send(1);
  h.Lose(1);
  EXPECT_TRUE(h.sender.InRecovery());
  h.sender.OnRetransmissionTimeout(false);
  EXPECT_FALSE(h.sender.InRecovery());
  EXPECT_EQ(h.sender.GetCongestionWindow(), 24820u);
  h.sender.OnRetransmissionTimeout(true);
  EXPECT_EQ(h.sender.GetCongestionWindow(), 2920u);
  EXPECT_EQ(h.sender.GetSlowStartThreshold(), 24820u / 2);
}

TEST(TcpCubicSenderBytesTest, RatesDivideByNoZero) {
  Harness h(false, 20);
  EXPECT_TRUE(h.sender.BandwidthEstimate().IsZero()) << "no smoothed RTT yet";
  // The initial RTT of 100 ms, doubled in slow start.
  EXPECT_EQ(h.sender.PacingRate().ToBitsPerSecond(), 292000 * 8 * 2);
  h.rtt.set_initial_rtt_us(0);
  EXPECT_TRUE(h.sender.PacingRate().IsZero());
  Harness huge(false, 0xFFFFFFFFu);
  EXPECT_EQ(huge.sender.GetCongestionWindow(), 0xFFFFFFFFu) << "saturated";
  huge.rtt.AddRttSample(1, 0, 1000);
  EXPECT_GT(huge.sender.PacingRate().ToBitsPerSecond(), 0);
  EXPECT_GT(huge.sender.BandwidthEstimate().ToBitsPerSecond(), 0);
}

TEST(TcpCubicSenderBytesTest, CubicGrowthNeverOverflows) {
  testing::ManualTransportServices clock;
  CubicBytes cubic(&clock);
  cubic.set_last_max_congestion_window(0xFFFFFFFFu);
  uint32_t window = 2920;
  for (int i = 0; i < 50; ++i) {
    clock.now_ms += int64_t{1} << 40;  // absurd clock jumps
    window = cubic.CongestionWindowAfterAck(1460, window, 40);
    ASSERT_GE(window, 2920u);
  }
  cubic.ResetCubicState();
  EXPECT_EQ(cubic.epoch(), 0);
}

// The cube's target in 128-bit arithmetic, straight from its formula: the
// offset from the origin in 1/1024 s ticks, clamped, cubed, scaled and
// saturated to the window range.
uint32_t WideCubeTarget(uint32_t last_max, uint32_t window, int64_t since_epoch) {
  const bool below = window < last_max;
  const int64_t to_origin =
      below ? static_cast<int64_t>(
                  std::cbrt(static_cast<double>(CubicBytes::kCubeFactor) * (last_max - window)))
            : 0;
  const int64_t elapsed = (since_epoch * 1024) / 1000;
  const int64_t offset =
      std::clamp<int64_t>(to_origin - elapsed, -(int64_t{1} << 30), int64_t{1} << 30);
  const absl::int128 cube = static_cast<absl::int128>(offset) * offset * offset;
  const absl::int128 delta =
      ((CubicBytes::kCubeScale * cube) >> CubicBytes::kCubeShift) * kDefaultTCPMSS;
  const absl::int128 target = static_cast<absl::int128>(below ? last_max : window) - delta;
  return target <= 0 ? 0 : target >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(target);
}

// The target the window takes (the Reno estimate held still: no bytes
// counted) at times on both sides of the epoch, across the ranges the
// arithmetic treats apart (the plain cube, the 64-bit cube with the clamp,
// the 128-bit one), for origins from far above the window to below it.
TEST(TcpCubicSenderBytesTest, CubeTargetMatchesTheWideFormulaAtEveryTime) {
  struct Case {
    uint32_t last_max;
    uint32_t window;
  };
  const Case cases[] = {{0xFFFFFFFFu, 2920}, {0xFFFFFFFFu, 16000000}, {100000, 85000},
                        {29200, 24820},      {50000, 60000},          {2921, 2920}};
  std::vector<int64_t> times = {-(int64_t{1} << 40), -300000, -1000, -1, 0, 1, 999, 1000, 1001};
  for (int64_t t = 0; t <= 300000; t += 37) times.push_back(t);
  for (int64_t t : {194561, 199240, 199241, 255999, 256000, 256001, 262143, 262144, 262145})
    times.push_back(t);
  for (int shift = 19; shift <= 42; ++shift) times.push_back(int64_t{1} << shift);
  uint32_t mismatches = 0;
  for (const Case& c : cases) {
    CubicBytes cubic(nullptr);
    cubic.set_last_max_congestion_window(c.last_max);
    constexpr int64_t kEpoch = 5;
    cubic.CongestionWindowAfterAckAt(0, c.window, 0, kEpoch);  // starts the epoch
    ASSERT_EQ(cubic.epoch(), kEpoch);
    for (size_t i = 0; i < times.size(); ++i) {
      // Another window each time, so that none counts as unchanged.
      const uint32_t result = cubic.CongestionWindowAfterAckAt(
          0, c.window + 1 + static_cast<uint32_t>(i % 2), 0, kEpoch + times[i]);
      const uint32_t expected = std::max(WideCubeTarget(c.last_max, c.window, times[i]), c.window);
      if (result != expected) {
        ++mismatches;
        ADD_FAILURE() << "last max " << c.last_max << ", window " << c.window << ", at " << times[i]
                      << ": " << result << " against " << expected;
      }
      if (mismatches > 10) return;
    }
  }
}

// The reused growth of the Reno estimate is the division's, bit for bit:
// every estimate up to past the reuse limit in rising order (as a flow asks),
// chains of the estimate's own growth, random estimates, and sizes that
// alternate.
TEST(TcpCubicSenderBytesTest, RenoEstimateStepsMatchTheDivision) {
  const uint32_t sizes[] = {1, 536, 1200, 1460, 2920, 12345, 65535, 1u << 20, 0xFFFFFFFFu};
  uint32_t mismatches = 0;
  for (uint32_t acked : sizes) {
    RenoEstimateSteps steps;
    for (uint32_t e = 1; e < (1u << 22) + 4096; ++e) {
      mismatches += steps.Next(e, acked) != RenoEstimateSteps::Exact(e, acked);
    }
    for (uint32_t start : {1u, 2920u, 24820u, 1u << 21}) {
      RenoEstimateSteps chain;
      for (uint32_t e = start, i = 0; e < (1u << 22) + 4096 && i < 200000; ++i) {
        const uint32_t next = chain.Next(e, acked);
        mismatches += next != RenoEstimateSteps::Exact(e, acked);
        e = next > e ? next : e + 1;
      }
    }
  }
  ASSERT_EQ(mismatches, 0u);
  RenoEstimateSteps mixed;
  uint32_t seed = 7;
  for (int i = 0; i < 400000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t acked = sizes[(seed >> 8) % 4];
    const uint32_t e = i % 3 == 0 ? 1 + (seed >> 4) % (1u << 23) : 30000 + i / 4;
    mismatches += mixed.Next(e, acked) != RenoEstimateSteps::Exact(e, acked);
  }
  EXPECT_EQ(mismatches, 0u);
}

// A scripted flow through the sender: the window kept full, 1-6 packets
// acknowledged per event, the RTT rising over the first rounds (so hybrid
// slow start leaves), application-limited events, a loss every 53 events,
// clock steps of 0-19 ms with longer gaps, one retransmission timeout.
// Returns the window after each event.
std::vector<uint32_t> ScriptedWindows(bool reno) {
  Harness h(reno, 10);
  std::vector<uint32_t> windows;
  uint32_t next_send = 1;
  uint32_t next_ack = 1;
  uint32_t seed = 12345;
  for (int event = 0; event < 264; ++event) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 16;
    h.clock.now_ms += event % 37 == 36 ? 45 : r % 20;
    while ((next_send - next_ack) * 1460 < h.sender.GetCongestionWindow()) h.Send(next_send++);
    const uint32_t outstanding = (next_send - next_ack) * 1460;
    h.rtt.AddRttSample(40 + (event < 40 ? event / 2 : r % 7), 0, h.clock.now_ms);
    AckedPacketVector acked;
    LostPacketVector lost;
    if (event % 53 == 52) lost.push_back(LostPacket{PacketNumber(next_ack++), 1460, 0, 0});
    for (uint32_t i = 0; i < 1 + r % 6 && next_ack < next_send; ++i) {
      acked.push_back(AckedPacket{PacketNumber(next_ack++), 1460, 0, 0});
    }
    const uint32_t prior = event % 11 == 10 ? outstanding / 3 : outstanding;
    h.sender.OnCongestionEvent(!acked.empty(), prior, h.clock.now_ms, acked, lost);
    if (event == 200) h.sender.OnRetransmissionTimeout(true);
    windows.push_back(h.sender.GetCongestionWindow());
  }
  return windows;
}

// After one loss, one packet acknowledged per event, eight events per
// millisecond, always window-limited (the per-acknowledgement path at its
// busiest). Returns every 100th window of 4000 events.
std::vector<uint32_t> SteadyWindows(bool reno) {
  Harness h(reno, 20);
  h.rtt.AddRttSample(40, 0, 1000);
  h.Send(1);
  h.Lose(1);
  std::vector<uint32_t> windows;
  for (uint32_t i = 0; i < 4000; ++i) {
    h.clock.now_ms = 1000 + i / 8;
    h.Send(i + 2);
    h.Ack(i + 1, h.sender.GetCongestionWindow());
    if (i % 100 == 99) windows.push_back(h.sender.GetCongestionWindow());
  }
  return windows;
}

// The windows of both flows as the sender computed them when these tables
// were recorded: any change in the arithmetic's results (a rounding, a
// cached value reused when it should not be) shows as the first event that
// differs.
TEST(TcpCubicSenderBytesTest, ScriptedFlowKeepsItsWindowSequence) {
  const uint32_t kCubic[] = {
      18980,  20440,  26280,  27740,  33580,  36500,  42340,  49640,  56940,  65700,  65700,
      71540,  75920,  81760,  87600,  94900,  100740, 108040, 113880, 118260, 124100, 124100,
      132860, 137240, 140160, 141620, 143080, 150380, 159140, 166440, 167900, 167900, 167900,
      167900, 167900, 167900, 167900, 167900, 167900, 167900, 167900, 167900, 167900, 167900,
      167900, 167900, 167900, 167900, 167900, 167900, 167900, 167900, 142715, 142715, 142715,
      142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715,
      142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715,
      142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715,
      142715, 144540, 144540, 144540, 144540, 144540, 144540, 144540, 144540, 146000, 146000,
      146000, 146000, 146000, 146000, 146000, 146000, 124100, 124100, 124100, 124100, 124100,
      124100, 124100, 124100, 124100, 124100, 124100, 124100, 124100, 124100, 124100, 124100,
      124100, 124100, 124100, 124100, 124100, 124100, 124100, 124100, 124100, 124100, 124100,
      124100, 125560, 125560, 125560, 125560, 125560, 125560, 125560, 125560, 125560, 125560,
      125560, 125560, 125560, 125560, 125560, 125560, 125560, 125560, 125560, 125560, 125560,
      125560, 125560, 125560, 125560, 106726, 106726, 106726, 106726, 106726, 106726, 106726,
      106726, 106726, 106726, 106726, 106726, 106726, 106726, 106726, 106726, 106726, 106726,
      106726, 106726, 106726, 106726, 106726, 106726, 106726, 108040, 109500, 109500, 109500,
      109500, 109500, 109500, 109500, 109500, 109500, 109500, 109500, 109500, 109500, 109500,
      110960, 110960, 2920,   5840,   11680,  17520,  21900,  26280,  30660,  36500,  42340,
      48180,  52560,  44676,  44676,  44676,  44676,  44676,  44676,  44676,  44676,  44676,
      44676,  45260,  45260,  45260,  45260,  45260,  45260,  45260,  46720,  46720,  46720,
      46720,  46720,  46720,  46720,  46720,  46907,  47083,  47127,  47171,  48180,  48180,
      48180,  48180,  48180,  48180,  48180,  48180,  48180,  48180,  48433,  48517,  48517,
      48601,  48685,  48727,  48937,  49105,  49640,  49640,  49640,  49640,  49640,  49640,
  };
  const uint32_t kReno[] = {
      18980,  20440,  26280,  27740,  33580,  36500,  42340,  49640,  56940,  65700,  65700,
      71540,  75920,  81760,  87600,  94900,  100740, 108040, 113880, 118260, 124100, 124100,
      132860, 137240, 140160, 141620, 143080, 150380, 159140, 166440, 166440, 166440, 166440,
      166440, 166440, 166440, 166440, 166440, 166440, 166440, 166440, 166440, 166440, 166440,
      166440, 167900, 167900, 167900, 167900, 167900, 167900, 167900, 142715, 142715, 142715,
      142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715,
      142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715,
      142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715,
      142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715, 142715,
      142715, 142715, 142715, 142715, 142715, 144175, 122548, 122548, 122548, 122548, 122548,
      122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548,
      122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548,
      122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548, 122548,
      122548, 122548, 122548, 124008, 124008, 124008, 124008, 124008, 124008, 124008, 124008,
      124008, 124008, 125468, 125468, 106647, 106647, 106647, 106647, 106647, 106647, 106647,
      106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647,
      106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647,
      106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647, 106647, 108107, 108107,
      108107, 108107, 2920,   5840,   11680,  17520,  21900,  26280,  30660,  36500,  42340,
      48180,  52560,  44676,  44676,  44676,  44676,  44676,  44676,  44676,  44676,  44676,
      44676,  44676,  44676,  44676,  44676,  46136,  46136,  46136,  46136,  46136,  46136,
      47596,  47596,  47596,  47596,  47596,  49056,  49056,  49056,  49056,  49056,  49056,
      49056,  49056,  50516,  50516,  50516,  50516,  50516,  51976,  51976,  51976,  51976,
      51976,  51976,  51976,  51976,  53436,  53436,  53436,  53436,  53436,  53436,  53436,
  };
  const uint32_t kCubicSteady[] = {
      26280,  26280,  47654,  51780,  55591,  59160,  62518,  65701,  68741,  71651,
      74438,  77127,  79727,  82230,  84660,  87034,  89334,  91572,  93772,  95896,
      97996,  100034, 102034, 104019, 105919, 107819, 109691, 111491, 113291, 115091,
      116800, 118500, 120200, 121900, 123508, 125108, 126708, 128308, 129893, 131393,
  };
  const uint32_t kRenoSteady[] = {
      37960,  46720,  55480,  62780,  68620,  74460,  80300,  86140,  90520,  94900,
      99280,  103660, 108040, 110960, 115340, 118260, 122640, 125560, 128480, 132860,
      135780, 138700, 141620, 144540, 147460, 150380, 153300, 156220, 159140, 160600,
      163520, 166440, 169360, 170820, 173740, 176660, 178120, 181040, 183960, 185420,
  };
  struct Case {
    bool reno;
    std::vector<uint32_t> (*flow)(bool reno);
    const uint32_t* expected;
    size_t size;
  };
  const Case cases[] = {
      {false, ScriptedWindows, kCubic, std::size(kCubic)},
      {true, ScriptedWindows, kReno, std::size(kReno)},
      {false, SteadyWindows, kCubicSteady, std::size(kCubicSteady)},
      {true, SteadyWindows, kRenoSteady, std::size(kRenoSteady)},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> windows = c.flow(c.reno);
    ASSERT_EQ(windows.size(), c.size);
    for (size_t i = 0; i < c.size; ++i) {
      ASSERT_EQ(windows[i], c.expected[i])
          << "window " << i << " reno " << c.reno << " steady " << (c.flow == SteadyWindows);
    }
  }
}

// ---- Closed loop over a simulated bottleneck, in simulated time ----

constexpr uint32_t kPacketBytes = 1200;

struct Flow {
  Flow(TransportServices* clock, bool reno)
      : sender(clock, &rtt, reno, 20, kMaxCongestionWindowPackets, &stats) {}
  RttStats rtt;
  ConnectionStats stats;
  TcpCubicSenderBytes sender;
  uint64_t next = 0;
  std::map<uint64_t, int64_t> in_flight;  // number -> send time (us)
  uint32_t bytes_in_flight = 0;
  uint64_t delivered_bytes = 0;
  uint64_t window_samples = 0;
  uint64_t window_sum = 0;
};

struct LoopResult {
  std::vector<double> utilisation;  // per flow, over the measured span
  double mean_queue_delay_ms = 0;
  double max_queue_delay_ms = 0;
  double mean_window = 0;
};

// Flows share one link (rate, one-way delay) and acks come back after the
// same delay. A packet is lost when three later ones were acknowledged, or
// all in flight after a second of silence.
LoopResult RunLoop(testing::LinkConfig config, int flows, int64_t seconds, int64_t measure_from_s) {
  testing::ManualTransportServices clock;
  clock.now_ms = 0;
  testing::SimulatedLink link(config);
  std::vector<std::unique_ptr<Flow>> all;
  for (int i = 0; i < flows; ++i) all.push_back(std::make_unique<Flow>(&clock, false));
  std::deque<std::pair<int64_t, uint64_t>> acks;  // due (us), id
  const int64_t step_us = 100;
  const int64_t end_us = seconds * 1000000;
  double queue_sum = 0;
  uint64_t queue_samples = 0;
  double queue_max = 0;
  std::vector<uint64_t> delivered_at_start(flows, 0);
  std::vector<int64_t> last_ack_us(flows, 0);
  for (int64_t now_us = 0; now_us < end_us; now_us += step_us) {
    clock.now_ms = now_us / 1000;
    if (now_us == measure_from_s * 1000000) {
      for (int i = 0; i < flows; ++i) delivered_at_start[i] = all[i]->delivered_bytes;
    }
    for (const testing::SimulatedPacket& p : link.deliver(now_us)) {
      acks.emplace_back(p.arrival_us + config.delay_ms * 1000, p.id);
    }
    std::vector<AckedPacketVector> acked(flows);
    while (!acks.empty() && acks.front().first <= now_us) {
      const uint64_t id = acks.front().second;
      acks.pop_front();
      const int f = static_cast<int>(id % flows);
      const uint64_t n = id / flows;
      Flow& flow = *all[f];
      auto it = flow.in_flight.find(n);
      if (it == flow.in_flight.end()) continue;
      flow.rtt.AddRttSample((now_us - it->second) / 1000, 0, clock.now_ms);
      flow.in_flight.erase(it);
      flow.delivered_bytes += kPacketBytes;
      acked[f].push_back(AckedPacket{PacketNumber(static_cast<uint32_t>(n)), kPacketBytes, 0, 0});
      last_ack_us[f] = now_us;
    }
    for (int f = 0; f < flows; ++f) {
      Flow& flow = *all[f];
      LostPacketVector lost;
      if (!acked[f].empty()) {
        const uint64_t largest = acked[f].back().packet_number.value();
        for (auto it = flow.in_flight.begin();
             it != flow.in_flight.end() && it->first + 3 < largest;) {
          lost.push_back(
              LostPacket{PacketNumber(static_cast<uint32_t>(it->first)), kPacketBytes, 0, 0});
          it = flow.in_flight.erase(it);
        }
      }
      const uint32_t prior = flow.bytes_in_flight;
      if (!acked[f].empty() || !lost.empty()) {
        flow.bytes_in_flight -= kPacketBytes * static_cast<uint32_t>(acked[f].size() + lost.size());
        flow.sender.OnCongestionEvent(!acked[f].empty(), prior, clock.now_ms, acked[f], lost);
      }
      if (!flow.in_flight.empty() && now_us - last_ack_us[f] > 1000000 &&
          now_us - flow.in_flight.begin()->second > 1000000) {
        flow.sender.OnRetransmissionTimeout(true);
        flow.in_flight.clear();
        flow.bytes_in_flight = 0;
        last_ack_us[f] = now_us;
      }
      while (flow.sender.TimeUntilSend(clock.now_ms, flow.bytes_in_flight, true).IsZero()) {
        const uint64_t n = flow.next++;
        flow.sender.OnPacketSent(clock.now_ms, flow.bytes_in_flight,
                                 PacketNumber(static_cast<uint32_t>(n)), kPacketBytes, true);
        flow.bytes_in_flight += kPacketBytes;
        flow.in_flight[n] = now_us;
        const double queue_ms = link.queueDelayUs(now_us) / 1000.0;
        if (now_us >= measure_from_s * 1000000) {
          queue_sum += queue_ms;
          ++queue_samples;
          queue_max = std::max(queue_max, queue_ms);
        }
        link.send(n * flows + f, kPacketBytes, now_us);
      }
      if (now_us >= measure_from_s * 1000000) {
        flow.window_sum += flow.sender.GetCongestionWindow();
        ++flow.window_samples;
      }
    }
  }
  LoopResult result;
  const double capacity =
      static_cast<double>(config.rate_bps) / 8 * static_cast<double>(seconds - measure_from_s);
  for (int f = 0; f < flows; ++f) {
    result.utilisation.push_back((all[f]->delivered_bytes - delivered_at_start[f]) / capacity);
  }
  result.mean_queue_delay_ms = queue_samples > 0 ? queue_sum / queue_samples : 0;
  result.max_queue_delay_ms = queue_max;
  result.mean_window = all[0]->window_samples > 0
                           ? static_cast<double>(all[0]->window_sum) / all[0]->window_samples
                           : 0;
  return result;
}

// A flow of mostly single acknowledgements with random sends, sizes, RTT
// samples, clock steps (back too), losses, timeouts, old and unsent numbers
// and jumps across the 24-bit wrap and a quarter of the number space; the
// sender's state after every step, one line each.
std::vector<std::string> RandomFlowStates(uint32_t seed) {
  Harness h(false);
  // Seeds above 6 start the clock below zero: an epoch started at a time not
  // positive starts again at the next acknowledgement.
  h.clock.now_ms = seed > 6 ? -4000 : 1000;
  uint64_t state = seed;
  auto next = [&state](uint32_t range) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33) % range;
  };
  std::deque<uint32_t> outstanding;
  uint32_t number = seed % 2 == 0 ? 0xFFFF00 : 1;
  uint32_t in_flight = 0;
  std::vector<std::string> states;
  for (int step = 0; step < 6000; ++step) {
    const uint32_t r = next(1000);
    if (r < 330 || outstanding.empty()) {
      if (r % 97 == 0) number += (1u << 22) + next(1000);  // a long silent stretch
      number = (number + 1) & PacketNumber::kMask;
      h.sender.OnPacketSent(h.clock.now_ms, in_flight, PacketNumber(number), 1460, r % 61 != 0);
      outstanding.push_back(number);
      in_flight += 1460;
    } else if (r < 760) {
      AckedPacketVector acked;
      uint32_t acked_number = outstanding.front();
      if (r % 31 == 0) acked_number = (acked_number - 1 - next(40)) & PacketNumber::kMask;  // old
      if (r % 37 == 0) acked_number = (acked_number + next(1u << 23)) & PacketNumber::kMask;
      const PacketNumber cut = h.sender.largest_sent_at_last_cutback();
      if (r % 53 == 0 && cut.IsInitialized()) {  // about as far past the cut as still reads newer
        acked_number = (cut.value() + 0x7FFFFD + next(4)) & PacketNumber::kMask;
      }
      if (acked_number == outstanding.front()) outstanding.pop_front();
      acked.push_back(
          AckedPacket{PacketNumber(acked_number), r % 41 == 0 ? next(5000) : 1460, 0, 0});
      if (r % 43 == 0 && !outstanding.empty()) {
        acked.push_back(AckedPacket{PacketNumber(outstanding.front()), 1460, 0, 0});
        outstanding.pop_front();
      }
      // Now and then far below the window, so not limited by it.
      const uint32_t prior =
          r % 11 == 0 ? in_flight / 4 : std::max(in_flight, h.sender.GetCongestionWindow());
      h.sender.OnCongestionEvent(r % 2 == 0, prior, h.clock.now_ms, acked, {});
      in_flight = in_flight > 1460 * acked.size()
                      ? in_flight - 1460 * static_cast<uint32_t>(acked.size())
                      : 0;
    } else if (r < 860) {
      h.rtt.AddRttSample(20 + next(60), 0, h.clock.now_ms);
    } else if (r < 985) {
      h.clock.now_ms += r % 50 == 0   ? 40 + next(2000)
                        : r % 23 == 0 ? -static_cast<int64_t>(next(30))
                                      : next(2);
    } else if (r < 997) {
      h.Lose(outstanding.front());
      outstanding.pop_front();
    } else {
      h.sender.OnRetransmissionTimeout(r % 2 == 0);
    }
    states.push_back(std::to_string(h.sender.GetCongestionWindow()) + " " +
                     std::to_string(h.sender.GetSlowStartThreshold()) + " " +
                     std::to_string(h.sender.InRecovery()) + " " +
                     std::to_string(h.sender.PacingRate().ToBitsPerSecond()) + " " +
                     std::to_string(h.sender.cubic().epoch()) + " " +
                     std::to_string(h.sender.cubic().last_max_congestion_window()) + " " +
                     std::to_string(h.stats.tcp_loss_events) + " " +
                     std::to_string(h.stats.slowstart_packets_lost));
  }
  return states;
}

// The usual acknowledgement takes a quick path on state kept across events
// while no log line passes; with the lines on every event goes the long way.
// Both must give the same sender after every step.
TEST(TcpCubicSenderBytesTest, QuickAcknowledgementsMatchTheLongWay) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    ASSERT_FALSE(commons::shouldLog(commons::kLogInfo));  // no line passes: the quick path
    const std::vector<std::string> quick = RandomFlowStates(seed);
    std::vector<std::string> long_way;
    {
      auto logger = std::make_shared<commons::Logger>();
      commons::setProcessLogger(logger);
      const std::string path =
          ::testing::TempDir() + "cubic_quick_path_" + std::to_string(getpid()) + ".log";
      logger->open(path.c_str(), 1 << 20);
      ASSERT_TRUE(commons::shouldLog(commons::kLogDebug));
      long_way = RandomFlowStates(seed);
      commons::setProcessLogger(nullptr);
      logger->close();
      spdlog::shutdown();
      std::remove(path.c_str());
    }
    ASSERT_EQ(quick.size(), long_way.size());
    for (size_t i = 0; i < quick.size(); ++i) {
      ASSERT_EQ(quick[i], long_way[i]) << "seed " << seed << ", step " << i;
    }
  }
}

// The quick path keeps its answer about log lines only while the logger's
// filter stays: a logger opened within the same millisecond gets the next
// acknowledgement's growth line, and the window grows as the long way's.
TEST(TcpCubicSenderBytesTest, LoggerOpenedWithinAMillisecondGetsTheNextGrowthLine) {
  ASSERT_FALSE(commons::shouldLog(commons::kLogInfo));
  Harness quiet(false);
  Harness reference(false);  // never sees a logger
  const auto flow = [](Harness& h, uint32_t from, uint32_t to) {
    for (uint32_t n = from; n < to; ++n) {
      if (n % 10 == 5) h.clock.now_ms += 2;  // ack 200 comes at 199's millisecond
      h.Send(n + 40);
      h.Ack(n, h.sender.GetCongestionWindow());
    }
  };
  for (Harness* h : {&quiet, &reference}) {
    h->clock.now_ms = 1000;
    h->rtt.AddRttSample(40, 0, 1000);
    for (uint32_t n = 0; n < 40; ++n) h->Send(n);
    h->Lose(0);  // out of slow start; the acknowledgements below leave recovery
    flow(*h, 1, 200);
    ASSERT_FALSE(h->sender.InSlowStart());
  }
  std::mutex mutex;
  std::condition_variable seen;
  int growth_lines = 0;
  auto logger = std::make_shared<commons::Logger>();
  commons::setProcessLogger(logger);
  const std::string path = ::testing::TempDir() + "cubic_gate_" + std::to_string(getpid()) + ".log";
  logger->open(path.c_str(), 1 << 20);
  const int64_t id = commons::addLogLineSubscriber(0xFFFF, [&](uint32_t, std::string_view text) {
    if (text.find("Cubic; congestion window: ") == std::string_view::npos) return;
    std::lock_guard<std::mutex> lock(mutex);
    ++growth_lines;
    seen.notify_all();
  });
  ASSERT_TRUE(commons::shouldLog(commons::kLogInfo));
  // The millisecond of the quiet acknowledgement before.
  flow(quiet, 200, 201);
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(seen.wait_for(lock, std::chrono::seconds(10), [&] { return growth_lines > 0; }));
  }
  commons::removeLogLineSubscriber(id);
  commons::setProcessLogger(nullptr);
  logger->close();
  spdlog::shutdown();
  std::remove(path.c_str());
  // Quiet again: both senders grow alike.
  const uint32_t before = reference.sender.GetCongestionWindow();
  flow(quiet, 201, 400);
  flow(reference, 200, 400);
  EXPECT_GT(reference.sender.GetCongestionWindow(), before);
  EXPECT_EQ(quiet.sender.GetCongestionWindow(), reference.sender.GetCongestionWindow());
}

testing::LinkConfig TenMbitLink() {
  testing::LinkConfig config;
  config.rate_bps = 10000000;
  config.delay_ms = 20;         // 40 ms round trip
  config.queue_bytes = 100000;  // 80 ms of queue at 10 Mbit/s
  config.seed = 7;
  return config;
}

TEST(TcpCubicClosedLoopTest, FillsALinkWithoutLossAndBoundsTheQueue) {
  const LoopResult r = RunLoop(TenMbitLink(), 1, 30, 5);
  EXPECT_GE(r.utilisation[0], 0.85);
  EXPECT_LE(r.max_queue_delay_ms, 80.5) << "the drop-tail queue holds 80 ms";
  // Unpaced and cut to 0.85, Cubic keeps a standing queue on a two-BDP
  // buffer, but it does not pin the buffer full.
  EXPECT_LT(r.mean_queue_delay_ms, 78);
  RecordProperty("utilisation", std::to_string(r.utilisation[0]));
  RecordProperty("mean_queue_delay_ms", std::to_string(r.mean_queue_delay_ms));
}

TEST(TcpCubicClosedLoopTest, RecoversUnderRandomLoss) {
  testing::LinkConfig config = TenMbitLink();
  config.loss = 0.01;
  const LoopResult r = RunLoop(config, 1, 30, 5);
  EXPECT_GE(r.utilisation[0], 0.3);
  EXPECT_GT(r.mean_window, 4.0 * 2920) << "the window keeps growing back after cuts";
}

TEST(TcpCubicClosedLoopTest, TwoFlowsShareTheLink) {
  const LoopResult r = RunLoop(TenMbitLink(), 2, 40, 10);
  EXPECT_GE(r.utilisation[0], 0.3);
  EXPECT_GE(r.utilisation[1], 0.3);
  EXPECT_GE(r.utilisation[0] + r.utilisation[1], 0.85);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
