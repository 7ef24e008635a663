#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/interval_budget.h"

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(IntervalBudgetTest, WindowIsHalfASecondAndDebtIsFlooredAtIt) {
  IntervalBudget budget(300);  // window 18750 bytes
  budget.IncreaseBudget(10);
  EXPECT_EQ(budget.bytes_remaining(), 375u);
  EXPECT_EQ(budget.budget_level_percent(), 2);  // 375 / 18750
  budget.UseBudget(40000);
  EXPECT_EQ(budget.bytes_remaining(), 0u);
  EXPECT_EQ(budget.budget_level_percent(), -100);  // -18750, not -39625
  budget.IncreaseBudget(10);                       // a deficit is carried
  EXPECT_EQ(budget.budget_level_percent(), -98);
  budget.IncreaseBudget(100000);
  EXPECT_EQ(budget.bytes_remaining(), 18750u);
}

TEST(IntervalBudgetTest, LeftoverIsForfeitedUnlessUnderuseMayBuildUp) {
  const struct {
    bool can_build_up;
    size_t expected;
  } cases[] = {{false, 375}, {true, 1375}};
  for (const auto& c : cases) {
    IntervalBudget budget(300, c.can_build_up);
    budget.IncreaseBudget(1000 * 8 / 300 + 1);  // 1000 bytes (truncated from 1012)
    budget.UseBudget(12);
    ASSERT_EQ(budget.bytes_remaining(), 1000u);
    budget.IncreaseBudget(10);
    EXPECT_EQ(budget.bytes_remaining(), c.expected) << c.can_build_up;
  }
}

TEST(IntervalBudgetTest, ZeroRateAndRateChanges) {
  IntervalBudget budget(0);
  budget.IncreaseBudget(1000);
  EXPECT_EQ(budget.bytes_remaining(), 0u);
  EXPECT_EQ(budget.budget_level_percent(), 0);

  IntervalBudget shrinking(1000, true);  // window 62500
  shrinking.IncreaseBudget(500);
  ASSERT_EQ(shrinking.bytes_remaining(), 62500u);
  shrinking.set_target_rate_kbps(100);  // window 6250: the surplus is cut
  EXPECT_EQ(shrinking.bytes_remaining(), 6250u);
  EXPECT_EQ(shrinking.budget_level_percent(), 100);
}

TEST(IntervalBudgetTest, LargeRatesAndSpansDoNotOverflow) {
  IntervalBudget budget(2000000000, true);
  budget.IncreaseBudget(30);
  EXPECT_EQ(budget.bytes_remaining(), 4294967295u);  // reported as a 32-bit count
  EXPECT_EQ(budget.budget_level_percent(), 6);       // 7.5e9 of 1.25e11
}

}  // namespace
}  // namespace webrtc
