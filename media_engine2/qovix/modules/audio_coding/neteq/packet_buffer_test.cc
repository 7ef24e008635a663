#include "media_engine2/qovix/modules/audio_coding/neteq/packet_buffer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

class FixedFrame : public AudioPayloadFrame {
 public:
  explicit FixedFrame(size_t duration, bool dtx = false) : duration_(duration), dtx_(dtx) {}
  size_t Duration() const override { return duration_; }
  bool IsDtx() const override { return dtx_; }
  absl::optional<DecodeResult> Decode(rtc::ArrayView<int16_t>) const override {
    return absl::nullopt;
  }

 private:
  size_t duration_;
  bool dtx_;
};

Packet MakePacket(uint32_t timestamp, uint16_t seq, uint8_t payload_type = 0,
                  std::vector<uint8_t> payload = {1, 2, 3}) {
  Packet packet;
  packet.timestamp = timestamp;
  packet.sequence_number = seq;
  packet.payload_type = payload_type;
  packet.payload.SetData(payload.data(), payload.size());
  return packet;
}

class NetEqPacketBufferTest : public ::testing::Test {
 protected:
  NetEqPacketBufferTest() : database_(nullptr, absl::nullopt), buffer_(50, &timer_) {
    database_.RegisterPayload(0, AudioCodecFormat("pcmu", 8000, 1));
    database_.RegisterPayload(8, AudioCodecFormat("pcma", 8000, 1));
    database_.RegisterPayload(13, AudioCodecFormat("CN", 8000, 1));
    database_.RegisterPayload(98, AudioCodecFormat("CN", 16000, 1));
    database_.RegisterPayload(101, AudioCodecFormat("telephone-event", 8000, 1));
  }

  std::vector<uint32_t> Timestamps() {
    std::vector<uint32_t> out;
    while (absl::optional<Packet> p = buffer_.GetNextPacket()) out.push_back(p->timestamp);
    return out;
  }

  TickTimer timer_;
  DecoderDatabase database_;
  StatisticsCalculator stats_;
  NetEqPacketBuffer buffer_;
};

TEST_F(NetEqPacketBufferTest, FlushesWhenFull) {
  for (uint16_t i = 0; i < 50; ++i) {
    EXPECT_EQ(NetEqPacketBuffer::kOK,
              buffer_.InsertPacket(MakePacket(i * 160u, i), &stats_, database_));
  }
  EXPECT_EQ(50u, buffer_.NumPacketsInBuffer());
  EXPECT_EQ(NetEqPacketBuffer::kFlushed,
            buffer_.InsertPacket(MakePacket(50 * 160u, 50), &stats_, database_));
  EXPECT_EQ((std::vector<uint32_t>{8000}), Timestamps());
  EXPECT_EQ(NetEqPacketBuffer::kInvalidPacket, buffer_.InsertPacket(Packet(), &stats_, database_));
  int num = 0, max = 0;
  buffer_.BufferStat(&num, &max);
  EXPECT_EQ(50, max);
}

// Packets taken out give their slots to later inserts: random inserts and
// takes against a plain ordered map, each packet taken out with its own
// payload, frame and waiting time, nothing of an earlier occupant.
TEST_F(NetEqPacketBufferTest, ReusedSlotsCarryNothingOver) {
  struct Expected {
    uint8_t byte;
    bool has_frame;
  };
  std::map<uint32_t, Expected> model;
  std::mt19937 random(3);
  uint32_t next_timestamp = 0;
  for (int step = 0; step < 4000; ++step) {
    const bool insert = model.empty() || (model.size() < 40 && random() % 2 == 0);
    if (insert) {
      // A timestamp ahead of everything or into a free slot behind it.
      uint32_t timestamp = next_timestamp += 160;
      if (random() % 3 == 0) timestamp -= 80;
      if (model.count(timestamp) != 0) continue;
      const Expected e{static_cast<uint8_t>(random()), random() % 2 == 0};
      Packet packet = MakePacket(timestamp, static_cast<uint16_t>(timestamp / 80), 0,
                                 std::vector<uint8_t>(1 + e.byte % 5, e.byte));
      if (e.has_frame) packet.frame = std::make_unique<FixedFrame>(e.byte);
      ASSERT_EQ(NetEqPacketBuffer::kOK,
                buffer_.InsertPacket(std::move(packet), &stats_, database_));
      model[timestamp] = e;
    } else {
      absl::optional<Packet> packet = buffer_.GetNextPacket();
      ASSERT_TRUE(packet.has_value());
      const auto first = model.begin();
      ASSERT_EQ(first->first, packet->timestamp) << "step " << step;
      ASSERT_EQ(std::vector<uint8_t>(1 + first->second.byte % 5, first->second.byte),
                std::vector<uint8_t>(packet->payload.data(),
                                     packet->payload.data() + packet->payload.size()));
      ASSERT_EQ(first->second.has_frame, packet->frame != nullptr);
      if (packet->frame) {
        ASSERT_EQ(first->second.byte, packet->frame->Duration());
      }
      ASSERT_NE(nullptr, packet->waiting_time);
      model.erase(first);
    }
    ASSERT_EQ(model.size(), buffer_.NumPacketsInBuffer());
  }
}

