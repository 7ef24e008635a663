#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

// A wrapped algorithm whose answers the test sets.
class ScriptedSender : public SendAlgorithm {
 public:
  explicit ScriptedSender(CongestionControlType type) : type(type) {}
  bool ShouldSendProbingPacket() override { return true; }
  void SetInitialCongestionWindowInPackets(uint32_t) override {}
  void SetConfiguredBandwidth(Bandwidth) override {}
  void OnCongestionEvent(bool, uint32_t, int64_t, const AckedPacketVector&,
                         const LostPacketVector&) override {}
  void OnPacketSent(int64_t, uint32_t, PacketNumber, uint32_t, bool) override { ++sent; }
  void OnRetransmissionTimeout(bool) override {}
  TimeDelta TimeUntilSend(int64_t, uint32_t, bool) override { return wait; }
  Bandwidth PacingRate() const override { return rate; }
  Bandwidth TargetSendingRate() const override { return rate; }
  Bandwidth BandwidthEstimate() const override { return rate; }
  uint32_t GetCongestionWindow() const override { return window; }
  bool InSlowStart() const override { return slow_start; }
  bool InRecovery() const override { return false; }
  std::string GetDebugState() const override { return "wrapped state"; }
  uint32_t GetSlowStartThreshold() const override { return 0; }
  CongestionControlType GetCongestionControlType() const override { return type; }
  void OnApplicationLimited(uint32_t in_flight) override { limited.push_back(in_flight); }

  CongestionControlType type;
  TimeDelta wait;
  Bandwidth rate;
  uint32_t window = 29200;
  bool slow_start = false;
  int sent = 0;
  std::vector<uint32_t> limited;
};

struct Paced {
  Paced(CongestionControlType type, uint32_t burst, int64_t granularity_ms = 1) {
    auto owned = std::make_unique<ScriptedSender>(type);
    wrapped = owned.get();
    pacer = std::make_unique<PacingSender>(std::move(owned),
                                           TimeDelta::FromMilliseconds(granularity_ms), burst);
  }
  ScriptedSender* wrapped;
  std::unique_ptr<PacingSender> pacer;
};

// Sends 1000-byte packets whenever the pacer allows, from t = 0; the send times.
std::vector<int64_t> SendTimes(PacingSender& pacer, int count) {
  std::vector<int64_t> times;
  uint32_t in_flight = 0;
  for (int64_t t = 0; static_cast<int>(times.size()) < count && t < 10000; ++t) {
    if (pacer.TimeUntilSend(t, in_flight, true).IsZero()) {
      pacer.OnPacketSent(t, in_flight, PacketNumber(static_cast<uint32_t>(times.size())), 1000,
                         true);
      in_flight += 1000;
      times.push_back(t);
    }
  }
  return times;
}

TEST(PacingSenderTest, LeavingQuiescenceGrantsABurst) {
  struct Case {
    uint32_t window;
    uint32_t tokens_after_first;
  };
  for (const Case& c : {Case{29200, 9}, Case{4000, 1}, Case{1000, 0}}) {
    Paced p(kCubicBytes, 10);
    p.wrapped->window = c.window;
    p.wrapped->rate = Bandwidth::FromBitsPerSecond(1000000);
    p.pacer->OnPacketSent(0, 0, PacketNumber(0), 1000, true);
    EXPECT_EQ(p.pacer->burst_tokens(), c.tokens_after_first) << c.window;
    EXPECT_EQ(p.wrapped->limited, std::vector<uint32_t>{0});
    EXPECT_EQ(p.wrapped->sent, 1);
    if (c.tokens_after_first > 0) {
      EXPECT_EQ(p.pacer->ideal_next_packet_send_time(), 0);
    }
  }
}

TEST(PacingSenderTest, FiniteMaximumBitrateGivesNoNewBurst) {
  Paced p(kCubicBytes, 10);
  p.wrapped->rate = Bandwidth::FromBitsPerSecond(1000000);
  p.pacer->OnPacketSent(0, 0, PacketNumber(0), 1000, true);
  ASSERT_EQ(p.pacer->burst_tokens(), 9u);
  p.pacer->SetBitrateConstraints(Bandwidth::Zero(), Bandwidth::FromBitsPerSecond(2000000));
  for (int i = 0; i < 4; ++i) p.pacer->OnPacketSent(1, 1000, PacketNumber(1 + i), 1000, true);
  EXPECT_EQ(p.pacer->burst_tokens(), 5u);
  p.pacer->OnPacketSent(100, 0, PacketNumber(9), 1000, true);  // quiescent again
  EXPECT_EQ(p.pacer->burst_tokens(), 4u) << "old tokens are used, none granted";
}

