// The ULPFEC and FlexFEC header layouts: what the writers put on the wire,
// what the readers take from it, and the packets the readers refuse.
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_header_reader_writer.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_header_reader_writer.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using Packet = ForwardErrorCorrection::Packet;
using ReceivedFecPacket = ForwardErrorCorrection::ReceivedFecPacket;

constexpr uint32_t kMediaSsrc = 0x8899AABB;
constexpr uint16_t kSeqNumBase = 0xFFF0;

// An FEC packet as the engine leaves it: internal header (recovery bits,
// length recovery in bytes 2-3, timestamp recovery) and a payload behind
// `header_size`.
ForwardErrorCorrection::PacketRef EngineFecPacket(size_t header_size, size_t payload_length) {
  auto packet = ForwardErrorCorrection::NewPacket();
  packet->data[0] = 0xE5;  // top bits set on purpose: the writers clear them
  packet->data[1] = 0x9A;
  WriteBigEndian16(packet->data + 2, 0x1234);
  WriteBigEndian32(packet->data + 4, 0xCAFEF00D);
  for (size_t i = 0; i < payload_length; ++i)
    packet->data[header_size + i] = static_cast<uint8_t>(i);
  packet->length = header_size + payload_length;
  return packet;
}

ReceivedFecPacket Received(const ForwardErrorCorrection::PacketRef& packet, uint32_t ssrc = 0) {
  ReceivedFecPacket received;
  received.ssrc = ssrc;
  received.pkt = packet;
  return received;
}

TEST(UlpfecHeaderTest, WriteThenReadBothMaskSizes) {
  UlpfecHeaderWriter writer;
  UlpfecHeaderReader reader;
  EXPECT_EQ(writer.MaxPacketOverhead(), 18u);
  for (size_t mask_size : {2u, 6u}) {
    const uint8_t mask[6] = {0xF0, 0x0F, 0x81, 0x42, 0x24, 0x18};
    const size_t header_size = writer.FecHeaderSize(writer.MinPacketMaskSize(mask, mask_size));
    ASSERT_EQ(header_size, mask_size == 2 ? 14u : 18u);
    auto packet = EngineFecPacket(header_size, 30);
    writer.FinalizeFecHeader(kMediaSsrc, kSeqNumBase, mask, mask_size, packet.get());
    const uint8_t* data = packet->data;
    EXPECT_EQ(data[0], mask_size == 6 ? 0x65 : 0x25);  // E clear, L for the long mask
    EXPECT_EQ(data[1], 0x9A);
    EXPECT_EQ(ReadBigEndian16(data + 2), kSeqNumBase);
    EXPECT_EQ(ReadBigEndian32(data + 4), 0xCAFEF00Du);
    EXPECT_EQ(ReadBigEndian16(data + 8), 0x1234);
    EXPECT_EQ(ReadBigEndian16(data + 10), 30);
    EXPECT_EQ(memcmp(data + 12, mask, mask_size), 0);

    ReceivedFecPacket received = Received(packet, kMediaSsrc);
    ASSERT_TRUE(reader.ReadFecHeader(&received));
    EXPECT_EQ(received.protected_ssrc, kMediaSsrc);
    EXPECT_EQ(received.seq_num_base, kSeqNumBase);
    EXPECT_EQ(received.packet_mask_offset, 12u);
    EXPECT_EQ(received.packet_mask_size, mask_size);
    EXPECT_EQ(received.fec_header_size, header_size);
    EXPECT_EQ(received.protection_length, 30u);
    EXPECT_EQ(ReadBigEndian16(data + 2), 0x1234);  // length recovery back in place
  }
}

TEST(UlpfecHeaderTest, ReaderRefusesAPacketShorterThanItsHeader) {
  UlpfecHeaderReader reader;
  struct Case {
    uint8_t byte0;
    size_t length;
    bool accepted;
  };
  const Case cases[] = {{0x00, 0, false},  {0x00, 13, false}, {0x00, 14, true},
                        {0x40, 14, false}, {0x40, 17, false}, {0x40, 18, true}};
  for (const Case& c : cases) {
    auto packet = ForwardErrorCorrection::NewPacket();
    packet->data[0] = c.byte0;
    packet->length = c.length;
    ReceivedFecPacket received = Received(packet);
    EXPECT_EQ(reader.ReadFecHeader(&received), c.accepted) << int{c.byte0} << " " << c.length;
  }
}