// A frame that counts the frames alive, to see when the buffer lets a
// packet go.
class CountedFrame : public FixedFrame {
 public:
  CountedFrame(size_t duration, int* alive) : FixedFrame(duration), alive_(alive) { ++*alive_; }
  ~CountedFrame() override { --*alive_; }

 private:
  int* alive_;
};

// Packets dropped by a discard or a flush are let go at once, not kept in
// their slots until reuse; after a flush at capacity the slots serve new
// packets again, in order and each with its own content.
TEST_F(NetEqPacketBufferTest, DroppedPacketsAreReleasedAndTheirSlotsReused) {
  int alive = 0;
  auto insert = [&](uint32_t index, uint8_t payload_type) {
    Packet packet = MakePacket(index * 160, static_cast<uint16_t>(index), payload_type,
                               {static_cast<uint8_t>(index)});
    packet.frame = std::make_unique<CountedFrame>(index, &alive);
    return buffer_.InsertPacket(std::move(packet), &stats_, database_);
  };
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(NetEqPacketBuffer::kOK, insert(i, i % 5 ? 0 : 8));
  EXPECT_EQ(50, alive);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(buffer_.GetNextPacket().has_value());  // 0, 1, 2
  EXPECT_EQ(47, alive);
  buffer_.DiscardNextPacket(&stats_);  // 3
  EXPECT_EQ(46, alive);
  buffer_.DiscardPacketsWithPayloadType(8, &stats_);  // 5, 10, ..., 45
  EXPECT_EQ(37, alive);
  buffer_.DiscardAllOldPackets(20 * 160, &stats_);  // 4, 6..9, 11..14, 16..19
  EXPECT_EQ(24, alive);
  EXPECT_EQ(24u, buffer_.NumPacketsInBuffer());
  // A replaced copy is let go as well.
  Packet replacement = MakePacket(21 * 160, 0, 0, {77});
  ASSERT_EQ(NetEqPacketBuffer::kOK,
            buffer_.InsertPacket(std::move(replacement), &stats_, database_));
  EXPECT_EQ(23, alive);
  EXPECT_EQ(24u, buffer_.NumPacketsInBuffer());

  // Fill up behind the waiting packets, then one more flushes everything.
  for (uint32_t i = 50; i < 76; ++i) ASSERT_EQ(NetEqPacketBuffer::kOK, insert(i, 0));
  ASSERT_EQ(50u, buffer_.NumPacketsInBuffer());
  EXPECT_EQ(NetEqPacketBuffer::kFlushed, insert(100, 0));
  EXPECT_EQ(1, alive);
  EXPECT_EQ(1u, buffer_.NumPacketsInBuffer());

  // The slots fill again in shuffled order and come out in playout order.
  std::vector<uint32_t> indices;
  for (uint32_t i = 101; i < 150; ++i) indices.push_back(i);
  std::shuffle(indices.begin(), indices.end(), std::mt19937(4));
  for (uint32_t i : indices) ASSERT_EQ(NetEqPacketBuffer::kOK, insert(i, 0));
  for (uint32_t i = 100; i < 150; ++i) {
    absl::optional<Packet> packet = buffer_.GetNextPacket();
    ASSERT_TRUE(packet.has_value());
    ASSERT_EQ(i * 160, packet->timestamp);
    ASSERT_EQ(1u, packet->payload.size());
    EXPECT_EQ(static_cast<uint8_t>(i), packet->payload.data()[0]);
    ASSERT_NE(nullptr, packet->frame);
    EXPECT_EQ(i, packet->frame->Duration());
  }
  EXPECT_TRUE(buffer_.Empty());
  EXPECT_EQ(0, alive);
}

