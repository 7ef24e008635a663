#include "media_engine2/webrtc/rtc_base/string_builder.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(StringBuilderTest, CutsSilentlyAndAlwaysTerminates) {
  char buffer[8];
  StringBuilder text(buffer, sizeof(buffer));
  EXPECT_STREQ(text.str(), "");
  text.AppendText("123456789");
  EXPECT_STREQ(text.str(), "1234567");
  EXPECT_EQ(text.size(), 7u);
  text.AppendChar('x').AppendInt(5).AppendFormat("%s", "more");
  EXPECT_STREQ(text.str(), "1234567");
  EXPECT_EQ(text.size(), 7u);
}

TEST(StringBuilderTest, AppendsNumbersAndFormats) {
  char buffer[64];
  StringBuilder text(buffer, sizeof(buffer));
  text.AppendInt(-12).AppendChar(' ').AppendUnsigned(4294967295u).AppendChar(' ');
  text.AppendInt64(-9223372036854775807LL).AppendString(std::string(" s", 2));
  text.AppendFormat(" [0x%08X]", 255u).AppendText(nullptr);
  EXPECT_STREQ(text.str(), "-12 4294967295 -9223372036854775807 s [0x000000FF]");
  EXPECT_EQ(text.size(), strlen(text.str()));

  char small[6];
  StringBuilder cut(small, sizeof(small));
  cut.AppendText("ab").AppendFormat("%d", 123456);
  EXPECT_STREQ(cut.str(), "ab123");
  EXPECT_EQ(cut.size(), 5u);
}

TEST(StringBuilderTest, FormatBoundedAndIntToText) {
  char buffer[5];
  EXPECT_EQ(FormatBounded(buffer, sizeof(buffer), "%d", 42), 2u);
  EXPECT_STREQ(buffer, "42");
  EXPECT_EQ(FormatBounded(buffer, sizeof(buffer), "%s", "abcdefgh"), 4u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToText(0), "0");
}

}  // namespace
}  // namespace rtc
