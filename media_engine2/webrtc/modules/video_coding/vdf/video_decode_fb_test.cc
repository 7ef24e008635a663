// Decode feedback: the writer's payloads, the parser's refusals, the
// tracker's receiver states, and the whole trip through the RTCP block.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_parser.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_tracker.h"
#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_writer.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(VideoDecodeFbWriterTest, Payloads) {
  struct Report {
    int32_t id;
    bool continuous;
    int32_t age_ms;
    Bytes expected;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"first report", {{100, true, 5, {1, 0, 0, 0, 100, 0x80, 0x00, 0x05}}}},
      {"102 skipped",
       {{100, true, 0, {1, 0, 0, 0, 100, 0x80, 0, 0}},
        {101, true, 0, {1, 0, 0, 0, 101, 0xC0, 0, 0}},
        // N 2, F 102: flags 0 (102), 1 (103), history 101, 100, then zeros.
        {103, true, 300, {2, 0, 0, 0, 102, 0x70, 0x00, 0x01, 0x2C}}}},
      {"same id again restarts",
       {{100, true, 0, {1, 0, 0, 0, 100, 0x80, 0, 0}},
        {100, false, 0, {1, 0, 0, 0, 100, 0x00, 0, 0}}}},
      {"more than 64 ahead restarts",
       {{100, true, 0, {1, 0, 0, 0, 100, 0x80, 0, 0}},
        {165, true, 0, {1, 0, 0, 0, 165, 0x80, 0, 0}}}},
      {"age wraps to 16 bits", {{7, false, 70000, {1, 0, 0, 0, 7, 0x00, 0x11, 0x70}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoDecodeFbWriter writer;
    for (const Report& report : c.reports) {
      EXPECT_EQ(writer.Build(report.id, report.continuous, report.age_ms), report.expected)
          << report.id;
    }
  }
}

TEST(VideoDecodeFbWriterTest, SixtyFourNewIdsFillSixteenBytes) {
  VideoDecodeFbWriter writer;
  writer.Build(100, true, 0);
  const Bytes payload = writer.Build(164, true, 0);
  ASSERT_EQ(payload.size(), 16u);
  EXPECT_EQ(payload[0], 64);
  EXPECT_EQ(payload[4], 101);
  // 63 skipped ids (0), then 164 (1), then the history: 100 (1), six zeros.
  EXPECT_EQ(payload[12], 0x01);
  EXPECT_EQ(payload[13], 0x80);

  VideoDecodeFb parsed;
  ASSERT_TRUE(VideoDecodeFbParser::Parse(payload.data(), payload.size(), &parsed));
  EXPECT_EQ(parsed.count, 64);
  EXPECT_EQ(parsed.first_id, 101u);
  ASSERT_EQ(parsed.flags.size(), 64u);
  EXPECT_TRUE(parsed.flags[63]);
  EXPECT_FALSE(parsed.flags[0]);
  ASSERT_EQ(parsed.history.size(), 8u);
  EXPECT_TRUE(parsed.history[0]);
}

TEST(VideoDecodeFbParserTest, RefusesWhatTheWriterCannotMake) {
  const struct {
    const char* name;
    Bytes payload;
    bool ok;
  } cases[] = {
      {"7 bytes", {1, 0, 0, 0, 1, 0x80, 0}, false},
      {"17 bytes", Bytes(17, 1), false},
      {"N 0", {0, 0, 0, 0, 1, 0x80, 0, 0}, false},
      {"N 65", Bytes{65, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"N 9 in one bitmap byte", {9, 0, 0, 0, 1, 0xFF, 0, 0}, false},
      {"N 8 in one bitmap byte", {8, 0, 0, 0, 1, 0xFF, 0, 0}, true},
      {"N 64 in eight bitmap bytes", Bytes{64, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"N 3 with history", {3, 0x12, 0x34, 0x56, 0x78, 0xA4, 0x40, 0xFF, 0xFE}, true},
  };
  for (const auto& c : cases) {
    VideoDecodeFb parsed;
    EXPECT_EQ(VideoDecodeFbParser::Parse(c.payload.data(), c.payload.size(), &parsed), c.ok)
        << c.name;
  }
  const Bytes payload = {3, 0x12, 0x34, 0x56, 0x78, 0xA4, 0x40, 0xFF, 0xFE};
  VideoDecodeFb parsed;
  ASSERT_TRUE(VideoDecodeFbParser::Parse(payload.data(), payload.size(), &parsed));
  EXPECT_EQ(parsed.first_id, 0x12345678u);
  EXPECT_EQ(parsed.flags, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(parsed.history, (std::vector<bool>{false, false, true, false, false, false, true, false,
                                               false, false, false, false, false}));
  EXPECT_EQ(parsed.age_ms, 0xFFFE);
  EXPECT_FALSE(VideoDecodeFbParser::Parse(nullptr, 0, &parsed));
}

class TrackerTest : public ::testing::Test {
 protected:
  int Feed(uint32_t key, int32_t id, bool continuous,
           uint16_t identifier = VideoDecodeFbTracker::kBackChannelId) {
    const Bytes payload = writers_[key].Build(id, continuous, 0);
    return tracker_.OnBackChannelMessage(key, identifier, payload.data(), payload.size());
  }

  SimulatedClock clock_{100000000};
  VideoDecodeFbTracker tracker_{&clock_};
  std::map<uint32_t, VideoDecodeFbWriter> writers_;
};

TEST_F(TrackerTest, RefusalsAndWhatTheyLeave) {
  EXPECT_EQ(Feed(1, 1, true, 0x1234), 0);
  EXPECT_EQ(tracker_.receiver_count(), 0u);
  const Bytes short_payload = {1, 0, 0, 0, 1, 0x80, 0};
  EXPECT_EQ(tracker_.OnBackChannelMessage(1, 0xAAAA, short_payload.data(), short_payload.size()),
            -1);
  EXPECT_EQ(tracker_.receiver_count(), 0u);
  // Not sent yet: refused, but the receiver was heard.
  EXPECT_EQ(Feed(1, 1, true), -1);
  EXPECT_EQ(tracker_.receiver_count(), 1u);

  tracker_.OnFrameSent(1);
  tracker_.OnFrameSent(2);
  EXPECT_EQ(Feed(2, 1, true), 0);
  EXPECT_EQ(Feed(2, 2, true), 0);
  // The same id again (the writer restarts its window): stale.
  EXPECT_EQ(Feed(2, 2, true), -1);
  // Sent ids going backwards forget every receiver.
  tracker_.OnFrameSent(1);
  EXPECT_EQ(tracker_.receiver_count(), 0u);
}

TEST_F(TrackerTest, FarJumpResetsTheReceiverWithoutFillingTheGap) {
  tracker_.OnFrameSent(1);
  EXPECT_EQ(Feed(1, 1, true), 0);
  tracker_.OnFrameSent(0x80000010u);
  // 2^31 ids above the oldest result: the state starts over.
  const Bytes payload = {1, 0x80, 0x00, 0x00, 0x05, 0x80, 0, 0};
  EXPECT_EQ(tracker_.OnBackChannelMessage(1, 0xAAAA, payload.data(), payload.size()), -1);
  EXPECT_EQ(tracker_.receiver_count(), 1u);
  EXPECT_TRUE(tracker_.GoodFrames().empty());
  // The reset cleared its feedback time: gone at the next evaluation.
  EXPECT_EQ(tracker_.receiver_count(), 0u);
}

TEST_F(TrackerTest, AtMostSixtyFourReceivers) {
  tracker_.OnFrameSent(1);
  for (uint32_t key = 0; key < 64; ++key) EXPECT_EQ(Feed(key, 1, true), 0);
  EXPECT_EQ(Feed(64, 1, true), -1);
  EXPECT_EQ(tracker_.receiver_count(), 64u);
  EXPECT_TRUE(tracker_.ManyReceivers());
  EXPECT_EQ(tracker_.ReferenceHint(), 2);
}

TEST_F(TrackerTest, HealthFollowsTheSmoothedDelay) {
  const struct {
    int64_t since_send_ms;
    uint32_t delay_ms;
    bool healthy;
  } cases[] = {{6000, 600, true}, {6010, 601, false}, {100000, 700, false}};
  for (const auto& c : cases) {
    SimulatedClock clock(100000000);
    VideoDecodeFbTracker tracker(&clock);
    VideoDecodeFbWriter a, b;
    tracker.OnFrameSent(1);
    clock.AdvanceTimeMilliseconds(c.since_send_ms - 10);
    for (auto* writer : {&a, &b}) {
      const Bytes payload = writer->Build(1, true, 0);
      ASSERT_EQ(tracker.OnBackChannelMessage(writer == &a ? 1 : 2, 0xAAAA, payload.data(),
                                             payload.size()),
                0);
    }
    clock.AdvanceTimeMilliseconds(10);
    const std::vector<uint32_t> good = tracker.GoodFrames();
    EXPECT_EQ(tracker.SmoothedDelayForTest(1), c.delay_ms);
    EXPECT_EQ(tracker.IsHealthyForTest(1), c.healthy);
    EXPECT_EQ(good.size(), c.healthy ? 1u : 0u);
  }

  // Alone, a receiver is healthy whatever its delay.
  tracker_.OnFrameSent(1);
  clock_.AdvanceTimeMilliseconds(3000);
  ASSERT_EQ(Feed(1, 1, true), 0);
  clock_.AdvanceTimeMilliseconds(3000);
  EXPECT_EQ(tracker_.GoodFrames(), std::vector<uint32_t>{1});
  EXPECT_TRUE(tracker_.IsHealthyForTest(1));
}

TEST_F(TrackerTest, SilentReceiversAreDroppedAfterFourSeconds) {
  tracker_.OnFrameSent(1);
  ASSERT_EQ(Feed(1, 1, true), 0);
  clock_.AdvanceTimeMilliseconds(1);
  ASSERT_EQ(Feed(2, 1, true), 0);
  clock_.AdvanceTimeMilliseconds(4000);
  tracker_.GoodFrames();
  EXPECT_EQ(tracker_.receiver_count(), 1u);
  clock_.AdvanceTimeMilliseconds(1);
  tracker_.GoodFrames();
  EXPECT_EQ(tracker_.receiver_count(), 0u);
}

// Writer -> RemoteFeedbackMessage bytes -> RTCP parse -> tracker, with 1, 2
// and 9 receivers each under its own loss: the good frames are exactly the
// ids every receiver reported continuous.
TEST(DecodeFeedbackRoundTripTest, GoodFramesAreWhatEveryReceiverHolds) {
  constexpr int kFrames = 120;
  for (int receivers : {1, 2, 9}) {
    SCOPED_TRACE(receivers);
    SimulatedClock clock(100000000);
    VideoDecodeFbTracker tracker(&clock);
    std::vector<VideoDecodeFbWriter> writers(receivers);
    std::set<uint32_t> expected;
    std::set<uint32_t> good;
    for (int id = 1; id <= kFrames; ++id) {
      tracker.OnFrameSent(id);
      clock.AdvanceTimeMilliseconds(10);
      bool all_continuous = true;
      for (int r = 0; r < receivers; ++r) {
        // Receiver r loses every (5 + r)-th frame and never reports every
        // (7 + 2r)-th; the last frame always arrives.
        const bool skipped = id != kFrames && id % (7 + 2 * r) == 0;
        const bool continuous = id == kFrames || id % (5 + r) != 0;
        all_continuous = all_continuous && continuous && !skipped;
        if (skipped) continue;
        const Bytes payload = writers[r].Build(id, continuous, 3);

        rtcp::RemoteFeedbackMessage message;
        message.SetSenderSsrc(0);
        message.SetMediaSsrc(0x1234);
        message.SetId(0xAAAA);
        message.SetType(8);
        ASSERT_TRUE(message.SetData(payload));
        const rtc::Buffer block = message.Build();
        ASSERT_EQ(block.size(), (21 + payload.size() + 3) / 4 * 4);
        rtcp::CommonHeader header;
        ASSERT_TRUE(header.Parse(block.data(), block.size()));
        rtcp::RemoteFeedbackMessage received;
        ASSERT_TRUE(received.Parse(header));
        ASSERT_EQ(received.type(), 8);
        EXPECT_EQ(tracker.OnBackChannelMessage(100 + r, received.id(), received.data().data(),
                                               received.data().size()),
                  0);
      }
      if (all_continuous) expected.insert(id);
      clock.AdvanceTimeMilliseconds(23);
      const ReferenceFeedback feedback = tracker.BuildReferenceFeedback();
      EXPECT_EQ(feedback.many_receivers, receivers > 7);
      EXPECT_EQ(feedback.reference_hint, receivers < 8 ? 4 : 2);
      for (int32_t good_id : feedback.good_frame_ids) {
        EXPECT_TRUE(good.insert(static_cast<uint32_t>(good_id)).second) << good_id;
      }
    }
    EXPECT_EQ(good, expected);
  }
}

}  // namespace
}  // namespace webrtc
