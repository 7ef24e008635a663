#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_history.h"

#include <memory>
#include <utility>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;
using StorageMode = RtpPacketHistory::StorageMode;

constexpr uint16_t kStartSeq = 88;

class RtpPacketHistoryTest : public ::testing::Test {
 protected:
  RtpPacketHistoryTest() : clock_(123456789), history_(&clock_) {}

  std::unique_ptr<RtpPacketToSend> Packet(uint16_t sequence_number, size_t payload = 100) {
    auto packet = std::make_unique<RtpPacketToSend>(RtpHeaderExtensionMap{});
    packet->SetSequenceNumber(sequence_number);
    packet->SetSsrc(42);
    packet->AllocatePayload(payload);
    return packet;
  }
  void PutSent(uint16_t sequence_number) {
    history_.PutRtpPacket(Packet(sequence_number), RtpPacketHistory::kAllowRetransmission,
                          clock_.TimeInMilliseconds());
  }
  bool Stored(uint16_t sequence_number) {
    return history_.GetPacketState(sequence_number, false).has_value();
  }

  SimulatedClock clock_;
  RtpPacketHistory history_;
};

TEST_F(RtpPacketHistoryTest, DisabledStoresNothing) {
  EXPECT_EQ(history_.GetStorageMode(), StorageMode::kDisabled);
  PutSent(kStartSeq);
  EXPECT_FALSE(Stored(kStartSeq));
  EXPECT_EQ(history_.GetPacketAndSetSendTime(kStartSeq, false), nullptr);
}

TEST_F(RtpPacketHistoryTest, CapacityDropsTheOldestEvenUnsent) {
  history_.SetStorePacketsStatus(StorageMode::kStore, 20000);
  for (int i = 0; i < 9601; ++i) {
    history_.PutRtpPacket(Packet(static_cast<uint16_t>(kStartSeq + i)),
                          RtpPacketHistory::kAllowRetransmission, absl::nullopt);
  }
  EXPECT_FALSE(Stored(kStartSeq));
  EXPECT_TRUE(Stored(kStartSeq + 1));
  EXPECT_TRUE(Stored(static_cast<uint16_t>(kStartSeq + 9600)));
}

TEST_F(RtpPacketHistoryTest, SentPacketsStayTheKeepTime) {
  history_.SetStorePacketsStatus(StorageMode::kStore, 2);
  history_.SetRtt(0);
  PutSent(kStartSeq);
  PutSent(kStartSeq + 1);
  clock_.AdvanceTimeMilliseconds(999);
  PutSent(kStartSeq + 2);
  EXPECT_TRUE(Stored(kStartSeq));
  clock_.AdvanceTimeMilliseconds(1);
  PutSent(kStartSeq + 3);
  EXPECT_FALSE(Stored(kStartSeq));
  EXPECT_FALSE(Stored(kStartSeq + 1));
  EXPECT_TRUE(Stored(kStartSeq + 2));
}

TEST_F(RtpPacketHistoryTest, KeepTimeFollowsTheRtt) {
  history_.SetStorePacketsStatus(StorageMode::kStore, 1);
  history_.SetRtt(500);  // keep 1500 ms
  PutSent(kStartSeq);
  clock_.AdvanceTimeMilliseconds(1499);
  PutSent(kStartSeq + 1);
  EXPECT_TRUE(Stored(kStartSeq));
  clock_.AdvanceTimeMilliseconds(1);
  PutSent(kStartSeq + 2);
  EXPECT_FALSE(Stored(kStartSeq));
}

TEST_F(RtpPacketHistoryTest, CullingModeDropsTimedOutPackets) {
  for (StorageMode mode : {StorageMode::kStore, StorageMode::kStoreAndCull}) {
    history_.SetStorePacketsStatus(mode, 600);
    history_.SetRtt(0);
    PutSent(kStartSeq);
    clock_.AdvanceTimeMilliseconds(3001);
    PutSent(kStartSeq + 1);
    EXPECT_EQ(Stored(kStartSeq), mode == StorageMode::kStore);
    EXPECT_TRUE(Stored(kStartSeq + 1));
  }
}

TEST_F(RtpPacketHistoryTest, UnsentPacketStopsCulling) {
  history_.SetStorePacketsStatus(StorageMode::kStoreAndCull, 1);
  history_.PutRtpPacket(Packet(kStartSeq), RtpPacketHistory::kAllowRetransmission, absl::nullopt);
  PutSent(kStartSeq + 1);
  clock_.AdvanceTimeMilliseconds(10000);
  PutSent(kStartSeq + 2);
  EXPECT_TRUE(Stored(kStartSeq));
  EXPECT_TRUE(Stored(kStartSeq + 1));
}

TEST_F(RtpPacketHistoryTest, CullingFollowsSendOrderAcrossTheWrap) {
  history_.SetStorePacketsStatus(StorageMode::kStore, 1);
  history_.SetRtt(0);
  PutSent(65534);
  PutSent(65535);
  clock_.AdvanceTimeMilliseconds(500);
  PutSent(0);
  PutSent(1);
  clock_.AdvanceTimeMilliseconds(500);
  PutSent(2);
  // Culling starts at 65534, the first sent, and stops at 0, which is not
  // old enough yet.
  EXPECT_FALSE(Stored(65534));
  EXPECT_FALSE(Stored(65535));
  EXPECT_TRUE(Stored(0));
  EXPECT_TRUE(Stored(1));
  clock_.AdvanceTimeMilliseconds(500);
  PutSent(3);
  EXPECT_FALSE(Stored(0));
  EXPECT_FALSE(Stored(1));
  EXPECT_TRUE(Stored(2));
}

