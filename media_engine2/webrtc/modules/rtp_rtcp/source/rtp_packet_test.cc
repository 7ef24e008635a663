#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "testing/hex/hex_bytes.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using qovix::testing::hexBytes;
using qovix::testing::RtcLogLines;

Bytes Contents(const RtpPacket& packet) {
  return Bytes(packet.data(), packet.data() + packet.size());
}

// Every failure leaves the packet as a new one.
void ExpectEmpty(const RtpPacket& packet) {
  EXPECT_EQ(packet.size(), RtpPacket::kFixedHeaderSize);
  EXPECT_EQ(Contents(packet), hexBytes("80 00 0000 00000000 00000000"));
  EXPECT_EQ(packet.payload_size(), 0u);
  EXPECT_EQ(packet.padding_size(), 0u);
  EXPECT_TRUE(packet.ExtensionEntries().empty());
  EXPECT_EQ(packet.SequenceNumber(), 0);
}

struct ParseCase {
  const char* name;
  const char* hex;
  bool accepted;
  size_t payload_size;
  size_t padding_size;
  // {id, length, first value byte}
  std::vector<std::vector<int>> entries;
};

TEST(RtpPacketTest, ParseTable) {
  const ParseCase cases[] = {
      {"fixed header only", "80600001 00000002 00000003", true, 0, 0, {}},
      {"eleven bytes", "80600001 00000002 000000", false, 0, 0, {}},
      {"version 1", "40600001 00000002 00000003", false, 0, 0, {}},
      {"version 3", "c0600001 00000002 00000003", false, 0, 0, {}},
      {"padding size zero", "a0600001 00000002 00000003 aabb00", false, 0, 0, {}},
      {"padding past header", "a0600001 00000002 00000003 aa03", false, 0, 0, {}},
      {"padding", "a0600001 00000002 00000003 aabb 0002", true, 2, 2, {}},
      {"csrcs past input", "82600001 00000002 00000003 00000004", false, 0, 0, {}},
      {"block head cut", "90600001 00000002 00000003 bede", false, 0, 0, {}},
      {"block past input", "90600001 00000002 00000003 bede0002 10aa0000", false, 0, 0, {}},
      {"unknown profile", "90600001 00000002 00000003 12340001 11223344 ff", true, 1, 0, {}},
      {"zero bytes between",
       "90600001 00000002 00000003 bede0002 10aa0000 21bbcc00",
       true,
       0,
       0,
       {{1, 1, 0xaa}, {2, 2, 0xbb}}},
      {"id 15 ends the walk",
       "90600001 00000002 00000003 bede0002 10aaf021 bbcc0000 ee",
       true,
       1,
       0,
       {{1, 1, 0xaa}}},
      {"second of an id wins",
       "90600001 00000002 00000003 bede0002 10aa10bb 00000000",
       true,
       0,
       0,
       {{1, 1, 0xbb}}},
      {"oversized element",
       "90600001 00000002 00000003 bede0001 10aa3f00",
       true,
       0,
       0,
       {{1, 1, 0xaa}}},
      {"id 0 with a length",
       "90600001 00000002 00000003 bede0001 10aa0500",
       true,
       0,
       0,
       {{1, 1, 0xaa}}},
      {"two-byte form",
       "90600001 00000002 00000003 10000002 01000203 aabbcc00 dd",
       true,
       1,
       0,
       {{1, 0, -1}, {2, 3, 0xaa}}},
      {"csrc then block",
       "91600001 00000002 00000003 00000009 bede0001 10aa0000 dd",
       true,
       1,
       0,
       {{1, 1, 0xaa}}},
  };
  // Each case copied and borrowed: the borrowed bytes are exactly the
  // input's on the heap, so a read past them is caught.
  for (const ParseCase& c : cases) {
    for (const bool borrowed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (borrowed ? ", borrowed" : ", copied"));
      const Bytes input = hexBytes(c.hex);
      RtpPacket packet;
      ASSERT_TRUE(packet.Parse(hexBytes("80600009 00000002 00000003 cafe")));
      const auto lender = std::make_unique<uint8_t[]>(input.size());
      memcpy(lender.get(), input.data(), input.size());
      EXPECT_EQ(borrowed ? packet.Parse(rtc::SharedByteBuffer::Borrow(lender.get(), input.size()))
                         : packet.Parse(input.data(), input.size()),
                c.accepted);
      if (!c.accepted) {
        ExpectEmpty(packet);
        continue;
      }
      EXPECT_EQ(Contents(packet), input);
      EXPECT_EQ(packet.payload_size(), c.payload_size);
      EXPECT_EQ(packet.padding_size(), c.padding_size);
      EXPECT_EQ(packet.headers_size() + c.payload_size + c.padding_size, input.size());
      ASSERT_EQ(packet.ExtensionEntries().size(), c.entries.size());
      for (size_t i = 0; i < c.entries.size(); ++i) {
        const RtpPacket::ExtensionEntry& entry = packet.ExtensionEntries()[i];
        EXPECT_EQ(entry.id, c.entries[i][0]);
        EXPECT_EQ(entry.length, c.entries[i][1]);
        if (c.entries[i][2] >= 0) {
          EXPECT_EQ(packet.data()[entry.offset], c.entries[i][2]);
        }
      }
    }
  }
}

