#include "qovix_universal_transport/zorvat/core/received_packet_manager.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/packet_collector.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::ManualAlarm;
using testing::ManualTransportServices;

enum class Content { kControl, kAckOnly, kPingOnly, kNothing };

struct RecordingVisitor : AckFrameVisitor {
  void OnAckFrame(AckFrame&& frame) override { frames.push_back(std::move(frame)); }
  std::vector<AckFrame> frames;
};

// A received data packet numbered `pn` with the given frames.
TransportPacket Packet(uint32_t pn, Content content, PacketNumber least_unacked = PacketNumber()) {
  TransportPacket packet(PacketNumber(pn), 1000, nullptr);
  packet.set_least_unacked(least_unacked);
  switch (content) {
    case Content::kControl:
      packet.AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 3, 1000));
      break;
    case Content::kAckOnly: {
      PacketNumberIntervalSet acked;
      acked.Add(PacketNumber(1));
      PacketNumberMap<int64_t> times(-1);
      AckFrame ack;
      ack.Build(0, acked, times, PacketNumber(), PacketNumber());
      packet.AddAckFrame(std::move(ack));
      break;
    }
    case Content::kPingOnly:
      packet.AddPing();
      break;
    case Content::kNothing:
      break;
  }
  return packet;
}

struct Fixture {
  Fixture(bool ack_ack, int64_t delay) : manager(&services, &visitor, ack_ack, delay) {}
  void Receive(uint32_t pn, Content content = Content::kControl,
               PacketNumber least_unacked = PacketNumber()) {
    TransportPacket packet = Packet(pn, content, least_unacked);
    manager.OnPacketReceived(services.now_ms, packet);
  }
  // A packet read on its own: once it is handled, the alarm an ACK without
  // delay waits on fires.
  void ReceiveAlone(uint32_t pn, Content content = Content::kControl,
                    PacketNumber least_unacked = PacketNumber()) {
    Receive(pn, content, least_unacked);
    if (manager.ack_alarm().IsSet() &&
        manager.ack_alarm().deadline().ToMilliseconds() <= services.now_ms) {
      services.alarms[0]->Fire();
    }
  }
  ManualTransportServices services;
  RecordingVisitor visitor;
  ReceivedPacketManager manager;
};

TEST(ReceivedPacketManagerTest, PacketsWithoutDataAreNotRecorded) {
  for (Content content : {Content::kAckOnly, Content::kPingOnly, Content::kNothing}) {
    Fixture f(false, 25);
    f.Receive(7, content);
    EXPECT_TRUE(f.manager.unacked().Empty());
    EXPECT_TRUE(f.manager.to_ack().Empty());
    EXPECT_TRUE(f.manager.receive_times().empty());
    EXPECT_FALSE(f.manager.ack_alarm().IsSet());
    EXPECT_TRUE(f.visitor.frames.empty());
  }
}

// With no delay an ACK waits only for the datagrams handled in the same
// instant: one frame covers them when the alarm set for that instant fires.
TEST(ReceivedPacketManagerTest, ZeroDelayAcknowledgesWhatArrivedTogether) {
  Fixture f(false, 0);
  f.services.now_ms = 1000;
  f.Receive(5);
  f.Receive(6);
  EXPECT_TRUE(f.visitor.frames.empty());
  ASSERT_TRUE(f.manager.ack_alarm().IsSet());
  EXPECT_EQ(f.manager.ack_alarm().deadline().ToMilliseconds(), 1000);
  f.services.alarms[0]->Fire();
  ASSERT_EQ(f.visitor.frames.size(), 1u);
  EXPECT_TRUE(f.visitor.frames[0].packets_.Contains(PacketNumber(5)));
  EXPECT_EQ(f.visitor.frames[0].packets_.Max(), PacketNumber(6));
  // Every built frame empties what it covered.
  EXPECT_TRUE(f.manager.to_ack().Empty());
  EXPECT_TRUE(f.manager.unacked().Empty());
  EXPECT_EQ(f.manager.receive_times().present_count(), 0u);
  EXPECT_FALSE(f.manager.ack_alarm().IsSet());

  // A later instant gets a frame of its own, armed for that instant.
  f.services.now_ms = 1003;
  f.Receive(9);
  ASSERT_TRUE(f.manager.ack_alarm().IsSet());
  EXPECT_EQ(f.manager.ack_alarm().deadline().ToMilliseconds(), 1003);
  f.services.alarms[0]->Fire();
  ASSERT_EQ(f.visitor.frames.size(), 2u);
  EXPECT_EQ(f.visitor.frames[1].packets_.Max(), PacketNumber(9));
  EXPECT_FALSE(f.visitor.frames[1].packets_.Contains(PacketNumber(6)));
}

