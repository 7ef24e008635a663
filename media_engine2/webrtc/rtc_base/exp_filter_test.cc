#include "media_engine2/webrtc/rtc_base/exp_filter.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(ExpFilterTest, SmoothsAndCaps) {
  ExpFilter filter(0.9f, 100.0f);
  EXPECT_EQ(filter.filtered(), ExpFilter::kValueUndefined);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 50.0f), 50.0f);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 500.0f), 95.0f);
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 500.0f), 100.0f);  // capped
  filter.Reset(0.5f);
  EXPECT_FLOAT_EQ(filter.Apply(2.0f, 10.0f), 10.0f);
  // alpha ^ 2 = 0.25: 0.25 * 10 + 0.75 * 20.
  EXPECT_FLOAT_EQ(filter.Apply(2.0f, 20.0f), 17.5f);
}

}  // namespace
}  // namespace rtc
