#include "qovix_universal_transport/zorvat/core/packet_collector.h"

#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

class CollectingDelegate : public PacketCollectorDelegate {
 public:
  bool WritePacket(std::unique_ptr<TransportPacket> packet) override {
    packets.push_back(std::move(packet));
    return answer;
  }
  std::vector<std::unique_ptr<TransportPacket>> packets;
  bool answer = true;
};

StreamFrame FrameOfSize(uint16_t stream, uint32_t frame_size, uint16_t flags = 0) {
  StreamFrame frame(stream);
  std::vector<uint8_t> data(frame_size - StreamFrame::kHeadSize, 0x5A);
  frame.data = BufferSliceList(data.data(), data.size());
  frame.flags = flags;
  return frame;
}

struct Fixture {
  explicit Fixture(int64_t flush_delay, std::optional<uint64_t> id = std::nullopt)
      : collector(&services, nullptr, &delegate, &stats, kDefaultMaxPacketSize, id, flush_delay) {}
  testing::ManualTransportServices services;
  CollectingDelegate delegate;
  ConnectionStats stats;
  PacketCollector collector;
};

TEST(PacketCollectorTest, FlushesWhenTheNextFrameWouldNotFit) {
  Fixture f(/*flush_delay=*/10);
  EXPECT_FALSE(f.collector.Flush()) << "nothing collected";
  EXPECT_TRUE(f.delegate.packets.empty());
  ASSERT_TRUE(f.collector.AddStreamFrame(FrameOfSize(3, 972)));
  EXPECT_EQ(f.collector.current_packet().packet_size(), 980u);
  EXPECT_TRUE(f.collector.flush_alarm().IsSet());
  EXPECT_EQ(f.collector.flush_alarm().deadline().ToMilliseconds(), f.services.now_ms + 10);
  ASSERT_TRUE(f.collector.AddStreamFrame(FrameOfSize(3, 30)));
  ASSERT_EQ(f.delegate.packets.size(), 1u);
  EXPECT_EQ(f.delegate.packets[0]->packet_size(), 980u);
  EXPECT_EQ(f.collector.current_packet().packet_size(), 38u);
  EXPECT_EQ(f.stats.sent_stream_bytes[3].bytes, 972 + 30);
  // The alarm sends what is left.
  f.services.now_ms += 10;
  f.services.alarms[0]->Fire();
  ASSERT_EQ(f.delegate.packets.size(), 2u);
  EXPECT_EQ(f.delegate.packets[1]->packet_size(), 38u);
  EXPECT_FALSE(f.collector.flush_alarm().IsSet());
}

TEST(PacketCollectorTest, EndOfBatchAndZeroDelayFlushAtOnce) {
  Fixture delayed(/*flush_delay=*/10);
  delayed.collector.AddStreamFrame(FrameOfSize(1, 100, StreamFrame::kEndOfBatch));
  EXPECT_EQ(delayed.delegate.packets.size(), 1u);
  EXPECT_FALSE(delayed.collector.flush_alarm().IsSet());
  Fixture immediate(/*flush_delay=*/0);
  immediate.collector.AddStreamFrame(FrameOfSize(1, 100));
  immediate.collector.AddStreamFrame(FrameOfSize(1, 100));
  EXPECT_EQ(immediate.delegate.packets.size(), 2u);
}

TEST(PacketCollectorTest, StreamFrameListsAndAcksFlushAtTheEnd) {
  Fixture f(/*flush_delay=*/10);
  EXPECT_TRUE(f.collector.AddStreamFrames({})) << "an empty list still succeeds";
  EXPECT_TRUE(f.delegate.packets.empty());
  f.collector.AddStreamFrame(FrameOfSize(1, 50));
  EXPECT_TRUE(f.collector.AddStreamFrames({}));
  EXPECT_EQ(f.delegate.packets.size(), 1u) << "what was held goes";
  EXPECT_TRUE(f.collector.AddStreamFrames({FrameOfSize(2, 600), FrameOfSize(2, 600)}));
  ASSERT_EQ(f.delegate.packets.size(), 3u);
  EXPECT_EQ(f.delegate.packets[1]->stream_frames().size(), 1u);
  EXPECT_EQ(f.delegate.packets[2]->stream_frames().size(), 1u);
  f.delegate.answer = false;
  AckFrame ack;
  EXPECT_FALSE(f.collector.SendAck(ack)) << "the delegate's answer";
  ASSERT_EQ(f.delegate.packets.size(), 4u);
  EXPECT_EQ(f.delegate.packets[3]->ack_frames().size(), 1u);
}