TEST(RtpPacketTest, ParseReadsHeaderFieldsAndLogsRefusals) {
  RtcLogLines log;
  RtpPacket packet;
  ASSERT_TRUE(packet.Parse(hexBytes("82e1fffe 01020304 05060708 0000000a 0000000b 77")));
  EXPECT_TRUE(packet.Marker());
  EXPECT_EQ(packet.PayloadType(), 0x61);
  EXPECT_EQ(packet.SequenceNumber(), 0xfffe);
  EXPECT_EQ(packet.Timestamp(), 0x01020304u);
  EXPECT_EQ(packet.Ssrc(), 0x05060708u);
  EXPECT_EQ(packet.Csrcs(), (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(packet.payload()[0], 0x77);

  EXPECT_FALSE(packet.Parse(hexBytes("a0600001 00000002 00000003 aabb00")));
  EXPECT_TRUE(log.contains("Padding was set, but padding size is zero", rtc::LS_WARNING));
  EXPECT_TRUE(packet.Parse(hexBytes("90600001 00000002 00000003 12340001 11223344")));
  EXPECT_TRUE(log.contains("Unsupported rtp extension 4660", rtc::LS_WARNING));
  EXPECT_TRUE(packet.Parse(hexBytes("90600001 00000002 00000003 bede0001 10aa3f00")));
  EXPECT_TRUE(log.contains("Oversized rtp header extension.", rtc::LS_WARNING));
  EXPECT_TRUE(packet.Parse(hexBytes("90600001 00000002 00000003 bede0002 10aa10bb 00000000")));
  EXPECT_TRUE(log.contains("Duplicate rtp header extension id 1. Overwriting.", rtc::LS_VERBOSE));
}

TEST(RtpPacketTest, ParseTakesASharedBufferAndLeavesCopiesAlone) {
  const Bytes bytes = hexBytes("80600001 00000002 00000003 0102");
  rtc::SharedByteBuffer buffer(bytes.data(), bytes.size());
  const uint8_t* storage = buffer.cdata();
  RtpPacket packet;
  ASSERT_TRUE(packet.Parse(buffer));
  EXPECT_EQ(packet.data(), storage);

  RtpPacket copy = packet;
  EXPECT_EQ(copy.data(), packet.data());
  ASSERT_TRUE(packet.Parse(hexBytes("80600005 00000002 00000003")));
  EXPECT_EQ(copy.SequenceNumber(), 1);
  EXPECT_EQ(Contents(copy), bytes);

  // Parsing the packet's own bytes again works.
  ASSERT_TRUE(copy.Parse(copy.data(), copy.size()));
  EXPECT_EQ(Contents(copy), bytes);
}

// The lender's bytes are on the heap and freed while the packet and its copy
// live: whatever still read them would be a use after free under
// AddressSanitizer.
TEST(RtpPacketTest, BorrowedBytesAreParsedInPlaceAndNeverReadAfterwards) {
  const Bytes bytes = hexBytes("90600001 00000002 00000003 BEDE0001 10AA0000 0102");
  auto lender = std::make_unique<uint8_t[]>(bytes.size());
  memcpy(lender.get(), bytes.data(), bytes.size());
  RtpPacket packet;
  ASSERT_TRUE(packet.Parse(rtc::SharedByteBuffer::Borrow(lender.get(), bytes.size())));
  EXPECT_EQ(packet.data(), lender.get());
  RtpPacket copied;
  ASSERT_TRUE(copied.Parse(bytes));
  EXPECT_EQ(packet.SequenceNumber(), copied.SequenceNumber());
  EXPECT_EQ(packet.headers_size(), copied.headers_size());
  EXPECT_EQ(packet.payload_size(), 2u);
  ASSERT_EQ(packet.ExtensionEntries().size(), 1u);
  EXPECT_EQ(packet.ExtensionEntries()[0].offset, copied.ExtensionEntries()[0].offset);

  const RtpPacket kept = packet;
  EXPECT_NE(kept.data(), lender.get());
  lender.reset();
  packet.Clear();  // reads nothing of the freed bytes
  ExpectEmpty(packet);
  EXPECT_EQ(Contents(kept), bytes);

  // A packet that let go of borrowed bytes parses again, and refuses
  // without reading them.
  EXPECT_FALSE(packet.Parse(rtc::SharedByteBuffer::Borrow(bytes.data(), 11)));
  ExpectEmpty(packet);
  ASSERT_TRUE(packet.Parse(bytes));
  EXPECT_EQ(Contents(packet), bytes);
}

class RtpPacketBuildTest : public ::testing::Test {
 protected:
  RtpPacketBuildTest() {
    map_.Register<AudioLevelIndication>(1);
    map_.Register<TransportSequenceNumber>(2);
    map_.Register<VideoMetadataEndToEndTime>(3);
    map_.Register<MediaId>(20);
  }
  RtpHeaderExtensionMap map_;
};

TEST_F(RtpPacketBuildTest, HeaderSettersWriteInPlace) {
  RtpPacket packet(map_);
  packet.SetMarker(true);
  packet.SetPayloadType(111);
  packet.SetSequenceNumber(0x1234);
  packet.SetTimestamp(0x89abcdef);
  packet.SetSsrc(0x01020304);
  const uint32_t csrcs[] = {5, 6};
  ASSERT_TRUE(packet.SetCsrcs(csrcs));
  packet.SetMarker(false);
  EXPECT_EQ(Contents(packet), hexBytes("82 6f 1234 89abcdef 01020304 00000005 00000006"));
  EXPECT_EQ(packet.headers_size(), 20u);
}

TEST_F(RtpPacketBuildTest, CsrcsOnlyBeforeEverythingElse) {
  const std::vector<uint32_t> sixteen(16, 1);
  RtpPacket packet(map_);
  EXPECT_FALSE(packet.SetCsrcs(sixteen));
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(7));
  const Bytes before = Contents(packet);
  const uint32_t one[] = {9};
  EXPECT_FALSE(packet.SetCsrcs(one));
  EXPECT_EQ(Contents(packet), before);

  RtpPacket with_payload(map_);
  with_payload.AllocatePayload(4);
  EXPECT_FALSE(with_payload.SetCsrcs(one));
  RtpPacket with_padding(map_);
  with_padding.SetPadding(4);
  EXPECT_FALSE(with_padding.SetCsrcs(one));
  EXPECT_TRUE(with_padding.Csrcs().empty());
}

TEST_F(RtpPacketBuildTest, ExtensionsThenPayloadThenPadding) {
  RtcLogLines log;
  RtpPacket packet(map_);
  packet.SetSsrc(0x11223344);
  ASSERT_TRUE(packet.SetExtension<AudioLevelIndication>(true, 30));
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(0xbeef));
  uint8_t* payload = packet.AllocatePayload(3);
  ASSERT_NE(payload, nullptr);
  payload[0] = 0xa1;
  payload[1] = 0xa2;
  payload[2] = 0xa3;
  ASSERT_TRUE(packet.SetPadding(3));
  EXPECT_EQ(Contents(packet), hexBytes("b0000000 00000000 11223344 bede0002 109e21be ef000000"
                                       "a1a2a3 000003"));

  // A new element after the payload is refused; the present one can be
  // rewritten in place with its own length.
  EXPECT_FALSE(packet.SetExtension<MediaId>("m"));
  EXPECT_TRUE(log.contains("Can't add new extension id 20 after payload was set.", rtc::LS_ERROR));
  EXPECT_TRUE(packet.SetExtension<TransportSequenceNumber>(0x0102));
  uint16_t value = 0;
  ASSERT_TRUE(packet.GetExtension<TransportSequenceNumber>(&value));
  EXPECT_EQ(value, 0x0102);
  EXPECT_TRUE(packet.AllocateExtension(kRtpExtensionTransportSequenceNumber, 3).empty());
  EXPECT_TRUE(
      log.contains("Length mismatch for extension id 2: expected 2. received 3", rtc::LS_ERROR));

  // Reading back through a parse.
  RtpPacket parsed(map_);
  ASSERT_TRUE(parsed.Parse(packet.data(), packet.size()));
  bool voice = false;
  uint8_t level = 0;
  ASSERT_TRUE(parsed.GetExtension<AudioLevelIndication>(&voice, &level));
  EXPECT_TRUE(voice);
  EXPECT_EQ(level, 30);
  EXPECT_EQ(parsed.payload_size(), 3u);
  EXPECT_EQ(parsed.padding_size(), 3u);
}