// Writing a mask and reading the packet back gives the same contiguous bits
// in 2, 6 or 14 bytes, behind a 20-, 24- or 32-byte header.
TEST(FlexfecHeaderTest, WriteThenReadGivesTheSameContiguousMask) {
  struct Case {
    std::vector<uint8_t> mask;
    size_t min_mask_size;
    size_t header_size;
  };
  const Case cases[] = {
      {{0xA5, 0x5A}, 2, 20},                           // bit 15 clear
      {{0xA5, 0x5B}, 6, 24},                           // bit 15 set
      {{0xFF, 0xFE, 0x81, 0x42, 0x24, 0x18}, 6, 24},   // bits 46, 47 clear
      {{0x80, 0x01, 0x81, 0x42, 0x24, 0x1A}, 14, 32},  // bit 46 set
      {{0x00, 0x01, 0x00, 0x00, 0x00, 0x01}, 14, 32},  // bit 47 set
  };
  FlexfecHeaderWriter writer;
  FlexfecHeaderReader reader;
  EXPECT_EQ(writer.MaxPacketOverhead(), 32u);
  for (const Case& c : cases) {
    const size_t min_size = writer.MinPacketMaskSize(c.mask.data(), c.mask.size());
    ASSERT_EQ(min_size, c.min_mask_size);
    const size_t header_size = writer.FecHeaderSize(min_size);
    ASSERT_EQ(header_size, c.header_size);
    auto packet = EngineFecPacket(header_size, 7);
    writer.FinalizeFecHeader(kMediaSsrc, kSeqNumBase, c.mask.data(), c.mask.size(), packet.get());
    EXPECT_EQ(packet->data[0], 0x25);
    EXPECT_EQ(packet->data[8], 1);
    EXPECT_EQ(ReadBigEndian32(packet->data + 12), kMediaSsrc);

    ReceivedFecPacket received = Received(packet);
    ASSERT_TRUE(reader.ReadFecHeader(&received));
    EXPECT_EQ(received.protected_ssrc, kMediaSsrc);
    EXPECT_EQ(received.seq_num_base, kSeqNumBase);
    EXPECT_EQ(received.packet_mask_offset, 18u);
    EXPECT_EQ(received.fec_header_size, header_size);
    EXPECT_EQ(received.packet_mask_size, header_size - 18);
    EXPECT_EQ(received.protection_length, 7u);
    EXPECT_EQ(ReadBigEndian16(packet->data + 2), 0x1234);
    std::vector<uint8_t> expected(received.packet_mask_size, 0);
    memcpy(expected.data(), c.mask.data(), c.mask.size());
    EXPECT_EQ(
        std::vector<uint8_t>(packet->data + 18, packet->data + 18 + received.packet_mask_size),
        expected);
    // The payload behind the header is untouched.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(packet->data[header_size + i], i);
  }
}

TEST(FlexfecHeaderTest, ReaderRefusals) {
  qovix::testing::RtcLogLines log;
  struct Case {
    const char* name;
    size_t length;
    uint8_t byte0, byte8, byte18, byte20, byte24;
    bool accepted;
    const char* message;  // null: refused silently
  };
  const Case cases[] = {
      {"18 bytes", 18, 0, 1, 0x80, 0, 0, false, "Discarding truncated FlexFEC packet."},
      {"R bit", 40, 0x80, 1, 0x80, 0, 0, false, "retransmission bit set"},
      {"F bit", 40, 0x40, 1, 0x80, 0, 0, false, "inflexible generator matrix"},
      {"two SSRCs", 40, 0, 2, 0x80, 0, 0, false, "multiple media SSRCs"},
      {"19 bytes", 19, 0, 1, 0x80, 0, 0, false, "Discarding truncated FlexFEC packet."},
      {"20 bytes, K0", 20, 0, 1, 0x80, 0, 0, true, nullptr},
      {"23 bytes, K0 clear", 23, 0, 1, 0x00, 0, 0, false, nullptr},
      {"24 bytes, K1", 24, 0, 1, 0x00, 0x80, 0, true, nullptr},
      {"31 bytes, K1 clear", 31, 0, 1, 0x00, 0x00, 0x80, false, "Discarding truncated"},
      {"K2 clear", 32, 0, 1, 0x00, 0x00, 0x00, false, "malformed header"},
      {"K2 set", 32, 0, 1, 0x00, 0x00, 0x80, true, nullptr},
  };
  FlexfecHeaderReader reader;
  for (const Case& c : cases) {
    log.clear();
    auto packet = ForwardErrorCorrection::NewPacket();
    packet->data[0] = c.byte0;
    packet->data[8] = c.byte8;
    packet->data[18] = c.byte18;
    packet->data[20] = c.byte20;
    packet->data[24] = c.byte24;
    packet->length = c.length;
    ReceivedFecPacket received = Received(packet);
    EXPECT_EQ(reader.ReadFecHeader(&received), c.accepted) << c.name;
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << c.name;
    } else if (!c.accepted) {
      EXPECT_FALSE(log.contains("FlexFEC")) << c.name;
    }
  }
}

}  // namespace
}  // namespace webrtc
