#include "qovix_universal_transport/zorvat/core/received_packet_tracker.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {
namespace {

using Tracker = ReceivedPacketTracker;

TransportPacket Packet(uint32_t pn, bool retransmittable = true) {
  TransportPacket packet(PacketNumber(pn), 1400, nullptr);
  if (retransmittable) {
    packet.AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 3, 1000));
  } else {
    packet.AddPing();
  }
  return packet;
}

TEST(ReceivedPacketTrackerTest, WindowEdges) {
  constexpr uint32_t kW = Tracker::kAcceptanceWindow;
  struct Case {
    const char* name;
    uint32_t initial;
    std::vector<uint32_t> received;
    uint32_t probe;
    int expected;
  };
  const Case cases[] = {
      {"the initial number is new", 100, {}, 100, Tracker::kNew},
      {"before the initial number", 100, {}, 99, Tracker::kOutsideWindow},
      {"window - 1 ahead of the largest", 100, {}, 99 + kW - 1, Tracker::kNew},
      {"window ahead of the largest", 100, {}, 99 + kW, Tracker::kOutsideWindow},
      {"the old million ahead", 100, {}, 1000099, Tracker::kOutsideWindow},
      {"initial 0 wraps the largest", 0, {}, 0, Tracker::kNew},
      {"duplicate", 100, {100, 105}, 105, Tracker::kDuplicate},
      {"gap inside the queue", 100, {100, 105}, 104, Tracker::kNew},
      {"late number inside the window", 0, {40000}, 40000 - kW + 1, Tracker::kNew},
      {"late number at the window", 0, {40000}, 40000 - kW, Tracker::kOutsideWindow},
      {"across the wrap", 0xFFFFF0, {0xFFFFF0}, 5, Tracker::kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionStats stats;
    Tracker tracker(PacketNumber(c.initial), &stats);
    for (uint32_t pn : c.received) {
      // Walk up in steps inside the window so that far numbers are reached.
      while (tracker.largest_received() + static_cast<int>(kW / 2) < PacketNumber(pn)) {
        TransportPacket step =
            Packet((tracker.largest_received() + static_cast<int>(kW / 2)).value());
        ASSERT_TRUE(tracker.OnPacketReceived(step, 0));
      }
      TransportPacket packet = Packet(pn);
      ASSERT_EQ(tracker.ReceivedPacketCheck(PacketNumber(pn)), Tracker::kNew);
      ASSERT_TRUE(tracker.OnPacketReceived(packet, 0));
    }
    EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(c.probe)), c.expected);
  }
}

TEST(ReceivedPacketTrackerTest, TalliesAndLargest) {
  ConnectionStats stats;
  Tracker tracker(PacketNumber(0xFFFFF0), &stats);
  EXPECT_EQ(tracker.largest_received(), PacketNumber(0xFFFFEF));
  TransportPacket a = Packet(0xFFFFF0);
  TransportPacket b = Packet(5, false);
  TransportPacket c = Packet(3);
  ASSERT_TRUE(tracker.OnPacketReceived(a, 10));
  ASSERT_TRUE(tracker.OnPacketReceived(b, 11));
  ASSERT_TRUE(tracker.OnPacketReceived(c, 12));
  EXPECT_EQ(tracker.largest_received(), PacketNumber(5)) << "5 is after 0xFFFFF0, 3 is not after 5";
  EXPECT_EQ(stats.received_packets, 3u);
  EXPECT_EQ(tracker.tallies().retransmittable_packets, 2u);
  EXPECT_TRUE(tracker.tallies().has_largest_payload);
  // These packets are smaller than the overhead: 0, not a wrapped count.
  ASSERT_LT(a.packet_size(), kTransportOverheadBytes);
  EXPECT_EQ(tracker.tallies().largest_payload, 0u);
  EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(3)), Tracker::kDuplicate);
  EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(4)), Tracker::kNew);
}

TEST(ReceivedPacketTrackerTest, ExpiryRaisesTheLeastAcceptable) {
  ConnectionStats stats;
  Tracker tracker(PacketNumber(10), &stats);
  TransportPacket a = Packet(10);
  TransportPacket b = Packet(11);
  ASSERT_TRUE(tracker.OnPacketReceived(a, 0));
  ASSERT_TRUE(tracker.OnPacketReceived(b, 3000));
  tracker.ExpireOlderThan(5000);
  EXPECT_EQ(tracker.least_acceptable(), PacketNumber(11));
  EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(10)), Tracker::kOutsideWindow);
  EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(11)), Tracker::kDuplicate);
}

// Receive times that never expire (the connection expires them on its loss
// check) while the numbers climb past the span they can hold: a number
// recorded beyond it was not held, so its replay passed as new.
TEST(ReceivedPacketTrackerTest, AReplayIsADuplicateHoweverOldTheFirstTimeHeld) {
  ConnectionStats stats;
  Tracker tracker(PacketNumber(0), &stats);
  for (uint32_t pn : {0u, 3u, 16u, 0x8004u, 0xC800u, 0x10A29u}) {
    ASSERT_EQ(tracker.ReceivedPacketCheck(PacketNumber(pn)), Tracker::kNew) << pn;
    TransportPacket packet = Packet(pn);
    ASSERT_TRUE(tracker.OnPacketReceived(packet, 0)) << pn;
  }
  TransportPacket late = Packet(0x10001);
  ASSERT_EQ(tracker.ReceivedPacketCheck(PacketNumber(0x10001)), Tracker::kNew);
  ASSERT_TRUE(tracker.OnPacketReceived(late, 0));
  EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(0x10001)), Tracker::kDuplicate);
  EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(0x10A29)), Tracker::kDuplicate);
  EXPECT_EQ(stats.received_packets, 7u);
  // What was pushed out is refused, not taken as new.
  EXPECT_GT(tracker.least_acceptable(), PacketNumber(16));
  EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(16)), Tracker::kOutsideWindow);
  EXPECT_EQ(tracker.ReceivedPacketCheck(PacketNumber(0xC800)), Tracker::kDuplicate);
}

// 20 million consecutive wire numbers wrap the 24-bit space more than once;
// their internal numbers must keep rising, or a nonce would repeat.
TEST(ReceivedPacketTrackerTest, InternalNumbersNeverRepeat) {
  ConnectionStats stats;
  Tracker tracker(PacketNumber(0xFFFF00), &stats);
  uint64_t previous = 0;
  uint32_t wire = 0xFFFF00;
  TransportPacket packet = Packet(0);
  for (uint32_t i = 0; i < 20000000; ++i, wire = (wire + 1) & 0xFFFFFF) {
    uint64_t full = 0;
    ASSERT_TRUE(tracker.Unwrap(PacketNumber(wire), &full));
    ASSERT_GT(full, previous) << i;
    previous = full;
    // Move the largest forward now and then, as received packets do.
    if (i % 1000 == 999) {
      TransportPacket step = Packet(wire);
      ASSERT_TRUE(tracker.OnPacketReceived(step, 0));
      tracker.ExpireOlderThan(10000);
    }
  }
  // A late number maps below the largest, never onto an earlier wrap's value.
  uint64_t late = 0;
  ASSERT_TRUE(tracker.Unwrap(tracker.largest_received() - 10, &late));
  EXPECT_EQ(late, tracker.largest_received_full() - 10);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