TEST_F(RtpPacketBuildTest, RefusedValuesLeaveThePacketUnchanged) {
  RtpPacket packet(map_);
  const Bytes empty = Contents(packet);
  EXPECT_FALSE(packet.SetExtension<AudioLevelIndication>(false, 128));
  EXPECT_FALSE(packet.SetExtension<MediaId>(std::string(17, 'm')));
  EXPECT_FALSE(packet.SetExtension<MediaId>(std::string()));
  EXPECT_FALSE(packet.SetExtension<VideoFlag>(1));  // not registered
  EXPECT_EQ(Contents(packet), empty);
  EXPECT_FALSE(packet.HasExtension<MediaId>());
}

TEST_F(RtpPacketBuildTest, TwoByteElementsNeedTheMapsLeave) {
  RtpHeaderExtensionMap one_byte_only(
      {{VideoMetadataEndToEndTime::kUri, 3}, {TransportSequenceNumber::kUri, 15}});
  RtpPacket packet(one_byte_only);
  EXPECT_FALSE(packet.SetExtension<VideoMetadataEndToEndTime>(1, 2, 3));
  EXPECT_FALSE(packet.SetExtension<TransportSequenceNumber>(1));
  EXPECT_EQ(packet.size(), RtpPacket::kFixedHeaderSize);

  // With the leave, the first such element starts a two-byte block.
  RtpPacket mixed(map_);
  ASSERT_TRUE(mixed.SetExtension<VideoMetadataEndToEndTime>(1, 2, 3));
  EXPECT_EQ(Bytes(mixed.data() + 12, mixed.data() + 16), hexBytes("10000007"));
  ASSERT_TRUE(mixed.SetExtension<AudioLevelIndication>(false, 5));
  EXPECT_EQ(mixed.headers_size(), 12u + 4 + 28 + 4);  // 26 + 3 bytes, filled to 32
}

