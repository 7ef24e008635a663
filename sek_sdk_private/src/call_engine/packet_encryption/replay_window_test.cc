#include "sek_sdk_private/src/call_engine/packet_encryption/replay_window.h"

#include <gtest/gtest.h>

namespace qovix {
namespace rtc {
namespace {

TEST(ReplayWindowTest, EdgesOfTheWindow) {
  struct Step {
    uint64_t counter;
    bool fresh;
  };
  // Each step is checked, and accepted when fresh.
  const Step steps[] = {
      {5, true},    {5, false},    {4, true},    {2000, true},   {977, true},
      {977, false}, {976, false},  {1999, true}, {1500, true},   {2000, false},
      {3024, true}, {2000, false}, {2001, true}, {2001, false},  {10000, true},
      {8977, true}, {8976, false}, {9999, true}, {10000, false}, {10001, true},
  };
  ReplayWindow window;
  int index = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(window.check(step.counter), step.fresh) << "step " << index << " " << step.counter;
    if (step.fresh) window.accept(step.counter);
    ++index;
  }
}

TEST(ReplayWindowTest, SlotsOfCountersLeavingTheWindowAreCleared) {
  ReplayWindow window;
  for (uint64_t c = 0; c < 1024; ++c) window.accept(c);
  window.accept(1500);
  // 1024..1499 share slots with 0..475, which left the window.
  for (uint64_t c = 1024; c < 1500; ++c) EXPECT_TRUE(window.check(c)) << c;
  EXPECT_FALSE(window.check(476));
  EXPECT_FALSE(window.check(1000)) << "inside the window, seen before the move";
  EXPECT_FALSE(window.check(1500));
}

TEST(ReplayTableTest, SendersAndPrefixesHaveTheirOwnWindows) {
  ReplayTable table;
  table.accept(1, 0xaabbccdd, 0);
  EXPECT_FALSE(table.check(1, 0xaabbccdd, 0));
  // The same prefix of another sender, and another prefix of the same one.
  EXPECT_TRUE(table.check(2, 0xaabbccdd, 0));
  EXPECT_TRUE(table.check(1, 0x11223344, 0));
  table.accept(2, 0xaabbccdd, 0);
  EXPECT_FALSE(table.check(2, 0xaabbccdd, 0));
  EXPECT_EQ(table.windowCount(), 2u);
  // Checking alone makes no window.
  EXPECT_TRUE(table.check(3, 1, 0));
  EXPECT_EQ(table.windowCount(), 2u);
}

TEST(ReplayTableTest, CapsSendersAndPrefixes) {
  ReplayTable table;
  for (uint32_t uid = 1; uid <= ReplayTable::kMaxSenders; ++uid) table.accept(uid, 7, 1);
  EXPECT_EQ(table.senderCount(), ReplayTable::kMaxSenders);
  // Sender 1 is the least recently used once the others are touched again.
  for (uint32_t uid = 2; uid <= ReplayTable::kMaxSenders; ++uid) table.accept(uid, 7, 2);
  table.accept(1000, 7, 1);
  EXPECT_EQ(table.senderCount(), ReplayTable::kMaxSenders);
  EXPECT_TRUE(table.check(1, 7, 1)) << "the evicted sender starts afresh";
  EXPECT_FALSE(table.check(2, 7, 2));
  EXPECT_FALSE(table.check(1000, 7, 1));

  // A sender's fifth prefix replaces its oldest.
  for (uint32_t prefix = 100; prefix < 100 + ReplayTable::kPrefixesPerSender + 1; ++prefix)
    table.accept(2, prefix, 1);
  EXPECT_TRUE(table.check(2, 7, 2));
  EXPECT_FALSE(table.check(2, 100 + ReplayTable::kPrefixesPerSender, 1));
  EXPECT_LE(table.windowCount(), ReplayTable::kMaxSenders * ReplayTable::kPrefixesPerSender);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
