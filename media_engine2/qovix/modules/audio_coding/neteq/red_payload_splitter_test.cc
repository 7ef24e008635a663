#include "media_engine2/qovix/modules/audio_coding/neteq/red_payload_splitter.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct Block {
  uint8_t payload_type;
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

// A RED payload of `blocks`, the last being the primary.
std::vector<uint8_t> RedPayload(const std::vector<Block>& blocks) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    const Block& b = blocks[i];
    out.push_back(0x80 | b.payload_type);
    out.push_back(static_cast<uint8_t>(b.offset >> 6));
    out.push_back(static_cast<uint8_t>(((b.offset & 0x3F) << 2) | (b.bytes.size() >> 8)));
    out.push_back(static_cast<uint8_t>(b.bytes.size() & 0xFF));
  }
  out.push_back(blocks.back().payload_type);
  for (const Block& b : blocks) out.insert(out.end(), b.bytes.begin(), b.bytes.end());
  return out;
}

Packet RedPacket(const std::vector<uint8_t>& payload, uint32_t timestamp = 10000) {
  Packet packet;
  packet.payload_type = 127;
  packet.timestamp = timestamp;
  packet.sequence_number = 7;
  packet.payload.SetData(payload.data(), payload.size());
  return packet;
}

TEST(RedPayloadSplitterTest, PrimaryFirstThenOlderBlocks) {
  PacketList list;
  list.push_back(
      RedPacket(RedPayload({{111, 1920, {1, 2, 3}}, {111, 960, {4, 5}}, {111, 0, {6}}})));
  RedPayloadSplitter splitter;
  EXPECT_TRUE(splitter.SplitRed(&list));
  ASSERT_EQ(3u, list.size());
  const uint32_t timestamps[] = {10000, 10000 - 960, 10000 - 1920};
  const std::vector<uint8_t> payloads[] = {{6}, {4, 5}, {1, 2, 3}};
  int level = 0;
  for (const Packet& p : list) {
    EXPECT_EQ(timestamps[level], p.timestamp);
    EXPECT_EQ(level, p.priority.red_level);
    EXPECT_EQ(111, p.payload_type);
    EXPECT_EQ(7, p.sequence_number);
    EXPECT_EQ(payloads[level],
              std::vector<uint8_t>(p.payload.data(), p.payload.data() + p.payload.size()));
    ++level;
  }
}

TEST(RedPayloadSplitterTest, MalformedPayloadsFailCleanly) {
  RedPayloadSplitter splitter;
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    size_t packets_left;
  };
  std::vector<Block> many;
  for (int i = 0; i < 33; ++i) many.push_back({111, static_cast<uint32_t>(33 - i), {1}});
  std::vector<uint8_t> past_end = RedPayload({{111, 960, {1, 2}}, {111, 0, {9}}});
  past_end[3] = 200;  // the redundant block claims 200 bytes
  std::vector<uint8_t> second_past_end =
      RedPayload({{111, 1920, {1}}, {111, 960, {2}}, {111, 0, {3}}});
  second_past_end[7] = 50;
  const Case cases[] = {
      {"empty", {}, 0},
      {"ends inside a 4-byte header", {0x80 | 111, 0, 0}, 0},
      {"ends after the F bit header", {0x80 | 111, 0, 0, 1}, 0},
      {"33 blocks", RedPayload(many), 0},
      {"block past the end", past_end, 0},
      {"second block past the end", second_past_end, 1},
  };
  for (const Case& c : cases) {
    PacketList list;
    list.push_back(RedPacket(c.payload));
    EXPECT_FALSE(splitter.SplitRed(&list)) << c.name;
    EXPECT_EQ(c.packets_left, list.size()) << c.name;
  }
  // 32 blocks are fine.
  many.erase(many.begin());
  PacketList list;
  list.push_back(RedPacket(RedPayload(many)));
  EXPECT_TRUE(splitter.SplitRed(&list));
  EXPECT_EQ(32u, list.size());
}

TEST(RedPayloadSplitterTest, CheckRedPayloadsKeepsDtmfAndMainCodec) {
  DecoderDatabase database(nullptr, absl::nullopt);
  ASSERT_EQ(0, database.RegisterPayload(106, AudioCodecFormat("telephone-event", 48000, 1)));
  ASSERT_EQ(0, database.RegisterPayload(13, AudioCodecFormat("CN", 8000, 1)));
  PacketList list;
  list.push_back(RedPacket(RedPayload({{106, 960, {1, 2, 3, 4}}, {0, 480, {5}}, {111, 0, {6}}})));
  RedPayloadSplitter splitter;
  ASSERT_TRUE(splitter.SplitRed(&list));
  EXPECT_EQ(1, splitter.CheckRedPayloads(&list, database));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(111, list.front().payload_type);
  EXPECT_EQ(106, list.back().payload_type);
}

}  // namespace
}  // namespace webrtc