// A buffer that never runs empty: its order array keeps being consumed at
// the front and filled at the back far beyond its capacity, with late
// packets put between waiting ones. Held at several depths, including one
// short of the capacity.
TEST_F(NetEqPacketBufferTest, SteadyFlowKeepsOrderWithoutEmptying) {
  for (size_t depth : {1u, 7u, 49u}) {
    buffer_.Flush();
    std::map<uint32_t, uint16_t> model;  // timestamp -> sequence number
    std::mt19937 random(static_cast<unsigned>(depth));
    uint32_t newest = 0xFFFF0000u;  // wraps during the run
    uint16_t seq = 0;
    auto insert = [&](uint32_t timestamp) {
      ASSERT_EQ(NetEqPacketBuffer::kOK,
                buffer_.InsertPacket(MakePacket(timestamp, seq), &stats_, database_));
      model[timestamp - 0xFFFF0000u] = seq++;
    };
    for (int step = 0; step < 3000; ++step) {
      while (model.size() < depth) {
        // Every fourth packet leaves a gap that a late packet fills later.
        newest += random() % 4 == 0 ? 320 : 160;
        insert(newest);
      }
      if (model.size() > 1 && random() % 3 == 0) {
        // A late packet into the first gap behind the newest.
        const auto gap = std::adjacent_find(
            model.begin(), model.end(), [](auto& a, auto& b) { return b.first - a.first > 160; });
        if (gap != model.end()) insert(gap->first + 160 + 0xFFFF0000u);
      }
      absl::optional<Packet> packet = buffer_.GetNextPacket();
      ASSERT_TRUE(packet.has_value());
      ASSERT_EQ(model.begin()->first + 0xFFFF0000u, packet->timestamp)
          << "depth " << depth << " step " << step;
      ASSERT_EQ(model.begin()->second, packet->sequence_number);
      model.erase(model.begin());
      ASSERT_EQ(model.size(), buffer_.NumPacketsInBuffer());
    }
  }
}

// The buffer's order as a plain list kept the straightforward way: the new
// packet goes after the last packet, from the back, that it does not come
// before; the same timestamp there drops it, the same timestamp next to it
// is replaced.
class ListWalkModel {
 public:
  explicit ListWalkModel(size_t capacity) : capacity_(capacity) {}
  void Insert(uint32_t timestamp, uint16_t seq, Packet::Priority priority) {
    Packet packet = MakePacket(timestamp, seq);
    packet.priority = priority;
    if (list_.size() >= capacity_) list_.clear();
    auto rit = std::find_if(list_.rbegin(), list_.rend(),
                            [&packet](const Packet& p) { return packet >= p; });
    if (rit != list_.rend() && packet.timestamp == rit->timestamp) return;
    auto it = rit.base();
    if (it != list_.end() && packet.timestamp == it->timestamp) it = list_.erase(it);
    list_.insert(it, std::move(packet));
  }
  PacketList& list() { return list_; }

 private:
  size_t capacity_;
  PacketList list_;
};

std::vector<std::pair<uint32_t, uint16_t>> Keys(const PacketList& list) {
  std::vector<std::pair<uint32_t, uint16_t>> keys;
  for (const Packet& p : list) keys.emplace_back(p.timestamp, p.sequence_number);
  return keys;
}

