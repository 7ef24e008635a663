#include "qovix_universal_transport/zorvat/core/cc_algorithm/goog_cc_records.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace zorvat {
namespace {

TEST(GoogCcUnitsTest, RoundingSaturationAndInfinities) {
  struct Case {
    int64_t us;
    int64_t ms;
  };
  for (const Case& c : std::vector<Case>{{1499, 1},
                                         {1500, 2},
                                         {-1499, -1},
                                         {-1500, -2},
                                         {kPlusInfinity, kPlusInfinity},
                                         {kMinusInfinity, kMinusInfinity}}) {
    EXPECT_EQ(UsToMs(c.us), c.ms) << c.us;
  }
  EXPECT_EQ(SaturatedAdd(kPlusInfinity - 5, 10), kPlusInfinity);
  EXPECT_EQ(SaturatedAdd(kPlusInfinity, -10), kPlusInfinity);
  EXPECT_EQ(SaturatedSub(0, kPlusInfinity), kMinusInfinity);
  EXPECT_EQ(SaturatedSub(kMinusInfinity + 3, 10), kMinusInfinity);
  EXPECT_EQ(SaturatedMul(int64_t{1} << 40, int64_t{1} << 40), kPlusInfinity);
  // 300 kbit/s over 200 ms is 7500 bytes; the half byte rounds up.
  EXPECT_EQ(BytesOver(300000, 200000), 7500);
  EXPECT_EQ(BytesOver(4, 1000000), 1);
  EXPECT_EQ(BytesOver(3, 1000000), 0);
  PacerConfig config;
  config.data_window = 93750;
  config.pad_window = 37500;
  config.time_window = 1000000;
  EXPECT_EQ(config.data_rate(), 750000);
  EXPECT_EQ(config.pad_rate(), 300000);
  config.time_window = 0;
  EXPECT_EQ(config.data_rate(), 0);
}

TEST(GoogCcRecordsTest, DefaultsAndConstructors) {
  const PacketFeedbackRecord fb(1234, 7);
  EXPECT_EQ(fb.arrival_time, 1234);
  EXPECT_EQ(fb.creation_time, -1);
  EXPECT_EQ(fb.send_time, -1);
  EXPECT_EQ(fb.payload_size, 0u);
  EXPECT_EQ(fb.pacing_info.probe_cluster_id, -1);
  PacingInfo pacing;
  pacing.send_bitrate_bps = 5;
  const PacketFeedbackRecord sent(99, 8, 1200, 1, 2, pacing);
  EXPECT_EQ(sent.creation_time, 99);
  EXPECT_EQ(sent.arrival_time, -1);
  EXPECT_EQ(sent.send_time, -1);
  EXPECT_EQ(sent.unwrapped_sequence_number, 0);
  EXPECT_EQ(sent.aux_bytes, 0u);
  EXPECT_EQ(sent.local_net_id, 1);
  EXPECT_EQ(sent.pacing_info.send_bitrate_bps, 5);

  const ControlUpdateRecord update;
  EXPECT_FALSE(update.congestion_window.has_value());
  EXPECT_FALSE(update.pacer_config.has_value());
  EXPECT_FALSE(update.target_rate.has_value());
  EXPECT_TRUE(update.probe_configs.empty());
  const RateConstraintsRecord constraints;
  EXPECT_EQ(constraints.at_time, kPlusInfinity);
  EXPECT_FALSE(constraints.starting_rate.has_value());
}

TEST(GoogCcRecordsTest, ReceivedWithSendInfoLeavesOutLostAndUnsent) {
  PacketsFeedbackRecord report;
  PacketResultRecord received;
  received.sent_info = SentPacketInfo();
  received.sent_info->sequence_number = 1;
  received.receive_time = 5000;
  PacketResultRecord lost;  // receive time plus infinity
  lost.sent_info = SentPacketInfo();
  PacketResultRecord unsent;
  unsent.receive_time = 6000;
  PacketResultRecord minus;
  minus.sent_info = SentPacketInfo();
  minus.receive_time = kMinusInfinity;
  report.results = {lost, received, unsent, minus};
  const std::vector<PacketResultRecord> picked = report.ReceivedWithSendInfo();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].sent_info->sequence_number, 1);
  EXPECT_EQ(report.AllResults().size(), 4u);
}

TEST(ByteBudgetTest, RefillAndDrainTable) {
  // Each step: op, value, expected balance, expected bytes_remaining().
  enum Op { kSetRate, kUse, kRefill };
  struct Step {
    Op op;
    int64_t value;
    int32_t balance;
    int32_t remaining;
  };
  const std::vector<Step> steps = {
      {kSetRate, 800, 0, 0},        {kRefill, 1000, 50000, 50000},  // capped at 500 ms worth
      {kUse, 70000, -20000, 0},                                     // debt
      {kRefill, 100, -10000, 0},                                    // debt paid back in part
      {kRefill, 200, 10000, 10000},                                 // the rest, then 10000 over
      {kRefill, 300, 30000, 30000},  // left-over is replaced, not added
      {kRefill, 100, 10000, 10000},  // 30000 left, 100 ms gives exactly 10000
      {kUse, 200000, -50000, 0},     // drained to -maximum only
      {kSetRate, 80, -5000, 0},      // lowering the rate clamps the balance
      {kSetRate, 0, 0, 0},           // rate 0: maximum 0
      {kRefill, 1000, 0, 0},
  };
  ByteBudget budget(0);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.op == kSetRate) budget.SetTargetRate(static_cast<int32_t>(s.value));
    if (s.op == kUse) budget.UseBudget(static_cast<int32_t>(s.value));
    if (s.op == kRefill) budget.IncreaseBudget(s.value);
    EXPECT_EQ(budget.balance(), s.balance) << "step " << i;
    EXPECT_EQ(budget.bytes_remaining(), s.remaining) << "step " << i;
  }
  EXPECT_EQ(ByteBudget(800).max_bytes_in_budget(), 50000);
  // A rate too large for 32-bit byte counts saturates instead of wrapping.
  ByteBudget huge(2000000000);
  huge.IncreaseBudget(int64_t{1} << 40);
  EXPECT_GT(huge.bytes_remaining(), 0);
  huge.UseBudget(2147483647);
  huge.UseBudget(2147483647);
  EXPECT_LE(huge.balance(), 0);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