// Recorded first, acknowledged after the packet's frames are handled: an
// ACK riding on a packet sent in between leaves nothing to send on its own;
// without one the alarm sends it (set for the same instant without a delay).
TEST(ReceivedPacketManagerTest, AckRidingOnAReplyLeavesNoAckToSend) {
  for (int64_t delay : {0, 25}) {
    for (bool reply : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "delay " << delay << ", reply " << reply);
      Fixture f(false, delay);
      f.services.now_ms = 1000;
      TransportPacket packet = Packet(8, Content::kControl);
      ASSERT_TRUE(f.manager.RecordPacket(f.services.now_ms, packet));
      EXPECT_TRUE(f.visitor.frames.empty()) << "recording sends nothing";
      AckFrame carried;
      if (reply) {
        ASSERT_TRUE(f.manager.BuildPiggybackAck(&carried, f.services.now_ms));
        EXPECT_EQ(carried.packets_.Max(), PacketNumber(8));
      }
      f.manager.AckRecorded(f.services.now_ms);
      EXPECT_TRUE(f.visitor.frames.empty());
      if (reply) {
        EXPECT_FALSE(f.manager.ack_alarm().IsSet());
      } else {
        ASSERT_TRUE(f.manager.ack_alarm().IsSet());
        EXPECT_EQ(f.manager.ack_alarm().deadline().ToMilliseconds(), 1000 + delay);
        f.services.now_ms = 1000 + delay;
        f.services.alarms[0]->Fire();
        ASSERT_EQ(f.visitor.frames.size(), 1u);
        EXPECT_EQ(f.visitor.frames[0].packets_.Max(), PacketNumber(8));
      }
      EXPECT_TRUE(f.manager.to_ack().Empty());
    }
  }
  // A packet that asks for no acknowledgement is not recorded.
  Fixture f(false, 0);
  TransportPacket ping = Packet(9, Content::kPingOnly);
  EXPECT_FALSE(f.manager.RecordPacket(f.services.now_ms, ping));
  EXPECT_TRUE(f.manager.to_ack().Empty());
}

TEST(ReceivedPacketManagerTest, DelayedAckArmsOnceAndFiresAllPending) {
  Fixture f(false, 25);
  f.services.now_ms = 1000;
  f.Receive(10);
  ASSERT_TRUE(f.manager.ack_alarm().IsSet());
  EXPECT_EQ(f.manager.ack_alarm().deadline().ToMilliseconds(), 1025);
  f.services.now_ms = 1010;
  f.Receive(11);
  f.Receive(13);
  EXPECT_EQ(f.manager.ack_alarm().deadline().ToMilliseconds(), 1025);
  EXPECT_EQ(f.services.alarms[0]->arm_count, 1);
  EXPECT_TRUE(f.visitor.frames.empty());

  f.services.now_ms = 1025;
  f.services.alarms[0]->Fire();
  ASSERT_EQ(f.visitor.frames.size(), 1u);
  const AckFrame& frame = f.visitor.frames[0];
  EXPECT_TRUE(frame.packets_.Contains(PacketNumber(10)));
  EXPECT_TRUE(frame.packets_.Contains(PacketNumber(13)));
  EXPECT_FALSE(frame.packets_.Contains(PacketNumber(12)));
  // Delay since the newest packet.
  EXPECT_EQ(frame.ack_delay_, 15);
  EXPECT_FALSE(f.manager.ack_alarm().IsSet());
  EXPECT_TRUE(f.manager.to_ack().Empty());
  EXPECT_EQ(f.manager.ack_floor(), PacketNumber(14));
  // Nothing left: the next firing sends nothing.
  f.manager.SendAcks();
  EXPECT_EQ(f.visitor.frames.size(), 1u);
}