TEST_F(RtpPacketBuildTest, PromotionKeepsValues) {
  RtpPacket packet(map_);
  ASSERT_TRUE(packet.SetExtension<AudioLevelIndication>(true, 100));
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(0x4242));
  EXPECT_EQ(Bytes(packet.data() + 12, packet.data() + 16), hexBytes("bede0002"));
  ASSERT_TRUE(packet.SetExtension<VideoMetadataEndToEndTime>(7, 8, 9));
  ASSERT_TRUE(packet.SetExtension<MediaId>("abc"));

  const Bytes block = Bytes(packet.data() + 12, packet.data() + packet.headers_size());
  EXPECT_EQ(
      block,
      hexBytes("1000000a 0101e4 02024242 0318 000000000000000700000000000000080000000000000009"
               "1403616263 0000"));

  RtpPacket parsed(map_);
  ASSERT_TRUE(parsed.Parse(packet.data(), packet.size()));
  bool voice = false;
  uint8_t level = 0;
  uint16_t sequence = 0;
  uint64_t t1 = 0, t2 = 0, t3 = 0;
  std::string mid;
  ASSERT_TRUE(parsed.GetExtension<AudioLevelIndication>(&voice, &level));
  ASSERT_TRUE(parsed.GetExtension<TransportSequenceNumber>(&sequence));
  ASSERT_TRUE(parsed.GetExtension<VideoMetadataEndToEndTime>(&t1, &t2, &t3));
  ASSERT_TRUE(parsed.GetExtension<MediaId>(&mid));
  EXPECT_TRUE(voice);
  EXPECT_EQ(level, 100);
  EXPECT_EQ(sequence, 0x4242);
  EXPECT_EQ(t3, 9u);
  EXPECT_EQ(mid, "abc");
}

