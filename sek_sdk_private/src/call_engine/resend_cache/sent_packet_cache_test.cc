#include "sek_sdk_private/src/call_engine/resend_cache/sent_packet_cache.h"

#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

IndexedPacket packetOf(uint16_t stream_id, uint16_t seq, size_t payload_size = 100) {
  IndexedPacket packet;
  packet.streamId = stream_id;
  packet.seq = seq;
  packet.sendTime = 5000 + seq;
  packet.payload.assign(payload_size, static_cast<char>(seq));
  return packet;
}

TEST(PacketIndexTest, KeepsPacketsOfFlaggedStreamsUpToFifteenHundredBytes) {
  PacketIndex index;
  EXPECT_EQ(index.store(packetOf(0x8001, 1)), 0);
  EXPECT_EQ(index.store(packetOf(0x0001, 2)), 0);  // bit 15 clear: not kept
  EXPECT_EQ(index.store(packetOf(0x8001, 3, 1500)), 0);
  EXPECT_EQ(index.store(packetOf(0x8001, 4, 1501)), 0);

  IndexedPacket copy;
  ASSERT_TRUE(index.lookup(0x8001, 1, copy));
  EXPECT_EQ(copy.streamId, 0x8001);
  EXPECT_EQ(copy.seq, 1);
  EXPECT_EQ(copy.sendTime, 5001u);
  EXPECT_EQ(copy.payload, std::string(100, '\x01'));
  EXPECT_FALSE(index.lookup(0x0001, 2, copy));
  EXPECT_TRUE(index.lookup(0x8001, 3, copy));
  EXPECT_FALSE(index.lookup(0x8001, 4, copy));
  EXPECT_FALSE(index.lookup(0x8002, 1, copy));

  // 300 per stream, oldest out.
  for (uint16_t seq = 10; seq < 310; ++seq) index.store(packetOf(0x8001, seq));
  EXPECT_FALSE(index.lookup(0x8001, 1, copy));
  EXPECT_TRUE(index.lookup(0x8001, 10, copy));
}

TEST(PacketIndexTest, KeepsSixteenStreamsDroppingTheLeastRecentlyStored) {
  PacketIndex index;
  for (uint16_t stream = 0; stream < 16; ++stream) index.store(packetOf(0x8000 | stream, 7));
  index.store(packetOf(0x8000, 8));  // stream 0 is now the most recent
  index.store(packetOf(0x8000 | 16, 7));
  EXPECT_EQ(index.streamCount(), PacketIndex::kMaxStreams);
  IndexedPacket copy;
  EXPECT_TRUE(index.lookup(0x8000, 7, copy));
  EXPECT_FALSE(index.lookup(0x8001, 7, copy));
  EXPECT_TRUE(index.lookup(0x8010, 7, copy));
}

TEST(AudioResendCacheTest, KeepsMarkedPacketsUpToFifteenHundredBytes) {
  AudioResendCache cache;
  CachedAudioPacket packet;
  packet.seq = 1;
  packet.mark = 1;
  packet.payload.assign(1500, 'a');
  EXPECT_EQ(cache.store(packet), 0);
  packet.seq = 2;
  packet.payload.assign(1501, 'a');
  cache.store(packet);
  packet.seq = 3;
  packet.mark = 0;
  packet.payload.assign(10, 'a');
  cache.store(packet);
  EXPECT_NE(cache.find(1), nullptr);
  EXPECT_EQ(cache.find(2), nullptr);
  EXPECT_EQ(cache.find(3), nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
