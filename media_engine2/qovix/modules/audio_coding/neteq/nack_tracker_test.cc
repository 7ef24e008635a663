#include "media_engine2/qovix/modules/audio_coding/neteq/nack_tracker.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

constexpr uint32_t kTs = 960;  // 20 ms at 48 kHz

TEST(NackTrackerTest, LateGapsBecomeMissingPastTheThreshold) {
  std::unique_ptr<NackTracker> nack(NackTracker::Create(2));
  for (uint16_t seq : {10, 11, 15}) nack->UpdateLastReceivedPacket(seq, seq * kTs);
  EXPECT_EQ((std::vector<uint16_t>{12}), nack->GetNackList(0));
  nack->UpdateLastReceivedPacket(17, 17 * kTs);
  EXPECT_EQ((std::vector<uint16_t>{12, 13, 14}), nack->GetNackList(0));
  // A retransmission arrives.
  nack->UpdateLastReceivedPacket(13, 13 * kTs);
  EXPECT_EQ((std::vector<uint16_t>{12, 14}), nack->GetNackList(0));
  // Only the ones that can still be played after a round trip.
  EXPECT_EQ((std::vector<uint16_t>{14}), nack->GetNackList(60));
  // Decoding 12 removes what is older.
  nack->UpdateLastDecodedPacket(12, 12 * kTs);
  EXPECT_EQ((std::vector<uint16_t>{14}), nack->GetNackList(0));
}

TEST(NackTrackerTest, PlayoutTimeCountsDownWhileAPacketIsPlayed) {
  std::unique_ptr<NackTracker> nack(NackTracker::Create(0));
  nack->UpdateLastReceivedPacket(1, kTs);
  nack->UpdateLastDecodedPacket(1, kTs);
  nack->UpdateLastReceivedPacket(3, 3 * kTs);  // 2 is 20 ms ahead
  EXPECT_EQ((std::vector<uint16_t>{2}), nack->GetNackList(15));
  nack->UpdateLastDecodedPacket(1, kTs);  // 10 ms later
  EXPECT_EQ((std::vector<uint16_t>{}), nack->GetNackList(15));
  EXPECT_EQ((std::vector<uint16_t>{2}), nack->GetNackList(5));
}

TEST(NackTrackerTest, ListSizeLimitAndHugeGaps) {
  std::unique_ptr<NackTracker> nack(NackTracker::Create(0));
  EXPECT_FALSE(nack->SetMaxNackListSize(0));
  EXPECT_FALSE(nack->SetMaxNackListSize(501));
  EXPECT_TRUE(nack->SetMaxNackListSize(500));
  EXPECT_TRUE(nack->SetMaxNackListSize(5));
  nack->UpdateLastReceivedPacket(50, 50 * kTs);
  nack->UpdateLastReceivedPacket(100, 100 * kTs);
  EXPECT_EQ((std::vector<uint16_t>{95, 96, 97, 98, 99}), nack->GetNackList(-1));

  // A jump of 30000 numbers adds only the newest 500, across the wrap.
  std::unique_ptr<NackTracker> wide(NackTracker::Create(0));
  wide->UpdateLastReceivedPacket(40000, 0);
  wide->UpdateLastReceivedPacket(4464, 30000u * 10);
  const std::vector<uint16_t> list = wide->GetNackList(-1);
  ASSERT_EQ(500u, list.size());
  EXPECT_EQ(3964, list.front());
  EXPECT_EQ(4463, list.back());
}

TEST(NackTrackerTest, ResetKeepsTheSizeLimit) {
  std::unique_ptr<NackTracker> nack(NackTracker::Create(0));
  ASSERT_TRUE(nack->SetMaxNackListSize(3));
  nack->UpdateLastReceivedPacket(1, kTs);
  nack->UpdateLastReceivedPacket(5, 5 * kTs);
  nack->Reset();
  EXPECT_TRUE(nack->GetNackList(-1).empty());
  nack->UpdateLastReceivedPacket(1, kTs);
  nack->UpdateLastReceivedPacket(10, 10 * kTs);
  EXPECT_EQ(3u, nack->GetNackList(-1).size());
}

}  // namespace
}  // namespace webrtc
