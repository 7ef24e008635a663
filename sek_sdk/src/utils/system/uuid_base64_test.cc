#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/system/base64.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/uuid.h"

namespace qovix {
namespace commons {
namespace {

std::string encode(const std::string& bytes) {
  return base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool isUpperHex(const std::string& s) {
  return s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(Base64Test, StandardVectorsAndLineBreaks) {
  const std::string line(76, 'A');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
      {std::string(57, '\0'), line + "\r\n"},
      {std::string(58, '\0'), line + "\r\nAA=="},
      {std::string(59, '\0'), line + "\r\nAAA="},
      {std::string(114, '\0'), line + "\r\n" + line + "\r\n"},
      {std::string(60, '\0'), line + "\r\nAAAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.in.size() << " bytes";
  EXPECT_EQ(base64Encode(nullptr, 5), "");
}

TEST(UuidTest, CanonicalFormOrClockFallback) {
  EXPECT_EQ(canonicalUuid("123e4567-e89b-12d3-a456-426614174000"),
            "123E4567E89B12D3A456426614174000");
  EXPECT_EQ(canonicalUuid("0123456789ABCDEF0123456789abcdef"), "0123456789ABCDEF0123456789ABCDEF");

  // Not 32 hexadecimal digits: tickMs, "F", nowMs, "F", then "F" padding.
  for (const char* bad :
       {"hello", "", "0123456789ABCDEF0123456789ABCDE", "0123456789ABCDEF0123456789ABCDEF0",
        "G123456789ABCDEF0123456789ABCDEF"}) {
    uint64_t before = tickMs();
    std::string id = canonicalUuid(bad);
    uint64_t after = tickMs();
    ASSERT_EQ(id.size(), 32u) << bad;
    EXPECT_TRUE(isUpperHex(id)) << id;
    size_t f = id.find('F');
    ASSERT_NE(f, std::string::npos);
    uint64_t tick = std::strtoull(id.substr(0, f).c_str(), nullptr, 10);
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
  }
}

TEST(UuidTest, GeneratedIdsAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = generateUuid();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_TRUE(isUpperHex(id)) << id;
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89AB").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
