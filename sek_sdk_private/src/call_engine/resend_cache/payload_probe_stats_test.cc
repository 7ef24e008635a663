#include "sek_sdk_private/src/call_engine/resend_cache/payload_probe_stats.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

VideoPacketRecord packetOf(uint16_t seq, size_t size, uint8_t stream = 0) {
  VideoPacketRecord packet;
  packet.sequence = seq;
  packet.streamType = stream;
  packet.word1 = 1;  // one data packet in the frame
  packet.word2 = 0;
  packet.payload.assign(size, static_cast<char>(seq));
  return packet;
}

TEST(PayloadProbeStatsTest, KeepsOnlyDataPacketsOfStreamsZeroAndOneUpTo1500Bytes) {
  struct Case {
    const char* name;
    uint8_t stream;
    uint16_t count;
    uint16_t index;
    uint8_t fec;
    size_t size;
    bool kept;
  };
  const Case cases[] = {
      {"stream 0", 0, 1, 0, 0, 100, true},
      {"stream 1", 1, 1, 0, 0, 100, true},
      {"stream 2 ignored", 2, 1, 0, 0, 100, false},
      {"index 8 of 10 with 2 FEC ignored", 0, 10, 8, 2, 100, false},
      {"index 7 of 10 with 2 FEC kept", 0, 10, 7, 2, 100, true},
      {"1500 bytes kept", 0, 1, 0, 0, 1500, true},
      {"1501 bytes ignored", 0, 1, 0, 0, 1501, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadProbeStats stats;
    stats.setTracking(true);
    VideoPacketRecord packet = packetOf(7, c.size, c.stream);
    packet.word1 = c.count;
    packet.word2 = c.index;
    packet.fecCount = c.fec;
    EXPECT_EQ(stats.filter(packet), 0);
    EXPECT_EQ(stats.find(c.stream, 7) != nullptr, c.kept);
    EXPECT_EQ(stats.trackedCount(0) + stats.trackedCount(1), c.kept ? 1u : 0u);
  }
}

// A full cache keeps each entry's payload buffer, sized for the largest
// packet at once: packets of any size after it land in the buffers already
// there, and every kept copy reads back as sent.
TEST(PayloadProbeStatsTest, AFullCacheCopiesPacketsIntoTheBuffersItHas) {
  PayloadProbeStats stats;
  const size_t sizes[] = {90, 1500, 700, 1, 1200};
  for (uint16_t seq = 0; seq < PayloadProbeStats::kCapacity; ++seq) {
    VideoPacketRecord packet = packetOf(seq, sizes[seq % 5]);
    stats.filter(packet);
  }
  std::set<const char*> buffers;
  for (uint16_t seq = 0; seq < PayloadProbeStats::kCapacity; ++seq) {
    const VideoPacketRecord* kept = stats.find(0, seq);
    ASSERT_NE(kept, nullptr);
    EXPECT_GE(kept->payload.capacity(), PayloadProbeStats::kMaxPayload);
    buffers.insert(kept->payload.data());
  }
  for (uint16_t seq = PayloadProbeStats::kCapacity; seq < 3 * PayloadProbeStats::kCapacity; ++seq) {
    VideoPacketRecord packet = packetOf(seq, sizes[(seq * 3) % 5]);
    stats.filter(packet);
    const VideoPacketRecord* kept = stats.find(0, seq);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->payload, packet.payload);
    EXPECT_EQ(buffers.count(kept->payload.data()), 1u) << seq;
  }
  EXPECT_EQ(stats.cachedCount(0), PayloadProbeStats::kCapacity);
}

TEST(PayloadProbeStatsTest, CleanPacketsLeavingTheWindowGiveTheProbeItsSize) {
  PayloadProbeStats stats;
  stats.setTracking(true);
  PayloadProbeResult result;
  EXPECT_FALSE(stats.compute(result));  // nothing has left the window
  for (uint16_t seq = 0; seq < 1025; ++seq) stats.record(packetOf(seq, 1000));
  EXPECT_EQ(stats.sentBySize(0, 1000), 1u);
  EXPECT_EQ(stats.maxCleanSize(0), 1000u);
  ASSERT_TRUE(stats.compute(result));
  EXPECT_EQ(result.maxSize, 1000u);
  EXPECT_FLOAT_EQ(result.lossSmall, 0.0f);
  EXPECT_FLOAT_EQ(result.coverageSmall, 1.0f);
  EXPECT_EQ(result.lostLarge, 0u);
}

