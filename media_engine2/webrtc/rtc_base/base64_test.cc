#include "media_engine2/webrtc/rtc_base/base64.h"

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(Base64Test, Decode) {
  struct Case {
    const char* text;
    int flags;
    bool ok;
    const char* bytes;
  };
  const Case cases[] = {
      {"QUJD", kBase64Strict, true, "ABC"},
      {"QUI=", kBase64Strict, true, "AB"},
      {"QUI", kBase64Strict, false, "AB"},  // padding required
      {"QUI", kBase64ParseStrict | kBase64PadAny | kBase64TermBuffer, true, "AB"},
      {"QUJ", kBase64ParseStrict | kBase64PadAny | kBase64TermBuffer, false, "AB"},  // bits left
      {"QUJ", kBase64ParseStrict | kBase64PadAny | kBase64TermAny, true, "AB"},
      {"QQ==", kBase64Strict, true, "A"},
      {"QQ==", kBase64ParseStrict | kBase64PadNo | kBase64TermBuffer, false, ""},
      {"QU JD", kBase64Strict, false, ""},
      {"QU JD\n", kBase64ParseWhite | kBase64PadYes | kBase64TermBuffer, true, "ABC"},
      {"Q*U*J*D", kBase64Lax, true, "ABC"},
      {"QUJD!", kBase64Strict, false, "ABC"},  // text not used to its end
      {"", kBase64Strict, true, ""},
      {"YWJjZGVm", kBase64Strict, true, "abcdef"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    size_t used = 0;
    EXPECT_EQ(Base64Decode(c.text, strlen(c.text), c.flags, &out, &used), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
      if ((c.flags & 48) == kBase64TermBuffer) {
        EXPECT_EQ(used, strlen(c.text));
      }
    }
  }
}

TEST(Base64Test, ReportsCharactersUsed) {
  std::vector<uint8_t> out;
  size_t used = 0;
  EXPECT_TRUE(Base64Decode("QUJD!rest", 9, kBase64ParseStrict | kBase64PadAny | kBase64TermChar,
                           &out, &used));
  EXPECT_EQ(used, 4u);
  EXPECT_EQ(out.size(), 3u);
}

}  // namespace
}  // namespace rtc
