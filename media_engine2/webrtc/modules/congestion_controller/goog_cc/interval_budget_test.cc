#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/interval_budget.h"

#include <cstddef>
#include <cstdint>
#include <vector>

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

// What a budget answers from here on, step by step: it tells the exact
// remainder apart, debt included, once the steps have paid the debt off.
std::vector<int64_t> Trace(IntervalBudget budget) {
  std::vector<int64_t> trace;
  for (int i = 0; i < 600; ++i) {
    trace.push_back(budget.budget_level_percent());
    trace.push_back(static_cast<int64_t>(budget.bytes_remaining()));
    budget.IncreaseBudget(1);
  }
  return trace;
}

TEST(IntervalBudgetTest, RepeatedIncreaseIsTheIncreasesOneByOne) {
  const int rates_kbps[] = {0, 1, 7, 300, 2500};
  const size_t used[] = {0, 1, 100, 1199, 1200, 5000, 1000000};
  const int64_t deltas_ms[] = {0, 1, 5, 30};
  // Every count up to 64 meets the caps and the debts' ends of the faster
  // rates at their exact step.
  std::vector<int64_t> counts = {5000};
  for (int64_t count = 0; count <= 64; ++count) counts.push_back(count);
  for (const bool build_up : {false, true}) {
    for (const int rate : rates_kbps) {
      for (const size_t bytes : used) {
        for (const int64_t delta : deltas_ms) {
          for (const int64_t count : counts) {
            IntervalBudget one_by_one(rate, build_up);
            one_by_one.IncreaseBudget(3);
            one_by_one.UseBudget(bytes);
            IntervalBudget at_once = one_by_one;
            for (int64_t i = 0; i < count; ++i) one_by_one.IncreaseBudget(delta);
            at_once.IncreaseBudgetRepeatedly(delta, count);
            ASSERT_EQ(Trace(one_by_one), Trace(at_once))
                << "build-up " << build_up << " rate " << rate << " used " << bytes << " delta "
                << delta << " count " << count;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace webrtc
