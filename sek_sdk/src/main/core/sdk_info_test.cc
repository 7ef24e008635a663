#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/channel_name.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/main/core/sdk_version.h"

namespace qovix {
namespace rtc {
namespace {

TEST(ErrorDescriptionTest, KnownCodesHaveTheirTextsAndOthersTheEmptyText) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "no error"},
      {2, "invalid argument"},
      {7, "not initialized"},
      {20, "API call is not completed yet"},
      {102, "channel name is invalid"},
      {106, "open channel timed out (server no response)"},
      {107, "open channel failed (rejected by server)"},
      {109, "channel key expired"},
      {111, "internet connection is interrupted"},
      {112, "connection lost"},
      {1040, "audio device stalled"},
      {1115, "audio device works abnormally"},
      {1324, "error occurs when releasing audio capture device"},
      // Not in the table: negated codes included.
      {19, ""},
      {-2, ""},
      {110, ""},
      {1000, ""},
      {-2147483647 - 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(errorDescription(c.code), c.text);
    EXPECT_EQ(getQovixSdkErrorDescription(c.code), errorDescription(c.code));
  }
}

TEST(ErrorDescriptionTest, TextsAreStableConstants) {
  const char* first = errorDescription(104);
  EXPECT_EQ(first, errorDescription(104));
  EXPECT_STREQ(first, "lookup channel timed out (server no response)");
}

TEST(SdkVersionTest, VersionAndBuildNumber) {
  int build = -1;
  EXPECT_STREQ(sdkVersion(&build), "1.1.2");
  EXPECT_EQ(build, 70376);
  EXPECT_STREQ(getQovixSdkVersion(nullptr), "1.1.2");
}

TEST(ChannelNameTest, Rule) {
  const std::string letters64(64, 'a');
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"", false},
      {letters64, true},
      {letters64 + "b", false},
      {"null", false},
      {"NULL", true},
      {"Null", true},
      {"null ", true},
      {" null", true},
      {"nul", true},
      {"room 1_A", true},
      {"!#$%&()+,-:;<=.>?@[]^_`{|}~", true},
      {"a/b", false},
      {"a*b", false},
      {"a'b", false},
      {"a\"b", false},
      {"a\\b", false},
      {"a\tb", false},
      {"caf\xC3\xA9", false},
      {"\x80", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidChannelName(c.name.c_str()), c.valid);
  }
  EXPECT_FALSE(isValidChannelName(nullptr));
}

TEST(ChannelNameTest, EveryAllowedByteAloneIsAcceptedAndNoOther) {
  const std::string allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&()+,-:;<=.>?@[]^_`{|}~";
  ASSERT_EQ(allowed.size(), 90u);
  int accepted = 0;
  for (int byte = 1; byte < 256; ++byte) {
    char name[2] = {static_cast<char>(byte), '\0'};
    bool expected = allowed.find(static_cast<char>(byte)) != std::string::npos;
    EXPECT_EQ(isValidChannelName(name), expected) << "byte " << byte;
    accepted += isValidChannelName(name) ? 1 : 0;
  }
  EXPECT_EQ(accepted, 90);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