TEST(PacketCollectorTest, PaddingPacketsHaveExactlyTheAskedSize) {
  struct Case {
    std::optional<uint64_t> connection_id;
    uint32_t size;
    bool sent;
    uint32_t padding_data;
  };
  const Case cases[] = {
      {std::nullopt, 25, false, 0},     {std::nullopt, 26, true, 12},
      {std::nullopt, 1000, true, 986},  {uint64_t{77}, 1000, true, 978},
      {std::nullopt, 1450, true, 1436},
  };
  for (const Case& c : cases) {
    Fixture f(/*flush_delay=*/0, c.connection_id);
    EXPECT_EQ(f.collector.SendPadding(c.size), c.sent) << c.size;
    if (!c.sent) {
      EXPECT_TRUE(f.delegate.packets.empty());
      continue;
    }
    ASSERT_EQ(f.delegate.packets.size(), 1u);
    TransportPacket& packet = *f.delegate.packets[0];
    EXPECT_EQ(packet.packet_size(), c.size);
    ASSERT_EQ(packet.stream_frames().size(), 1u);
    EXPECT_EQ(packet.stream_frames()[0].stream_id, StreamFrame::kPaddingStreamId);
    EXPECT_EQ(packet.stream_frames()[0].data.total_length(), c.padding_data);
    for (uint8_t byte : packet.stream_frames()[0].data.Flatten()) ASSERT_EQ(byte, 0);
    BufferSliceList wire;
    ASSERT_TRUE(packet.SerializeAndEncrypt(wire));
    EXPECT_EQ(wire.total_length(), c.size) << "the datagram itself";
  }
}

TEST(PacketCollectorTest, PaddingFlushesWhatWasCollectedFirst) {
  Fixture f(/*flush_delay=*/10);
  f.collector.AddStreamFrame(FrameOfSize(4, 40));
  EXPECT_TRUE(f.collector.SendPadding(500));
  ASSERT_EQ(f.delegate.packets.size(), 2u);
  EXPECT_EQ(f.delegate.packets[0]->stream_frames()[0].stream_id, 4);
  EXPECT_EQ(f.delegate.packets[1]->packet_size(), 500u);
}

TEST(PacketCollectorTest, ProbePacketIsSeparate) {
  Fixture f(/*flush_delay=*/10, uint64_t{5});
  f.collector.AddStreamFrame(FrameOfSize(4, 40));
  std::unique_ptr<TransportPacket> probe = f.collector.BuildProbePacket(1);
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(probe->has_connection_id());
  ASSERT_EQ(probe->stream_frames().size(), 1u);
  EXPECT_EQ(probe->stream_frames()[0].data.total_length(), 1u);
  EXPECT_EQ(f.collector.current_packet().stream_frames().size(), 1u) << "untouched";
  EXPECT_TRUE(f.delegate.packets.empty());
}

TEST(PacketCollectorTest, EnsureRoomFlushesOnlyWhenNeeded) {
  Fixture f(/*flush_delay=*/10);
  f.collector.AddStreamFrame(FrameOfSize(4, 900));
  EXPECT_FALSE(f.collector.EnsureRoom(50));
  EXPECT_TRUE(f.delegate.packets.empty());
  EXPECT_TRUE(f.collector.EnsureRoom(200));
  EXPECT_EQ(f.delegate.packets.size(), 1u);
  f.collector.set_packet_size(1400);
  f.collector.AddStreamFrame(FrameOfSize(4, 1200));
  EXPECT_EQ(f.collector.current_packet().max_packet_size(), 1400u);
}