TEST(ReceivedPacketManagerTest, ManyRangesAcknowledgeWithoutWaiting) {
  Fixture f(false, 25);
  // Every other number: one interval each, until the frame would be full.
  uint32_t pn = 100;
  while (f.visitor.frames.empty() && pn < 100 + 2 * 300) {
    f.Receive(pn);
    pn += 2;
  }
  ASSERT_EQ(f.visitor.frames.size(), 1u);
  EXPECT_EQ((pn - 100) / 2, 256u);
  EXPECT_FALSE(f.manager.ack_alarm().IsSet());
  EXPECT_TRUE(f.manager.unacked().Empty());
}

TEST(ReceivedPacketManagerTest, NumberOutsideTheTimeWindowIsNotRecorded) {
  Fixture f(false, 25);
  f.Receive(10);
  f.Receive(10 + 70000);
  EXPECT_FALSE(f.manager.to_ack().Contains(PacketNumber(10 + 70000)));
  EXPECT_EQ(f.manager.to_ack().NumIntervals(), 1u);
}

// With a held span near one window, a number half the number space away is
// both "below the smallest" and "above the largest" in serial terms; it must
// still be refused (a comparison saw a span of nothing and took it).
TEST(ReceivedPacketManagerTest, FarNumberIsRefusedWhicheverSideItComparesOn) {
  Fixture f(true, 25);
  f.Receive(149);
  f.Receive(149 + 65500);
  f.Receive(0x8091C5);
  EXPECT_FALSE(f.manager.to_ack().Contains(PacketNumber(0x8091C5)));
  EXPECT_EQ(f.manager.to_ack().Max() - f.manager.to_ack().Min(), 65500u);
}

TEST(ReceivedPacketManagerTest, PiggybackTakesTheNewestRanges) {
  Fixture f(false, 25);
  f.Receive(3);
  f.Receive(8);
  AckFrame frame;
  EXPECT_FALSE(f.manager.BuildPiggybackAck(nullptr, f.services.now_ms));
  ASSERT_TRUE(f.manager.BuildPiggybackAck(&frame, f.services.now_ms));
  EXPECT_EQ(frame.packets_.Max(), PacketNumber(8));
  EXPECT_TRUE(f.manager.to_ack().Empty());
  EXPECT_FALSE(f.manager.BuildPiggybackAck(&frame, f.services.now_ms));
}

TEST(ReceivedPacketManagerTest, AckAckModeRepeatsUntilThePeerMovesOn) {
  Fixture f(true, 0);
  f.ReceiveAlone(10, Content::kControl, PacketNumber(4));
  f.ReceiveAlone(11, Content::kControl, PacketNumber(4));
  EXPECT_EQ(f.manager.peer_least_unacked(), PacketNumber(4));
  // Both frames went out, but the numbers stay to be repeated.
  EXPECT_EQ(f.visitor.frames.size(), 2u);
  EXPECT_TRUE(f.visitor.frames[1].packets_.Contains(PacketNumber(10)));
  EXPECT_TRUE(f.manager.to_ack().Contains(PacketNumber(10)));

  // The peer now waits for nothing below 12: it saw our ACKs. An ACK-only
  // packet is enough to trim.
  f.ReceiveAlone(12, Content::kAckOnly, PacketNumber(12));
  EXPECT_FALSE(f.manager.peer_least_unacked().IsInitialized());
  f.ReceiveAlone(13, Content::kAckOnly, PacketNumber(12));
  EXPECT_EQ(f.manager.peer_least_unacked(), PacketNumber(12));
  EXPECT_TRUE(f.manager.to_ack().Empty());
  EXPECT_EQ(f.visitor.frames.size(), 2u);
}

TEST(ReceivedPacketManagerTest, AckAckModeHoldsAtMost250Intervals) {
  Fixture f(true, 0);
  for (uint32_t i = 0; i < 400; ++i)
    f.ReceiveAlone(1000 + 2 * i, Content::kControl, PacketNumber(1));
  EXPECT_LE(f.manager.to_ack().NumIntervals(), 251u);
  EXPECT_LE(f.manager.unacked().NumIntervals(), 251u);
  EXPECT_LE(f.manager.receive_times().present_count(), 251u);
  // The newest numbers are the ones kept.
  EXPECT_TRUE(f.manager.to_ack().Contains(PacketNumber(1000 + 2 * 399)));
  EXPECT_FALSE(f.manager.to_ack().Contains(PacketNumber(1000)));
}

