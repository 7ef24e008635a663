#include "qovix_universal_transport/zorvat/core/handshake_packet.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "testing/hex/hex_bytes.h"

namespace qovix {
namespace zorvat {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const char* hex) { return testing::hexBytes(hex); }

RefBufferSlice SliceOf(const Bytes& bytes) {
  // Exact size, so that AddressSanitizer sees a read past the end.
  return RefBufferSlice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

Bytes Write(HandshakePacket& packet) {
  RefBufferSlice out;
  EXPECT_TRUE(packet.Serialize(out));
  EXPECT_EQ(out.length(), packet.SerializedSize());
  return Bytes(out.data(), out.data() + out.length());
}

// A packet with every optional part.
HandshakePacket FullPacket() {
  HandshakePacket packet(PacketNumber(0x010203), 0x0A0B, PacketNumber(300));
  packet.set_connection_id(0x1122334455667788);
  packet.set_flags(HandshakePacket::kFlagSyn | HandshakePacket::kFlagAck);
  EXPECT_TRUE(packet.SetBlockA(Bytes{0xA1, 0xA2}));
  EXPECT_TRUE(packet.SetBlockB(Bytes{0xB1}));
  EXPECT_TRUE(packet.AddUint32Tag(kHandshakeTagPeid, 7));
  EXPECT_TRUE(packet.AddTag(kHandshakeTagPdmd, nullptr, 0));
  return packet;
}

TEST(HandshakePacketTest, WireVectors) {
  HandshakePacket empty(PacketNumber(5), 0, PacketNumber(0));
  EXPECT_EQ(Write(empty), Hex("00050000 0000 0000 00000000"));

  HandshakePacket reset(PacketNumber(9), 0, PacketNumber(300));
  reset.set_flags(HandshakePacket::kFlagAck | HandshakePacket::kFlagRst);
  EXPECT_EQ(Write(reset), Hex("00090000 0000 0600 2c010000"));

  HandshakePacket full = FullPacket();
  // The setters add the block and tag flags to SYN|ACK: 0x3B.
  EXPECT_EQ(Write(full), Hex("02030201 8877665544332211 0b0a 3b00 2c010000"
                             "02 a1a2  0100 b1"
                             "02 5045 4944 0400 07000000  5044 4d44 0000"));
}

TEST(HandshakePacketTest, ParseRoundTripKeepsTheReceivedBytes) {
  HandshakePacket full = FullPacket();
  const Bytes bytes = Write(full);
  const RefBufferSlice datagram = SliceOf(bytes);
  HandshakePacket parsed;
  ASSERT_TRUE(parsed.Parse(datagram));
  EXPECT_TRUE(parsed == full);
  EXPECT_EQ(parsed.connection_id(), 0x1122334455667788u);
  EXPECT_EQ(parsed.packet_number(), PacketNumber(0x010203));
  EXPECT_EQ(parsed.ack_number(), 300u);
  RefBufferSlice again;
  ASSERT_TRUE(parsed.Serialize(again));
  EXPECT_EQ(again.buffer(), datagram.buffer());  // forwarded without a copy

  // A repeated tag keeps its last value.
  HandshakePacket repeated;
  ASSERT_TRUE(
      repeated.Parse(SliceOf(Hex("00010000 0000 2000 00000000 02"
                                 "5045 4944 0100 01  5045 4944 0100 02"))));
  std::string_view value;
  ASSERT_TRUE(repeated.GetTag(kHandshakeTagPeid, &value));
  EXPECT_EQ(value, "\x02");
}

TEST(HandshakePacketTest, TruncatedOrPaddedDatagramsAreRefused) {
  HandshakePacket full = FullPacket();
  Bytes bytes = Write(full);
  HandshakePacket target = FullPacket();
  target.set_initiator_value(77);
  const HandshakePacket before = target;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(target.Parse(SliceOf(Bytes(bytes.begin(), bytes.begin() + cut)))) << cut;
  }
  bytes.push_back(0);
  EXPECT_FALSE(target.Parse(SliceOf(bytes)));
  // A refused datagram leaves the packet as it was.
  EXPECT_TRUE(target == before);
  EXPECT_EQ(target.initiator_value(), 77);

  struct Case {
    const char* hex;
    const char* what;
  };
  const Case refused[] = {
      {"00010000 0000 0800 00000000", "block A flagged, missing"},
      {"00010000 0000 0800 00000000 03 aabb", "block A shorter than its length"},
      {"00010000 0000 1000 00000000 0200 aa", "block B shorter than its length"},
      {"00010000 0000 2000 00000000 02 5045 4944 0100 01", "fewer tags than counted"},
      {"00010000 0000 2000 00000000 01 5045 4944 0500 01", "tag value short"},
      {"02010000 00000000", "connection id cut"},
  };
  for (const Case& c : refused) {
    HandshakePacket packet;
    EXPECT_FALSE(packet.Parse(SliceOf(Hex(c.hex)))) << c.what;
  }
}

TEST(HandshakePacketTest, Uint32Tags) {
  HandshakePacket packet(PacketNumber(1), 0, PacketNumber(0));
  uint32_t value = 0;
  EXPECT_FALSE(packet.GetUint32(kHandshakeTagPeid, &value));
  ASSERT_TRUE(packet.AddUint32Tag(kHandshakeTagPeid, 7));
  ASSERT_TRUE(packet.GetUint32(kHandshakeTagPeid, &value));
  EXPECT_EQ(value, 7u);
  ASSERT_TRUE(packet.AddTag(kHandshakeTagPeid, "\x01\x02\x03", 3));
  EXPECT_FALSE(packet.GetUint32(kHandshakeTagPeid, &value));
  EXPECT_TRUE(packet.GetUint32(kHandshakeTagPeid, nullptr));
  std::string_view bytes;
  ASSERT_TRUE(packet.GetTag(kHandshakeTagPeid, &bytes));
  EXPECT_EQ(bytes, "\x01\x02\x03");
  EXPECT_EQ(packet.tags().size(), 1u);
}

TEST(HandshakePacketTest, EqualityComparesTagValuesButNotConnectionIds) {
  const HandshakePacket base = FullPacket();
  struct Case {
    const char* change;
    void (*apply)(HandshakePacket&);
    bool equal;
  };
  const Case cases[] = {
      {"nothing", [](HandshakePacket&) {}, true},
      {"connection id", [](HandshakePacket& p) { p.set_connection_id(1); }, true},
      {"tag value", [](HandshakePacket& p) { p.AddUint32Tag(kHandshakeTagPeid, 8); }, false},
      {"extra tag", [](HandshakePacket& p) { p.AddTag(kHandshakeTagRexf, "", 0); }, false},
      {"block A",
       [](HandshakePacket& p) {
         p.SetBlockA(Bytes{0xA1, 0xA3});
       },
       false},
      {"block B", [](HandshakePacket& p) { p.SetBlockB(Bytes{0xB2}); }, false},
      {"flags", [](HandshakePacket& p) { p.set_flags(p.flags() | HandshakePacket::kFlagRst); },
       false},
      {"ack", [](HandshakePacket& p) { p.set_ack_number(PacketNumber(301)); }, false},
      {"initiator", [](HandshakePacket& p) { p.set_initiator_value(1); }, false},
      {"number", [](HandshakePacket& p) { p.set_packet_number(PacketNumber(4)); }, false},
  };
  for (const Case& c : cases) {
    HandshakePacket changed = FullPacket();
    c.apply(changed);
    EXPECT_EQ(changed == base, c.equal) << c.change;
  }
}

TEST(HandshakePacketTest, ChangesDropTheCachedBytes) {
  HandshakePacket packet(PacketNumber(2), 0, PacketNumber(0));
  RefBufferSlice first;
  ASSERT_TRUE(packet.Serialize(first));
  RefBufferSlice second;
  ASSERT_TRUE(packet.Serialize(second));
  EXPECT_EQ(first.buffer(), second.buffer());  // a resend reuses the bytes

  ASSERT_TRUE(packet.AddUint32Tag(kHandshakeTagP2pp, 1));
  EXPECT_FALSE(packet.has_cached_serialization());
  EXPECT_EQ(Write(packet), Hex("00020000 0000 2000 00000000 01 5032 5050 0400 01000000"));
  packet.set_flags(packet.flags() | HandshakePacket::kFlagSyn);
  EXPECT_EQ(Write(packet), Hex("00020000 0000 2100 00000000 01 5032 5050 0400 01000000"));
  packet.set_connection_id(5);
  EXPECT_EQ(packet.SerializedSize(), 12u + 8 + 1 + 10);
  EXPECT_EQ(Write(packet).size(), 31u);

  // Empty blocks change nothing, not even the cache.
  ASSERT_TRUE(packet.SetBlockA(Bytes{}));
  EXPECT_TRUE(packet.has_cached_serialization());
}

TEST(HandshakePacketTest, PresenceFlagsFollowTheContent) {
  // Flags set after a tag keep its flag (a response built so once lost it,
  // and its peer read the tag list as trailing bytes); a presence flag with
  // nothing behind it is not written.
  HandshakePacket response(PacketNumber(2), 0, PacketNumber(7));
  ASSERT_TRUE(response.AddUint32Tag(kHandshakeTagP2pp, 1));
  response.set_flags(HandshakePacket::kFlagAck | HandshakePacket::kFlagBlockB);
  EXPECT_EQ(response.flags(), HandshakePacket::kFlagAck | HandshakePacket::kFlagTags);
  const Bytes bytes = Write(response);
  EXPECT_EQ(bytes, Hex("00020000 0000 2200 07000000 01 5032 5050 0400 01000000"));
  HandshakePacket parsed;
  ASSERT_TRUE(parsed.Parse(SliceOf(bytes)));
  EXPECT_TRUE(parsed == response);

  // A peer may flag a block or tag list of length 0: it reads as absent, so
  // the packet rebuilt from its content is the same packet.
  HandshakePacket received;
  ASSERT_TRUE(received.Parse(SliceOf(Hex("00010000 0000 3900 00000000 00 0000 00"))));
  EXPECT_EQ(received.flags(), HandshakePacket::kFlagSyn);
  received.set_flags(received.flags());
  const Bytes rebuilt = Write(received);
  EXPECT_EQ(rebuilt, Hex("00010000 0000 0100 00000000"));
  HandshakePacket again;
  ASSERT_TRUE(again.Parse(SliceOf(rebuilt)));
  EXPECT_TRUE(again == received);
}

TEST(HandshakePacketTest, OversizedPartsAreRefused) {
  HandshakePacket packet(PacketNumber(1), 0, PacketNumber(0));
  EXPECT_FALSE(packet.SetBlockA(Bytes(256, 1)));
  EXPECT_TRUE(packet.SetBlockA(Bytes(255, 1)));
  EXPECT_FALSE(packet.SetBlockB(Bytes(65536, 2)));
  EXPECT_TRUE(packet.SetBlockB(Bytes(65535, 2)));
  const std::string big(65536, 'x');
  EXPECT_FALSE(packet.AddTag(1, big.data(), big.size()));
  EXPECT_TRUE(packet.AddTag(1, big.data(), big.size() - 1));
  for (uint32_t tag = 2; tag <= 255; ++tag) ASSERT_TRUE(packet.AddTag(tag, "v", 1));
  EXPECT_FALSE(packet.AddTag(256, "v", 1));
  EXPECT_TRUE(packet.AddTag(255, "w", 1));  // replacing stays possible

  // Everything at its limit still round-trips.
  const Bytes bytes = Write(packet);
  HandshakePacket parsed;
  ASSERT_TRUE(parsed.Parse(SliceOf(bytes)));
  EXPECT_TRUE(parsed == packet);
  EXPECT_EQ(parsed.tags().size(), 255u);
}

TEST(HandshakePacketTest, DebugText) {
  HandshakePacket packet(PacketNumber(12), 0, PacketNumber(300));
  EXPECT_EQ(packet.DebugString(), "12, tags: ");
  packet.set_flags(HandshakePacket::kFlagSyn | HandshakePacket::kFlagAck |
                   HandshakePacket::kFlagRst);
  packet.AddTag(kHandshakeTagCpto, "AESG", 4);
  packet.AddUint32Tag(kHandshakeTagPeid, 1);
  packet.AddTag(kHandshakeTagProf, "0123456789", 10);
  packet.AddTag(kHandshakeTagSni, "a\nb\r", 4);
  packet.set_connection_id(42);
  EXPECT_EQ(packet.DebugString(),
            "12|syn|ack:300|rst, tags: SNI :610a620d, PEID:01000000, "
            "PROF:303132333435...(10), CPTO:AESG, CID: 42");
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
