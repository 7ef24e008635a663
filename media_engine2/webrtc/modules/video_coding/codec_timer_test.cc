// Decode-time percentile: the filter's cursor and the timer's window.
#include "media_engine2/webrtc/modules/video_coding/codec_timer.h"
#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/numerics/percentile_filter.h"

namespace webrtc {
namespace {

TEST(PercentileFilterTest, InsertEraseAndEquals) {
  PercentileFilter<int64_t> filter(0.5f);
  EXPECT_EQ(filter.GetPercentileValue(), 0);
  EXPECT_FALSE(filter.Erase(3));
  for (int64_t v : {5, 5, 5}) filter.Insert(v);
  EXPECT_TRUE(filter.Erase(5));
  EXPECT_EQ(filter.GetPercentileValue(), 5);
  EXPECT_FALSE(filter.Erase(4));
  for (int64_t v : {1, 9, 3, 7}) filter.Insert(v);  // 1 3 5 5 7 9
  EXPECT_EQ(filter.GetPercentileValue(), 5);        // index int(0.5 * 5) = 2
  EXPECT_TRUE(filter.Erase(1));                     // 3 5 5 7 9
  EXPECT_EQ(filter.GetPercentileValue(), 5);
  EXPECT_TRUE(filter.Erase(5));
  EXPECT_TRUE(filter.Erase(5));  // 3 7 9
  EXPECT_EQ(filter.GetPercentileValue(), 7);
  for (int64_t v : {3, 7, 9}) EXPECT_TRUE(filter.Erase(v));
  EXPECT_EQ(filter.GetPercentileValue(), 0);
}

TEST(VCMCodecTimerTest, WarmUpPercentileAndWindow) {
  VCMCodecTimer timer;
  for (int i = 0; i < 5; ++i) timer.AddTiming(1000, i);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 0);
  timer.AddTiming(33, 10);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 33);

  VCMCodecTimer twenty;
  for (int i = 0; i < 5; ++i) twenty.AddTiming(0, 0);
  for (int i = 20; i >= 1; --i) twenty.AddTiming(10 * i, 100);
  EXPECT_EQ(twenty.RequiredDecodeTimeMs(), 190);  // int(0.95 * 19) = 18: the 19th smallest

  VCMCodecTimer window;
  for (int i = 0; i < 5; ++i) window.AddTiming(0, 0);
  window.AddTiming(500, 0);
  window.AddTiming(10, 10000);  // exactly 10000 ms later: 500 stays
  window.AddTiming(20, 10000);
  EXPECT_EQ(window.RequiredDecodeTimeMs(), 20);  // {10, 20, 500}, index int(0.95 * 2) = 1
  window.AddTiming(15, 10001);                   // 500 is now 10001 ms old and leaves
  EXPECT_EQ(window.RequiredDecodeTimeMs(), 15);
  window.AddTiming(30, 30000);  // a long pause clears everything older at once
  EXPECT_EQ(window.RequiredDecodeTimeMs(), 30);
}

}  // namespace
}  // namespace webrtc
