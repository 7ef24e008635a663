#include "media_engine2/webrtc/rtc_base/checks.h"

#include <errno.h>

#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

using webrtc_checks_impl::CheckArgType;
using webrtc_checks_impl::CheckFailureReport;

// Escapes `text` for the regular expressions of death tests.
std::string Quote(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The whole standard error of a failed check: the Android log stand-in's copy
// ("E/rtc: " and the block written with "%s\n") followed by the direct copy.
std::string Expected(int line, int err, const std::string& rest) {
  const std::string block =
      "\n\n#\n# Fatal error in: media_engine2/webrtc/rtc_base/checks_test.cc, line " +
      std::to_string(line) + "\n# last system error: " + std::to_string(err) +
      "\n# Check failed: " + rest;
  return Quote("E/rtc: " + block + "\n\n" + block);
}

class CheckDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

constexpr size_t kLimit = 5;
constexpr int kComparisonLine = __LINE__ + 3;
void FailComparison(unsigned spatial_index) {
  errno = 0;
  RTC_CHECK_LT(spatial_index, kLimit);
}

TEST_F(CheckDeathTest, ComparisonPrintsBothOperands) {
  EXPECT_DEATH(FailComparison(5),
               Expected(kComparisonLine, 0, "spatial_index < kLimit (5 vs. 5)\n# ") + "$");
}

constexpr int kMessageLine = __LINE__ + 4;
void FailWithMessage() {
  errno = 0;
  const void* nothing = nullptr;
  RTC_CHECK(nothing != nullptr) << "Unexpected GetEnv return: " << -1 << ":" << nothing;
}

TEST_F(CheckDeathTest, MessagePartsFollowWithoutSeparators) {
  EXPECT_DEATH(
      FailWithMessage(),
      Expected(kMessageLine, 0, "nothing != nullptr\n# Unexpected GetEnv return: -1:0") + "$");
}

constexpr int kEmptyFirstPartLine = __LINE__ + 4;
void FailLikeAnExceptionCheck() {
  errno = 0;
  const bool pending = true;
  RTC_CHECK(!pending) << ""
                      << "error during GetArrayLength";
}

TEST_F(CheckDeathTest, EmptyFirstMessagePart) {
  EXPECT_DEATH(FailLikeAnExceptionCheck(),
               Expected(kEmptyFirstPartLine, 0, "!pending\n# error during GetArrayLength") + "$");
}

constexpr int kErrnoLine = __LINE__ + 3;
void FailWithErrno(int err) {
  errno = err;
  RTC_CHECK(err == 0);
}

TEST_F(CheckDeathTest, ReportsErrnoAtFailureAndEndsWithEmptyMessage) {
  EXPECT_DEATH(FailWithErrno(42), Expected(kErrnoLine, 42, "err == 0\n# ") + "$");
}

constexpr int kFormatsLine = __LINE__ + 3;
void FailWithEveryKind() {
  errno = 0;
  RTC_CHECK(false) << 1.5 << "|" << 2.25L << "|" << std::string("text") << '!' << "|"
                   << 18446744073709551615ull << "|" << -9223372036854775807LL << "|" << 7ul << "|"
                   << static_cast<short>(-3) << "|" << true;
}

TEST_F(CheckDeathTest, FormatsEveryArgumentKind) {
  EXPECT_DEATH(
      FailWithEveryKind(),
      Expected(kFormatsLine, 0,
               "false\n# 1.5|2.25|text!|18446744073709551615|-9223372036854775807|7|-3|1") +
          "$");
}

TEST_F(CheckDeathTest, InvalidCodeEndsTheArgumentWalk) {
  static const CheckArgType kTypes[] = {CheckArgType::kInt, static_cast<CheckArgType>(13),
                                        CheckArgType::kInt, CheckArgType::kEnd};
  EXPECT_DEATH(
      {
        errno = 0;
        CheckFailureReport("media_engine2/webrtc/rtc_base/checks_test.cc", 7, "x", kTypes, 1, 2, 3);
      },
      Expected(7, 0, "x\n# 1[Invalid CheckArgType:\r]") + "$");
}

TEST_F(CheckDeathTest, ComparisonWithUnreadableOperandPrintsNoExpression) {
  static const CheckArgType kTypes[] = {CheckArgType::kCheckOp, CheckArgType::kInt,
                                        static_cast<CheckArgType>(13), CheckArgType::kEnd};
  EXPECT_DEATH(
      {
        errno = 0;
        CheckFailureReport(QOVIX_SOURCE_ROOT "/media_engine2/webrtc/rtc_base/checks_test.cc", 9,
                           "a == b", kTypes, 1, 2);
      },
      Expected(9, 0, "[Invalid CheckArgType:\r]") + "$");
}

int CountingOperand(int* calls) {
  ++*calls;
  return 1;
}

TEST(CheckTest, PassingChecksEvaluateOperandsOnceAndMessagesNever) {
  int operand_calls = 0;
  int message_calls = 0;
  RTC_CHECK_EQ(CountingOperand(&operand_calls), 1) << CountingOperand(&message_calls);
  RTC_CHECK(CountingOperand(&operand_calls) == 1) << CountingOperand(&message_calls);
  EXPECT_EQ(operand_calls, 2);
  EXPECT_EQ(message_calls, 0);
}

TEST(CheckTest, MixedSignComparisonsAreMathematical) {
  using webrtc_checks_impl::SafeEq;
  using webrtc_checks_impl::SafeLt;
  EXPECT_TRUE(SafeLt(-1, 1u));
  EXPECT_FALSE(SafeLt(1u, -1));
  EXPECT_FALSE(SafeEq(-1, 0xFFFFFFFFu));
  EXPECT_TRUE(SafeEq(5u, 5));
  EXPECT_TRUE(SafeLt(uint64_t{1}, int64_t{2}));
  RTC_CHECK_LT(-1, 1u);
  RTC_CHECK_GE(0u, 0);
  RTC_CHECK_NE(-1, 0xFFFFFFFFu);
}

TEST(CheckTest, CheckStatementsNestInIfElse) {
  int branch = 0;
  if (branch == 0)
    RTC_CHECK_EQ(branch, 0);
  else
    branch = 2;
  EXPECT_EQ(branch, 0);
}

}  // namespace
}  // namespace rtc
