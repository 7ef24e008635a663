#include "media_engine2/webrtc/modules/video_coding/rsfec_generator.h"

#include <list>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

RtpPacketToSend MediaPacket(uint8_t payload_type, int index, int count, size_t payload_size,
                            uint8_t seed) {
  RtpPacketToSend packet(RtpHeaderExtensionMap(), 1600);
  packet.SetPayloadType(payload_type);
  packet.SetSequenceNumber(static_cast<uint16_t>(1000 + index));
  packet.SetMarker(index == count - 1);
  packet.set_packet_index(index);
  packet.set_packets_in_frame(count);
  uint8_t* payload = packet.AllocatePayload(payload_size);
  for (size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<uint8_t>(seed + i * 31);
  return packet;
}

TEST(RsfecGeneratorTest, LevelFromRateAndMinimum) {
  struct Case {
    int fec_rate;
    int minimum_level;
    int level;
  };
  const Case cases[] = {
      {66, 0, 4},  {255, 0, 1}, {2, 0, 0}, {0, 0, 0}, {30, 5, 3},  // 256 / 28 = 9, capped at 3
      {2, 2, 2},    // a minimum keeps protection on at a low rate
      {130, 3, 2},  // 256 / 128 = 2 is within the cap
  };
  for (const Case& c : cases) {
    RsfecGenerator generator;
    FecProtectionParams params;
    params.fec_rate = c.fec_rate;
    generator.SetFecParameters(params, c.minimum_level);
    EXPECT_EQ(generator.level(), c.level) << c.fec_rate << "/" << c.minimum_level;
  }
  EXPECT_EQ(RsfecGenerator::FecHeaderOverhead(true), 1u);
  EXPECT_EQ(RsfecGenerator::FecHeaderOverhead(false), 2u);
}

TEST(RsfecGeneratorTest, SlotLayoutByPayloadType) {
  for (uint8_t payload_type : {127, 96}) {
    RsfecGenerator generator;
    FecProtectionParams params;
    params.fec_rate = 255;
    generator.SetFecParameters(params, 0);
    RtpPacketToSend packet = MediaPacket(payload_type, 0, 1, 1000, 7);
    ASSERT_EQ(generator.AddMediaPacket(packet), 0);
    const std::vector<RsfecGenerator::FecBlock> blocks = generator.GetFecPackets();
    ASSERT_EQ(blocks.size(), 1u);
    const size_t expected = payload_type == 127 ? 999 : 1002;
    ASSERT_EQ(blocks[0].length, expected);
    // The media packet lost: the parity alone rebuilds its slot content.
    std::list<RsfecPacketRef> packets = {
        {blocks[0].data, static_cast<uint32_t>(blocks[0].length), 1}};
    RsfecDecoder decoder;
    ASSERT_GT(decoder.DecodePackets(&packets, 2, 1, payload_type == 127), 0);
    ASSERT_EQ(packets.size(), 1u);
    const uint8_t* first = packet.payload().data() + (payload_type == 127 ? 1 : 0);
    ASSERT_EQ(packets.front().length, payload_type == 127 ? 999u : 1000u);
    EXPECT_TRUE(
        std::equal(first, packet.payload().data() + packet.payload_size(), packets.front().data));
  }
}

TEST(RsfecGeneratorTest, FrameStaysOpenUntilItsMarker) {
  RsfecGenerator generator;
  FecProtectionParams params;
  params.fec_rate = 66;
  generator.SetFecParameters(params, 0);
  ASSERT_GT(generator.NumFecPackets(3), 0);
  generator.AddMediaPacket(MediaPacket(96, 0, 3, 100, 1));
  generator.AddMediaPacket(MediaPacket(96, 1, 3, 100, 2));
  EXPECT_TRUE(generator.GetFecPackets().empty());
  generator.AddMediaPacket(MediaPacket(96, 2, 3, 100, 3));
  EXPECT_EQ(generator.GetFecPackets().size(), static_cast<size_t>(RsfecEncoder::ParityCount(3, 4)));
  // The state was reset: no level until the next frame's parameters.
  EXPECT_EQ(generator.level(), 0);
  EXPECT_EQ(generator.NumFecPackets(3), 0);
}

TEST(RsfecGeneratorTest, OversizeOrMissingSlotGivesTheFrameNoFec) {
  qovix::testing::RtcLogLines log;
  struct Case {
    const char* name;
    uint8_t payload_type;
    int bad_index;
    size_t bad_size;
  };
  const Case cases[] = {
      {"prefix overflows", 96, 1, 1399},
      {"unprefixed overflows", 127, 1, 1402},
      {"index 255", 96, 255, 100},
      {"negative index", 96, -1, 100},
  };
  for (const Case& c : cases) {
    RsfecGenerator generator;
    FecProtectionParams params;
    params.fec_rate = 255;
    generator.SetFecParameters(params, 0);
    generator.AddMediaPacket(MediaPacket(c.payload_type, 0, 3, 100, 1));
    RtpPacketToSend bad = MediaPacket(c.payload_type, 1, 3, c.bad_size, 2);
    bad.set_packet_index(c.bad_index);
    generator.AddMediaPacket(bad);
    generator.AddMediaPacket(MediaPacket(c.payload_type, 2, 3, 100, 3));
    EXPECT_TRUE(generator.GetFecPackets().empty()) << c.name;
    // The next frame is protected again.
    generator.SetFecParameters(params, 0);
    generator.AddMediaPacket(MediaPacket(c.payload_type, 0, 1, 100, 1));
    EXPECT_FALSE(generator.GetFecPackets().empty()) << c.name;
  }
  EXPECT_EQ(log.count("does not fit an RS-FEC slot", rtc::LS_WARNING), 4);
  // 1398 + 2 fills the slot exactly and is laid in.
  RsfecGenerator generator;
  FecProtectionParams params;
  params.fec_rate = 255;
  generator.SetFecParameters(params, 0);
  generator.AddMediaPacket(MediaPacket(96, 0, 1, 1398, 1));
  const auto blocks = generator.GetFecPackets();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].length, 1400u);
}

