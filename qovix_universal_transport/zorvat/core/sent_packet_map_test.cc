#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace qovix {
namespace zorvat {
namespace {

std::unique_ptr<TransportPacket> Packet(uint32_t pn, bool retransmittable) {
  auto packet = std::make_unique<TransportPacket>(PacketNumber(pn), 1400, nullptr);
  if (retransmittable) {
    packet->AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 3, 1000));
  } else {
    packet->AddPing();
  }
  return packet;
}

struct SpuriousRecorder : SentPacketMapDelegate {
  void OnSpuriousLoss(int64_t ack_time, int64_t sent_time, PacketNumber pn) override {
    calls.push_back({ack_time, sent_time, pn.value()});
  }
  struct Call {
    int64_t ack_time, sent_time;
    uint32_t pn;
  };
  std::vector<Call> calls;
};

struct Fixture {
  // Sends `count` retransmittable packets from `first`, one per ms from `t0`.
  void Send(uint32_t first, int count, int64_t t0 = 0, bool retransmittable = true) {
    for (int i = 0; i < count; ++i) {
      auto packet = Packet((first + static_cast<uint32_t>(i)) & 0xFFFFFF, retransmittable);
      if (retransmittable) size = packet->packet_size();
      map.AddSentPacket(std::move(packet), t0 + i);
    }
  }
  SpuriousRecorder delegate;
  SentPacketMap map{0, &delegate};
  uint32_t size = 0;  // of a retransmittable packet
};

TEST(SentPacketMapTest, AckAndLossAcrossTheWrap) {
  Fixture f;
  f.Send(0xFFFFFE, 4);  // 0xFFFFFE, 0xFFFFFF, 0, 1
  EXPECT_EQ(f.map.bytes_in_flight(), 4 * f.size);
  EXPECT_EQ(f.map.packets_in_flight(), 4u);
  EXPECT_EQ(f.map.least_unacked(), PacketNumber(0xFFFFFE));
  EXPECT_EQ(f.map.largest_sent(), PacketNumber(1));

  EXPECT_TRUE(f.map.OnPacketAcked(PacketNumber(0), 50, 5, 20));
  EXPECT_FALSE(f.map.OnPacketAcked(PacketNumber(0), 60, 5, 20)) << "second ack";
  EXPECT_FALSE(f.map.OnPacketAcked(PacketNumber(2), 60, -1, 20)) << "never sent";
  EXPECT_EQ(f.map.largest_observed(), PacketNumber(0));
  EXPECT_EQ(f.map.GetEntry(PacketNumber(0))->rtt_sample, 50 - 5 - 2);
  EXPECT_EQ(f.map.GetEntry(PacketNumber(0))->peer_time, 20);
  EXPECT_EQ(f.map.first_in_flight(), PacketNumber(0xFFFFFE));

  EXPECT_TRUE(f.map.MarkLost(PacketNumber(0xFFFFFE)));
  EXPECT_FALSE(f.map.MarkLost(PacketNumber(0))) << "acknowledged packets are not lost";
  EXPECT_EQ(f.map.first_in_flight(), PacketNumber(0xFFFFFF));
  EXPECT_EQ(f.map.packets_in_flight(), 2u);
  EXPECT_EQ(f.map.bytes_in_flight(), 2 * f.size);
  EXPECT_EQ(f.map.largest_observed(), PacketNumber(0)) << "0xFFFFFE is before 0 in serial order";

  std::vector<SentPacketRecord> acked, lost;
  ASSERT_TRUE(f.map.TakeAckedPackets(&acked));
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0].state, kSentAcked);
  ASSERT_NE(acked[0].packet, nullptr);
  EXPECT_EQ(acked[0].packet->packet_number(), PacketNumber(0));
  EXPECT_EQ(f.map.GetEntry(PacketNumber(0))->packet, nullptr) << "the packet moved out";
  ASSERT_TRUE(f.map.TakeLostPackets(&lost));
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].packet->packet_number(), PacketNumber(0xFFFFFE));
  EXPECT_FALSE(f.map.TakeLostPackets(&lost)) << "nothing new";
  EXPECT_EQ(lost.size(), 1u) << "the caller's list is left as it was";
}