// A peer that always reports nothing outstanding never lets the bound move;
// the caps hold all the same, and a far number is refused even when the
// time map was emptied by the ACKs.
TEST(ReceivedPacketManagerTest, AckAckModeStaysBoundedWithoutPeerBound) {
  Fixture f(true, 0);
  for (uint32_t i = 0; i < 400; ++i) {
    const uint32_t pn = 1000 + 2 * i;
    f.ReceiveAlone(pn, Content::kControl, PacketNumber(pn));
    ASSERT_FALSE(f.manager.peer_least_unacked().IsInitialized());
  }
  EXPECT_LE(f.manager.to_ack().NumIntervals(), 251u);
  EXPECT_LE(f.manager.unacked().NumIntervals(), 251u);
  EXPECT_TRUE(f.manager.to_ack().Contains(PacketNumber(1000 + 2 * 399)));

  EXPECT_EQ(f.manager.receive_times().present_count(), 0u);
  f.ReceiveAlone(1000 + 2 * 399 + 70000, Content::kControl, PacketNumber(1));
  EXPECT_FALSE(f.manager.to_ack().Contains(PacketNumber(1000 + 2 * 399 + 70000)));
  EXPECT_EQ(f.manager.to_ack().Max(), PacketNumber(1000 + 2 * 399));
}

TEST(ReceivedPacketManagerTest, LeavingAckAckModeSendsPendingAtOnce) {
  Fixture f(true, 25);
  f.Receive(20);
  f.Receive(21);
  EXPECT_TRUE(f.visitor.frames.empty());
  f.manager.SetAckAckEnabled(true);
  EXPECT_TRUE(f.visitor.frames.empty());
  f.manager.SetAckAckEnabled(false);
  ASSERT_EQ(f.visitor.frames.size(), 1u);
  EXPECT_EQ(f.visitor.frames[0].packets_.Max(), PacketNumber(21));
}

struct FixedRtt : RttReader {
  int64_t MinRttMs() const override { return min_rtt; }
  int64_t SmoothedRttMs() const override { return smoothed; }
  int64_t min_rtt = 0;
  int64_t smoothed = 0;
};

struct FixedAlgorithm : AckPolicySendAlgorithm {
  Bandwidth BandwidthEstimate() const override { return estimate; }
  bool AckPolicyState() const override { return state; }
  Bandwidth estimate;
  bool state = false;
};

// Takes every packet the collector writes, as the connection's sender does.
struct KeepingDelegate : PacketCollectorDelegate {
  bool WritePacket(std::unique_ptr<TransportPacket> packet) override {
    packets.push_back(std::move(packet));
    return true;
  }
  std::vector<std::unique_ptr<TransportPacket>> packets;
};

std::vector<uint8_t> Plaintext(const TransportPacket& packet) {
  BufferSliceList out;
  EXPECT_TRUE(packet.Serialize(out, false));
  return out.Flatten();
}

