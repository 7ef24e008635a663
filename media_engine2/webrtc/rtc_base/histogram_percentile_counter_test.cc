#include "media_engine2/webrtc/rtc_base/histogram_percentile_counter.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

class HistogramPercentileCounterDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(HistogramPercentileCounterTest, PercentilesOverLowAndHighValues) {
  HistogramPercentileCounter counter(10);
  EXPECT_FALSE(counter.Percentile(0.5f));
  for (uint32_t v : {3u, 1u, 7u, 100u, 40u}) counter.Add(v);
  EXPECT_EQ(counter.Percentile(0.0f), 1u);
  EXPECT_EQ(counter.Percentile(1.0f), 100u);
  EXPECT_EQ(counter.Percentile(0.5f), 7u);   // third of five
  EXPECT_EQ(counter.Percentile(0.7f), 40u);  // fourth of five
  HistogramPercentileCounter other(50);
  other.Add(2, 5);
  other.Add(60);
  counter.Add(other);
  // 1 2 2 2 2 2 3 7 40 60 100
  EXPECT_EQ(counter.Percentile(0.5f), 2u);
  EXPECT_EQ(counter.Percentile(1.0f), 100u);
  EXPECT_EQ(counter.Percentile(0.9f), 60u);
}

TEST_F(HistogramPercentileCounterDeathTest, PercentileFractionMustBeWithinZeroAndOne) {
  HistogramPercentileCounter counter(10);
  counter.Add(1);
  EXPECT_DEATH(counter.Percentile(1.5f), "fraction <= 1\\.0 \\(1\\.5 vs\\. 1\\)");
  EXPECT_DEATH(counter.Percentile(-0.5f), "fraction >= 0\\.0");
}

}  // namespace
}  // namespace rtc