TEST_F(RtpPacketBuildTest, PromotionOfAParsedBlockClearsWhatLiesBetween) {
  // A parsed one-byte block with zero bytes and a replaced element of id 1.
  RtpPacket packet(map_);
  ASSERT_TRUE(
      packet.Parse(hexBytes("90600001 00000002 00000003 bede0003 10aa0000 10bb21bb cc000000")));
  ASSERT_TRUE(packet.SetExtension<VideoMetadataEndToEndTime>(1, 2, 3));
  RtpPacket parsed(map_);
  ASSERT_TRUE(parsed.Parse(packet.data(), packet.size()));
  ASSERT_EQ(parsed.ExtensionEntries().size(), 3u);
  bool voice = true;
  uint8_t level = 0;
  uint16_t sequence = 0;
  ASSERT_TRUE(parsed.GetExtension<AudioLevelIndication>(&voice, &level));
  EXPECT_EQ(level, 0x3b);
  ASSERT_TRUE(parsed.GetExtension<TransportSequenceNumber>(&sequence));
  EXPECT_EQ(sequence, 0xbbcc);
}

TEST_F(RtpPacketBuildTest, RoomIsCheckedWithTheZeroFill) {
  RtcLogLines log;
  RtpPacket tight(map_, 12 + 4 + 4);
  ASSERT_TRUE(tight.SetExtension<TransportSequenceNumber>(1));  // 3 bytes, filled to 4
  EXPECT_FALSE(tight.SetExtension<AudioLevelIndication>(false, 1));
  EXPECT_TRUE(log.contains("Extension cannot be registered: Not enough space left in buffer.",
                           rtc::LS_ERROR));
  EXPECT_FALSE(tight.SetExtension<VideoMetadataEndToEndTime>(1, 2, 3));
  EXPECT_TRUE(
      log.contains("Not enough space left in buffer to change to two-byte header "
                   "extension and add new extension.",
                   rtc::LS_ERROR));
  EXPECT_EQ(tight.capacity(), 20u);
  EXPECT_EQ(tight.size(), 20u);
}

TEST_F(RtpPacketBuildTest, ReserveZeroFillsForLaterWrites) {
  RtpPacket packet(map_);
  ASSERT_TRUE(packet.ReserveExtension<TransportSequenceNumber>());
  uint16_t sequence = 99;
  ASSERT_TRUE(packet.GetExtension<TransportSequenceNumber>(&sequence));
  EXPECT_EQ(sequence, 0);
  EXPECT_TRUE(packet.HasExtension(kRtpExtensionTransportSequenceNumber));
  EXPECT_FALSE(packet.HasExtension(kRtpExtensionAudioLevel));
  EXPECT_TRUE(packet.FindExtension(kRtpExtensionAudioLevel).empty());
}

