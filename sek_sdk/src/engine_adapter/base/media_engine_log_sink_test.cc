#include "sek_sdk/src/engine_adapter/base/media_engine_log_sink.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

TEST(MediaEngineLogSinkTest, SeverityTable) {
  struct Case {
    int severity;
    uint32_t level;
  };
  const Case cases[] = {{0, 0},
                        {1, 0},
                        {2, commons::kLogDebug},
                        {3, commons::kLogInfo},
                        {4, commons::kLogWarning},
                        {5, 0},
                        {7, commons::kLogDebug},
                        {-1, commons::kLogDebug}};
  for (const Case& c : cases)
    EXPECT_EQ(MediaEngineLogSink::sdkLevelFor(c.severity), c.level) << c.severity;
}

class MediaEngineLogSinkFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = std::make_shared<commons::Logger>();
    commons::setProcessLogger(logger_);
    ::rtc::SetLogToStderr(false);
  }
  void TearDown() override {
    ::rtc::SetLogToStderr(true);
    commons::setProcessLogger(nullptr);
    logger_.reset();
    spdlog::shutdown();
  }
  std::string logPath() const { return dir_.file("qovixsdk.log"); }
  // Closes the logger and waits until every line is in the file.
  std::string drainAndRead() {
    logger_->close();
    spdlog::shutdown();
    std::ifstream in(logPath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The logger is opened by each test: one checks what happens before.
  qovix::testing::ScopedTempDir dir_{"qovix_engine_log"};
  std::shared_ptr<commons::Logger> logger_;
};

TEST_F(MediaEngineLogSinkFileTest, EngineLinesReachTheSdkLogAtTheirLevel) {
  logger_->open(logPath().c_str(), commons::kDefaultLogFileSize);
  ASSERT_TRUE(logger_->enabled());
  ASSERT_EQ(commons::setLogFilter(0xFFFF), commons::kLogOk);

  MediaEngineLogSink bridge;
  ::rtc::AddLogSink(&bridge, ::rtc::LS_VERBOSE);
  const int line = __LINE__ + 1;
  RTC_LOG(LS_WARNING) << "engine warning " << 3;
  RTC_LOG(LS_ERROR) << "engine error";
  RTC_LOG(LS_INFO) << "engine info";
  RTC_LOG(LS_VERBOSE) << "engine verbose";
  RTC_LOG_TAG(LS_WARNING, "NetEq") << "tagged";
  ::rtc::RemoveLogSink(&bridge);
  bridge.OnLogLine("odd severity\n", static_cast<::rtc::LogSeverity>(7));
  RTC_LOG(LS_ERROR) << "after removal";

  const std::string text = drainAndRead();
  const std::string prefix = "media_engine_log_sink_test.cc: (line ";
  EXPECT_NE(text.find("[I]:" + prefix + std::to_string(line) + "): engine warning 3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[W]:" + prefix + std::to_string(line + 1) + "): engine error\n"),
            std::string::npos);
  EXPECT_NE(text.find("[D]:" + prefix + std::to_string(line + 2) + "): engine info\n"),
            std::string::npos);
  EXPECT_NE(text.find("[I]:NetEq: tagged\n"), std::string::npos);
  EXPECT_NE(text.find("[D]:odd severity\n"), std::string::npos);
  EXPECT_EQ(text.find("engine verbose"), std::string::npos);
  EXPECT_EQ(text.find("after removal"), std::string::npos);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST_F(MediaEngineLogSinkFileTest, NothingIsWrittenWhileTheLoggerIsClosed) {
  MediaEngineLogSink bridge;
  bridge.OnLogLine("before open", ::rtc::LS_ERROR);
  logger_->open(logPath().c_str(), commons::kDefaultLogFileSize);
  ASSERT_TRUE(logger_->enabled());
  bridge.OnLogLine("after open", ::rtc::LS_ERROR);
  commons::setProcessLogger(nullptr);
  bridge.OnLogLine("without logger", ::rtc::LS_ERROR);
  commons::setProcessLogger(logger_);
  const std::string text = drainAndRead();
  EXPECT_EQ(text.find("before open"), std::string::npos);
  EXPECT_NE(text.find("[W]:after open"), std::string::npos);
  EXPECT_EQ(text.find("without logger"), std::string::npos);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