// The packets a collector writes, each as its plaintext bytes; with
// `recycle` each goes back to the collector once read, as acknowledged
// packets do.
std::vector<std::vector<uint8_t>> Written(Fixture& f, bool recycle) {
  std::vector<std::vector<uint8_t>> written;
  for (std::unique_ptr<TransportPacket>& packet : f.delegate.packets) {
    BufferSliceList out;
    EXPECT_TRUE(packet->Serialize(out, false));
    written.push_back(out.Flatten());
    if (recycle) f.collector.Recycle(std::move(packet));
  }
  f.delegate.packets.clear();
  return written;
}

TEST(PacketCollectorTest, RecycledPacketsWriteAsNewOnes) {
  Fixture recycled(/*flush_delay=*/10, 0x0102030405060708);
  Fixture fresh(/*flush_delay=*/10, 0x0102030405060708);
  // Not the default size, which a packet made for receiving has.
  recycled.collector.set_packet_size(1200);
  fresh.collector.set_packet_size(1200);
  PacketNumberIntervalSet received;
  received.AddRange(PacketNumber(7), PacketNumber(9));
  // Packets of stream frames, an ACK, a padding packet and both again: each
  // recycled packet is reused for one of a different make-up.
  const auto run = [&](Fixture& f) {
    f.collector.AddStreamFrame(FrameOfSize(1, 900));
    f.collector.AddStreamFrame(FrameOfSize(2, 250));
    AckFrame ack;
    ack.Build(3, received, PacketNumberMap<int64_t>(-1), PacketNumber(), PacketNumber());
    f.collector.SendAck(std::move(ack));
    f.collector.SendPadding(200);
    f.collector.AddStreamFrame(FrameOfSize(3, 40, StreamFrame::kEndOfBatch));
  };
  std::vector<std::vector<uint8_t>> from_recycled;
  std::vector<std::vector<uint8_t>> from_fresh;
  for (int round = 0; round < 12; ++round) {
    run(recycled);
    run(fresh);
    for (auto& bytes : Written(recycled, true)) from_recycled.push_back(std::move(bytes));
    for (auto& bytes : Written(fresh, false)) from_fresh.push_back(std::move(bytes));
  }
  ASSERT_GE(from_fresh.size(), 12u * 3);
  EXPECT_EQ(from_recycled, from_fresh);
}

// Acknowledged packets wait as spares for as long as the sends use them: a
// busy sender gets a whole round back, a quiet one keeps a few, and no
// number of acknowledgements makes the store grow past its cap.
TEST(PacketCollectorTest, SparesFollowWhatTheSendsNeed) {
  Fixture f(/*flush_delay=*/0);
  const auto send = [&](int packets) {
    for (int i = 0; i < packets; ++i) ASSERT_TRUE(f.collector.AddStreamFrame(FrameOfSize(1, 900)));
  };
  send(600);
  Written(f, true);
  EXPECT_EQ(f.collector.spare_packets(), 600u);
  f.collector.TrimSpares();
  EXPECT_EQ(f.collector.spare_packets(), 600u) << "600 were started since the last trim";
  send(400);
  EXPECT_EQ(f.collector.spare_packets(), 200u) << "the sends took recycled packets";
  f.collector.TrimSpares();
  EXPECT_EQ(f.collector.spare_packets(), 200u);
  f.collector.TrimSpares();
  EXPECT_EQ(f.collector.spare_packets(), PacketCollector::kSparePackets) << "quiet: a few kept";
  Written(f, true);
  send(3000);
  Written(f, true);
  EXPECT_EQ(f.collector.spare_packets(), PacketCollector::kMaxSparePackets);
  f.collector.TrimSpares();
  f.collector.TrimSpares();
  EXPECT_EQ(f.collector.spare_packets(), PacketCollector::kSparePackets);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