// Random inserts, takes and discards against the model, with timestamps
// that wrap and that lie half the timestamp range apart (where "comes
// before" is not transitive and only a scan from the back gives the
// model's order), equal timestamps with other sequence numbers and
// priorities, and flushes at capacity.
TEST_F(NetEqPacketBufferTest, OrderMatchesAListWalk) {
  ListWalkModel model(50);
  std::mt19937 random(11);
  const uint32_t bases[] = {0u, 0xFFFFF000u, 0x7FFFFF00u, 0x80000000u, 0x40000000u};
  size_t compared = 0;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t pick = random() % 100;
    if (pick < 70) {
      const uint32_t timestamp = bases[random() % 5] + (random() % 24) * 160u;
      const auto seq = static_cast<uint16_t>(random() % 4 == 0 ? random() : timestamp / 160);
      const Packet::Priority priority(static_cast<int>(random() % 2),
                                      static_cast<int>(random() % 3));
      Packet packet = MakePacket(timestamp, seq);
      packet.priority = priority;
      buffer_.InsertPacket(std::move(packet), &stats_, database_);
      model.Insert(timestamp, seq, priority);
    } else if (pick < 82) {
      absl::optional<Packet> packet = buffer_.GetNextPacket();
      ASSERT_EQ(model.list().empty(), !packet.has_value());
      if (packet) {
        ASSERT_EQ(model.list().front().timestamp, packet->timestamp) << "step " << step;
        ASSERT_EQ(model.list().front().sequence_number, packet->sequence_number);
        model.list().pop_front();
      }
    } else if (pick < 88) {
      buffer_.DiscardNextPacket(&stats_);
      if (!model.list().empty()) model.list().pop_front();
    } else if (pick < 94) {
      const uint32_t limit = bases[random() % 5] + (random() % 24) * 160u;
      const uint32_t horizon = random() % 2 == 0 ? 0u : (random() % 12) * 160u;
      buffer_.DiscardOldPackets(limit, horizon, &stats_);
      model.list().remove_if([&](const Packet& p) {
        return p.timestamp != limit &&
               NetEqPacketBuffer::IsObsoleteTimestamp(p.timestamp, limit, horizon);
      });
    } else if (pick < 97) {
      // Drains all and compares the whole order.
      std::vector<std::pair<uint32_t, uint16_t>> taken;
      while (absl::optional<Packet> p = buffer_.GetNextPacket())
        taken.emplace_back(p->timestamp, p->sequence_number);
      ASSERT_EQ(Keys(model.list()), taken) << "step " << step;
      compared += taken.size();
      model.list().clear();
    } else {
      buffer_.DiscardPacketsWithPayloadType(0, &stats_);
      model.list().clear();
    }
    ASSERT_EQ(model.list().size(), buffer_.NumPacketsInBuffer()) << "step " << step;
    const Packet* next = buffer_.PeekNextPacket();
    ASSERT_EQ(model.list().empty(), next == nullptr);
    if (next != nullptr) {
      ASSERT_EQ(model.list().front().timestamp, next->timestamp) << "step " << step;
      ASSERT_EQ(model.list().front().sequence_number, next->sequence_number);
    }
  }
  EXPECT_GT(compared, 2000u);
}

TEST_F(NetEqPacketBufferTest, OrdersAndDeduplicates) {
  for (uint32_t ts : {320u, 0u, 160u, 480u}) {
    buffer_.InsertPacket(MakePacket(ts, static_cast<uint16_t>(ts / 160)), &stats_, database_);
  }
  // A retransmitted copy is discarded; the first stays.
  EXPECT_EQ(NetEqPacketBuffer::kOK,
            buffer_.InsertPacket(MakePacket(160, 1, 0, {9}), &stats_, database_));
  EXPECT_EQ(4u, buffer_.NumPacketsInBuffer());
  uint32_t next = 0;
  EXPECT_EQ(NetEqPacketBuffer::kOK, buffer_.NextHigherTimestamp(200, &next));
  EXPECT_EQ(320u, next);
  EXPECT_EQ(NetEqPacketBuffer::kNotFound, buffer_.NextHigherTimestamp(500, &next));
  EXPECT_EQ(NetEqPacketBuffer::kInvalidPointer, buffer_.NextTimestamp(nullptr));
  const Packet* front = buffer_.PeekNextPacket();
  ASSERT_NE(nullptr, front);
  EXPECT_EQ(3u, front->payload.size());
  EXPECT_EQ((std::vector<uint32_t>{0, 160, 320, 480}), Timestamps());
  EXPECT_EQ(NetEqPacketBuffer::kBufferEmpty, buffer_.NextTimestamp(&next));
  EXPECT_EQ(NetEqPacketBuffer::kBufferEmpty, buffer_.DiscardNextPacket(&stats_));
}