// The connection sends each ACK in one frame object that swaps storage with
// the frames of recycled ACK-only packets, so a frame is built over the
// leftovers of an older, larger one. Every ACK must still write as one built
// in new storage: here a manager whose visitor keeps each frame (its next is
// built in emptied storage) is fed the same packets. Runs of gaps, ack ack
// mode on and off and delayed batches make frames grow and shrink in ranges
// and receive times.
TEST(ReceivedPacketManagerTest, AcksBuiltInReusedStorageWriteAsFreshOnes) {
  ManualTransportServices reused_services;
  ConnectionStats stats;
  KeepingDelegate delegate;
  PacketCollector collector(&reused_services, nullptr, &delegate, &stats, kDefaultMaxPacketSize,
                            std::nullopt, 0);
  ReceivedPacketManager reused(&reused_services, &collector, false, 0);
  Fixture fresh(false, 0);
  std::vector<std::vector<uint8_t>> from_reused;
  std::vector<std::vector<uint8_t>> from_fresh;
  const auto collect = [&] {
    for (std::unique_ptr<TransportPacket>& packet : delegate.packets) {
      from_reused.push_back(Plaintext(*packet));
      collector.Recycle(std::move(packet));
    }
    delegate.packets.clear();
    for (AckFrame& frame : fresh.visitor.frames) {
      TransportPacket packet(PacketNumber(0), kDefaultMaxPacketSize, nullptr);
      ASSERT_TRUE(packet.AddAckFrame(std::move(frame)));
      from_fresh.push_back(Plaintext(packet));
    }
    fresh.visitor.frames.clear();
  };
  // An ACK due at once waits for an alarm at the same instant (the rest of
  // the read batch); both sides fire what is due, as their loop would.
  const auto fire_due = [](ManualTransportServices& services) {
    for (ManualAlarm* alarm : services.alarms) {
      if (alarm->IsSet() && alarm->deadline().ToMilliseconds() <= services.now_ms) alarm->Fire();
    }
  };
  uint32_t pn = 100;
  uint32_t seed = 7;
  for (int step = 0; step < 400; ++step) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t r = seed >> 16;
    // Mostly consecutive numbers, sometimes a gap of up to 40.
    pn += r % 5 == 0 ? 2 + r % 40 : 1;
    // Mostly a millisecond apart, sometimes far beyond what 8-bit time
    // offsets carry.
    const int64_t advance = r % 11 == 0 ? 300 : r % 3;
    reused_services.now_ms += advance;
    fresh.services.now_ms += advance;
    if (step % 50 == 0) {
      const bool ack_ack = (step / 50) % 2 == 1;
      reused.SetAckAckEnabled(ack_ack);
      fresh.manager.SetAckAckEnabled(ack_ack);
    }
    if (step % 25 == 0) {
      // Delayed batches of a few dozen packets in between.
      const int64_t delay = (step / 25) % 3 == 1 ? 25 : 0;
      reused.set_delayed_ack_time(delay);
      fresh.manager.set_delayed_ack_time(delay);
    }
    TransportPacket packet = Packet(pn, Content::kControl);
    reused.OnPacketReceived(reused_services.now_ms, packet);
    TransportPacket twin = Packet(pn, Content::kControl);
    fresh.manager.OnPacketReceived(fresh.services.now_ms, twin);
    fire_due(reused_services);
    fire_due(fresh.services);
    if (step % 7 == 0) {
      reused.SendAcks();
      fresh.manager.SendAcks();
    }
    collect();
  }
  ASSERT_GT(from_fresh.size(), 250u);
  ASSERT_EQ(from_reused.size(), from_fresh.size());
  for (size_t i = 0; i < from_fresh.size(); ++i) {
    ASSERT_EQ(from_reused[i], from_fresh[i]) << "ACK packet " << i;
  }
}

TEST(AckPolicyTest, DelayedAckTime) {
  struct Case {
    const char* name;
    int32_t sent_pps;
    int32_t received_pps;
    int64_t min_rtt;
    int64_t srtt;
    int64_t sent_bps;
    int64_t ack_bps;
    bool state;
    int64_t expected;
  };
  const Case cases[] = {
      {"early phase", 34, 499, 40, 400, 1000000, 500000, false, 0},
      {"busy, rtt steady", 35, 0, 40, 100, 1000000, 500000, false, 10},
      {"busy receiver, rtt steady", 0, 500, 40, 100, 1000000, 500000, false, 10},
      {"queueing, acks not low", 100, 0, 40, 150, 1000000, 100000, false, 15},
      {"queueing, capped", 100, 0, 40, 400, 1000000, 100000, false, 20},
      {"queueing, floor", 100, 0, 0, 100, 1000000, 100000, false, 10},
      {"queueing, acks low", 100, 0, 40, 400, 1000000, 49999, false, 10},
      // The algorithm's state makes the policy active and lowers the bar.
      {"state, acks at 3%", 100, 0, 40, 100, 1000000, 30000, true, 10},
      {"state, acks under 1%", 100, 0, 40, 100, 1000000, 9999, true, 10},
      {"no rtt yet", 100, 0, 40, -1, 1000000, 100000, false, 10},
  };
  for (const Case& c : cases) {
    ManualTransportServices services;
    ReceivedPacketManager manager(&services, nullptr, false, 0);
    ConnectionStats stats;
    stats.sent_packets_per_second = c.sent_pps;
    stats.received_packets_per_second = c.received_pps;
    stats.rates[ConnectionStats::kSentTotal] = Bandwidth(c.sent_bps);
    stats.rates[ConnectionStats::kSentAck] = Bandwidth(c.ack_bps);
    FixedRtt rtt;
    rtt.min_rtt = c.min_rtt;
    rtt.smoothed = c.srtt;
    FixedAlgorithm algorithm;
    algorithm.state = c.state;
    AckPolicy policy(&manager, &stats, &rtt, 0);
    policy.set_send_algorithm(&algorithm);
    manager.set_delayed_ack_time(77);
    policy.OnTick(999);
    EXPECT_EQ(manager.delayed_ack_time(), 77) << c.name << ": before a second";
    policy.OnTick(1000);
    EXPECT_EQ(manager.delayed_ack_time(), c.expected) << c.name;
  }
}

