#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"
#include "testing/hex/hex_bytes.h"
#include "testing/runtime/log_capture.h"
#include "testing/transport/fake_stream_owner.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::FakeStreamOwner;
using testing::hexBytes;
using testing::ManualTransportServices;
using testing::StreamReleaser;
using StreamPtr = std::unique_ptr<TransportStream, StreamReleaser>;

RefBufferSlice Slice(const std::vector<uint8_t>& bytes) {
  return CopyToSlice(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<uint8_t> Bytes(const RefBufferSlice& slice) {
  return std::vector<uint8_t>(slice.data(), slice.data() + slice.length());
}

// The wire form of a STREAM frame carrying `data` on stream 7.
std::vector<uint8_t> Wire(const BufferSliceList& data) {
  StreamFrame frame(7);
  frame.data = data;
  BufferSliceList list;
  EXPECT_TRUE(frame.AppendTo(list));
  return list.Flatten();
}

TEST(StreamFramerTest, DefaultFramerPutsTheSequenceFirstAndWrapsAt65536) {
  DefaultFramer framer;
  BufferSliceList first;
  ASSERT_TRUE(framer.Frame(Slice({0x61, 0x62, 0x63}), &first));
  // Header (11 << 5 | 1), id 7, flags 0, sequence 0, "abc".
  EXPECT_EQ(Wire(first), hexBytes("6101 0700 0000 0000 616263"));
  uint32_t sequence = 99;
  ASSERT_TRUE(framer.Sequence(first.slice(first.count() - 1), &sequence));
  EXPECT_EQ(sequence, 0u);
  for (int i = 1; i < 65536; ++i) {
    BufferSliceList list;
    ASSERT_TRUE(framer.Frame(RefBufferSlice(), &list));
  }
  BufferSliceList wrapped;
  ASSERT_TRUE(framer.Frame(Slice({1}), &wrapped));
  ASSERT_TRUE(framer.Sequence(wrapped.slice(wrapped.count() - 1), &sequence));
  EXPECT_EQ(sequence, 0u);

  RefBufferSlice message;
  const std::vector<uint8_t> received = hexBytes("0500 78797a");
  ASSERT_TRUE(framer.Unframe(Slice(received), &message));
  EXPECT_EQ(message.view(), "xyz");
  EXPECT_FALSE(framer.Unframe(Slice({5}), &message));
  EXPECT_FALSE(framer.Sequence(Slice({5}), &sequence));
  EXPECT_FALSE(framer.Frame(Slice({1}), nullptr));
}

TEST(StreamFramerTest, OffsetFramerCarriesTheStreamOffsetAsVarInt) {
  OffsetFramer framer;
  BufferSliceList first;
  const std::vector<uint8_t> payload(64, 0x11);
  ASSERT_TRUE(framer.Frame(Slice(payload), &first));
  std::vector<uint8_t> flat = first.Flatten();
  EXPECT_EQ(std::vector<uint8_t>(flat.begin(), flat.begin() + 3), hexBytes("0000 00"));
  EXPECT_EQ(framer.FramedSize(Slice({1, 2})), 2u + 2 + 2);  // offset 64 needs two bytes
  BufferSliceList second;
  ASSERT_TRUE(framer.Frame(Slice({1, 2}), &second));
  flat = second.Flatten();
  EXPECT_EQ(flat, hexBytes("0100 4040 0102"));
  uint64_t offset = 0;
  RefBufferSlice whole = Slice(flat);
  ASSERT_TRUE(framer.Offset(whole, &offset));
  EXPECT_EQ(offset, 64u);
  RefBufferSlice message;
  ASSERT_TRUE(framer.Unframe(whole, &message));
  EXPECT_EQ(Bytes(message), hexBytes("0102"));
  // An empty message is the sequence and the offset alone.
  BufferSliceList empty;
  ASSERT_TRUE(framer.Frame(RefBufferSlice(), &empty));
  EXPECT_EQ(empty.Flatten(), hexBytes("0200 4042"));
  // Short input: the VarInt's announced length runs past the slice.
  EXPECT_FALSE(framer.Offset(Slice(hexBytes("0200 40")), &offset));
  EXPECT_FALSE(framer.Unframe(Slice(hexBytes("02")), &message));
  // Both in one read, for whole, empty, eight-byte-offset and cut frames.
  for (const std::string& hex : {std::string("0100 4040 0102"), std::string("0200 4042"),
                                 std::string("0300 c000000000000101 aa"), std::string("0200 40"),
                                 std::string("02"), std::string("")}) {
    const RefBufferSlice frame = Slice(hexBytes(hex));
    RefBufferSlice apart;
    uint64_t apart_offset = 0;
    const bool each = framer.Unframe(frame, &apart) && framer.Offset(frame, &apart_offset);
    RefBufferSlice together;
    uint64_t together_offset = 0;
    ASSERT_EQ(framer.UnframeWithOffset(frame, &together, &together_offset), each) << hex;
    if (!each) continue;
    EXPECT_EQ(Bytes(together), Bytes(apart)) << hex;
    EXPECT_EQ(together_offset, apart_offset) << hex;
  }
  // The plain framer carries no offset: it refuses, as its Offset does.
  RefBufferSlice message_only;
  uint64_t no_offset = 0;
  EXPECT_FALSE(
      DefaultFramer().UnframeWithOffset(Slice(hexBytes("0100 0102")), &message_only, &no_offset));
}

TEST(StreamFramerTest, MediaFramersStripAndRebuildTheRelayHeader) {
  KemAudioFramer audio(0x01020304, 0x0a0b0c0d);
  std::vector<uint8_t> packet(25);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i);
  BufferSliceList framed;
  EXPECT_FALSE(audio.Frame(Slice(std::vector<uint8_t>(24)), &framed));
  ASSERT_TRUE(audio.Frame(Slice(packet), &framed));
  ASSERT_EQ(framed.count(), 1u);
  EXPECT_EQ(framed.total_length(), 11u);
  uint32_t sequence = 0;
  ASSERT_TRUE(audio.Sequence(framed.slice(0), &sequence));
  EXPECT_EQ(sequence, 0x0f0eu);
  RefBufferSlice rebuilt;
  ASSERT_TRUE(audio.Unframe(framed.slice(0), &rebuilt));
  std::vector<uint8_t> expected = hexBytes("1900 0100 1900 04030201 0d0c0b0a");
  expected.insert(expected.end(), packet.begin() + 14, packet.end());
  EXPECT_EQ(Bytes(rebuilt), expected);
  EXPECT_FALSE(audio.Sequence(Slice(std::vector<uint8_t>(10)), &sequence));
  EXPECT_TRUE(audio.Sequence(Slice(std::vector<uint8_t>(11)), &sequence));

  KemVideoFramer video(1, 2);
  EXPECT_FALSE(video.Frame(Slice(std::vector<uint8_t>(33)), &framed));
  EXPECT_FALSE(video.Sequence(Slice(std::vector<uint8_t>(19)), &sequence));
  ASSERT_TRUE(video.Unframe(Slice(std::vector<uint8_t>(20)), &rebuilt));
  EXPECT_EQ(Bytes(rebuilt)[4], 148);
}

TEST(StreamFramerTest, VideoInfoReadsTheVideoHeader) {
  KemVideoFramer video(1, 2);
  struct Case {
    uint32_t flags;
    uint16_t count;
    uint16_t needed;
  } cases[] = {
      {(2u << 3) | (2u << 8), 10, 8},   // type 2 with two redundant packets
      {(1u << 3) | (2u << 8), 10, 10},  // other types need every packet
      {(2u << 3) | (12u << 8), 10, 0},  // more redundant than packets: none needed
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body(20);
    body[4] = 0x78;  // frame key 0x12345678
    body[5] = 0x56;
    body[6] = 0x34;
    body[7] = 0x12;
    body[8] = static_cast<uint8_t>(c.count);
    body[10] = 9;  // packet index
    for (int i = 0; i < 4; ++i) body[16 + i] = static_cast<uint8_t>(c.flags >> (8 * i));
    KemVideoInfo info;
    ASSERT_TRUE(video.VideoInfo(Slice(body), &info));
    EXPECT_EQ(info.frame_key, 0x12345678u);
    EXPECT_EQ(info.packet_count, c.count);
    EXPECT_EQ(info.packet_index, 9);
    EXPECT_EQ(info.needed, c.needed) << c.flags;
  }
  KemVideoInfo info;
  EXPECT_FALSE(video.VideoInfo(Slice(std::vector<uint8_t>(19)), &info));
}

TEST(StreamMetaTest, BuildAndParse) {
  std::vector<uint8_t> meta(12, 0xee);
  ASSERT_TRUE(BuildStreamMeta(0x11223344, 5, &meta));
  EXPECT_EQ(meta, hexBytes("44332211 05000000"));
  uint32_t a = 0;
  uint32_t b = 0;
  EXPECT_FALSE(ParseStreamMeta(std::vector<uint8_t>(7), &a, &b));
  meta.push_back(0x99);
  ASSERT_TRUE(ParseStreamMeta(meta, &a, &b));
  EXPECT_EQ(a, 0x11223344u);
  EXPECT_EQ(b, 5u);
}

TEST(StreamFactoryTest, KindsMapToClassesPrioritiesAndFramers) {
  ManualTransportServices clock;
  FakeStreamOwner owner;
  KemStreamFactory kem;
  LinkStreamFactory link;
  std::vector<uint8_t> meta;
  ASSERT_TRUE(BuildStreamMeta(1, 2, &meta));
  struct Case {
    uint16_t kind;
    int priority;
  } cases[] = {{0, 4}, {1, 4}, {2, 1}, {3, 4}, {4, 4}, {5, 0}};
  for (const Case& c : cases) {
    StreamPtr stream(kem.CreateStream(10 + c.kind, &owner, c.kind, meta, &clock));
    ASSERT_NE(stream, nullptr) << c.kind;
    EXPECT_EQ(stream->GetKind(), c.kind);
    EXPECT_EQ(stream->GetPriority(), c.priority);
    EXPECT_EQ(owner.priorities[10 + c.kind], c.priority);
  }
  for (uint16_t kind = 0; kind < 5; ++kind) {
    StreamPtr stream(link.CreateStream(kind, &owner, kind, {}, &clock));
    ASSERT_NE(stream, nullptr) << kind;
    EXPECT_EQ(stream->GetPriority(), 8);
  }
  EXPECT_EQ(StreamPtr(link.CreateStream(5, &owner, 5, {}, &clock)), nullptr);
  // A meta longer than the frame's block cannot travel.
  std::vector<uint8_t> long_meta(256, 1);
  EXPECT_EQ(StreamPtr(kem.CreateStream(11, &owner, 3, long_meta, &clock)), nullptr);
  EXPECT_EQ(StreamPtr(link.CreateStream(11, &owner, 0, long_meta, &clock)), nullptr);
  long_meta.pop_back();
  EXPECT_NE(StreamPtr(kem.CreateStream(11, &owner, 3, long_meta, &clock)), nullptr);
  EXPECT_EQ(kem.ReservedFrameBytes(), 34u);
  EXPECT_EQ(link.ReservedFrameBytes(), 50u);

  testing::LogCapture log;
  EXPECT_EQ(StreamPtr(kem.CreateStream(9, &owner, 2, std::vector<uint8_t>(7), &clock)), nullptr);
  EXPECT_EQ(StreamPtr(kem.CreateStream(9, &owner, 6, meta, &clock)), nullptr);
  EXPECT_EQ(log.count("Fail to parse mata data for stream id: 9"), 1);
  EXPECT_EQ(log.count("unknown stream kind 6"), 1);
}

TEST(StreamFactoryTest, AudioStreamRefusesShortMessagesAndSendsItsOpeningBlocks) {
  ManualTransportServices clock;
  FakeStreamOwner owner;
  std::vector<uint8_t> meta;
  ASSERT_TRUE(BuildStreamMeta(7, 8, &meta));
  StreamPtr audio(KemStreamFactory().CreateStream(3, &owner, 2, meta, &clock));
  audio->SetupWriter(false);
  EXPECT_EQ(audio->Write(Slice(std::vector<uint8_t>(24)), 0, 4), kStreamWriteRejected);
  EXPECT_EQ(audio->Write(Slice(std::vector<uint8_t>(25)), 0, 4), kStreamWriteOk);
  ASSERT_EQ(owner.frames.size(), 1u);
  const StreamFrame& frame = owner.frames[0];
  EXPECT_EQ(frame.stream_id, 3);
  EXPECT_EQ(frame.params(), hexBytes("0202"));  // tag 2 = kind 2
  EXPECT_EQ(frame.meta(), meta);
  EXPECT_EQ(frame.data.total_length(), 11u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
