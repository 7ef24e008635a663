#include "qovix_universal_transport/zorvat/core/retransmission_timer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::ManualTransportServices;

struct Fixture : RetransmissionTimerDelegate {
  explicit Fixture(int64_t initial_rtt_ms = 0)
      : timer(this, &services, initial_rtt_ms, &stats, &sent) {}

  void OnLossDetectionTimeout(int64_t now) override { loss_timeouts.push_back(now); }
  void OnPtoTimeout(int64_t now, int32_t count, int32_t probes) override {
    pto_timeouts.push_back({now, count, probes});
  }

  void Send(bool retransmittable = true) {
    auto packet = std::make_unique<TransportPacket>(PacketNumber(next++), 1400, nullptr);
    if (retransmittable) {
      packet->AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 3, 1000));
    } else {
      packet->AddPing();
    }
    sent.AddSentPacket(std::move(packet), services.now_ms);
    timer.OnPacketSent(retransmittable);
  }
  bool Ack(uint32_t pn, int64_t ack_delay) {
    AckFrame frame;
    frame.packets_.Add(PacketNumber(pn));
    frame.ack_delay_ = ack_delay;
    sent.OnPacketAcked(PacketNumber(pn), services.now_ms, ack_delay, 0);
    std::vector<AckFrame> frames;
    frames.push_back(std::move(frame));
    return timer.OnAckFrames(services.now_ms, frames);
  }

  struct Pto {
    int64_t now;
    int32_t count, probes;
  };
  ManualTransportServices services;
  ConnectionStats stats;
  SentPacketMap sent{services.now_ms, nullptr};
  RetransmissionTimer timer;
  uint32_t next = 1;
  std::vector<int64_t> loss_timeouts;
  std::vector<Pto> pto_timeouts;
};

