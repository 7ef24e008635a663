#include "media_engine2/webrtc/rtc_base/random_generator.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(RandomGeneratorTest, StaysInRangeAndIsDeterministic) {
  webrtc::RandomGenerator a(12345);
  webrtc::RandomGenerator b(12345);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t value = a.NextInRange(1, 65535);
    EXPECT_GE(value, 1u);
    EXPECT_LE(value, 65535u);
    EXPECT_EQ(value, b.NextInRange(1, 65535));
  }
  webrtc::RandomGenerator full(7);
  bool high_half = false;
  for (int i = 0; i < 100; ++i) high_half |= full.NextInRange(0, 0xFFFFFFFFu) > 0x80000000u;
  EXPECT_TRUE(high_half);
  webrtc::RandomGenerator zero_seed(0);
  EXPECT_NE(zero_seed.NextInRange(0, 0xFFFFFFFFu), zero_seed.NextInRange(0, 0xFFFFFFFFu));
  EXPECT_EQ(zero_seed.NextInRange(9, 9), 9u);
}

}  // namespace
}  // namespace rtc
