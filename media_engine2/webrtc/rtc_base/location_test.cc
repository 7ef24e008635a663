#include "media_engine2/webrtc/rtc_base/location.h"

#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(SourceLocationTest, Text) {
  EXPECT_EQ(SourceLocation().toString(), "Unknown@Unknown");
  const SourceLocation here = RTC_FROM_HERE;
  EXPECT_STREQ(here.function_name(), "TestBody");
  EXPECT_NE(std::string(here.file_and_line()).find("location_test.cc:"), std::string::npos);
  const std::string long_name(400, 'f');
  EXPECT_EQ(SourceLocation(long_name.c_str(), "x.cc:1").toString().size(), 255u);
}

}  // namespace
}  // namespace rtc