TEST_F(RtpPacketBuildTest, PayloadAndPaddingRoom) {
  RtcLogLines log;
  RtpPacket packet(map_);
  EXPECT_EQ(packet.AllocatePayload(1500 - 12 + 1), nullptr);
  EXPECT_TRUE(log.contains("Cannot set payload, not enough space in buffer.", rtc::LS_WARNING));
  ASSERT_NE(packet.AllocatePayload(1500 - 12), nullptr);
  EXPECT_FALSE(packet.SetPadding(224));
  EXPECT_TRUE(
      log.contains("Cannot set padding size 224, only 0 bytes left in buffer.", rtc::LS_WARNING));
  ASSERT_NE(packet.AllocatePayload(100), nullptr);
  ASSERT_TRUE(packet.SetPadding(224));
  EXPECT_EQ(packet.size(), 12u + 100 + 224);
  EXPECT_EQ(packet.data()[0] & 0x20, 0x20);
  EXPECT_EQ(packet.data()[packet.size() - 1], 224);
  ASSERT_TRUE(packet.SetPadding(0));
  EXPECT_EQ(packet.data()[0] & 0x20, 0);
  EXPECT_EQ(packet.size(), 112u);
  EXPECT_FALSE(packet.SetPadding(256));
}

TEST_F(RtpPacketBuildTest, CopiesShareBytesUntilOneWrites) {
  RtpPacket packet(map_);
  packet.SetSequenceNumber(1);
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(10));
  packet.AllocatePayload(2)[0] = 0x55;
  const RtpPacket copy = packet;
  EXPECT_EQ(copy.data(), packet.data());
  const Bytes before = Contents(copy);

  packet.SetSequenceNumber(2);
  ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(11));
  packet.AllocatePayload(5);
  EXPECT_NE(copy.data(), packet.data());
  EXPECT_EQ(Contents(copy), before);
  EXPECT_EQ(copy.SequenceNumber(), 1);
}

TEST_F(RtpPacketBuildTest, CopyFromTakesTheHeaderOnly) {
  RtpPacket source(map_);
  source.SetPayloadType(96);
  source.SetSequenceNumber(77);
  source.SetSsrc(5);
  ASSERT_TRUE(source.SetExtension<TransportSequenceNumber>(3));
  source.AllocatePayload(10);
  ASSERT_TRUE(source.SetPadding(4));

  RtpPacket copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.SequenceNumber(), 77);
  EXPECT_EQ(copy.payload_size(), 0u);
  EXPECT_EQ(copy.padding_size(), 0u);
  EXPECT_EQ(copy.size(), source.headers_size());
  EXPECT_EQ(copy.data()[0] & 0x20, 0);  // no padding, no P bit
  uint16_t value = 0;
  ASSERT_TRUE(copy.GetExtension<TransportSequenceNumber>(&value));
  EXPECT_EQ(value, 3);
  // The copy builds on: a new payload, then parses back.
  copy.AllocatePayload(1)[0] = 0x99;
  RtpPacket parsed(map_);
  ASSERT_TRUE(parsed.Parse(copy.data(), copy.size()));
  EXPECT_EQ(parsed.payload_size(), 1u);
  EXPECT_EQ(source.padding_size(), 4u);
}

TEST_F(RtpPacketBuildTest, MapCanFollowTheParse) {
  RtpPacket packet;  // default map: no ids
  ASSERT_TRUE(packet.Parse(hexBytes("90600001 00000002 00000003 bede0001 21beef00")));
  EXPECT_FALSE(packet.HasExtension<TransportSequenceNumber>());
  packet.SetExtensionMap(map_);
  uint16_t sequence = 0;
  ASSERT_TRUE(packet.GetExtension<TransportSequenceNumber>(&sequence));
  EXPECT_EQ(sequence, 0xbeef);
}

}  // namespace
}  // namespace webrtc