TEST_F(NetEqPacketBufferTest, RedPrimaryReplacesACopyOnlyWhenItSortsFirst) {
  // The redundant copy of frame 160 arrives in packet 2; the primary in
  // packet 1 arrives late and sorts first: it replaces the copy.
  Packet copy = MakePacket(160, 2, 0, {7});
  copy.priority.red_level = 1;
  buffer_.InsertPacket(std::move(copy), &stats_, database_);
  buffer_.InsertPacket(MakePacket(160, 1, 0, {8}), &stats_, database_);
  ASSERT_EQ(1u, buffer_.NumPacketsInBuffer());
  EXPECT_EQ(8, buffer_.PeekNextPacket()->payload.data()[0]);
  // A copy after the primary is the one discarded.
  Packet late_copy = MakePacket(160, 2, 0, {7});
  late_copy.priority.red_level = 1;
  buffer_.InsertPacket(std::move(late_copy), &stats_, database_);
  ASSERT_EQ(1u, buffer_.NumPacketsInBuffer());
  EXPECT_EQ(8, buffer_.PeekNextPacket()->payload.data()[0]);
}

TEST_F(NetEqPacketBufferTest, JoinsPayloadType80PartsUnmarkedFirst) {
  // The second part to arrive carries the next sequence number.
  for (bool marked_first : {false, true}) {
    buffer_.Flush();
    Packet marked = MakePacket(800, marked_first ? 10 : 11, 80, {5, 3, 0x80 | 1, 2, 3});
    Packet plain = MakePacket(800, marked_first ? 11 : 10, 80, {5, 0, 4, 5});
    Packet* first = marked_first ? &marked : &plain;
    Packet* second = marked_first ? &plain : &marked;
    EXPECT_EQ(NetEqPacketBuffer::kOK, buffer_.InsertPacket(std::move(*first), &stats_, database_));
    EXPECT_EQ(NetEqPacketBuffer::kJoinedSplitPacket,
              buffer_.InsertPacket(std::move(*second), &stats_, database_));
    ASSERT_EQ(1u, buffer_.NumPacketsInBuffer());
    const Packet* joined = buffer_.PeekNextPacket();
    EXPECT_EQ(80, joined->payload_type);
    EXPECT_EQ((std::vector<uint8_t>{5, 3, 4, 5, 0x81, 2, 3}),
              std::vector<uint8_t>(joined->payload.data(),
                                   joined->payload.data() + joined->payload.size()));
    EXPECT_EQ(800u, joined->timestamp);
    // The unmarked part's sequence number.
    EXPECT_EQ(marked_first ? 11 : 10, joined->sequence_number);
  }
}

TEST_F(NetEqPacketBufferTest, MalformedPayloadType80PartsAreDiscarded) {
  buffer_.InsertPacket(MakePacket(800, 10, 80, {1, 0, 4}), &stats_, database_);
  EXPECT_EQ(NetEqPacketBuffer::kOK,
            buffer_.InsertPacket(MakePacket(800, 11, 80, {1}), &stats_, database_));
  std::vector<uint8_t> big(260, 1);
  EXPECT_EQ(NetEqPacketBuffer::kOK,
            buffer_.InsertPacket(MakePacket(800, 12, 80, big), &stats_, database_));
  EXPECT_EQ(2u, buffer_.malformed_split_packets());
  ASSERT_EQ(1u, buffer_.NumPacketsInBuffer());
  EXPECT_EQ(3u, buffer_.PeekNextPacket()->payload.size());
}