TEST(PacingSenderTest, DelaysFollowTheRateWithTheRemainderCarried) {
  struct Case {
    CongestionControlType type;
    int64_t rate;
    int64_t reported;
    std::vector<int64_t> times;
  };
  const Case cases[] = {
      {kCubicBytes, 1000000, 1000000, {0, 8, 16, 24}},
      {kCubicBytes, 3000000, 3000000, {0, 2, 5, 8}},
      {kBBRv1, 1000000, 950000, {0, 8, 16, 25}},  // 8.42 ms each
  };
  for (const Case& c : cases) {
    Paced p(c.type, 0, /*granularity_ms=*/0);
    p.wrapped->rate = Bandwidth::FromBitsPerSecond(c.rate);
    EXPECT_EQ(p.pacer->PacingRate().ToBitsPerSecond(), c.reported);
    EXPECT_EQ(p.pacer->BandwidthEstimate().ToBitsPerSecond(), c.reported);
    EXPECT_EQ(p.pacer->TargetSendingRate().ToBitsPerSecond(), c.reported);
    EXPECT_EQ(SendTimes(*p.pacer, 4), c.times) << c.rate;
  }
}

// Each send is paced by the rate and size of that send, also when only one
// of them changed since the last.
TEST(PacingSenderTest, DelayFollowsEachNewRateAndPacketSize) {
  Paced p(kCubicBytes, 0, /*granularity_ms=*/0);
  const struct {
    int64_t rate;
    uint32_t bytes;
    int64_t delay;
  } sends[] = {{1000000, 1000, 8}, {1000000, 1000, 8}, {2000000, 1000, 4},
               {2000000, 500, 2},  {1000000, 500, 4},  {1000000, 1000, 8}};
  int64_t ideal = 0;
  uint32_t number = 0;
  for (const auto& send : sends) {
    p.wrapped->rate = Bandwidth::FromBitsPerSecond(send.rate);
    p.pacer->OnPacketSent(0, 1000, PacketNumber(number++), send.bytes, true);
    ideal += send.delay;
    EXPECT_EQ(p.pacer->ideal_next_packet_send_time(), ideal) << send.rate << " " << send.bytes;
  }
}

TEST(PacingSenderTest, WrappedAnswerWinsWhileBurstingOrIdleAndNearSendsGoNow) {
  Paced p(kCubicBytes, 10);
  p.wrapped->rate = Bandwidth::FromBitsPerSecond(1000000);
  p.wrapped->wait = TimeDelta::Infinite();
  EXPECT_TRUE(p.pacer->TimeUntilSend(0, 0, true).IsInfinite());
  EXPECT_TRUE(p.pacer->TimeUntilSend(0, 5000, true).IsInfinite()) << "tokens left";
  Paced q(kCubicBytes, 0);
  q.wrapped->rate = Bandwidth::FromBitsPerSecond(1000000);
  q.pacer->OnPacketSent(0, 0, PacketNumber(0), 1000, true);  // ideal next: 8
  EXPECT_EQ(q.pacer->TimeUntilSend(0, 1000, true).ToMilliseconds(), 8);
  EXPECT_TRUE(q.pacer->TimeUntilSend(0, 1000, false).IsZero()) << "acks are not paced";
  EXPECT_TRUE(q.pacer->TimeUntilSend(7, 1000, true).IsZero()) << "within the granularity";
}

TEST(PacingSenderTest, ZeroRateLetsPacketsGoAndCountsThem) {
  Paced p(kCubicBytes, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(p.pacer->TimeUntilSend(i, 1000 * i, true).IsZero());
    p.pacer->OnPacketSent(i, 1000 * i, PacketNumber(i), 1000, true);
  }
  EXPECT_EQ(p.pacer->unpaced_packets(), 3u);
}

TEST(PacingSenderTest, ApplicationLimitedSignal) {
  struct Case {
    bool slow_start;
    int64_t late_ms;
    bool signalled;
  };
  for (const Case& c : {Case{false, 16, true}, Case{false, 15, false}, Case{true, 100, false}}) {
    Paced p(kCubicBytes, 0);
    p.wrapped->rate = Bandwidth::FromBitsPerSecond(1000000);
    p.pacer->OnPacketSent(0, 0, PacketNumber(0), 1000, true);  // ideal next: 8
    p.wrapped->limited.clear();
    p.wrapped->slow_start = c.slow_start;
    p.pacer->OnPacketSent(8 + c.late_ms, 1000, PacketNumber(1), 1000, true);
    EXPECT_EQ(!p.wrapped->limited.empty(), c.signalled) << c.late_ms;
  }
}

TEST(PacingSenderTest, WrappedInternalsStayHidden) {
  Paced p(kBBRv2, 10);
  EXPECT_FALSE(p.pacer->ShouldSendProbingPacket());
  EXPECT_EQ(p.pacer->GetDebugState(), "");
  EXPECT_EQ(p.pacer->GetCongestionControlType(), kBBRv2);
  p.pacer->OnApplicationLimited(5);
  EXPECT_TRUE(p.wrapped->limited.empty());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
