#include "media_engine2/webrtc/rtc_base/crc32.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(Crc32Test, StandardValueAndChaining) {
  const char text[] = "123456789";
  EXPECT_EQ(Crc32Update(0, text, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(Crc32Update(0, text, 4), text + 4, 5), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, text, 0), 0u);
}

}  // namespace
}  // namespace rtc