TEST_F(NetEqPacketBufferTest, CodecChangeFlushes) {
  absl::optional<uint8_t> current;
  absl::optional<uint8_t> current_cng;
  PacketList list;
  list.push_back(MakePacket(0, 0, 0));
  list.push_back(MakePacket(160, 1, 13));
  EXPECT_EQ(NetEqPacketBuffer::kOK,
            buffer_.InsertPacketList(&list, database_, &current, &current_cng, &stats_));
  EXPECT_EQ(0, *current);
  EXPECT_EQ(13, *current_cng);
  list.push_back(MakePacket(320, 2, 101));  // DTMF changes nothing
  list.push_back(MakePacket(480, 3, 8));
  EXPECT_EQ(NetEqPacketBuffer::kFlushed,
            buffer_.InsertPacketList(&list, database_, &current, &current_cng, &stats_));
  EXPECT_EQ(8, *current);
  EXPECT_FALSE(current_cng);
  EXPECT_EQ(1u, buffer_.NumPacketsInBuffer());
  // Comfort noise at another rate than the speech codec.
  list.push_back(MakePacket(640, 4, 98));
  list.push_back(MakePacket(800, 5, 8));
  EXPECT_EQ(NetEqPacketBuffer::kFlushed,
            buffer_.InsertPacketList(&list, database_, &current, &current_cng, &stats_));
  EXPECT_EQ(8, *current);
  EXPECT_FALSE(current_cng);
  EXPECT_EQ((std::vector<uint32_t>{800}), Timestamps());
}

TEST_F(NetEqPacketBufferTest, DiscardOldPacketsHorizons) {
  struct Case {
    uint32_t horizon;
    std::vector<uint32_t> kept;
  };
  const Case cases[] = {{0, {1000, 1001}}, {100, {899, 900, 1000, 1001}}};
  for (const Case& c : cases) {
    buffer_.Flush();
    for (uint32_t ts : {899u, 900u, 901u, 999u, 1000u, 1001u}) {
      buffer_.InsertPacket(MakePacket(ts, static_cast<uint16_t>(ts)), &stats_, database_);
    }
    buffer_.DiscardOldPackets(1000, c.horizon, &stats_);
    EXPECT_EQ(c.kept, Timestamps()) << c.horizon;
  }
  // Across the timestamp wrap.
  buffer_.InsertPacket(MakePacket(0xFFFFFF00u, 1), &stats_, database_);
  buffer_.InsertPacket(MakePacket(0x10, 2), &stats_, database_);
  buffer_.DiscardAllOldPackets(0x10, &stats_);
  EXPECT_EQ((std::vector<uint32_t>{0x10}), Timestamps());
}

TEST_F(NetEqPacketBufferTest, NumSamplesAndDtx) {
  Packet cng = MakePacket(0, 0, 13);
  buffer_.InsertPacket(std::move(cng), &stats_, database_);
  Packet speech = MakePacket(160, 1);
  speech.frame.reset(new FixedFrame(320));
  buffer_.InsertPacket(std::move(speech), &stats_, database_);
  Packet fec = MakePacket(480, 2);
  fec.priority.codec_level = 1;
  fec.frame.reset(new FixedFrame(960));
  buffer_.InsertPacket(std::move(fec), &stats_, database_);
  Packet no_frame = MakePacket(800, 3);
  buffer_.InsertPacket(std::move(no_frame), &stats_, database_);
  // 80 (last decoded length) + 320 + skipped + 320 (last known duration).
  EXPECT_EQ(720u, buffer_.NumSamplesInBuffer(80));
  EXPECT_TRUE(buffer_.ContainsDtxOrCngPacket(&database_));
  buffer_.DiscardPacketsWithPayloadType(13, &stats_);
  EXPECT_FALSE(buffer_.ContainsDtxOrCngPacket(&database_));
  Packet dtx = MakePacket(1120, 4);
  dtx.frame.reset(new FixedFrame(0, true));
  buffer_.InsertPacket(std::move(dtx), &stats_, database_);
  EXPECT_TRUE(buffer_.ContainsDtxOrCngPacket(&database_));
}

TEST_F(NetEqPacketBufferTest, DiscardsAreCountedBySecondaryLevel) {
  Packet primary = MakePacket(0, 0);
  buffer_.InsertPacket(std::move(primary), &stats_, database_);
  Packet secondary = MakePacket(160, 1);
  secondary.priority.codec_level = 1;
  buffer_.InsertPacket(std::move(secondary), &stats_, database_);
  buffer_.DiscardAllOldPackets(1000, &stats_);
  NetEqNetworkStatistics stats;
  stats_.SecondaryDecodedSamples(160);
  stats_.GetNetworkStatistics(8000, 0, 160, &stats);
  // One secondary packet (160 samples) discarded against 160 decoded: half.
  EXPECT_EQ(8192, stats.secondary_discarded_rate);
}

}  // namespace
}  // namespace webrtc