// Every k of the n packets rebuild the frame through the receive side's
// decoder.
TEST(RsfecGeneratorTest, AnyKOfNDecode) {
  std::mt19937 random(5);
  RsfecGenerator generator;
  FecProtectionParams params;
  params.fec_rate = 66;  // level 4
  generator.SetFecParameters(params, 0);
  const int k = 8;
  std::vector<RtpPacketToSend> media;
  for (int i = 0; i < k; ++i) {
    media.push_back(
        MediaPacket(96, i, k, 200 + 37 * static_cast<size_t>(i), static_cast<uint8_t>(i)));
    generator.AddMediaPacket(media.back());
  }
  const auto blocks = generator.GetFecPackets();
  const int m = static_cast<int>(blocks.size());
  ASSERT_GT(m, 0);
  std::vector<std::vector<uint8_t>> parity;
  for (const auto& block : blocks) parity.emplace_back(block.data, block.data + block.length);
  const unsigned n = static_cast<unsigned>(k + m);
  for (int round = 0; round < 30; ++round) {
    std::vector<unsigned> indices(n);
    for (unsigned i = 0; i < n; ++i) indices[i] = i;
    std::shuffle(indices.begin(), indices.end(), random);
    indices.resize(k);
    std::sort(indices.begin(), indices.end());
    std::list<RsfecPacketRef> packets;
    for (unsigned index : indices) {
      if (index < static_cast<unsigned>(k)) {
        packets.push_back({media[index].payload().data(),
                           static_cast<uint32_t>(media[index].payload_size()), index});
      } else {
        const auto& block = parity[index - k];
        packets.push_back({block.data(), static_cast<uint32_t>(block.size()), index});
      }
    }
    // The decoder takes the block length from the last packet: with no
    // parity among the k, nothing is missing.
    if (indices.back() < static_cast<unsigned>(k)) continue;
    RsfecDecoder decoder;
    ASSERT_GT(decoder.DecodePackets(&packets, n, static_cast<unsigned>(m), false), 0) << round;
    ASSERT_EQ(packets.size(), static_cast<size_t>(k));
    int i = 0;
    for (const RsfecPacketRef& packet : packets) {
      ASSERT_EQ(packet.length, media[i].payload_size()) << round;
      EXPECT_TRUE(std::equal(media[i].payload().begin(), media[i].payload().end(), packet.data))
          << round << " " << i;
      ++i;
    }
  }
}

}  // namespace
}  // namespace webrtc
