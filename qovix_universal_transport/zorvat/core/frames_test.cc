#include "qovix_universal_transport/zorvat/core/frames.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/ack_frame.h"
#include "qovix_universal_transport/zorvat/core/cc_frame.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"
#include "testing/hex/hex_bytes.h"

namespace qovix {
namespace zorvat {
namespace {

using Bytes = std::vector<uint8_t>;
using Pn = PacketNumber;

Bytes Hex(const char* hex) { return testing::hexBytes(hex); }

RefBufferSlice SliceOf(const Bytes& bytes) {
  return RefBufferSlice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// Serialises `frame`, checking that it writes exactly SerializedSize bytes.
template <typename Frame>
Bytes Write(const Frame& frame) {
  Bytes out(4096);
  DataWriter writer(out.size(), out.data());
  EXPECT_TRUE(frame.Serialize(writer));
  out.resize(writer.length());
  EXPECT_EQ(out.size(), frame.SerializedSize());
  return out;
}

TEST(FramesTest, WireVectors) {
  StreamFrame stream(7);
  stream.data = BufferSliceList("abc", 3);
  EXPECT_EQ(Write(stream), Hex("21 01 07 00 00 00 61 62 63"));

  EXPECT_EQ(Write(ControlFrame(ControlFrame::kWindowUpdate, 2, 5, 100)),
            Hex("25 01 00 02 00 05 00 40 64"));
  EXPECT_EQ(Write(CloseFrame(0, 1, "bye")), Hex("23 01 00 00 01 00 62 79 65"));

  uint8_t ping[2];
  DataWriter writer(sizeof(ping), ping);
  ASSERT_TRUE(WritePingFrame(writer));
  EXPECT_EQ(Bytes(ping, ping + 2), Hex("42 00"));

  const ControlFrame large(ControlFrame::kBlocked, 0, 1, 1000000);
  EXPECT_EQ(large.payload.size(), 4u);
  EXPECT_EQ(large.SerializedSize(), 11u);

  StreamFrame with_meta(3);
  ASSERT_TRUE(with_meta.SetMeta(Bytes(8, 9)));
  with_meta.data = BufferSliceList(Bytes(100, 1).data(), 100);
  EXPECT_EQ(with_meta.flags, StreamFrame::kHasMeta);
  EXPECT_EQ(with_meta.SerializedSize(), 115u);

  CcFrame cc;
  CcFrameStats stats;
  stats.stream_rates = {{1, Bandwidth::FromKBitsPerSecond(300)},
                        {0xFFFF, Bandwidth::FromKBitsPerSecond(20)}};
  cc.Build(stats, 1234, PacketNumberMap<int64_t>(-1));
  EXPECT_EQ(Write(cc).size(), 28u);
}

TEST(FramesTest, ReadersRoundTripAndRefuseShortFrames) {
  CloseFrame close;
  ASSERT_TRUE(close.Parse(SliceOf(Hex("23 01 00 00 01 00 62 79 65"))));
  EXPECT_EQ(close.stream_id, 0);
  EXPECT_EQ(close.error_code, 1);
  EXPECT_EQ(close.detail, "bye");
  EXPECT_FALSE(close.Parse(SliceOf(Hex("A3 00 00 00 01"))));  // Length 5.
  ASSERT_TRUE(close.Parse(SliceOf(Hex("C3 00 09 00 01 00"))));
  EXPECT_EQ(close.stream_id, 9);
  EXPECT_EQ(close.detail, "");
  // The declared length must be there.
  EXPECT_FALSE(close.Parse(SliceOf(Hex("23 01 00 00 01 00 62 79"))));

  ControlFrame control;
  ASSERT_TRUE(control.Parse(SliceOf(Hex("25 01 00 02 00 05 00 40 64"))));
  EXPECT_EQ(control.kind, ControlFrame::kWindowUpdate);
  EXPECT_EQ(control.control_id, 2);
  EXPECT_EQ(control.stream_id, 5u);
  EXPECT_EQ(control.GetArgument(), 100u);
  EXPECT_FALSE(control.Parse(SliceOf(Hex("C5 00 00 02 00 05"))));
  TagValueMap options;
  options.Set(1, 3);
  options.Set(7, 70000);
  ASSERT_TRUE(control.Parse(SliceOf(Write(ControlFrame(options, 12)))));
  EXPECT_EQ(control.kind, ControlFrame::kOption);
  EXPECT_EQ(control.GetOptions().values(), options.values());
  control.payload = {0x80};
  EXPECT_EQ(control.GetArgument(), 0u);

  StreamFrame sent(4);
  ASSERT_TRUE(sent.SetParams(TagValueMap().Serialize()));  // Empty: no block.
  EXPECT_EQ(sent.flags, 0);
  ASSERT_TRUE(sent.SetParams({2, 5}));
  ASSERT_TRUE(sent.SetMeta({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(sent.SetMeta(Bytes(256, 0)));
  sent.flags |= StreamFrame::kEndOfBatch;
  sent.data.Append(SliceOf(Hex("EE FF")));
  sent.data.Append(SliceOf(Hex("CC DD")));  // Bytes: CC DD EE FF.
  const Bytes wire = Write(sent);
  const RefBufferSlice datagram = SliceOf(wire);
  StreamFrame got;
  ASSERT_TRUE(got.Parse(datagram));
  EXPECT_EQ(got.stream_id, 4);
  EXPECT_EQ(got.flags, StreamFrame::kHasParams | StreamFrame::kHasMeta | StreamFrame::kEndOfBatch);
  EXPECT_EQ(got.params(), Bytes({2, 5}));
  EXPECT_EQ(got.meta(), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(got.data.Flatten(), Hex("CC DD EE FF"));
  // The data is a view of the datagram, not a copy.
  EXPECT_EQ(got.data.slice(0).buffer(), datagram.buffer());

  // The zero-copy form flattens to the same bytes and shares the data.
  BufferSliceList list;
  ASSERT_TRUE(sent.AppendTo(list));
  EXPECT_EQ(list.Flatten(), wire);
  EXPECT_EQ(list.slice(0).buffer(), sent.data.slice(0).buffer());

  // Blocks that run past the frame, or a head that does not fit.
  EXPECT_FALSE(got.Parse(SliceOf(Hex("E1 00 01 00 01 00 05 61"))));
  EXPECT_FALSE(got.Parse(SliceOf(Hex("A1 00 01 00 00"))));
  // A block bit over an empty block: written again, the bit goes with the
  // block, so the data is not taken for a block.
  ASSERT_TRUE(got.Parse(SliceOf(Hex("01 01 01 00 01 00 00 61"))));
  EXPECT_TRUE(got.params().empty());
  StreamFrame again;
  ASSERT_TRUE(again.Parse(SliceOf(Write(got))));
  EXPECT_EQ(again.data.Flatten(), Hex("61"));
  // A frame may declare more than its contents' needs: the rest is data.
  ASSERT_TRUE(got.Parse(SliceOf(Hex("C1 00 01 00 00 00 99"))));
  EXPECT_EQ(got.data.total_length(), 0u);
}

// A packet reader parses a STREAM frame in place at its offset: the same
// frame as a parse of the frame's own slice, and nothing read outside the
// datagram whatever offset and length it is given.
TEST(FramesTest, StreamFrameParsedInPlaceMatchesItsOwnSlice) {
  StreamFrame sent(9);
  ASSERT_TRUE(sent.SetMeta({7, 7}));
  sent.data.Append(SliceOf(Hex("0A 0B 0C")));
  const Bytes frame = Write(sent);
  Bytes bytes = Hex("11 22 33");  // what comes before the frame
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  bytes.push_back(0x44);  // and after it
  const RefBufferSlice datagram = SliceOf(bytes);
  const auto size = static_cast<uint32_t>(frame.size());

  StreamFrame own;
  ASSERT_TRUE(own.Parse(SliceOf(frame)));
  StreamFrame in_place;
  ASSERT_TRUE(in_place.ParseIn(datagram, 3, size));
  EXPECT_EQ(in_place.stream_id, own.stream_id);
  EXPECT_EQ(in_place.flags, own.flags);
  EXPECT_EQ(in_place.frame_type, own.frame_type);
  EXPECT_EQ(in_place.meta(), own.meta());
  EXPECT_EQ(in_place.data.Flatten(), Hex("0A 0B 0C"));
  EXPECT_EQ(in_place.data.slice(0).buffer(), datagram.buffer());
  // The data is the frame's last three bytes, which start at 3 + size - 3.
  EXPECT_EQ(in_place.data.slice(0).data(), datagram.data() + size);

  struct Case {
    uint32_t offset;
    uint32_t length;
  };
  const uint32_t all = datagram.length();
  for (const Case& c : {Case{3, size - 1}, Case{5, size}, Case{all, 2}, Case{all + 1, 0},
                        Case{0, all + 1}, Case{2, UINT32_MAX}, Case{UINT32_MAX, 2}}) {
    StreamFrame got;
    EXPECT_FALSE(got.ParseIn(datagram, c.offset, c.length)) << c.offset << " " << c.length;
  }
  EXPECT_FALSE(StreamFrame().ParseIn(RefBufferSlice(), 0, 8));
}

// A new frame, however its storage was filled before, is the empty frame of
// stream 0: every member has its initializer (the constructor no longer has
// the storage zeroed first, so a member left without one would show here).
TEST(FramesTest, ANewStreamFrameIsEmptyWhateverItsStorageHeld) {
  alignas(StreamFrame) unsigned char storage[sizeof(StreamFrame)];
  for (const unsigned char fill : {0x00, 0xA5, 0xFF}) {
    memset(storage, fill, sizeof(storage));
    // Value-initialised, as a list's emplace_back() makes a received frame.
    StreamFrame* frame = new (storage) StreamFrame();
    EXPECT_EQ(frame->frame_type, kStreamFrame);
    EXPECT_EQ(frame->stream_id, 0);
    EXPECT_EQ(frame->flags, 0);
    EXPECT_EQ(frame->data.count(), 0u);
    EXPECT_EQ(frame->data.total_length(), 0u);
    EXPECT_EQ(frame->data.capacity(), BufferSliceList::kInlineSlices);
    EXPECT_TRUE(frame->params().empty());
    EXPECT_TRUE(frame->meta().empty());
    EXPECT_EQ(Write(*frame), Hex("C1 00 00 00 00 00"));
    // Slices appended into the inline storage are released with the frame.
    frame->data.Append(SliceOf(Hex("01 02")));
    EXPECT_EQ(Write(*frame), Hex("01 01 00 00 00 00 01 02"));
    frame->~StreamFrame();
  }
}

TEST(FramesTest, WritersRefuseFramesAboveTheElevenBitLength) {
  Bytes out(4096);
  DataWriter writer(out.size(), out.data());
  EXPECT_FALSE(CloseFrame(1, 2, std::string(2042, 'x')).Serialize(writer));
  EXPECT_TRUE(CloseFrame(1, 2, std::string(2041, 'x')).Serialize(writer));
  ControlFrame control(ControlFrame::kOption, 0, 1, 0);
  control.payload.resize(2041);
  EXPECT_FALSE(control.Serialize(writer));
  StreamFrame stream(1);
  stream.data = BufferSliceList(Bytes(2042).data(), 2042);
  EXPECT_FALSE(stream.Serialize(writer));
  BufferSliceList list;
  EXPECT_FALSE(stream.AppendTo(list));
  EXPECT_EQ(list.count(), 0u);
  // No room: nothing half-written.
  DataWriter small(4, out.data());
  EXPECT_FALSE(CloseFrame(1, 2, "x").Serialize(small));
  EXPECT_EQ(small.length(), 0u);
}

TEST(CcFrameTest, CarriesStatisticsRatesAndReceiveTimes) {
  CcFrameStats stats;
  stats.loss_rate = 0.257;
  stats.bandwidth_estimate = Bandwidth::FromKBitsPerSecond(1500);
  stats.sent_total = Bandwidth::FromKBitsPerSecond(100000);  // Saturates at 65,535.
  stats.jitter95_ms = 12;
  stats.pacing_value = 1500;
  stats.pacing_rate = Bandwidth::FromBitsPerSecond(1200000);
  stats.stream_rates = {{3, Bandwidth::FromKBitsPerSecond(800)},
                        {1, Bandwidth::FromKBitsPerSecond(70000)}};
  PacketNumberMap<int64_t> times(-1);
  times.Emplace(Pn(100), 5000);
  times.Emplace(Pn(103), 5010);
  times.Emplace(Pn(104), 4800);  // 200 ms before the largest: left out.
  times.Emplace(Pn(400), 5020);  // The largest.
  times.Emplace(Pn(150), 5015);
  CcFrame frame;
  frame.Build(stats, 777, times);
  EXPECT_EQ(frame.lost_percent, 25);
  EXPECT_EQ(frame.sent_kbps, 0xFFFF);
  EXPECT_EQ(frame.pacing_time, 10u);  // 1500 bytes at 1.2 Mbit/s.
  // 100, 103 and 104 are more than 255 below 400; only 150 and 400 stay.
  EXPECT_EQ(frame.receive_times_.present_count(), 2u);

  const Bytes wire = Write(frame);
  EXPECT_EQ(wire.size(), 20u + 8 + 2 * 2 + 8);
  CcFrame got;
  ASSERT_TRUE(got.Parse(SliceOf(wire)));
  EXPECT_EQ(got.lost_percent, 25);
  EXPECT_EQ(got.feedback_time, 777u);
  EXPECT_EQ(got.bwe_kbps, 1500);
  EXPECT_EQ(got.sent_kbps, 0xFFFF);
  EXPECT_EQ(got.jitter95, 12);
  EXPECT_EQ(got.pacing_time, 10u);
  ASSERT_EQ(got.stream_rates_.size(), 2u);
  EXPECT_EQ(got.stream_rates_[0].first, 3);
  EXPECT_EQ(got.stream_rates_[0].second.ToKBitsPerSecond(), 800);
  EXPECT_EQ(got.stream_rates_[1].first, 1);
  EXPECT_EQ(got.stream_rates_[1].second.ToKBitsPerSecond(), 65535);
  EXPECT_EQ(Write(got), wire);
  ASSERT_TRUE(got.has_receive_times_);
  EXPECT_EQ(*got.receive_times_.GetEntry(Pn(400)), 5020);
  EXPECT_EQ(*got.receive_times_.GetEntry(Pn(150)), 5015);

  CcFrame none;
  none.Build(CcFrameStats(), 0, PacketNumberMap<int64_t>(-1));
  EXPECT_EQ(none.lost_percent, CcFrame::kLostNone);
  EXPECT_EQ(none.jitter95, CcFrame::kJitterNone);

  // Lists that run past the frame are refused.
  Bytes short_rates = wire;
  short_rates[12] = 9;  // k = 9.
  EXPECT_FALSE(got.Parse(SliceOf(short_rates)));
  Bytes short_times = wire;
  short_times[wire.size() - 4] = 5;  // c = 5, one entry there.
  EXPECT_FALSE(got.Parse(SliceOf(short_times)));
  EXPECT_FALSE(got.Parse(SliceOf(Bytes(wire.begin(), wire.begin() + 19))));
}

PacketNumberIntervalSet SetOf(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  PacketNumberIntervalSet set;
  for (const auto& r : ranges) set.AddRange(Pn(r.first), Pn(r.second));
  return set;
}

std::vector<uint16_t> Elements(std::initializer_list<std::pair<int, int>> gap_length) {
  std::vector<uint16_t> out;
  for (const auto& e : gap_length) out.push_back(static_cast<uint16_t>(e.second << 8 | e.first));
  return out;
}

TEST(AckFrameTest, WireVectorsAndRangeEncodings) {
  const PacketNumberMap<int64_t> no_times(-1);
  AckFrame frame;
  frame.Build(5, SetOf({{100, 104}}), no_times, Pn(), Pn());
  EXPECT_EQ(Write(frame), Hex("80 01 0A 67 00 00 00 00 00 00 04 00"));

  frame.Build(0, SetOf({{10, 12}, {20, 25}}), no_times, Pn(), Pn());
  EXPECT_EQ(frame.ranges_, Elements({{0, 5}, {8, 2}}));
  EXPECT_EQ(Write(frame).size(), 14u);

  const struct {
    const char* name;
    std::initializer_list<std::pair<uint32_t, uint32_t>> set;
    bool newest;
    std::vector<uint16_t> elements;
  } kCases[] = {
      {"600 ascending", {{401, 1001}}, false, Elements({{0, 90}, {0, 255}, {0, 255}})},
      {"600 newest", {{401, 1001}}, true, Elements({{0, 255}, {0, 255}, {0, 90}})},
      {"gap 300 ascending", {{0, 5}, {305, 310}}, false, Elements({{0, 5}, {45, 0}, {255, 5}})},
      {"gap 300 newest", {{0, 5}, {305, 310}}, true, Elements({{0, 5}, {255, 0}, {45, 5}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const PacketNumberIntervalSet received = SetOf(c.set);
    frame.Build(0, received, no_times, Pn(), c.newest ? received.Max() + 1 : Pn());
    EXPECT_EQ(frame.ranges_, c.elements);
    AckFrame got;
    ASSERT_TRUE(got.Parse(SliceOf(Write(frame))));
    EXPECT_EQ(got.packets_.ToString(), received.ToString());
    EXPECT_EQ(got.ranges_, c.elements);
  }
}

TEST(AckFrameTest, ReaderChecksItsLengthAndCarriesTimes) {
  AckFrame got;
  // First length 0: the largest alone.
  ASSERT_TRUE(got.Parse(SliceOf(Hex("80 01 00 09 00 00 00 00 00 00 00 00"))));
  EXPECT_EQ(got.packets_.ToString(), "[9,10)");
  // A length beyond the contents is accepted, contents beyond it are not.
  ASSERT_TRUE(got.Parse(SliceOf(Hex("A0 01 00 09 00 00 00 00 00 00 01 00 77"))));
  EXPECT_FALSE(got.Parse(SliceOf(Hex("80 01 00 09 00 00 00 00 00 00 01 01 02 01"))));
  EXPECT_FALSE(got.Parse(SliceOf(Hex("80 01 01 09 00 00 00 00 00 00 01 00"))));  // No count byte.

  PacketNumberIntervalSet received = SetOf({{50, 60}});
  PacketNumberMap<int64_t> times(-1);
  times.Emplace(Pn(59), 1000);
  times.Emplace(Pn(55), 990);
  times.Emplace(Pn(52), 1100);  // 100 ms after the largest: a negative offset.
  times.Emplace(Pn(51), 700);   // 300 ms before: cannot be carried.
  AckFrame frame;
  frame.Build(130, received, times, Pn(), Pn());
  EXPECT_EQ(frame.largest_receive_time_, 1000);
  EXPECT_EQ(frame.timestamp_count_, 2u);
  ASSERT_TRUE(got.Parse(SliceOf(Write(frame))));
  EXPECT_EQ(got.ack_delay_, 2);  // 130 mod 128.
  EXPECT_EQ(got.timestamp_count_, 2u);
  EXPECT_EQ(*got.receive_times_.GetEntry(Pn(59)), 1000);
  EXPECT_EQ(*got.receive_times_.GetEntry(Pn(55)), 990);
  EXPECT_EQ(*got.receive_times_.GetEntry(Pn(52)), 1100);
  EXPECT_EQ(got.receive_times_.GetEntry(Pn(51)), nullptr);
  // Only numbers with a time are kept, not every acknowledged number.
  EXPECT_EQ(got.receive_times_.present_count(), 3u);
}

// Build -> Serialize -> Parse over random received sets in both modes.
TEST(AckFrameTest, RandomSetsRoundTripInBothModes) {
  std::mt19937 random(3);
  // A receive loop parses every ACK into one frame: nothing of an earlier,
  // longer or shorter, frame may stay in it.
  AckFrame reused;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    PacketNumberIntervalSet received;
    PacketNumberMap<int64_t> times(-1);
    uint32_t pn = 16777215 - static_cast<uint32_t>(random() % 3000);
    const int intervals = 1 + static_cast<int>(random() % 300);
    int64_t now = 100000;
    for (int i = 0; i < intervals; ++i) {
      const uint32_t length = 1 + static_cast<uint32_t>(random() % (random() % 4 == 0 ? 700 : 20));
      for (uint32_t k = 0; k < length; ++k) {
        received.Add(Pn(pn + k));
        now += static_cast<int64_t>(random() % 3);
        if (random() % 3 == 0) times.Emplace(Pn(pn + k), now);
      }
      pn += length + 1 + static_cast<uint32_t>(random() % (random() % 4 == 0 ? 700 : 30));
    }
    const bool newest = random() % 2 == 0;
    AckFrame frame;
    frame.Build(static_cast<int64_t>(random() % 500), received, times, Pn(),
                newest ? received.Max() + 1 : Pn());
    ASSERT_FALSE(frame.packets_.Empty());
    EXPECT_LE(frame.ranges_.size(), AckFrame::kMaxRangeElements);
    // What the frame holds is a part of what was received, taken from the
    // mode's own end.
    PacketNumberIntervalSet expected = received;
    if (newest) {
      expected.RemoveUpTo(frame.packets_.Min());
    } else {
      expected.RemoveAbove(frame.packets_.Max());
    }
    EXPECT_EQ(frame.packets_, expected);
    if (AckFrame::EstimatePairs(received) < 255) {
      EXPECT_EQ(frame.packets_, received);
      EXPECT_EQ(frame.ranges_.size(), AckFrame::EstimatePairs(received) + 1);
    }
    const Bytes wire = Write(frame);
    EXPECT_LE(wire.size(), kMaxFrameLength);
    AckFrame got;
    ASSERT_TRUE(got.Parse(SliceOf(wire)));
    ASSERT_EQ(got.packets_.ToString(), frame.packets_.ToString());
    EXPECT_EQ(got.ranges_, frame.ranges_);
    EXPECT_EQ(got.timestamp_count_, frame.timestamp_count_);
    frame.receive_times_.ForEach([&](Pn number, const PacketNumberMap<int64_t>::Entry& entry) {
      if (!entry.present || got.timestamp_count_ == 0) return;
      const int64_t* value = got.receive_times_.GetEntry(number);
      ASSERT_NE(value, nullptr) << number.ToString();
      EXPECT_EQ(*value, entry.value);
    });
    ASSERT_TRUE(reused.Parse(SliceOf(wire)));
    EXPECT_EQ(reused.packets_, got.packets_);
    EXPECT_EQ(reused.ranges_, got.ranges_);
    EXPECT_EQ(reused.timestamp_count_, got.timestamp_count_);
    EXPECT_EQ(reused.receive_times_.present_count(), got.receive_times_.present_count());
    EXPECT_EQ(Write(reused), Write(got));
  }
}

TEST(AckFrameTest, EstimatesAndEmptyFrames) {
  EXPECT_EQ(AckFrame::EstimatePairs(PacketNumberIntervalSet()), 0u);
  EXPECT_EQ(AckFrame::EstimateSize(PacketNumberIntervalSet(), 3), 0u);
  EXPECT_EQ(AckFrame::EstimatePairs(SetOf({{401, 1001}})), 2u);
  EXPECT_EQ(AckFrame::EstimatePairs(SetOf({{0, 5}, {305, 310}})), 2u);
  EXPECT_EQ(AckFrame::EstimateSize(SetOf({{0, 5}, {305, 310}}), 4), 2u * 2 + 8 + 13);
  PacketNumberIntervalSet many;
  for (uint32_t i = 0; i < 600; ++i) many.Add(Pn(i * 2));
  EXPECT_EQ(AckFrame::EstimatePairs(many), 255u);

  AckFrame empty;
  Bytes out(64);
  DataWriter writer(out.size(), out.data());
  EXPECT_FALSE(empty.Serialize(writer));
  EXPECT_EQ(empty.SerializedSize(), 0u);
  // Bounds that leave nothing build nothing.
  const PacketNumberMap<int64_t> no_times(-1);
  empty.Build(1, SetOf({{10, 20}}), no_times, Pn(30), Pn());
  EXPECT_TRUE(empty.packets_.Empty());
  empty.Build(1, SetOf({{10, 20}}), no_times, Pn(), Pn(10));
  EXPECT_TRUE(empty.packets_.Empty());
  empty.Build(1, SetOf({{10, 20}}), no_times, Pn(15), Pn(17));
  EXPECT_EQ(empty.packets_.ToString(), "[15,17)");
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