TEST(AckPolicyTest, RaiseHoldsThroughAQuietSecond) {
  ManualTransportServices services;
  ReceivedPacketManager manager(&services, nullptr, false, 0);
  ConnectionStats stats;
  stats.sent_packets_per_second = 100;
  stats.rates[ConnectionStats::kSentTotal] = Bandwidth(1000000);
  stats.rates[ConnectionStats::kSentAck] = Bandwidth(100000);
  FixedRtt rtt;
  rtt.min_rtt = 40;
  rtt.smoothed = 200;
  AckPolicy policy(&manager, &stats, &rtt, 0);
  policy.OnTick(1000);
  EXPECT_EQ(manager.delayed_ack_time(), 20);
  // Traffic drops and the queue drains, but the raise 1000 ms ago still
  // counts: the delay stays raised.
  stats.sent_packets_per_second = 1;
  stats.rates[ConnectionStats::kSentAck] = Bandwidth(0);
  rtt.smoothed = 60;
  policy.OnTick(2000);
  EXPECT_EQ(manager.delayed_ack_time(), 10);
  // That evaluation raised again (at 2000); by 3600 the hold has run out.
  policy.OnTick(3600);
  EXPECT_EQ(manager.delayed_ack_time(), 0);
}

TEST(AckPolicyTest, AckAckDecision) {
  struct Case {
    const char* name;
    int64_t srtt;
    uint32_t loss_base;
    float loss_rate;
    int64_t loss_detected_at;
    int32_t sent_pps;
    int64_t ack_bps;
    int64_t estimate_bps;
    bool with_algorithm;
    bool expected;
  };
  const Case cases[] = {
      {"no rtt", 0, 0, 0.0f, 0, 100, 500000, 0, false, true},
      {"no loss", 50, 100, 0.0f, 0, 100, 0, 0, false, false},
      {"loss, few packets", 50, 100, 0.1f, 0, 9, 500000, 0, false, true},
      {"loss, acks under 20%", 50, 100, 0.1f, 0, 100, 199999, 0, false, true},
      {"loss, plenty of acks", 50, 100, 0.1f, 0, 100, 200000, 0, false, false},
      {"loss, estimate above", 50, 100, 0.1f, 0, 100, 200000, 1200001, true, true},
      {"loss, estimate at", 50, 100, 0.1f, 0, 100, 200000, 1200000, true, false},
      {"loss rate without base", 50, 0, 0.1f, 0, 9, 0, 0, false, false},
      {"recent detection", 50, 0, 0.0f, 9001, 9, 0, 0, false, true},
      {"old detection", 50, 0, 0.0f, 9000, 9, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    ManualTransportServices services;
    ReceivedPacketManager manager(&services, nullptr, false, 0);
    ConnectionStats stats;
    stats.sent_packets_per_second = c.sent_pps;
    stats.loss_base_packets = c.loss_base;
    stats.loss_rate = c.loss_rate;
    stats.rates[ConnectionStats::kSentTotal] = Bandwidth(1000000);
    stats.rates[ConnectionStats::kSentAck] = Bandwidth(c.ack_bps);
    FixedRtt rtt;
    rtt.smoothed = c.srtt;
    FixedAlgorithm algorithm;
    algorithm.estimate = Bandwidth(c.estimate_bps);
    AckPolicy policy(&manager, &stats, &rtt, 0);
    if (c.with_algorithm) policy.set_send_algorithm(&algorithm);
    if (c.loss_detected_at != 0) policy.OnLossDetected(c.loss_detected_at);
    policy.OnTick(10000);
    EXPECT_EQ(manager.ack_ack_enabled(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
