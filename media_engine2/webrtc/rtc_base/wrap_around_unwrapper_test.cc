#include "media_engine2/webrtc/rtc_base/wrap_around_unwrapper.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(WrapAroundUnwrapperTest, WrapsForwardAndPlacesLateValues) {
  WrapAroundUnwrapper unwrapper;
  EXPECT_EQ(unwrapper.Unwrap(4294967280u), 4294967280);
  EXPECT_EQ(unwrapper.Unwrap(5), 4294967301);
  EXPECT_EQ(unwrapper.Unwrap(4294967288u), 4294967288);  // late, from before the wrap
  EXPECT_EQ(unwrapper.Unwrap(10), 4294967306);
  EXPECT_EQ(unwrapper.Unwrap(8), 4294967304);  // small reordering within one wrap
}

}  // namespace
}  // namespace rtc