TEST(SentPacketMapTest, SpuriousLossIsReportedOnce) {
  Fixture f;
  f.Send(10, 2, 100);
  ASSERT_TRUE(f.map.MarkLost(PacketNumber(10)));
  EXPECT_FALSE(f.map.OnPacketAcked(PacketNumber(10), 180, 3, 150));
  EXPECT_FALSE(f.map.OnPacketAcked(PacketNumber(10), 190, 3, 150));
  ASSERT_EQ(f.delegate.calls.size(), 1u);
  EXPECT_EQ(f.delegate.calls[0].ack_time, 180);
  EXPECT_EQ(f.delegate.calls[0].sent_time, 100);
  EXPECT_EQ(f.delegate.calls[0].pn, 10u);
  const SentPacketEntry* entry = f.map.GetEntry(PacketNumber(10));
  EXPECT_EQ(entry->state, kSentLost);
  EXPECT_TRUE(entry->spurious);
  EXPECT_EQ(entry->rtt_sample, 77);
  EXPECT_EQ(f.map.packets_in_flight(), 1u) << "a late ack of a lost packet leaves the totals";
}

TEST(SentPacketMapTest, AckOnlyPacketsNeverCountInFlight) {
  Fixture f;
  f.Send(5, 1, 0, /*retransmittable=*/false);
  EXPECT_EQ(f.map.GetEntry(PacketNumber(5))->state, kSentNotInFlight);
  EXPECT_EQ(f.map.bytes_in_flight(), 0u);
  EXPECT_FALSE(f.map.first_in_flight().IsInitialized());
  EXPECT_FALSE(f.map.OnPacketAcked(PacketNumber(5), 10, 0, 1));
  EXPECT_FALSE(f.map.MarkLost(PacketNumber(5)));
  std::vector<SentPacketRecord> out;
  EXPECT_FALSE(f.map.TakeAckedPackets(&out));
  EXPECT_EQ(f.map.bytes_in_flight(), 0u);
  // Such a packet comes straight back to the sender for reuse; one with
  // frames to retransmit stays with its entry.
  std::unique_ptr<TransportPacket> back = f.map.AddSentPacket(Packet(6, false), 2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->packet_number(), PacketNumber(6));
  EXPECT_EQ(f.map.GetEntry(PacketNumber(6))->sent_time, 2);
  EXPECT_EQ(f.map.GetEntry(PacketNumber(6))->packet, nullptr);
  EXPECT_EQ(f.map.AddSentPacket(Packet(7, true), 3), nullptr);
  ASSERT_NE(f.map.GetEntry(PacketNumber(7))->packet, nullptr);
  EXPECT_EQ(f.map.GetEntry(PacketNumber(7))->packet->packet_number(), PacketNumber(7));
}

