#include "media_engine2/webrtc/rtc_base/windowed_rate.h"

#include <cstdint>
#include <limits>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(WindowedRateTest, NeedsTwoSamplesOrAWholeWindow) {
  webrtc::WindowedRate rate(1000, 8000);
  EXPECT_FALSE(rate.Rate(0));
  rate.Update(100, 0);
  EXPECT_FALSE(rate.Rate(0));
  EXPECT_FALSE(rate.Rate(998));
  // One sample over a full 1000 ms window: 100 bytes/s -> 800 bps.
  EXPECT_EQ(rate.Rate(999), 800u);
  rate.Update(100, 1);
  // Two samples 1 ms apart: 200 bytes over the 1000 ms window.
  EXPECT_EQ(rate.Rate(999), 1600u);
  // The samples fall out of the window.
  EXPECT_FALSE(rate.Rate(2500));
}

TEST(WindowedRateTest, ARateBeyondTheTypeReadsAsItsLargestValue) {
  webrtc::WindowedRate rate(1000, 8000);
  // Some 2^31 bytes twice within 2 ms: about 8.6e12 bits per second.
  rate.Update(0x7FFFFFFFu, 0);
  rate.Update(0x7FFFFFFFu, 1);
  EXPECT_EQ(rate.Rate(1), std::numeric_limits<uint32_t>::max());
  // Just under the range still converts.
  webrtc::WindowedRate small(1000, 1000);
  small.Update(1000000, 0);
  small.Update(1000000, 1);
  EXPECT_EQ(small.Rate(1), 1000000000u);
}

TEST(WindowedRateTest, TwoSamplesOneMillisecondApart) {
  webrtc::WindowedRate rate(1000, 1000);
  rate.Update(1, 10);
  rate.Update(1, 11);
  // 2 events over an active window of 2 ms.
  EXPECT_EQ(rate.Rate(11), 1000u);
}

TEST(WindowedRateTest, WindowSizeAndOldSamples) {
  webrtc::WindowedRate rate(1000, 1000);
  EXPECT_FALSE(rate.SetWindowSize(0, 0));
  EXPECT_FALSE(rate.SetWindowSize(1001, 0));
  for (int64_t t = 0; t < 1000; t += 10) rate.Update(1, t);
  EXPECT_EQ(rate.Rate(999), 100u);
  ASSERT_TRUE(rate.SetWindowSize(500, 999));
  EXPECT_EQ(rate.Rate(999), 100u);  // 50 samples over 500 ms
  rate.Update(5, 400);              // before the window: ignored
  EXPECT_EQ(rate.Rate(999), 100u);
  rate.Reset();
  EXPECT_FALSE(rate.Rate(999));
}

}  // namespace
}  // namespace rtc