TEST(RetransmissionTimerTest, PtoDelay) {
  struct Case {
    const char* name;
    std::vector<int64_t> samples;
    int ptos;
    int64_t expected;
  };
  const Case cases[] = {
      {"1 ms initial RTT plus the 20 ms floor", {}, 0, 21},
      // 100 -> smoothed 100, deviation 50.
      {"deviation above the floor", {100}, 0, 150},
      {"latest RTT above smoothed plus deviation", {20, 300}, 0, 300},
      // smoothed 20, deviation 10 -> 40; x1.5 = 60; x2.25 = 90.
      {"one back-off", {20}, 1, 60},
      {"two back-offs", {20}, 2, 90},
      {"capped at 600", {200}, 3, 600},
      {"long back-off stays capped", {200}, 200, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (int64_t s : c.samples) f.timer.rtt_stats().AddRttSample(s, 0, f.services.now_ms++);
    f.Send();
    for (int i = 0; i < c.ptos; ++i) {
      f.services.now_ms = f.timer.retransmission_time() + 1;
      f.timer.OnAlarm();
      f.Send();
      f.Send();
    }
    ASSERT_EQ(f.timer.consecutive_pto_count(), c.ptos);
    EXPECT_EQ(f.timer.GetPtoDelay(), c.expected);
  }
}

TEST(RetransmissionTimerTest, InitialRtt) {
  EXPECT_EQ(Fixture(0).timer.rtt_stats().initial_rtt_us(), 1000);
  EXPECT_EQ(Fixture(250).timer.rtt_stats().initial_rtt_us(), 250000);
  EXPECT_EQ(Fixture(-4).timer.rtt_stats().initial_rtt_us(), 100000) << "refused, default kept";
}

TEST(RetransmissionTimerTest, FiresStrictlyAfterTheDeadline) {
  Fixture f;
  f.Send();
  const int64_t deadline = f.timer.retransmission_time();
  EXPECT_EQ(deadline, f.services.now_ms + 21);
  f.services.now_ms = deadline;
  f.timer.OnAlarm();
  EXPECT_TRUE(f.pto_timeouts.empty());
  f.services.now_ms = deadline + 1;
  f.timer.OnAlarm();
  ASSERT_EQ(f.pto_timeouts.size(), 1u);
  EXPECT_EQ(f.pto_timeouts[0].now, deadline + 1);
  EXPECT_EQ(f.pto_timeouts[0].count, 1);
  EXPECT_EQ(f.pto_timeouts[0].probes, 2);
  EXPECT_FLOAT_EQ(f.timer.pto_backoff(), 1.5f);

  // Two probes pending: the first send leaves the timer off, the second arms it.
  EXPECT_EQ(f.timer.retransmission_time(), 0);
  f.Send();
  EXPECT_EQ(f.timer.retransmission_time(), 0);
  f.Send();
  EXPECT_GT(f.timer.retransmission_time(), f.services.now_ms);
}

TEST(RetransmissionTimerTest, NothingInFlightOnlyClearsTheDeadline) {
  Fixture f;
  f.Send();
  const int64_t deadline = f.timer.retransmission_time();
  ASSERT_TRUE(f.sent.MarkLost(PacketNumber(1)));  // leaves flight without re-arming
  f.services.now_ms = deadline + 1;
  f.timer.OnAlarm();
  EXPECT_TRUE(f.pto_timeouts.empty());
  EXPECT_TRUE(f.loss_timeouts.empty());
  EXPECT_EQ(f.timer.retransmission_time(), 0);
}

TEST(RetransmissionTimerTest, AckSamplesResetTheBackoff) {
  Fixture f;
  f.Send();
  f.services.now_ms = f.timer.retransmission_time() + 1;
  f.timer.OnAlarm();
  ASSERT_EQ(f.timer.consecutive_pto_count(), 1);
  f.Send();
  f.Send();
  f.services.now_ms += 10;
  // Packet 99 was never sent: no sample, back-off kept.
  EXPECT_FALSE(f.Ack(99, 0));
  EXPECT_EQ(f.timer.consecutive_pto_count(), 1);
  // 30 ms after packet 3 with an ack delay of 5: a sample of 25.
  f.services.now_ms += 20;
  EXPECT_TRUE(f.Ack(3, 5));
  EXPECT_EQ(f.timer.rtt_stats().latest_rtt(), 25);
  EXPECT_EQ(f.timer.rtt_stats().min_rtt(), 30);
  EXPECT_EQ(f.timer.consecutive_pto_count(), 0);
  EXPECT_FLOAT_EQ(f.timer.pto_backoff(), 1.0f);
}

TEST(RetransmissionTimerTest, LossModeFollowsTheDetector) {
  Fixture f;
  auto detector = CreateLossDetector(false);
  f.timer.set_loss_detector(detector.get());
  // smoothed 50, deviation 25: time threshold 100 + 13.
  f.timer.rtt_stats().AddRttSample(50, 0, f.services.now_ms);
  f.Send();  // 1 at 1000
  f.services.now_ms += 10;
  f.Send();  // 2 at 1010
  ASSERT_TRUE(f.sent.OnPacketAcked(PacketNumber(2), f.services.now_ms, 0, 0));
  EXPECT_TRUE(
      detector->DetectLosses(f.sent, f.services.now_ms, f.timer.rtt_stats(), PacketNumber(2), -1)
          .empty());
  EXPECT_EQ(detector->GetLossTime(), 1000 + 113 + 1);
  f.Send();
  EXPECT_EQ(f.timer.retransmission_time(), 1114) << "the loss time, not the PTO";
  f.services.now_ms = 1114;
  f.timer.OnAlarm();
  EXPECT_TRUE(f.loss_timeouts.empty());
  f.services.now_ms = 1115;
  f.timer.OnAlarm();
  EXPECT_EQ(f.loss_timeouts.size(), 1u);
  EXPECT_TRUE(f.pto_timeouts.empty());

  // Loss detection switched off: PTO mode again, no null detector.
  f.timer.set_loss_detector(nullptr);
  f.Send();
  f.services.now_ms = f.timer.retransmission_time() + 1;
  f.timer.OnAlarm();
  EXPECT_EQ(f.pto_timeouts.size(), 1u);
}

// A sender that has just read the clock hands that time in: the deadline
// follows the time given, never a second read (here the clock stands still
// far behind it).
TEST(RetransmissionTimerTest, DeadlinesFollowTheTimeTheCallerGives) {
  Fixture f;
  auto packet = std::make_unique<TransportPacket>(PacketNumber(1), 1400, nullptr);
  packet->AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 3, 1000));
  f.sent.AddSentPacket(std::move(packet), 5000);
  f.timer.OnPacketSent(true, 5000);
  // PTO: the last send plus 21 ms (1 ms RTT and the 20 ms floor).
  EXPECT_EQ(f.timer.retransmission_time(), 5021);
  f.Send();
  std::vector<AckFrame> frames(1);
  frames[0].packets_.Add(PacketNumber(1));
  f.sent.OnPacketAcked(PacketNumber(1), 9000, 0, 0);
  f.timer.OnAckFrames(9000, frames);
  // The lead over the acknowledgement's time, not over the stale clock.
  EXPECT_GE(f.timer.retransmission_time(), 9000 + RetransmissionTimer::kMinDeadlineLeadMs);
  EXPECT_EQ(f.timer.GetRetransmissionTimeAt(9000), f.timer.retransmission_time());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