TEST_F(RtpPacketHistoryTest, ResendsWaitOneRtt) {
  history_.SetStorePacketsStatus(StorageMode::kStore, 10);
  history_.SetRtt(100);
  PutSent(kStartSeq);
  // First resend: no wait.
  auto first = history_.GetPacketAndSetSendTime(kStartSeq, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(history_.GetPacketState(kStartSeq, false)->times_retransmitted, 1u);
  clock_.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(history_.GetPacketAndSetSendTime(kStartSeq, true), nullptr);
  EXPECT_FALSE(history_.GetPacketState(kStartSeq, true).has_value());
  EXPECT_NE(history_.GetPacketAndSetSendTime(kStartSeq, false), nullptr);  // no check asked
  clock_.AdvanceTimeMilliseconds(100);
  auto again = history_.GetPacketAndSetSendTime(kStartSeq, true);
  ASSERT_NE(again, nullptr);
  const auto state = history_.GetPacketState(kStartSeq, false);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->times_retransmitted, 3u);
  EXPECT_EQ(*state->send_time_ms, clock_.TimeInMilliseconds());
  EXPECT_EQ(state->ssrc, 42u);
  EXPECT_EQ(state->packet_size, 112u);
}

TEST_F(RtpPacketHistoryTest, PacerPacketsLeaveWhenFetched) {
  history_.SetStorePacketsStatus(StorageMode::kStore, 10);
  history_.PutRtpPacket(Packet(kStartSeq), RtpPacketHistory::kDontRetransmit, absl::nullopt);
  history_.PutRtpPacket(Packet(kStartSeq + 1), RtpPacketHistory::kDontRetransmit, absl::nullopt);
  // Fetching one in the middle keeps culling at the oldest.
  auto fetched = history_.GetPacketAndSetSendTime(kStartSeq + 1, false);
  ASSERT_NE(fetched, nullptr);
  EXPECT_EQ(fetched->SequenceNumber(), kStartSeq + 1);
  EXPECT_FALSE(Stored(kStartSeq + 1));
  EXPECT_TRUE(Stored(kStartSeq));
  const auto state = history_.GetPacketState(kStartSeq, false);
  EXPECT_FALSE(state->send_time_ms.has_value());
  EXPECT_EQ(state->capture_time_ms, clock_.TimeInMilliseconds());
}

TEST_F(RtpPacketHistoryTest, StoredCopiesDoNotChangeWithLaterWrites) {
  history_.SetStorePacketsStatus(StorageMode::kStore, 10);
  auto packet = Packet(kStartSeq);
  packet->set_capture_time_ms(55);
  RtpPacketToSend* stored = packet.get();
  history_.PutRtpPacket(std::move(packet), RtpPacketHistory::kAllowRetransmission,
                        clock_.TimeInMilliseconds());
  auto copy = history_.GetPacketAndSetSendTime(kStartSeq, false);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->data(), stored->data());  // shared until written
  EXPECT_EQ(copy->capture_time_ms(), 55);
  copy->SetSequenceNumber(9);
  copy->AllocatePayload(3);
  auto again = history_.GetPacketAndSetSendTime(kStartSeq, false);
  EXPECT_EQ(again->SequenceNumber(), kStartSeq);
  EXPECT_EQ(again->payload_size(), 100u);
}

TEST_F(RtpPacketHistoryTest, BestFittingPacket) {
  history_.SetStorePacketsStatus(StorageMode::kStore, 10);
  history_.PutRtpPacket(Packet(10, 520 - 12), RtpPacketHistory::kAllowRetransmission, 1);
  EXPECT_EQ(history_.GetBestFittingPacket(500)->SequenceNumber(), 10);
  history_.PutRtpPacket(Packet(5, 480 - 12), RtpPacketHistory::kAllowRetransmission, 1);
  EXPECT_EQ(history_.GetBestFittingPacket(49), nullptr);
  auto best = history_.GetBestFittingPacket(500);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->SequenceNumber(), 5);  // a tie: the lower number comes first
  EXPECT_EQ(history_.GetBestFittingPacket(519)->SequenceNumber(), 10);
  EXPECT_EQ(history_.GetBestFittingPacket(50)->SequenceNumber(), 5);
}

TEST_F(RtpPacketHistoryTest, ResettingTheStatusPurges) {
  RtcLogLines log;
  history_.SetStorePacketsStatus(StorageMode::kStore, 10);
  PutSent(kStartSeq);
  EXPECT_FALSE(log.contains("Purging packet history"));
  history_.SetStorePacketsStatus(StorageMode::kStore, 10);
  EXPECT_TRUE(log.contains("Purging packet history in order to re-set status.", rtc::LS_WARNING));
  EXPECT_FALSE(Stored(kStartSeq));
  PutSent(kStartSeq + 1);
  EXPECT_TRUE(Stored(kStartSeq + 1));
  history_.SetStorePacketsStatus(StorageMode::kDisabled, 0);
  EXPECT_EQ(history_.GetStorageMode(), StorageMode::kDisabled);
  EXPECT_EQ(history_.GetBestFittingPacket(100), nullptr);
}

}  // namespace
}  // namespace webrtc
