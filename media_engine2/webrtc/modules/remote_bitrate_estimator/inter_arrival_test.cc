#include "media_engine2/webrtc/modules/remote_bitrate_estimator/inter_arrival.h"

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;

constexpr uint32_t kGroupLength = 450;  // 5 ms at 90 kHz
constexpr double kMsPerTick = 1.0 / 90;

struct Deltas {
  uint32_t timestamp = 0;
  int64_t arrival_ms = 0;
  int size = 0;
};

class InterArrivalTest : public ::testing::Test {
 protected:
  bool Feed(uint32_t timestamp, int64_t arrival_ms, size_t size = 100) {
    return inter_arrival_.ComputeDeltas(timestamp, arrival_ms, arrival_ms + system_offset_ms_, size,
                                        &deltas_.timestamp, &deltas_.arrival_ms, &deltas_.size);
  }
  // Feeds one packet per group, each group 10 ms after the last.
  void FeedGroups(uint32_t first_timestamp, int64_t first_arrival_ms, int count) {
    for (int i = 0; i < count; ++i) Feed(first_timestamp + 900 * i, first_arrival_ms + 10 * i);
  }

  InterArrival inter_arrival_{kGroupLength, kMsPerTick, false};
  Deltas deltas_;
  int64_t system_offset_ms_ = 0;
};

TEST_F(InterArrivalTest, GroupsCompleteAndTheSecondPairGivesDeltas) {
  EXPECT_FALSE(Feed(0, 0));
  EXPECT_FALSE(Feed(300, 3));
  EXPECT_FALSE(Feed(450, 5));          // still the first group
  EXPECT_FALSE(Feed(451, 10));         // a second group: only one completed
  EXPECT_FALSE(Feed(900, 15, 100));    // joins the second group
  EXPECT_TRUE(Feed(902, 20));          // the second completes: deltas
  EXPECT_EQ(deltas_.timestamp, 450u);  // 900 - 450
  EXPECT_EQ(deltas_.arrival_ms, 10);   // 15 - 5
  EXPECT_EQ(deltas_.size, -100);       // 200 - 300 bytes
}

TEST_F(InterArrivalTest, PacketsFromBeforeTheGroupAreIgnored) {
  Feed(0x90000000u, 0);
  Feed(0x90000000u + 100, 1);
  // 2^31 behind the group's first timestamp: out of order.
  EXPECT_FALSE(Feed(0x10000000u, 2, 5000));
  Feed(0x90000000u + 1000, 10);
  EXPECT_TRUE(Feed(0x90000000u + 2000, 20));
  EXPECT_EQ(deltas_.size, -100);  // the ignored packet's 5000 bytes never counted
  EXPECT_EQ(deltas_.arrival_ms, 9);
}

TEST_F(InterArrivalTest, ThirdReorderedGroupResets) {
  FeedGroups(0, 1000, 3);        // groups 0 and 900 complete, 1800 open at 1020
  EXPECT_TRUE(Feed(2700, 900));  // completes 1800; 2700 "arrived" before it
  RtcLogLines lines(rtc::LS_WARNING);
  // Completing the reordered group is refused; the packets are dropped.
  EXPECT_FALSE(Feed(3600, 2000));
  EXPECT_FALSE(Feed(4500, 2010));
  EXPECT_FALSE(lines.contains("reordered"));
  EXPECT_FALSE(Feed(5400, 2020));
  EXPECT_TRUE(lines.contains("Packets are being reordered"));
  // After the reset two groups complete again before the first deltas.
  EXPECT_FALSE(Feed(6300, 2030));
  EXPECT_FALSE(Feed(7200, 2040));
  EXPECT_TRUE(Feed(8100, 2050));
  EXPECT_EQ(deltas_.arrival_ms, 10);
}

TEST_F(InterArrivalTest, ArrivalClockJumpResets) {
  FeedGroups(0, 0, 3);
  EXPECT_TRUE(Feed(2700, 30));
  system_offset_ms_ = -3000;  // the arrival clock moved 3 s ahead of the system clock
  EXPECT_TRUE(Feed(3600, 40));
  RtcLogLines lines(rtc::LS_WARNING);
  EXPECT_FALSE(Feed(4500, 50));
  EXPECT_TRUE(lines.contains("The arrival time clock offset has changed (diff = 3000 ms)"));
  EXPECT_FALSE(Feed(5400, 60));
  EXPECT_FALSE(Feed(6300, 70));
  EXPECT_TRUE(Feed(7200, 80));
}

TEST(InterArrivalBurstTest, PacketsArrivingTogetherExtendTheGroup) {
  InterArrival inter_arrival(kGroupLength, kMsPerTick, true);
  uint32_t ts_delta = 0;
  int64_t arrival_delta = 0;
  int size_delta = 0;
  auto feed = [&](uint32_t timestamp, int64_t arrival_ms) {
    return inter_arrival.ComputeDeltas(timestamp, arrival_ms, arrival_ms, 100, &ts_delta,
                                       &arrival_delta, &size_delta);
  };
  feed(0, 0);
  feed(900, 10);
  // Each sent 1 ms after the one before and arriving with it: a burst that
  // runs beyond the 450-tick group length.
  for (uint32_t i = 1; i <= 10; ++i) EXPECT_FALSE(feed(900 + 90 * i, 10));
  EXPECT_TRUE(feed(2700, 30));
  EXPECT_EQ(ts_delta, 900u + 900u);  // the burst's last timestamp 1800 minus 0
  EXPECT_EQ(size_delta, 1000);       // 11 packets against 1
}

}  // namespace
}  // namespace webrtc
