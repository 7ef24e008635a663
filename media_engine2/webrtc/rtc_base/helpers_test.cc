#include "media_engine2/webrtc/rtc_base/helpers.h"

#include <set>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(HelpersTest, RandomIdentifiers) {
  EXPECT_TRUE(Rng().Seed("ignored", 7));
  std::set<uint32_t> ids;
  for (int i = 0; i < 64; ++i) {
    ids.insert(RandomId32());
    EXPECT_NE(RandomId32NonZero(), 0u);
  }
  EXPECT_GT(ids.size(), 60u);  // 64 draws of 32 bits practically never repeat

  uint8_t bytes[256] = {};
  ASSERT_TRUE(Rng().Generate(bytes, sizeof(bytes)));
  std::set<uint8_t> distinct(bytes, bytes + sizeof(bytes));
  EXPECT_GT(distinct.size(), 64u);
}

}  // namespace
}  // namespace rtc
