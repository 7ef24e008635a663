#include "media_engine2/webrtc/audio/packet_loss_tracker.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

constexpr int64_t kWindowMs = 15000;

PacketFeedback Feedback(uint16_t sequence_number, bool received) {
  PacketFeedback feedback;
  feedback.sequence_number = sequence_number;
  feedback.arrival_time_ms = received ? 1000 : PacketFeedback::kNotReceived;
  return feedback;
}

// Adds `pattern` ('R' received, 'L' lost) as consecutive numbers from
// `first`, 20 ms apart, and reports them all, in order or backwards.
void AddAndAck(PacketLossTracker* tracker, uint16_t first, const std::string& pattern,
               bool backwards = false) {
  std::vector<PacketFeedback> feedbacks;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const uint16_t sequence_number = static_cast<uint16_t>(first + i);
    tracker->OnPacketAdded(sequence_number, static_cast<int64_t>(i) * 20);
    feedbacks.push_back(Feedback(sequence_number, pattern[i] == 'R'));
  }
  if (backwards) std::reverse(feedbacks.begin(), feedbacks.end());
  tracker->OnPacketFeedbackVector(feedbacks);
}

std::string Repeat(const std::string& unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(PacketLossTrackerTest, RatesNeedEnoughAckedPacketsAndPairs) {
  struct Case {
    const char* name;
    uint16_t first;
    std::string pattern;
    bool backwards;
    absl::optional<float> loss;
    absl::optional<float> recoverable;
  };
  const Case cases[] = {
      {"49 acked: no rate yet", 0, Repeat("RRRRL", 9) + "RRRR", false, absl::nullopt, 9.0f / 48},
      {"50 acked: a rate", 0, Repeat("RRRRL", 10), false, 10.0f / 50, 9.0f / 49},
      {"lost then received: recoverable", 0, Repeat("LR", 25), false, 0.5f, 25.0f / 49},
      {"40 acked make 39 pairs: none yet", 0, Repeat("LR", 20), false, absl::nullopt,
       absl::nullopt},
      {"feedback in any order counts the same", 0, Repeat("LR", 25), true, 0.5f, 25.0f / 49},
      {"across the wrap of the numbers", 65520, Repeat("LR", 25), false, 0.5f, 25.0f / 49},
      {"two losses in a row are not recoverable", 100, Repeat("LLR", 20), false, 40.0f / 60,
       20.0f / 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketLossTracker tracker(kWindowMs, 50, 40);
    AddAndAck(&tracker, c.first, c.pattern, c.backwards);
    EXPECT_EQ(tracker.acked_packets(), c.pattern.size());
    const absl::optional<float> loss = tracker.GetPacketLossRate();
    ASSERT_EQ(loss.has_value(), c.loss.has_value());
    if (loss) {
      EXPECT_FLOAT_EQ(*loss, *c.loss);
    }
    const absl::optional<float> recoverable = tracker.GetRecoverablePacketLossRate();
    ASSERT_EQ(recoverable.has_value(), c.recoverable.has_value());
    if (recoverable) {
      EXPECT_FLOAT_EQ(*recoverable, *c.recoverable);
    }
  }
}

TEST(PacketLossTrackerTest, ANumberThatRestartsTheSequenceResetsTheWindow) {
  const uint16_t restarts[] = {59, 30, 1};  // again, back a little, back to the start
  for (const uint16_t restart : restarts) {
    SCOPED_TRACE(restart);
    PacketLossTracker tracker(kWindowMs, 50, 40);
    AddAndAck(&tracker, 0, Repeat("R", 60));
    ASSERT_TRUE(tracker.GetPacketLossRate());
    tracker.OnPacketAdded(restart, 5000);
    EXPECT_EQ(tracker.window_size(), 1u);
    EXPECT_EQ(tracker.acked_packets(), 0u);
    EXPECT_FALSE(tracker.GetPacketLossRate());
    EXPECT_FALSE(tracker.GetRecoverablePacketLossRate());
  }
}

TEST(PacketLossTrackerTest, ANumberHalfTheSpaceAheadPushesTheOldOnesOut) {
  PacketLossTracker tracker(kWindowMs, 1, 1);
  AddAndAck(&tracker, 0, "RL");
  tracker.OnPacketAdded(0x8000, 100);  // half the space past number 0
  EXPECT_EQ(tracker.window_size(), 2u);
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 1.0f);  // only the lost number 1 is left
  EXPECT_FALSE(tracker.GetRecoverablePacketLossRate());
}

TEST(PacketLossTrackerTest, OnlyALateArrivalChangesAnAckedPacket) {
  PacketLossTracker tracker(kWindowMs, 1, 1);
  AddAndAck(&tracker, 10, "LR");
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.5f);
  EXPECT_FLOAT_EQ(*tracker.GetRecoverablePacketLossRate(), 1.0f);
  // Received after all: no loss left, and the pair is no longer recoverable.
  tracker.OnPacketFeedbackVector({Feedback(10, true)});
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.0f);
  EXPECT_FLOAT_EQ(*tracker.GetRecoverablePacketLossRate(), 0.0f);
  // Received is final; unknown numbers are ignored.
  tracker.OnPacketFeedbackVector({Feedback(11, false), Feedback(12, false), Feedback(9, false)});
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.0f);
  EXPECT_EQ(tracker.acked_packets(), 2u);
}

TEST(PacketLossTrackerTest, PacketsOlderThanTheWindowLeaveWhenANewerOneIsAcked) {
  PacketLossTracker tracker(kWindowMs, 1, 1);
  for (uint16_t i = 0; i < 4; ++i) tracker.OnPacketAdded(i, i * 5000);  // 0, 5, 10, 15 s
  tracker.OnPacketFeedbackVector({Feedback(0, false), Feedback(1, true), Feedback(2, true)});
  EXPECT_EQ(tracker.window_size(), 4u);
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 1.0f / 3);
  // 15 s after number 0 is not more than the window; 15.001 s is.
  tracker.OnPacketFeedbackVector({Feedback(3, true)});
  EXPECT_EQ(tracker.window_size(), 4u);
  tracker.OnPacketAdded(4, 15001);
  tracker.OnPacketFeedbackVector({Feedback(4, true)});
  EXPECT_EQ(tracker.window_size(), 4u);
  EXPECT_EQ(tracker.acked_packets(), 4u);
  EXPECT_FLOAT_EQ(*tracker.GetPacketLossRate(), 0.0f);  // the lost one left
  EXPECT_FLOAT_EQ(*tracker.GetRecoverablePacketLossRate(), 0.0f);
}

}  // namespace
}  // namespace webrtc