TEST(PayloadProbeStatsTest, RequestedPacketsCountAsLostBySize) {
  PayloadProbeStats stats;
  stats.setTracking(true);
  // 0..9 of 1200 bytes (0..4 asked for again), then 10..1033 of 800 bytes.
  for (uint16_t seq = 0; seq < 10; ++seq) stats.record(packetOf(seq, 1200));
  for (uint16_t seq = 0; seq < 5; ++seq) {
    VideoPacketRecord copy;
    ASSERT_TRUE(stats.fetchForResend(seq, copy));
    EXPECT_EQ(copy.payload.size(), 1200u);
  }
  for (uint16_t seq = 10; seq < 1034 + 3; ++seq) stats.record(packetOf(seq, 800));
  EXPECT_EQ(stats.sentBySize(0, 1200), 10u);
  EXPECT_EQ(stats.lostBySize(0, 1200), 5u);
  EXPECT_EQ(stats.sentBySize(0, 800), 3u);
  EXPECT_EQ(stats.maxCleanSize(0), 1200u);
  PayloadProbeResult result;
  ASSERT_TRUE(stats.compute(result));
  EXPECT_EQ(result.maxSize, 1200u);
  EXPECT_FLOAT_EQ(result.lossSmall, 5.0f / 13.0f);
  EXPECT_FLOAT_EQ(result.coverageSmall, 1.0f);  // both sizes lost less than they sent
  EXPECT_EQ(result.lostLarge, 0u);

  // A number the cache no longer holds changes no count.
  VideoPacketRecord copy;
  EXPECT_FALSE(stats.fetchForResend(0, copy));
  // Forgetting the statistics keeps the copies, and the other way round.
  stats.resetStats();
  EXPECT_FALSE(stats.compute(result));
  EXPECT_NE(stats.find(0, 1000), nullptr);
  stats.clearAll();
  EXPECT_EQ(stats.find(0, 1000), nullptr);
}

TEST(PayloadProbeStatsTest, TheWindowEvictsTheOldestAcrossASequenceWrap) {
  PayloadProbeStats stats;
  stats.setTracking(true);
  // 1024 packets up to 65535 of 900 bytes, then 0..9 of 700 bytes: the
  // evicted ones are the ten oldest of 900 bytes, never the new ones.
  for (uint32_t seq = 65536 - 1024; seq < 65536; ++seq)
    stats.record(packetOf(static_cast<uint16_t>(seq), 900));
  for (uint16_t seq = 0; seq < 10; ++seq) stats.record(packetOf(seq, 700));
  EXPECT_EQ(stats.trackedCount(0), 1024u);
  EXPECT_EQ(stats.sentBySize(0, 900), 10u);
  EXPECT_EQ(stats.sentBySize(0, 700), 0u);
  // A request for a packet after the wrap finds its entry: once it leaves
  // the window it counts as lost.
  VideoPacketRecord copy;
  ASSERT_TRUE(stats.fetchForResend(5, copy));
  for (uint16_t seq = 10; seq < 1040; ++seq) stats.record(packetOf(seq, 600));
  EXPECT_EQ(stats.lostBySize(0, 700), 1u);
  EXPECT_EQ(stats.sentBySize(0, 700), 10u);
}

TEST(PayloadProbeStatsTest, DeliveryAndTrackingRules) {
  PayloadProbeStats stats;
  // Not tracking: the history works, the statistics stay empty.
  stats.record(packetOf(1, 1300));
  EXPECT_NE(stats.find(0, 1), nullptr);
  EXPECT_EQ(stats.trackedCount(0), 0u);
  stats.markDelivered(0, 1);
  EXPECT_EQ(stats.maxCleanSize(0), 0u);
  PayloadProbeResult result;
  EXPECT_FALSE(stats.compute(result));

  stats.setTracking(true);
  stats.record(packetOf(2, 1300, 1));
  stats.markDelivered(2, 2);  // stream 2: nothing
  EXPECT_EQ(stats.maxCleanSize(1), 0u);
  stats.markDelivered(1, 2);
  EXPECT_EQ(stats.maxCleanSize(1), 1300u);
  // Known clean but nothing has left the window: coverage 0, not 0 / 0.
  ASSERT_TRUE(stats.compute(result));
  EXPECT_EQ(result.maxSize, 1300u);
  EXPECT_FLOAT_EQ(result.lossSmall, 0.0f);
  EXPECT_FLOAT_EQ(result.coverageSmall, 0.0f);
  // Turning tracking off empties the window on the next packet.
  stats.setTracking(false);
  stats.record(packetOf(3, 100, 1));
  EXPECT_EQ(stats.trackedCount(1), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
