#include "sek_sdk/src/main/base_context/error_code_tables.h"

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

TEST(ErrorCodeTablesTest, ErrorCodesMapToTheApplicationsCode) {
  struct Case {
    int32_t code;
    int32_t value;
  } cases[] = {{1301, 1005}, {1001, 3}, {5, 4}, {109, 109}, {1603, 1602}, {1323, 1360}, {129, 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    int32_t value = 0;
    EXPECT_TRUE(lookupErrorCode(c.code, value));
    EXPECT_EQ(value, c.value);
  }
}

TEST(ErrorCodeTablesTest, UnknownCodesAreNotPassedOnAndLeaveTheValueAlone) {
  for (int32_t code : {1004, 0, -1, 1053, 130}) {
    SCOPED_TRACE(code);
    int32_t value = 77;
    EXPECT_FALSE(lookupErrorCode(code, value));
    EXPECT_FALSE(lookupWarningCode(code, value));
    EXPECT_EQ(value, 77);
  }
}

TEST(ErrorCodeTablesTest, WarningCodesKeepTheirValues) {
  int32_t value = 0;
  EXPECT_TRUE(lookupWarningCode(1029, value));
  EXPECT_EQ(value, 1053);  // looked up, though the warning event carries 1029
  // Listed twice: the first pair answers.
  EXPECT_TRUE(lookupWarningCode(8, value));
  EXPECT_EQ(value, 8);
  EXPECT_TRUE(lookupWarningCode(122, value));
  EXPECT_EQ(value, 122);
  // An error code is no warning.
  EXPECT_FALSE(lookupWarningCode(1301, value));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
