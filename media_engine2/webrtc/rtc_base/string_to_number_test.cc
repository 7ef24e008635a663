#include "media_engine2/webrtc/rtc_base/string_to_number.h"

#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(StringToInt64Test, WholeTextOnly) {
  struct Case {
    const char* text;
    int base;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"-12", 10, true, -12},
      {"0", 10, true, 0},
      {"9223372036854775807", 10, true, 9223372036854775807LL},
      {"9223372036854775808", 10, false, 0},
      {" 12", 10, false, 0},
      {"+12", 10, false, 0},
      {"12x", 10, false, 0},
      {"", 10, false, 0},
      {"-", 10, false, 0},
      {"0ff", 16, true, 255},
      {"ff", 16, false, 0},
  };
  for (const Case& c : cases) {
    const absl::optional<int64_t> value = StringToInt64(c.text, c.base);
    EXPECT_EQ(value.has_value(), c.ok) << c.text;
    if (value) {
      EXPECT_EQ(*value, c.value) << c.text;
    }
  }
  EXPECT_FALSE(
      StringToInt64(std::string("1\0"
                                "2",
                                3)));
}

}  // namespace
}  // namespace rtc
