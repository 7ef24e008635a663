#include "sek_sdk/src/utils/thread/spin_wait.h"

#include <gtest/gtest.h>

namespace qovix {
namespace commons {
namespace {

// Spins that end in vain turn spinning off; then only every
// kProbeEvery-th wait spins, and one such probe that ends in time turns it
// back on.
TEST(AdaptiveSpinTest, StopsWhereSpinsEndInVainAndResumesAfterAProbeEndsInTime) {
  if (!spinningPays()) GTEST_SKIP() << "nothing is spun on a single processor";
  AdaptiveSpin spin(1);
  int in_vain = 0;
  while (spin.spinning()) {
    ASSERT_FALSE(spin.spin([] { return false; }));
    ++in_vain;
  }
  EXPECT_EQ(in_vain, AdaptiveSpin::kMaxScore / 2);

  // The first wait after that is a probe and spins (looks more than once);
  // the next ones look once and go to sleep.
  int looks = 0;
  EXPECT_FALSE(spin.spin([&] { return ++looks, false; }));
  EXPECT_GT(looks, 1);
  for (int i = 1; i < AdaptiveSpin::kProbeEvery; ++i) {
    looks = 0;
    EXPECT_FALSE(spin.spin([&] { return ++looks, false; }));
    EXPECT_EQ(looks, 1);
  }
  EXPECT_FALSE(spin.spinning());

  // A probe whose wait ends during the spin.
  looks = 0;
  EXPECT_TRUE(spin.spin([&] { return ++looks > 2; }));
  EXPECT_TRUE(spin.spinning());
}

// A wait whose condition already holds does not spin, and so does not turn
// spinning back on.
TEST(AdaptiveSpinTest, AConditionThatHoldsAtOnceLeavesSpinningOff) {
  AdaptiveSpin spin(1);
  for (int i = 0; i < AdaptiveSpin::kMaxScore / 2; ++i) spin.spin([] { return false; });
  ASSERT_FALSE(spin.spinning());
  for (int i = 0; i < 3 * AdaptiveSpin::kProbeEvery; ++i)
    EXPECT_TRUE(spin.spin([] { return true; }));
  EXPECT_FALSE(spin.spinning());
}

}  // namespace
}  // namespace commons
}  // namespace qovix
