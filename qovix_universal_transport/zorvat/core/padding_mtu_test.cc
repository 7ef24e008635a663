#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/mtu_discoverer.h"
#include "qovix_universal_transport/zorvat/core/packet_trace_log.h"
#include "qovix_universal_transport/zorvat/core/padding_sender.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {
namespace {

class PaddingRecorder : public PaddingSenderDelegate {
 public:
  bool SendPadding(uint32_t bytes) override {
    if (!accept) return false;
    sent.push_back(bytes);
    return true;
  }
  bool accept = true;
  std::vector<uint32_t> sent;
};

const Bandwidth k80Kbps = Bandwidth::FromBitsPerSecond(80000);  // 10,000 bytes a second

TEST(PaddingSenderTest, BudgetGrowsInStepsLessRealData) {
  struct Case {
    int64_t step_ms;
    uint32_t real_data;
    std::vector<uint32_t> sent;  // after the second call
    int32_t pending;
  };
  const Case cases[] = {
      {50, 0, {500}, 0},   {50, 300, {200}, 0},
      {50, 700, {}, -200},  // data beyond the budget lowers it
      {30, 0, {}, 0},       // under one step: nothing yet
      {80, 0, {800}, 0},    // the whole elapsed time counts
  };
  for (const Case& c : cases) {
    PaddingRecorder recorder;
    PaddingSender padding(&recorder, 1000, Bandwidth::Zero());
    padding.OnCanWrite(1000, k80Kbps);  // starts the clock
    padding.AddRealDataBytes(c.real_data);
    padding.OnCanWrite(1000 + c.step_ms, k80Kbps);
    EXPECT_EQ(recorder.sent, c.sent) << c.step_ms << " ms, " << c.real_data << " bytes";
    EXPECT_EQ(padding.pending_bytes(), c.pending);
  }
}

TEST(PaddingSenderTest, SplitsIntoPacketsAndKeepsWhatCannotGo) {
  PaddingRecorder recorder;
  PaddingSender padding(&recorder, 1000, Bandwidth::Zero());
  padding.OnCanWrite(1000, k80Kbps);
  padding.OnCanWrite(1250, k80Kbps);  // 2,500 bytes
  EXPECT_EQ(recorder.sent, (std::vector<uint32_t>{1000, 1000, 500}));
  // A refusal keeps the budget; a zero rate still sends what is due.
  recorder.sent.clear();
  recorder.accept = false;
  padding.OnCanWrite(1300, k80Kbps);  // 500 more, refused
  EXPECT_EQ(padding.pending_bytes(), 500);
  recorder.accept = true;
  padding.OnCanWrite(1302, Bandwidth::Zero());
  EXPECT_EQ(recorder.sent, std::vector<uint32_t>{500});
  EXPECT_EQ(padding.pending_bytes(), 0);
}

TEST(PaddingSenderTest, SmallRemaindersWaitAndClockStepsBackAddNothing) {
  PaddingRecorder recorder;
  PaddingSender padding(&recorder, 1000, Bandwidth::Zero());
  padding.OnCanWrite(1000, k80Kbps);
  padding.AddRealDataBytes(485);
  padding.OnCanWrite(1050, k80Kbps);  // 500 - 485 = 15
  EXPECT_TRUE(recorder.sent.empty());
  EXPECT_EQ(padding.pending_bytes(), 15);
  padding.OnCanWrite(900, k80Kbps);  // backwards
  padding.OnCanWrite(1050, k80Kbps);
  EXPECT_EQ(padding.pending_bytes(), 15);
  padding.OnCanWrite(1100, k80Kbps);
  EXPECT_EQ(recorder.sent, std::vector<uint32_t>{515});
}

TEST(PaddingSenderTest, BacklogAboveAQuarterOfThreeSecondsIsDropped) {
  PaddingRecorder recorder;
  recorder.accept = false;
  PaddingSender padding(&recorder, 1000, Bandwidth::Zero());
  padding.OnCanWrite(1000, k80Kbps);
  padding.OnCanWrite(3000, k80Kbps);  // 20,000 bytes refused
  EXPECT_EQ(padding.pending_bytes(), 20000);
  padding.OnCanWrite(4001, k80Kbps);  // trim: cap 30,000 / 4 = 7,500
  EXPECT_EQ(padding.pending_bytes(), 0);
  // A rate high enough to overflow 32 bits saturates instead.
  padding.OnCanWrite(900000, Bandwidth::FromBitsPerSecond(int64_t{1} << 60));
  EXPECT_GT(padding.pending_bytes(), 0);
}

class MtuRecorder : public MtuDiscovererDelegate {
 public:
  void SendMtuProbe(uint32_t size) override { probes.push_back(size); }
  void OnPathMtuIncreased(uint32_t size) override { adopted.push_back(size); }
  std::vector<uint32_t> probes;
  std::vector<uint32_t> adopted;
};

// Drives MaybeProbe from packet `from` onward until a probe is sent; the
// number it went at.
uint32_t ProbeFrom(MtuDiscoverer& mtu, const MtuRecorder& recorder, uint32_t from) {
  const size_t before = recorder.probes.size();
  for (uint32_t n = from; n < from + 100000; ++n) {
    mtu.MaybeProbe(PacketNumber(n));
    if (recorder.probes.size() > before) return n;
  }
  return 0;
}

TEST(MtuDiscovererTest, ProbeSizesTowardTheTargetAndTheirSpacing) {
  MtuRecorder recorder;
  MtuDiscoverer mtu(&recorder);
  mtu.SetTarget(1450);
  mtu.MaybeProbe(PacketNumber(10));
  EXPECT_TRUE(recorder.probes.empty());
  struct Step {
    uint32_t at;
    uint32_t size;
  };
  // Each probe is acknowledged before the next.
  const Step steps[] = {{61, 1225}, {112, 1337}, {213, 1393}, {414, 1443}, {815, 1450}};
  uint32_t n = 11;
  for (const Step& step : steps) {
    n = ProbeFrom(mtu, recorder, n);
    EXPECT_EQ(n, step.at);
    EXPECT_EQ(recorder.probes.back(), step.size);
    mtu.OnPacketAcked(step.size);
    EXPECT_EQ(mtu.current_mtu(), step.size);
    ++n;
  }
  EXPECT_EQ(recorder.adopted, (std::vector<uint32_t>{1225, 1337, 1393, 1443, 1450}));
  EXPECT_TRUE(mtu.done());
}

TEST(MtuDiscovererTest, ThreeProbesPerSeriesAndThreeLossesEnd) {
  MtuRecorder recorder;
  MtuDiscoverer mtu(&recorder);
  mtu.MaybeProbe(PacketNumber(10));
  EXPECT_EQ(ProbeFrom(mtu, recorder, 11), 61u);
  EXPECT_EQ(ProbeFrom(mtu, recorder, 62), 112u);
  EXPECT_EQ(ProbeFrom(mtu, recorder, 113), 213u);
  EXPECT_EQ(ProbeFrom(mtu, recorder, 214), 0u) << "a fourth waits for a larger ack";
  EXPECT_EQ(recorder.probes, (std::vector<uint32_t>{1225, 1225, 1225}));
  mtu.OnPacketLost(1000);  // an ordinary packet
  mtu.OnPacketLost(1225);
  mtu.OnPacketLost(1225);
  EXPECT_FALSE(mtu.done());
  mtu.OnPacketLost(1225);
  EXPECT_TRUE(mtu.done());
  EXPECT_EQ(mtu.current_mtu(), 1000u);
  mtu.Restart();
  EXPECT_FALSE(mtu.done());
  EXPECT_EQ(mtu.packets_between_probes(), 50u);
  EXPECT_EQ(mtu.probe_count(), 0u);
  EXPECT_NE(ProbeFrom(mtu, recorder, 214), 0u);
}

TEST(MtuDiscovererTest, TargetsAndAdoptedSizesStayWithinTheBounds) {
  MtuRecorder recorder;
  MtuDiscoverer mtu(&recorder);
  mtu.SetTarget(1500);
  EXPECT_EQ(mtu.final_target(), 1450u);
  mtu.OnPacketAcked(1200);  // an ordinary larger packet is adopted
  EXPECT_EQ(mtu.current_mtu(), 1200u);
  mtu.OnPacketAcked(9000);  // beyond any bound: not adopted
  EXPECT_EQ(mtu.current_mtu(), 1200u);
  mtu.set_max_packet_limit(1300);
  EXPECT_EQ(mtu.final_target(), 1300u);
  mtu.MaybeProbe(PacketNumber(1));
  EXPECT_EQ(ProbeFrom(mtu, recorder, 2), 52u);
  EXPECT_EQ(recorder.probes.back(), 1250u);
  mtu.OnPacketAcked(1301);
  EXPECT_EQ(mtu.current_mtu(), 1200u);
  EXPECT_FALSE(mtu.set_current_mtu(1400));

  MtuRecorder idle_recorder;
  MtuDiscoverer idle(&idle_recorder);
  idle.SetTarget(900);
  idle.MaybeProbe(PacketNumber(1));
  EXPECT_EQ(ProbeFrom(idle, idle_recorder, 2), 0u);
}

TEST(PacketTraceLogTest, LinesAndTheirSpacing) {
  PacketTraceLog trace(1000);
  TransportPacket packet(PacketNumber(7), kDefaultMaxPacketSize, nullptr);
  packet.AddPing();
  EXPECT_EQ(trace.PacketLine(1250, packet),
            "TRACE[elapse:250]: sent packet: " + packet.DebugString());
  AckedPacketVector acked{{PacketNumber(17), 1200, 5, 6}, {PacketNumber(18), 100, 7, 8}};
  LostPacketVector lost{{PacketNumber(), 1000, 0, 0}};
  EXPECT_EQ(trace.CongestionEventLine(1100, 3000, 29200, Bandwidth::FromBitsPerSecond(1999999), 40,
                                      42, acked, {}),
            "TRACE[elapse:100]: latest rtt: 40, smoothed rtt: 42, in flight: 3000|29200, bwe: "
            "1999, acked: 17|1200|5|6,18|100|7|8, lost: ");
  EXPECT_EQ(trace.CongestionEventLine(1100, 0, 0, Bandwidth::Zero(), 0, 0, {}, lost),
            "TRACE[elapse:100]: latest rtt: 0, smoothed rtt: 0, in flight: 0|0, bwe: 0, acked: "
            ", lost: uninitialized|1000|0|0");
  struct Call {
    int64_t now;
    int64_t last_after;
  };
  for (const Call& c : {Call{400, 0}, Call{501, 501}, Call{1001, 501}, Call{1002, 1002}}) {
    trace.TracePacketSent(c.now, packet);
    EXPECT_EQ(trace.last_packet_line_time(), c.last_after) << c.now;
  }
  EXPECT_EQ(trace.last_event_line_time(), 0) << "each kind keeps its own time";
  trace.TraceCongestionEvent(700, 0, 0, Bandwidth::Zero(), 0, 0, acked, lost);
  EXPECT_EQ(trace.last_event_line_time(), 700);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
