#include <android/log.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/liblog/log_capture.h"

namespace qovix {
namespace platform {
namespace {

struct Line {
  int prio;
  std::string tag;
  std::string text;
};

class AndroidLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAndroidLogHook(
        [this](int prio, const std::string& tag, const std::string& text) {
          lines_.push_back({prio, tag, text});
        },
        /*quiet=*/true);
  }
  void TearDown() override { clearAndroidLogHook(); }
  std::vector<Line> lines_;
};

TEST_F(AndroidLogTest, PrintFormatsAndReachesHook) {
  __android_log_print(ANDROID_LOG_ERROR, "rtc", "# Fatal error in: %s, line %d", "a.cc", 42);
  __android_log_write(ANDROID_LOG_INFO, nullptr, nullptr);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].prio, ANDROID_LOG_ERROR);
  EXPECT_EQ(lines_[0].tag, "rtc");
  EXPECT_EQ(lines_[0].text, "# Fatal error in: a.cc, line 42");
  EXPECT_EQ(lines_[1].tag, "");
  EXPECT_EQ(lines_[1].text, "");
}

TEST_F(AndroidLogTest, LongLinesAreNotCut) {
  std::string big(10000, 'x');
  __android_log_print(ANDROID_LOG_WARN, "t", "%s", big.c_str());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text, big);
}

}  // namespace
}  // namespace platform
}  // namespace qovix
