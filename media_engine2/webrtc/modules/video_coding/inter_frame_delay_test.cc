#include "media_engine2/webrtc/modules/video_coding/inter_frame_delay.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct DelayCase {
  const char* name;
  uint32_t first_ts;
  int64_t first_ms;
  uint32_t second_ts;
  int64_t second_ms;
  bool valid;
  int64_t delay_ms;
  int32_t wraps;
};

TEST(InterFrameDelayTest, SecondFrameAgainstFirst) {
  const DelayCase cases[] = {
      {"40 ms for 3000 ticks", 1000, 5000, 4000, 5040, true, 7, 0},
      {"forward wrap", 0xFFFFFFFFu - 999, 5000, 8000, 5100, true, 0, 1},
      {"same arrival, one second of ticks", 90000, 5000, 180000, 5000, true, -1000, 0},
      {"older timestamp", 90000, 5000, 87000, 5040, false, 0, 0},
      {"backward across the wrap", 5000, 5000, 0xFFFFFFFFu - 4000, 5040, false, 0, -1},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    VCMInterFrameDelay delay(1000);
    int64_t delay_ms = 123;
    ASSERT_TRUE(delay.CalculateDelay(c.first_ts, &delay_ms, c.first_ms));
    EXPECT_EQ(delay_ms, 0);
    delay_ms = 123;
    EXPECT_EQ(delay.CalculateDelay(c.second_ts, &delay_ms, c.second_ms), c.valid);
    EXPECT_EQ(delay_ms, c.delay_ms);
    EXPECT_EQ(delay.wrap_arounds(), c.wraps);
  }
}

TEST(InterFrameDelayTest, ReorderedFrameKeepsThePreviousReference) {
  VCMInterFrameDelay delay(0);
  int64_t delay_ms = 0;
  ASSERT_TRUE(delay.CalculateDelay(9000, &delay_ms, 1000));
  EXPECT_FALSE(delay.CalculateDelay(6000, &delay_ms, 1010));
  // Measured against the frame at 9000 / 1000 ms, not the refused one.
  ASSERT_TRUE(delay.CalculateDelay(18000, &delay_ms, 1110));
  EXPECT_EQ(delay_ms, 10);

  delay.Reset(2000);
  ASSERT_TRUE(delay.CalculateDelay(500, &delay_ms, 3000));
  EXPECT_EQ(delay_ms, 0);
  EXPECT_EQ(delay.wrap_arounds(), 0);
}

}  // namespace
}  // namespace webrtc
