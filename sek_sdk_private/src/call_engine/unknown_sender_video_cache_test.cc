#include "sek_sdk_private/src/call_engine/unknown_sender_video_cache.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

class RecordingDelivery : public VideoPacketDelivery {
 public:
  void deliverVideoPacket(const VideoPacketRecord& packet) override { packets.push_back(packet); }
  std::vector<VideoPacketRecord> packets;
};

VideoPacketRecord video(uint32_t seq, uint32_t stamp, bool intra, size_t size = 10) {
  VideoPacketRecord packet;
  packet.sequence = static_cast<uint16_t>(seq);
  packet.word0 = stamp;
  packet.flags = intra ? VideoPacketRecord::kKeyFrameFlag : 0;
  packet.payload.assign(size, 'v');
  return packet;
}

std::vector<uint32_t> seqs(const std::vector<VideoPacketRecord>& packets) {
  std::vector<uint32_t> out;
  for (const VideoPacketRecord& p : packets) out.push_back(p.sequence);
  return out;
}

TEST(UnknownSenderVideoCacheTest, HoldsBackToTheLatestIntraFrameAndFlushesInOrder) {
  testing::FakeClock clock;
  RecordingDelivery delivery;
  UnknownSenderVideoCache cache(&delivery, clock.source());
  cache.add(7, video(1, 100, true));
  cache.add(7, video(2, 200, false));
  cache.add(7, video(3, 300, false));
  EXPECT_EQ(cache.heldCount(7), 3u);
  cache.add(7, video(4, 400, true));  // a new intra frame empties the list
  cache.add(7, video(5, 400, true));  // of the same frame: appended
  cache.add(7, video(6, 500, false));
  cache.add(8, video(1, 100, false));
  EXPECT_EQ(cache.heldCount(7), 3u);

  testing::LogCapture log;
  cache.flush(7);
  EXPECT_EQ(seqs(delivery.packets), (std::vector<uint32_t>{4, 5, 6}));
  for (const VideoPacketRecord& p : delivery.packets) {
    EXPECT_EQ(p.localFlags & VideoPacketRecord::kLocalHeldForUnknownSender, 0x20);
  }
  EXPECT_EQ(cache.heldCount(7), 0u);
  EXPECT_EQ(cache.senderCount(), 1u);

  cache.flush(9);  // nothing held: nothing happens
  cache.erase(8);
  cache.flush(8);
  EXPECT_EQ(delivery.packets.size(), 3u);
  EXPECT_EQ(log.count("[cache] flushed"), 1);
  EXPECT_EQ(log.count("[cache] flushed 3 video packets after peer 7 is recognized"), 1);
}

TEST(UnknownSenderVideoCacheTest, BoundsPerSenderAndSenders) {
  testing::FakeClock clock;
  RecordingDelivery delivery;
  UnknownSenderVideoCache cache(&delivery, clock.source());

  // Past 512 packets the list goes, and nothing is held until an intra frame.
  cache.add(1, video(0, 1, true));
  for (uint32_t seq = 1; seq < UnknownSenderVideoCache::kMaxPacketsPerSender; ++seq) {
    cache.add(1, video(seq, 1, false));
  }
  EXPECT_EQ(cache.heldCount(1), 512u);
  cache.add(1, video(600, 1, false));
  EXPECT_EQ(cache.heldCount(1), 0u);
  cache.add(1, video(601, 2, false));
  EXPECT_EQ(cache.heldCount(1), 0u);
  cache.add(1, video(602, 3, true));
  EXPECT_EQ(cache.heldCount(1), 1u);

  // 2 MiB of payload per sender.
  cache.add(2, video(0, 1, true, 1024 * 1024));
  cache.add(2, video(1, 1, false, 1024 * 1024));
  EXPECT_EQ(cache.heldCount(2), 2u);
  cache.add(2, video(2, 1, false, 1));
  EXPECT_EQ(cache.heldCount(2), 0u);

  // At most 16 senders.
  for (uint32_t uid = 100; uid < 120; ++uid) cache.add(uid, video(1, 1, true));
  EXPECT_EQ(cache.senderCount(), UnknownSenderVideoCache::kMaxSenders);

  // Lists untouched for 10 s go at the next Add.
  clock.advance(10001);
  cache.add(200, video(1, 1, true));
  EXPECT_EQ(cache.senderCount(), 1u);
  EXPECT_EQ(cache.heldCount(200), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
