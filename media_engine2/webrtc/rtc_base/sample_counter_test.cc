#include "media_engine2/webrtc/rtc_base/sample_counter.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(SampleCounterTest, AverageTruncatesAndMaximumMerges) {
  SampleCounter counter;
  EXPECT_FALSE(counter.Average(1));
  EXPECT_FALSE(counter.Maximum());
  counter.AddSample(1);
  counter.AddSample(2);
  EXPECT_EQ(counter.Average(1), 1);
  EXPECT_FALSE(counter.Average(3));
  EXPECT_EQ(counter.Maximum(), 2);
  EXPECT_EQ(counter.SumOfSquares(), 5);

  SampleCounter negative;
  negative.AddSample(-3);
  EXPECT_EQ(negative.Average(1), -3);
  negative.AddCounter(counter);
  EXPECT_EQ(negative.NumSamples(), 3);
  EXPECT_EQ(negative.Average(3), 0);
  EXPECT_EQ(negative.Maximum(), 2);
  negative.Reset();
  EXPECT_EQ(negative.NumSamples(), 0);
  EXPECT_FALSE(negative.Maximum());
}

}  // namespace
}  // namespace rtc
