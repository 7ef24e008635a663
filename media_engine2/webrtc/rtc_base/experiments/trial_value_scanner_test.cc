#include "media_engine2/webrtc/rtc_base/experiments/trial_value_scanner.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(TrialValueScannerTest, ReadsLikeAScanPatternWithinBounds) {
  struct Case {
    const char* text;
    bool ok;
    int64_t first;
    int second;
  };
  const Case cases[] = {
      {"12,-3", true, 12, -3},
      {" +7, 9tail", true, 7, 9},  // blanks and sign as a scan pattern takes them
      {"9223372036854775807,1", true, INT64_MAX, 1},
      {"9223372036854775808,1", false, 0, 0},        // outside int64
      {"1,2147483648", false, 0, 0},                 // outside int
      {"0000000000000000000000001,1", false, 0, 0},  // longer than the bound
      {"1;2", false, 0, 0},
      {",2", false, 0, 0},
      {"-,2", false, 0, 0},
  };
  for (const Case& c : cases) {
    TrialValueScanner scan(c.text);
    int64_t first = 0;
    int second = 0;
    const bool ok = scan.Int64(&first) && scan.Literal(",") && scan.Int(&second);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(second, c.second) << c.text;
    }
  }
}

TEST(TrialValueScannerTest, FloatsMustBeFiniteAndBounded) {
  struct Case {
    const char* text;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {"1.5", true, 1.5f}, {"-.25", true, -0.25f}, {"2e3", true, 2000.0f}, {"3.", true, 3.0f},
      {"1e39", false, 0},  {"inf", false, 0},      {"nan", false, 0},      {".", false, 0},
  };
  for (const Case& c : cases) {
    TrialValueScanner scan(c.text);
    float value = 0;
    EXPECT_EQ(scan.Float(&value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_FLOAT_EQ(value, c.value) << c.text;
    }
  }
  // A failed read stops the scan: nothing after it reads.
  TrialValueScanner scan("x,1");
  int value = 0;
  EXPECT_FALSE(scan.Int(&value));
  EXPECT_FALSE(scan.Literal("x"));
}

}  // namespace
}  // namespace webrtc
