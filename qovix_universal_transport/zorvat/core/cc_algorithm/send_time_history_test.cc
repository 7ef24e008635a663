#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_time_history.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

TEST(SequenceNumberUnwrapperTest, UnwrapTable) {
  struct Case {
    uint16_t first;
    uint16_t second;
    int64_t unwrapped;
  };
  const std::vector<Case> cases = {
      {65535, 0, 65536},    // wraps forward
      {0, 32768, 32768},    // exactly half: forward
      {40000, 7232, 7232},  // half backwards: backward
      {3, 65533, 65533},    // backward would go below 0: forward
      {100, 90, 90},        // small step back
      {100, 110, 110},      // small step forward
      {65530, 5, 65541},    // forward across the wrap
  };
  for (const Case& c : cases) {
    SequenceNumberUnwrapper unwrapper;
    EXPECT_EQ(unwrapper.Unwrap(c.first), c.first);
    EXPECT_EQ(unwrapper.UnwrapWithoutUpdate(c.second), c.unwrapped) << c.first << "->" << c.second;
    EXPECT_EQ(unwrapper.Unwrap(c.second), c.unwrapped) << c.first << "->" << c.second;
  }
  // Backward after a wrap stays above zero and continues from there.
  SequenceNumberUnwrapper unwrapper;
  unwrapper.Unwrap(65535);
  unwrapper.Unwrap(1);
  EXPECT_EQ(unwrapper.Unwrap(65534), 65534);
}

PacketFeedback Sent(int64_t now, uint16_t seq, uint32_t bytes) {
  return PacketFeedback(now, seq, bytes, 0, 0, PacingInfo());
}

TEST(SendTimeHistoryTest, BytesInFlightAreCountedOnceAndLeaveOnFeedback) {
  SendTimeHistory history(60000);
  for (uint16_t seq = 1; seq <= 4; ++seq) {
    history.AddAndRemoveOld(1000 + seq, Sent(1000 + seq, seq, 100 * seq));
    EXPECT_TRUE(history.OnSentPacket(seq, 1000 + seq));
  }
  EXPECT_TRUE(history.OnSentPacket(2, 1010));  // repeated: counted once
  EXPECT_EQ(history.GetOutstandingData(0, 0), 1000u);
  EXPECT_EQ(history.GetOutstandingData(1, 0), 0u);
  EXPECT_FALSE(history.OnSentPacket(9, 1010));
  EXPECT_EQ(history.GetPacket(2)->send_time, 1010);

  // Feedback for 3 removes the bytes of 1, 2 and 3 even though 1 and 2 are
  // never reported.
  PacketFeedback fb(5000, 3);
  ASSERT_TRUE(history.GetFeedback(&fb, true));
  EXPECT_EQ(fb.arrival_time, 5000);
  EXPECT_EQ(fb.send_time, 1003);
  EXPECT_EQ(fb.payload_size, 300u);
  EXPECT_EQ(fb.unwrapped_sequence_number, 3);
  EXPECT_EQ(history.GetOutstandingData(0, 0), 400u);
  EXPECT_FALSE(history.GetPacket(3).has_value());
  // Later feedback for 1 finds it but counts nothing twice.
  PacketFeedback old(5001, 1);
  EXPECT_TRUE(history.GetFeedback(&old, false));
  EXPECT_EQ(history.GetOutstandingData(0, 0), 400u);

  // An unknown number still advances the acknowledged mark.
  PacketFeedback unknown(5002, 7);
  EXPECT_FALSE(history.GetFeedback(&unknown, true));
  EXPECT_EQ(unknown.send_time, -1);
  EXPECT_EQ(history.GetOutstandingData(0, 0), 0u);
}

TEST(SendTimeHistoryTest, OldEntriesAgeOutAndTheCapHolds) {
  SendTimeHistory history(60000);
  history.AddAndRemoveOld(0, Sent(0, 1, 500));
  history.OnSentPacket(1, 0);
  history.AddAndRemoveOld(60000, Sent(60000, 2, 100));  // exactly the limit: kept
  history.OnSentPacket(2, 60000);
  EXPECT_EQ(history.size(), 2u);
  EXPECT_EQ(history.GetOutstandingData(0, 0), 600u);
  history.AddAndRemoveOld(60001, Sent(60001, 3, 0));
  EXPECT_EQ(history.size(), 2u);
  EXPECT_FALSE(history.GetPacket(1).has_value());
  EXPECT_EQ(history.GetOutstandingData(0, 0), 100u);

  SendTimeHistory capped(60000);
  const size_t total = SendTimeHistory::kMaxEntries + 5;
  for (size_t i = 0; i < total; ++i) {
    const auto seq = static_cast<uint16_t>(i);
    capped.AddAndRemoveOld(10, Sent(10, seq, 10));
    capped.OnSentPacket(seq, 10);
  }
  EXPECT_EQ(capped.size(), SendTimeHistory::kMaxEntries);
  EXPECT_EQ(capped.dropped_by_cap(), 5u);
  EXPECT_EQ(capped.GetOutstandingData(0, 0), SendTimeHistory::kMaxEntries * 10);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