TEST(SentPacketMapTest, RemoveObsoleteAtTheThreeSecondEdge) {
  struct Case {
    const char* name;
    int32_t fate;  // state to bring packet 1 into before the sweep
    int64_t now;
    bool dropped;
  };
  const Case cases[] = {
      {"outstanding, exactly 3000 ms", kSentOutstanding, 3000, false},
      {"outstanding, 3001 ms", kSentOutstanding, 3001, true},
      {"acknowledged, 3001 ms", kSentAcked, 3001, true},
      {"lost, 3001 ms", kSentLost, 3001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Send(1, 1, 0);
    f.Send(2, 1, 10);
    if (c.fate == kSentAcked) f.map.OnPacketAcked(PacketNumber(1), 20, 0, 1);
    if (c.fate == kSentLost) f.map.MarkLost(PacketNumber(1));
    std::vector<SentPacketRecord> drain;
    f.map.TakeLostPackets(&drain);
    f.map.RemoveObsolete(c.now);
    EXPECT_EQ(f.map.GetEntry(PacketNumber(1)) == nullptr, c.dropped);
    EXPECT_EQ(f.map.least_unacked(), PacketNumber(c.dropped ? 2 : 1));
    EXPECT_EQ(f.map.first_in_flight(),
              PacketNumber(c.dropped || c.fate != kSentOutstanding ? 2 : 1));
    // Whatever happened, in flight is exactly what is still outstanding.
    const uint32_t outstanding = (c.fate == kSentOutstanding && !c.dropped) ? 2 : 1;
    EXPECT_EQ(f.map.packets_in_flight(), outstanding);
    EXPECT_EQ(f.map.bytes_in_flight(), outstanding * f.size);
    std::vector<SentPacketRecord> lost;
    const bool expired_outstanding = c.fate == kSentOutstanding && c.dropped;
    EXPECT_EQ(f.map.TakeLostPackets(&lost), expired_outstanding);
    if (expired_outstanding) {
      ASSERT_EQ(lost.size(), 1u);
      EXPECT_EQ(lost[0].packet->packet_number(), PacketNumber(1));
    }
  }
}

TEST(SentPacketMapTest, RemoveObsoleteEmptiesTheMapAndItRefills) {
  Fixture f;
  f.Send(0xFFFFFF, 2, 0);
  f.map.RemoveObsolete(5000);
  EXPECT_EQ(f.map.size(), 0u);
  EXPECT_FALSE(f.map.least_unacked().IsInitialized());
  EXPECT_FALSE(f.map.first_in_flight().IsInitialized());
  EXPECT_EQ(f.map.packets_in_flight(), 0u);
  EXPECT_EQ(f.map.bytes_in_flight(), 0u);
  f.Send(1, 1, 5000);
  EXPECT_EQ(f.map.least_unacked(), PacketNumber(1));
  EXPECT_EQ(f.map.first_in_flight(), PacketNumber(1));
  EXPECT_TRUE(f.map.OnPacketAcked(PacketNumber(1), 5010, 0, 1));
}

TEST(SentPacketMapTest, WindowStats) {
  Fixture f;
  // Packets 1..10 sent at 0..9 ms; 1 falls outside a window of 8 at 9 ms.
  f.Send(1, 10, 0);
  // RTT samples 20 + pn, the peer receiving half-way.
  for (uint32_t pn = 1; pn <= 6; ++pn) {
    const int64_t sent = pn - 1;
    ASSERT_TRUE(f.map.OnPacketAcked(PacketNumber(pn), sent + 20 + pn, 0, sent + 10));
  }
  ASSERT_TRUE(f.map.MarkLost(PacketNumber(7)));
  ASSERT_TRUE(f.map.MarkLost(PacketNumber(8)));
  f.map.OnPacketAcked(PacketNumber(8), 40, -1, -1);  // spurious
  // 9, 10 outstanding.
  ConnectionStats stats;
  f.map.ComputeWindowStats(9, 8, &stats);
  EXPECT_EQ(stats.loss_base_packets, 7u) << "2..8: five acked, two lost";
  EXPECT_EQ(stats.lost_packets, 2u);
  EXPECT_EQ(stats.spurious_losses, 1u);
  ASSERT_TRUE(stats.loss_rate.has_value());
  EXPECT_FLOAT_EQ(*stats.loss_rate, 2.0f / 7.0f);
  EXPECT_EQ(stats.delay_ms, 22);
  // RTTs 22..26 relative to the newest (26): -4..0; five values, so the
  // 80th percentile is element 3 (spread 3), 90th/95th element 3, max 4.
  EXPECT_EQ(stats.rtt_jitter.p100, 4);
  EXPECT_EQ(stats.rtt_jitter.p95, 3);
  EXPECT_EQ(stats.rtt_jitter.p80, 3);
  // One-way up delay is a constant 10: no spread.
  EXPECT_EQ(stats.uplink_jitter.p100, 0);
  // Down delay 10 + pn - ... rises by one per packet.
  EXPECT_EQ(stats.downlink_jitter.p100, 4);

  ConnectionStats empty;
  f.map.ComputeWindowStats(100000, 8, &empty);
  EXPECT_EQ(empty.loss_base_packets, 0u);
  EXPECT_FALSE(empty.loss_rate.has_value());
  EXPECT_FALSE(empty.rtt_jitter.p100.has_value());
}

// Random sends, acks, losses and sweeps, checked step by step against a
// plain std::map of states.
TEST(SentPacketMapTest, MatchesAPlainModel) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Fixture f;
    std::map<uint64_t, int32_t> model;  // unwrapped number -> state
    std::map<uint64_t, int64_t> sent_at;
    uint64_t next = 0xFFFF00 + seed;  // crosses the 24-bit wrap
    int64_t now = 0;
    size_t model_lost = 0, map_lost = 0;
    for (int step = 0; step < 3000; ++step) {
      now += static_cast<int64_t>(rng() % 4);
      const uint32_t op = rng() % 10;
      if (op < 5) {
        const bool retransmittable = rng() % 5 != 0;
        f.Send(static_cast<uint32_t>(next & 0xFFFFFF), 1, now, retransmittable);
        model[next] = retransmittable ? kSentOutstanding : kSentNotInFlight;
        sent_at[next] = now;
        ++next;
      } else if (op < 8 && !model.empty()) {
        const uint64_t pn = next - 1 - rng() % std::min<uint64_t>(next - model.begin()->first, 64);
        const bool acked = f.map.OnPacketAcked(PacketNumber(pn & 0xFFFFFF), now, -1, now);
        auto it = model.find(pn);
        const bool expect = it != model.end() && it->second == kSentOutstanding;
        EXPECT_EQ(acked, expect);
        if (expect) it->second = kSentAcked;
      } else if (op < 9 && !model.empty()) {
        const uint64_t pn = next - 1 - rng() % std::min<uint64_t>(next - model.begin()->first, 64);
        const bool lost = f.map.MarkLost(PacketNumber(pn & 0xFFFFFF));
        auto it = model.find(pn);
        const bool expect = it != model.end() && it->second == kSentOutstanding;
        EXPECT_EQ(lost, expect);
        if (expect) {
          it->second = kSentLost;
          ++model_lost;
        }
      } else {
        f.map.RemoveObsolete(now);
        while (!model.empty() && now - sent_at[model.begin()->first] > 3000) {
          if (model.begin()->second == kSentOutstanding) ++model_lost;
          sent_at.erase(model.begin()->first);
          model.erase(model.begin());
        }
      }
      std::vector<SentPacketRecord> lost;
      if (f.map.TakeLostPackets(&lost)) map_lost += lost.size();
      uint32_t packets = 0;
      uint64_t first_outstanding = UINT64_MAX;
      for (const auto& [pn, state] : model) {
        if (state != kSentOutstanding) continue;
        ++packets;
        first_outstanding = std::min(first_outstanding, pn);
      }
      ASSERT_EQ(f.map.packets_in_flight(), packets) << "step " << step;
      ASSERT_EQ(f.map.bytes_in_flight(), packets * f.size) << "step " << step;
      ASSERT_EQ(map_lost, model_lost) << "step " << step;
      ASSERT_EQ(f.map.size(), model.empty() ? 0 : next - model.begin()->first) << "step " << step;
      if (packets == 0) {
        ASSERT_FALSE(f.map.first_in_flight().IsInitialized()) << "step " << step;
      } else {
        ASSERT_EQ(f.map.first_in_flight(), PacketNumber(first_outstanding & 0xFFFFFF))
            << "step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
